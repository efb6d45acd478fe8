/*
 * Routes the cue table viewport's events: file drags (enter, move, leave, drop) go to the
 * file-drop handlers, and mouse press, move and release drive the row-drag gesture. A row drag
 * passes through three steps. The viewport's press records the global position and Ctrl, onPressed
 * (the table's pressed() that follows) adds the row, and onMouseMove gathers the dragged cues and
 * starts the drag. Where a drop would land is kept in m_insertRow and m_insertAbove, or in
 * m_dropReplaceMode and m_dropReplaceRow for files; RowDropRules works these out from the hovered
 * cell's bounds. paintIndicators draws that state on every viewport paint, and drops leave through
 * the Sources callbacks.
 */
#include "lists/TrackListRowDrag.h"

#include "lists/AudioImportFiles.h"
#include "lists/GuardedCues.h"
#include "lists/RowDropRules.h"
#include "lists/SongTableModel.h"
#include "model/Cue.h"
#include "platform/LocalFileUrl.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QTableView>

#include <algorithm>

namespace {

// Fill and outline of the row one dropped file would replace, and the colour of the insert line
// and its end dots.
const QColor kReplaceFill(255, 165, 0, 80);
const QColor kReplaceOutline(255, 165, 0);
const QColor kInsertLine(0, 200, 255);

}  // namespace

TrackListRowDrag::TrackListRowDrag(QTableView* table, SongTableModel* model, Sources sources, QObject* parent)
    : QObject(parent)
    , m_table(table)
    , m_model(model)
    , m_sources(std::move(sources))
{
}

bool TrackListRowDrag::filterViewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
        // In show mode all four drag events are swallowed, so nothing can be dropped and the
        // table's own drag handling never sees them.
        if (m_sources.showMode())
            return true;
        if (event->type() == QEvent::DragEnter) {
            onFileDragEnter(static_cast<QDragEnterEvent*>(event));
            // A refused enter (no droppable audio URL) is returned as not taken, so the table
            // handles it itself.
            return event->isAccepted();
        }
        if (event->type() == QEvent::DragMove) {
            auto* move = static_cast<QDragMoveEvent*>(event);
            // Moves without URLs are ignored and left to the table.
            if (!move->mimeData() || !move->mimeData()->hasUrls()) {
                move->ignore();
                return false;
            }
            onFileDragMove(move);
            return true;
        }
        if (event->type() == QEvent::DragLeave) {
            onFileDragLeave();
            event->accept();
            return true;
        }
        // Only Drop is left at this point.
        handleFileDrop(static_cast<QDropEvent*>(event));
        return true;
    case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        // pressed() carries only the index, so the global position and Ctrl are kept here for
        // onPressed; returning false lets the table still select the row.
        m_lastPressGlobal = press->globalPosition().toPoint();
        m_lastPressCtrl = press->modifiers().testFlag(Qt::ControlModifier);
        m_table->setFocus(Qt::MouseFocusReason);
        return false;
    }
    case QEvent::MouseButtonRelease:
        if (!m_rowDragActive)
            return false;
        onMouseRelease(static_cast<QMouseEvent*>(event));
        // A release is taken only while a row drag is active; otherwise the table gets it for its
        // click selection.
        return true;
    case QEvent::MouseMove:
        onMouseMove(static_cast<QMouseEvent*>(event));
        return true;  // no rubber band or drag selection of the table's own
    case QEvent::Paint:
        paintIndicators();
        return false;  // the cells are drawn over the indicators
    default:
        return false;
    }
}

void TrackListRowDrag::onPressed(const QModelIndex& index)
{
    if (!index.isValid() || m_sources.showMode())
        return;
    m_pressPos = m_lastPressGlobal;
    m_pressRow = index.row();
    m_copyDrag = m_lastPressCtrl;
    m_draggedCues.clear();
    // A move drag leaves m_draggedCues empty, and onMouseMove fills it from the selection as it
    // stands at the first move.
    if (!m_copyDrag)
        return;
    // A copy drags the selection and the pressed row, which Ctrl may just
    // have taken out of the selection.
    QList<int> rows;
    for (const QModelIndex& selected : m_table->selectionModel()->selectedRows())
        rows.append(selected.row());
    // The sorted selected rows come first and the pressed row last, and contains() drops
    // duplicates. Example: rows 4 and 1 selected and row 2 Ctrl-pressed out of the selection gives
    // cues in the order 1, 4, 2.
    std::sort(rows.begin(), rows.end());
    rows.append(m_pressRow);
    for (int row : std::as_const(rows)) {
        Cue* cue = m_model->cueAt(row);
        if (cue && !m_draggedCues.contains(cue))
            m_draggedCues.append(cue);
    }
}

QRect TrackListRowDrag::dragZone() const
{
    QWidget* viewport = m_table->viewport();
    // The viewport's global rectangle grown by the margin on every side. Example: viewport at
    // (100,200), size 400x300, gives x 80..519, y 180..519.
    return QRect(viewport->mapToGlobal(QPoint(0, 0)), viewport->size())
        .adjusted(-kDragZoneMargin, -kDragZoneMargin, kDragZoneMargin, kDragZoneMargin);
}

void TrackListRowDrag::onMouseMove(QMouseEvent* event)
{
    // Acts only while the left button is held after a press on a row.
    if (!(event->buttons() & Qt::LeftButton) || m_sources.showMode() || m_pressRow == -1)
        return;
    // Gathered on the first move only, in sorted table order with duplicates removed; with nothing
    // selected the pressed row alone is dragged.
    if (m_draggedCues.isEmpty()) {
        QList<int> rows;
        for (const QModelIndex& selected : m_table->selectionModel()->selectedRows())
            rows.append(selected.row());
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        for (int row : std::as_const(rows)) {
            if (Cue* cue = m_model->cueAt(row))
                m_draggedCues.append(cue);
        }
        if (m_draggedCues.isEmpty()) {
            if (Cue* cue = m_model->cueAt(m_pressRow))
                m_draggedCues.append(cue);
        }
    }

    const QPoint global = event->globalPosition().toPoint();
    if (!m_rowDragActive) {
        // The drag starts only past the platform's start distance, measured as a Manhattan length.
        // Example: with a distance of 10, a move of (6,5) gives 11 and starts it.
        if ((global - m_pressPos).manhattanLength() <= QApplication::startDragDistance())
            return;
        m_rowDragActive = true;
        m_table->viewport()->setCursor(m_copyDrag ? Qt::DragCopyCursor : Qt::DragMoveCursor);
        // Only the cues still alive are selected.
        m_sources.selectCues(GuardedCues::alive(m_draggedCues));
        Q_EMIT cueDragStarted();
    }
    if (dragZone().contains(global)) {
        updateInsertIndicator(event->position().toPoint());
    } else if (m_insertRow != -1) {
        m_insertRow = -1;
        repaintTable();
    }
    Q_EMIT cueDragMoved(global);
}

void TrackListRowDrag::onMouseRelease(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint global = event->globalPosition().toPoint();
    if (m_rowDragActive) {
        // Emitted on every release that ends an active drag, inside or outside the zone.
        Q_EMIT cueDragEnded(global, GuardedCues::alive(m_draggedCues));
        // Outside the table only the playlist tree may take the cues.
        if (dragZone().contains(global))
            m_sources.dropDraggedCues();
        else
            resetDragState();
    } else {
        resetDragState();
    }
    // Cleared again after either branch, so the gesture is idle even if the callback did not
    // reset; m_insertRow and m_copyDrag are cleared only by resetDragState.
    m_rowDragActive = false;
    m_pressRow = -1;
    m_draggedCues.clear();
    m_table->viewport()->setCursor(Qt::ArrowCursor);
    repaintTable();
}

void TrackListRowDrag::updateInsertIndicator(const QPoint& viewportPos)
{
    // rowAt gives -1 below the last row; the cell is then empty and RowDropRules decides the
    // insert.
    const int row = m_table->rowAt(viewportPos.y());
    const QRect cell = row >= 0 ? m_table->visualRect(m_model->index(row, 0)) : QRect();
    const RowDropRules::Insert insert =
        RowDropRules::rowDragAt(row, cell.top(), cell.bottom(), viewportPos.y(), m_model->rowCount());
    m_insertRow = insert.row;
    m_insertAbove = insert.above;
    repaintTable();
}

void TrackListRowDrag::paintIndicators()
{
    const int rows = m_model->rowCount();
    // The frame needs a row in range. The line may sit at rowCount, after the last row.
    const bool replaceTarget = m_dropReplaceMode && m_dropReplaceRow >= 0 && m_dropReplaceRow < rows;
    const bool insertLine = m_insertRow >= 0 && m_insertRow <= rows;
    if (!replaceTarget && !insertLine)
        return;
    QWidget* viewport = m_table->viewport();
    QPainter painter(viewport);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (replaceTarget) {
        const QRect cell = m_table->visualRect(m_model->index(m_dropReplaceRow, 0));
        painter.fillRect(cell, kReplaceFill);
        painter.setPen(QPen(kReplaceOutline, 2, Qt::SolidLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(cell.adjusted(0, 0, -1, -1));
    }
    if (insertLine) {
        // Row 0 puts the line one pixel above the first row. Any other row puts it one pixel below
        // the row before (insertRow 3: under row 2, clamped to the last row). With no rows, y
        // stays 0.
        int y = 0;
        if (rows > 0 && m_insertRow == 0)
            y = m_table->visualRect(m_model->index(0, 0)).top() - 1;
        else if (rows > 0)
            y = m_table->visualRect(m_model->index(std::min(m_insertRow, rows) - 1, 0)).bottom() + 1;
        // A 3-pixel line between two small end dots, inset from the viewport's edges.
        const int w = viewport->width() - 1;
        painter.setPen(QPen(kInsertLine, 3, Qt::SolidLine));
        painter.setBrush(kInsertLine);
        painter.drawLine(5, y, w - 4, y);
        painter.drawEllipse(QRect(QPoint(2, y - 3), QPoint(7, y + 2)));
        painter.drawEllipse(QRect(QPoint(w - 7, y - 3), QPoint(w - 2, y + 2)));
    }
}

void TrackListRowDrag::resetDragState()
{
    m_rowDragActive = false;
    m_pressRow = -1;
    m_draggedCues.clear();
    m_insertRow = -1;
    m_copyDrag = false;
    m_dropReplaceMode = false;
    m_dropReplaceRow = -1;
    // m_table is a QPointer and may already be null when the table is gone.
    if (m_table) {
        m_table->viewport()->setCursor(Qt::ArrowCursor);
        repaintTable();
    }
}

QList<Cue*> TrackListRowDrag::draggedCues() const
{
    // Cues deleted during the drag are left out.
    return GuardedCues::alive(m_draggedCues);
}

void TrackListRowDrag::onFileDragEnter(QDragEnterEvent* event)
{
    const QMimeData* data = event->mimeData();
    // Accepted only if AudioImportFiles keeps at least one of the URLs.
    if (data && data->hasUrls() && !AudioImportFiles::droppable(data->urls()).isEmpty()) {
        event->acceptProposedAction();
        m_table->viewport()->setCursor(Qt::DragCopyCursor);
        return;
    }
    event->ignore();
}

void TrackListRowDrag::onFileDragMove(QDragMoveEvent* event)
{
    // filterViewportEvent has already checked for URLs, so every move is accepted.
    event->acceptProposedAction();
    const int y = qRound(event->position().y());
    const int row = m_table->rowAt(y);
    const QRect cell = row >= 0 ? m_table->visualRect(m_model->index(row, 0)) : QRect();
    const RowDropRules::FileDrop drop =
        RowDropRules::fileDragAt(row, cell.top(), cell.bottom(), y, m_model->rowCount());
    m_dropReplaceMode = drop.replace;
    m_dropReplaceRow = drop.replaceRow;
    m_insertRow = drop.insert.row;
    // Over a replace target the previous above/below value is kept.
    if (!drop.replace)
        m_insertAbove = drop.insert.above;
    repaintTable();
}

void TrackListRowDrag::onFileDragLeave()
{
    m_table->viewport()->setCursor(Qt::ArrowCursor);
    m_dropReplaceMode = false;
    m_dropReplaceRow = -1;
    m_insertRow = -1;
    repaintTable();
}


void TrackListRowDrag::handleFileDrop(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    const QList<QUrl> kept = data && data->hasUrls() ? AudioImportFiles::droppable(data->urls()) : QList<QUrl>();
    if (kept.isEmpty()) {
        event->ignore();
    } else if (m_dropReplaceMode && m_dropReplaceRow >= 0 && m_dropReplaceRow < m_model->rowCount()) {
        const int row = m_dropReplaceRow;
        const QString path = LocalFileUrl::path(kept.first());
        // Only one regular file replaces the row's cue; its path comes from LocalFileUrl.
        if (kept.size() == 1 && !path.isEmpty() && QFileInfo(path).isFile()) {
            if (Cue* cue = m_model->cueAt(row))
                m_sources.replaceDroppedFile(cue, path);
        } else {
            // Several files, or a folder, go in before the row.
            m_sources.insertUrlsAt(kept, row);
        }
        event->acceptProposedAction();
    } else {
        // With no insert row the files go after the last row.
        m_sources.insertUrlsAt(kept, m_insertRow < 0 ? m_model->rowCount() : m_insertRow);
        event->acceptProposedAction();
    }
    // Cleared after every drop, accepted or not.
    m_dropReplaceMode = false;
    m_dropReplaceRow = -1;
    m_insertRow = -1;
    if (m_table) {
        m_table->viewport()->setCursor(Qt::ArrowCursor);
        repaintTable();
    }
}

void TrackListRowDrag::forgetCue(Cue* cue)
{
    m_draggedCues.removeAll(cue);
}

void TrackListRowDrag::repaintTable()
{
    if (m_table)
        m_table->viewport()->update();
}
