#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class Cue;
class GroupedPlaylistManager;
class QAbstractItemView;
class QWidget;
class StatusMessages;
class TrackListManager;

// The recording window opened from the status bar, and the recordings it
// hands back: made cues of the shown playlist (a first playlist made when
// there is none), placed after the selected cue, selected in the table, the
// play order going on over the new table. GUI thread only.
class RecordingsImport : public QObject {
    Q_OBJECT

public:
    // The parts of the window it works in; they outlive it.
    struct Parts {
        // Parent of the recording window and of the message boxes.
        QWidget* window = nullptr;
        QAbstractItemView* treeView = nullptr;
        TrackListManager* list = nullptr;
        GroupedPlaylistManager* tree = nullptr;
        StatusMessages* status = nullptr;
    };
    // What the cue editing, the transport and the loudness tell it.
    struct Sources {
        std::function<Cue*()> selectedCue;
        // Takes the cue as the selected one without loading it.
        std::function<void(Cue*)> setSelectedCue;
        // The cues of the table in its order.
        std::function<QList<Cue*>()> tableCues;
        // The table's cues get their loudness gains.
        std::function<void()> prefillGains;
        // The show's keys pressed in a window reach the show.
        std::function<void(QWidget*)> passShowKeys;
    };

    RecordingsImport(const Parts& parts, Sources sources, QObject* parent = nullptr);

    void openRecordingDialog();
    void importRecordings(const QStringList& filePaths);

private:
    Parts m_parts;
    Sources m_sources;
};
