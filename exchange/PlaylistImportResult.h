#pragma once

#include <QList>
#include <QString>

class Cue;

// The outcome of importing one project or M3U8 file. On success the
// playlist tree adds the playlist, selects playlistId and shows statusText
// for 3 s.
struct PlaylistImportResult {
    int playlistId = -1;
    QString statusText;
    // The new playlist's cues as registered, in its order: the table shows
    // them without reading the rows back. Empty when not all of them could
    // be registered (the table then reads the playlist).
    QList<Cue*> cues;
    bool succeeded() const { return playlistId > 0; }
};
