#pragma once

#include <QString>

class DatabaseManager;
class QSqlDatabase;

// A playlist being imported is stored in parts, each committed by itself, so
// that no commit holds the window for long. Until its last part it carries a
// mark in app_metadata: it is not listed, and when the program stops before
// the end (killed, power gone) the next start removes it with its cues. A
// playlist being deleted in parts carries the same mark.
class UnfinishedImport {
public:
    // The condition on playlist_groups.id that leaves marked playlists out.
    static const char* const kListedCondition;

    static QString markKey(int playlistId);
    static bool mark(DatabaseManager* db, int playlistId);
    static bool unmark(DatabaseManager* db, int playlistId);

    // Deletes up to `count` of the playlist's cues with their rows (points,
    // waveform, membership); the number deleted, -1 on failure.
    static int removeSomeCues(DatabaseManager* db, int playlistId, int count);
    // The playlist's row and its mark, once its cues are gone.
    static bool removePlaylist(DatabaseManager* db, int playlistId);

    // At the start, before anything is read: every marked playlist goes with
    // its cues, in one transaction. The number of playlists removed, -1 on a
    // failure (the marks stay for the next start).
    static int removeLeftovers(const QSqlDatabase& connection);

    // Held by an import from its playlist's first row until it ends. While
    // one is held the background work that can wait (waveform parses) waits:
    // the operator is waiting for the import, and each parse's result is
    // work on the same GUI thread that stores the import.
    class Storing {
    public:
        Storing();
        ~Storing();
        Storing(const Storing&) = delete;
        Storing& operator=(const Storing&) = delete;
    };
    static bool anyStoring();
};
