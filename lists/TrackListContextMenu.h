#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QAction;
class QMenu;
class QPoint;
class QTableView;

// The cue table's context menu: its entries, each handed to the track list,
// and which of them show for the rows selected when it opens.
class TrackListContextMenu : public QObject {
    Q_OBJECT

public:
    struct Sources {
        std::function<bool()> showMode;
        // Copied cues are there to paste.
        std::function<bool()> canPaste;
        // A shown cue's file is missing.
        std::function<bool()> anyMissing;
    };
    // What the entries do.
    struct Entries {
        std::function<void()> importFiles;
        std::function<void()> copy;
        std::function<void()> paste;
        std::function<void()> replaceAudio;
        std::function<void()> exportAudio;
        std::function<void()> openFolder;
        std::function<void()> findMissing;
        std::function<void()> deleteRows;
    };

    TrackListContextMenu(QTableView* table, Sources sources, const Entries& entries, QObject* parent = nullptr);

    QMenu* menu() const { return m_menu; }
    // The entries that fit the selection, at a point of the table's viewport.
    void showAt(const QPoint& pos);

private:
    QPointer<QTableView> m_table;
    Sources m_sources;
    QMenu* m_menu = nullptr;
    QAction* m_importAction = nullptr;
    QAction* m_copyAction = nullptr;
    QAction* m_pasteAction = nullptr;
    QAction* m_replaceAction = nullptr;
    QAction* m_exportAction = nullptr;
    QAction* m_openFolderAction = nullptr;
    QAction* m_findMissingAction = nullptr;
    QAction* m_deleteAction = nullptr;
};
