#pragma once

#include <QObject>

#include <functional>

class Cue;
class GroupedPlaylistManager;
class QAbstractItemView;
class TrackListManager;
class WaveformWidget;

// What the window keeps from one start to the next: the playlist shown, the
// cue that played and where it was, and the playlist and cue selected. They
// are stored when the window closes and brought back when it starts, the
// playback first. GUI thread only.
class LastSessionState : public QObject {
    Q_OBJECT

public:
    // The parts of the window it restores into; they outlive it.
    struct Parts {
        TrackListManager* list = nullptr;
        GroupedPlaylistManager* tree = nullptr;
        QAbstractItemView* treeView = nullptr;
        WaveformWidget* view = nullptr;
    };
    // What the transport and the cue editing tell it and do for it.
    struct Sources {
        std::function<int()> shownPlaylistId;
        std::function<Cue*()> selectedCue;
        // The cue becomes the settings bar's, its controls loaded.
        std::function<void(Cue*)> showCue;
        // Selects the cue's row, or the first row when the table lacks it.
        std::function<void(Cue*)> selectCueInTable;
    };
    struct Selection {
        int playlistId = -1;
        int cueId = -1;
    };

    LastSessionState(const Parts& parts, Sources sources, QObject* parent = nullptr);

    // The stored selection. Read before restorePlayback(): a playlist switch
    // stores the playlist it shows as the last selected one.
    static Selection storedSelection();

    void savePlayback();
    void saveSelection();
    void restorePlayback();
    void restoreSelection(const Selection& selection);

private:
    Parts m_parts;
    Sources m_sources;
};
