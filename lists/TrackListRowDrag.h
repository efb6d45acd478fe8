#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QUrl>

#include <functional>

class Cue;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QEvent;
class QModelIndex;
class QMouseEvent;
class QTableView;
class SongTableModel;

// The drags over the cue table's viewport: rows pressed and dragged to
// another place (with Ctrl, copied), and audio files dragged in from the
// desktop. It keeps where a drop would land, paints the insert line or the
// frame of the row one file would replace, and hands every drop to the
// track list through its Sources.
class TrackListRowDrag : public QObject {
    Q_OBJECT

public:
    // Pixels around the table inside which a released row drag still drops.
    static constexpr int kDragZoneMargin = 20;

    struct Sources {
        std::function<bool()> showMode;
        // Selects the rows of these cues (the dragged ones, once a drag starts).
        std::function<void(const QList<Cue*>&)> selectCues;
        // A row drag released over the table: draggedCues() go to insertRow(),
        // moved or copied (isCopyDrag()); resetDragState() follows there.
        std::function<void()> dropDraggedCues;
        // One file dropped onto a row: it replaces the row's cue's audio.
        std::function<void(Cue* cue, const QString& path)> replaceDroppedFile;
        // Files or folders dropped before the row.
        std::function<void(const QList<QUrl>& urls, int row)> insertUrlsAt;
    };

    TrackListRowDrag(QTableView* table, SongTableModel* model, Sources sources, QObject* parent = nullptr);

    // An event of the table's viewport; true when it is taken here.
    bool filterViewportEvent(QEvent* event);
    // The table's pressed(): a row drag may start from this row.
    void onPressed(const QModelIndex& index);
    void handleFileDrop(QDropEvent* event);
    void resetDragState();
    // A deleted cue is no longer dragged.
    void forgetCue(Cue* cue);

    bool isRowDragActive() const { return m_rowDragActive; }
    bool isCopyDrag() const { return m_copyDrag; }
    QList<Cue*> draggedCues() const;
    int insertRow() const { return m_insertRow; }
    bool isInsertAbove() const { return m_insertAbove; }
    bool isDropReplaceMode() const { return m_dropReplaceMode; }
    int dropReplaceRow() const { return m_dropReplaceRow; }

Q_SIGNALS:
    void cueDragStarted();
    void cueDragMoved(QPoint globalPos);
    void cueDragEnded(QPoint globalPos, QList<Cue*> cues);

private:
    void onMouseMove(QMouseEvent* event);
    void onMouseRelease(QMouseEvent* event);
    void onFileDragEnter(QDragEnterEvent* event);
    void onFileDragMove(QDragMoveEvent* event);
    void onFileDragLeave();
    QRect dragZone() const;
    void updateInsertIndicator(const QPoint& viewportPos);
    void paintIndicators();
    void repaintTable();

    QPointer<QTableView> m_table;
    SongTableModel* m_model;
    Sources m_sources;

    // Row drag
    bool m_rowDragActive = false;
    QPoint m_pressPos;
    int m_pressRow = -1;
    bool m_copyDrag = false;
    QList<QPointer<Cue>> m_draggedCues;
    int m_insertRow = -1;
    bool m_insertAbove = false;
    // The press as the viewport saw it, for the table's pressed() that follows.
    QPoint m_lastPressGlobal;
    bool m_lastPressCtrl = false;

    // File drop
    bool m_dropReplaceMode = false;
    int m_dropReplaceRow = -1;
};
