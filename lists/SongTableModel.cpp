/*
 * Presents a list of Cue pointers as a table, one row per cue. Names come from CueText with marks
 * for missing or bad files, kept current by a FileExistenceCache. The current cue, its play state,
 * its position and any display range drive the status and duration cells, and timing notes gray
 * out, strike through and explain whole columns. Rows move by dragging one row under a private
 * mime type, name and remark edits are saved on the cue, and a row cache speeds up finding a cue's
 * row and is cleared on each change to the list.
 */
#include "lists/SongTableModel.h"

#include "lists/CueText.h"
#include "lists/FileExistenceCache.h"
#include "model/Cue.h"

#include <QColor>
#include <QDataStream>
#include <QFont>
#include <QIODevice>
#include <QMimeData>
#include <QSet>
#include <QTableView>

#include <algorithm>
#include <atomic>

namespace {

// Total of list entries compared by row lookups, read through rowsSearched(); updated with relaxed
// ordering as a plain count.
std::atomic<qint64> g_rowsSearched{0};

const QColor kRemainingBackground(100, 150, 255, 80);
const QColor kStatusForeground(0, 120, 215);
const QColor kHeaderBackground(QStringLiteral("#2b2b2b"));
const QColor kNotApplyingForeground(0x70, 0x70, 0x70);

bool isTextColumn(int column)
{
    return column == SongTableModel::NameColumn || column == SongTableModel::RemarkColumn;
}

}  // namespace

SongTableModel::SongTableModel(QObject* parent)
    : QAbstractTableModel(parent)
    , m_fileExistence(new FileExistenceCache(this))
{
    connect(m_fileExistence, &FileExistenceCache::existenceChanged, this, &SongTableModel::onExistenceChanged);
}

int SongTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_cues.size());
}

int SongTableModel::columnCount(const QModelIndex& parent) const
{
    Q_UNUSED(parent);
    return ColumnCount;
}

void SongTableModel::setTimingNotes(const QString& preWaitNote, const QString& loopCountNote)
{
    if (preWaitNote == m_preWaitNote && loopCountNote == m_loopCountNote)
        return;
    m_preWaitNote = preWaitNote;
    m_loopCountNote = loopCountNote;
    // A non-empty note changes the header tooltip and, through data(), the foreground, font and
    // tooltip of each cell of its column.
    Q_EMIT headerDataChanged(Qt::Horizontal, PreWaitColumn, LoopCountColumn);
    if (!m_cues.isEmpty())
        Q_EMIT dataChanged(index(0, PreWaitColumn), index(int(m_cues.size()) - 1, LoopCountColumn),
                           {Qt::ForegroundRole, Qt::FontRole, Qt::ToolTipRole});
}

QString SongTableModel::timingNote(int column) const
{
    if (column == PreWaitColumn)
        return m_preWaitNote;
    if (column == LoopCountColumn)
        return m_loopCountNote;
    // Other columns never carry a note, so they are never struck out.
    return {};
}

QString SongTableModel::formatTime(int ms) const
{
    return CueText::formatTime(ms);
}

QString SongTableModel::formatTimeMs(qint64 ms) const
{
    return CueText::formatTimeMs(ms);
}

QString SongTableModel::displayName(Cue* cue) const
{
    if (!cue)
        return QString();
    const QString text = CueText::baseDisplayName(*cue);
    // A missing file's mark wins over a bad file's; a name carries at most one mark.
    if (!m_fileExistence->exists(cue->filePath()))
        return CueText::kMissingMark + text;
    if (cue->isBadFile())
        return CueText::kBadFileMark + text;
    return text;
}

QString SongTableModel::durationText(Cue* cue) const
{
    const auto range = m_displayRanges.constFind(cue);
    // A range from setDisplayRange() stands in for the cue's own loop range.
    const qint64 rangeStart = range != m_displayRanges.constEnd() ? range->first : cue->loopStartMs();
    const qint64 rangeEnd = range != m_displayRanges.constEnd() ? range->second : cue->loopEndMs();
    const qint64 duration = cue->durationMs();
    if (duration < 1)
        return QStringLiteral("--");
    // An end of 0 or less means the end of the file, and an end past it is cut to it: for 180 000
    // ms with a range from 30 000 to 0 the span is 150 000 ms.
    const qint64 end = rangeEnd > 0 ? std::min(rangeEnd, duration) : duration;
    const qint64 span = std::max<qint64>(end - rangeStart, 0);
    if (cue == m_currentCue && m_positionMs >= 0) {
        // For the current cue the time left is shown: at position 60 000 in that range, 30 000 ms
        // have passed and 120 000 remain. A position before the range start counts as none passed.
        const qint64 elapsed = std::max<qint64>(m_positionMs - rangeStart, 0);
        return formatTimeMs(std::max<qint64>(span - elapsed, 0));
    }
    return formatTimeMs(span);
}

QVariant SongTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_cues.size())
        return {};
    Cue* cue = m_cues.at(index.row());
    if (!cue)
        return {};
    const int column = index.column();
    const bool isCurrent = cue == m_currentCue;

    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case StatusColumn:
            // Only the current cue's row shows a glyph, one for playing and another for paused.
            if (!isCurrent)
                return QString();
            return m_isPlaying ? QStringLiteral("\u25B6") : QStringLiteral("\u23F8");
        case NameColumn:
            return displayName(cue);
        case PreWaitColumn:
            return formatTime(cue->preWaitMs());
        case DurationColumn:
            return durationText(cue);
        case LoopCountColumn:
            // A loop count of 0 shows a single glyph instead of a number.
            return cue->loopCount() == 0 ? QStringLiteral("\u221E") : QString::number(cue->loopCount());
        case RemarkColumn:
            return cue->remark();
        default:
            return {};
        }
    case Qt::EditRole:
        // The editor starts from the shown name, mark included; setData() strips it.
        if (column == NameColumn)
            return displayName(cue);
        if (column == RemarkColumn)
            return cue->remark();
        return {};
    case Qt::TextAlignmentRole:
        if (isTextColumn(column))
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        return int(Qt::AlignHCenter | Qt::AlignVCenter);
    case Qt::BackgroundRole:
        // Shaded only while a position is known, i.e. after setPosition() for the current cue.
        if (column == DurationColumn && isCurrent && m_positionMs >= 0)
            return kRemainingBackground;
        return {};
    case Qt::ForegroundRole:
        if (column == StatusColumn && isCurrent)
            return kStatusForeground;
        if (!timingNote(column).isEmpty())
            return kNotApplyingForeground;
        return {};
    case Qt::FontRole:
        if (!timingNote(column).isEmpty()) {
            QFont struck;
            struck.setStrikeOut(true);
            return struck;
        }
        return {};
    case Qt::ToolTipRole:
        if (const QString note = timingNote(column); !note.isEmpty())
            return note;
        return {};
    case CueRole:
        return QVariant::fromValue(cue);
    case CueIdRole:
        return cue->id();
    case IsCurrentRole:
        return isCurrent;
    case EditableTextRole:
        if (isTextColumn(column))
            return true;
        return {};
    default:
        return {};
    }
}

QVariant SongTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        if (role == Qt::ToolTipRole) {
            if (const QString note = timingNote(section); !note.isEmpty())
                return note;
            return {};
        }
        if (role != Qt::DisplayRole)
            return {};
        switch (section) {
        case StatusColumn:
            return tr("状态");
        case NameColumn:
            return tr("名称");
        case PreWaitColumn:
            return tr("等待");
        case DurationColumn:
            return tr("时长");
        case LoopCountColumn:
            return tr("次");
        case RemarkColumn:
            return tr("备注");
        default:
            return {};
        }
    }

    const bool inList = section >= 0 && section < m_cues.size();
    // Rows are numbered from 1; sections past the list stay blank.
    if (role == Qt::DisplayRole)
        return inList ? QString::number(section + 1) : QString();
    if (role == Qt::BackgroundRole) {
        if (inList) {
            // A cue color QColor can parse tints its row number at alpha 80; every other row gets
            // the dark header color.
            if (Cue* cue = m_cues.at(section); cue && !cue->color().isEmpty()) {
                QColor color = QColor::fromString(cue->color());
                if (color.isValid()) {
                    color.setAlpha(80);
                    return color;
                }
            }
        }
        return kHeaderBackground;
    }
    return {};
}

Qt::ItemFlags SongTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled;
    if (isTextColumn(index.column()))
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool SongTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.row() < 0 || index.row() >= m_cues.size())
        return false;
    Cue* cue = m_cues.at(index.row());
    if (!cue)
        return false;

    const QString text = value.toString();
    switch (index.column()) {
    case NameColumn: {
        // The editor starts from the shown text, mark included; a mark must
        // never become part of the alias. Committing what the cue shows
        // without an alias keeps it without one.
        const QString typed = CueText::stripLeadingMarks(text);
        const QString shownName = CueText::withoutAudioExtension(cue->name());
        // An empty name, once marks are stripped, also removes the alias.
        cue->setAlias(!typed.isEmpty() && typed != shownName ? typed : QString());
        break;
    }
    case RemarkColumn:
        cue->setRemark(text);
        break;
    default:
        return false;
    }

    cue->saveToDatabase(false);
    // The cell repaints, then listeners learn which column of which cue changed.
    Q_EMIT dataChanged(index, index);
    Q_EMIT cueEdited(cue, index.column());
    return true;
}

QStringList SongTableModel::mimeTypes() const
{
    return {QString::fromLatin1(kRowMimeType)};
}

QMimeData* SongTableModel::mimeData(const QModelIndexList& indexes) const
{
    if (indexes.isEmpty())
        return nullptr;
    QByteArray encoded;
    QDataStream stream(&encoded, QIODevice::WriteOnly);
    // Each index adds its row, so a row selected in several columns is written once per column.
    for (const QModelIndex& index : indexes) {
        if (index.isValid())
            stream << qint32(index.row());
    }
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kRowMimeType), encoded);
    return mime;
}

bool SongTableModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                  const QModelIndex& parent)
{
    Q_UNUSED(column);
    if (action == Qt::IgnoreAction)
        return true;
    if (!data || !data->hasFormat(QString::fromLatin1(kRowMimeType)))
        return false;

    QByteArray encoded = data->data(QString::fromLatin1(kRowMimeType));
    QDataStream stream(&encoded, QIODevice::ReadOnly);
    qint32 source = -1;
    // Only the first row written is read, so a drag moves one row.
    stream >> source;
    if (stream.status() != QDataStream::Ok || source < 0 || source >= m_cues.size())
        return false;

    // Dragging row 2 onto row 5 calls moveRow(2, 4), landing before the cue that was at 5; a drop
    // on empty space in 10 rows calls moveRow(2, 9), the last row.
    int target = row;
    if (target == -1)
        target = parent.isValid() ? parent.row() : int(m_cues.size());
    if (source == target)
        return true;
    // The cue lands just before the row it was dropped on.
    return moveRow(source, source < target ? target - 1 : target);
}

Qt::DropActions SongTableModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

Qt::DropActions SongTableModel::supportedDragActions() const
{
    return Qt::MoveAction;
}

bool SongTableModel::removeRows(int row, int count, const QModelIndex& parent)
{
    // The model is flat: a valid parent or a range past the list is refused.
    if (parent.isValid() || row < 0 || count < 1 || row + count > m_cues.size())
        return false;
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    m_cues.remove(row, count);
    // Each change to the list clears the row cache, whose rows would otherwise point at other
    // cues.
    forgetRows();
    endRemoveRows();
    return true;
}

void SongTableModel::setCueList(const QList<Cue*>& cues)
{
    beginResetModel();
    m_cues = cues;
    // A new list has no position, so no remaining time is shown.
    m_positionMs = -1;
    forgetRows();
    endResetModel();
    Q_EMIT cueListChanged();
}

void SongTableModel::insertCues(int row, const QList<Cue*>& cues)
{
    if (cues.isEmpty())
        return;
    // An out-of-range row appends.
    if (row < 0 || row > m_cues.size())
        row = int(m_cues.size());
    beginInsertRows(QModelIndex(), row, row + int(cues.size()) - 1);
    // Room is made with null entries, then filled with the cues in order.
    m_cues.insert(row, cues.size(), nullptr);
    std::copy(cues.cbegin(), cues.cend(), m_cues.begin() + row);
    forgetRows();
    endInsertRows();
    Q_EMIT cueListChanged();
}

bool SongTableModel::moveRow(int from, int to)
{
    if (from == to)
        return true;
    const int count = int(m_cues.size());
    if (from < 0 || from >= count || to < 0 || to > count)
        return false;
    // A destination one past the end, as a drop after the last row gives, means the last row.
    const int finalRow = std::min(to, count - 1);
    if (finalRow == from)
        return true;
    // Qt counts the destination before the move: below the source it is one
    // row further down.
    const int destination = finalRow > from ? finalRow + 1 : finalRow;
    // Moving row 2 to 4 passes 5, moving 4 to 2 passes 2; when beginMoveRows() refuses, the list
    // is left as it was.
    if (!beginMoveRows(QModelIndex(), from, from, QModelIndex(), destination))
        return false;
    m_cues.move(from, finalRow);
    forgetRows();
    endMoveRows();
    // Each row between the two ends has a new number, so their vertical headers change too.
    Q_EMIT headerDataChanged(Qt::Vertical, std::min(from, finalRow), std::max(from, finalRow));
    Q_EMIT cueListChanged();
    return true;
}

void SongTableModel::swapRows(int a, int b)
{
    const int count = int(m_cues.size());
    if (a == b || a < 0 || b < 0 || a >= count || b >= count)
        return;
    // A reset instead of two moves: the rows trade places in one step.
    beginResetModel();
    m_cues.swapItemsAt(a, b);
    forgetRows();
    endResetModel();
    Q_EMIT headerDataChanged(Qt::Vertical, std::min(a, b), std::max(a, b));
    Q_EMIT cueListChanged();
}

void SongTableModel::refresh()
{
    beginResetModel();
    forgetRows();
    // Display ranges are dropped as well.
    m_displayRanges.clear();
    endResetModel();
    Q_EMIT cueListChanged();
}

Cue* SongTableModel::cueAt(int row) const
{
    return row >= 0 && row < m_cues.size() ? m_cues.at(row) : nullptr;
}

int SongTableModel::rowOfCue(Cue* cue) const
{
    if (!cue)
        return -1;
    if (m_rowCacheUsable) {
        const auto it = m_rowCache.constFind(cue);
        if (it != m_rowCache.constEnd()) {
            const int row = it.value();
            // A cached row is used only while the cue still sits there; a stale entry is removed
            // and searched again, and a cached -1 never passes this check, so a miss always
            // searches again.
            if (row >= 0 && row < m_cues.size() && m_cues.at(row) == cue)
                return row;
            m_rowCache.remove(cue);
            m_rowCacheUsable = false;
        }
    }
    const int row = int(m_cues.indexOf(cue));
    // Counts the entries compared: the row plus one when found, the whole list when not.
    g_rowsSearched.fetch_add(row < 0 ? m_cues.size() : row + 1, std::memory_order_relaxed);
    m_rowCache.insert(cue, row);
    m_rowCacheUsable = true;
    return row;
}

std::set<int> SongTableModel::rowsOfCues(const QList<Cue*>& cues, int from) const
{
    std::set<int> rows;
    // Fast path: the cues fill the rows from `from` onward in order; a null cue or any mismatch
    // ends it, and an empty list never takes it.
    if (from >= 0 && from + cues.size() <= m_cues.size()) {
        qsizetype held = 0;
        while (held < cues.size() && cues.at(held) && m_cues.at(from + held) == cues.at(held))
            ++held;
        g_rowsSearched.fetch_add(held, std::memory_order_relaxed);
        if (held == cues.size() && held > 0) {
            for (int row = from; row < from + int(held); ++row)
                rows.insert(rows.end(), row);
            return rows;
        }
    }
    if (cues.size() == 1) {
        if (const int row = rowOfCue(cues.first()); row >= 0)
            rows.insert(row);
        return rows;
    }
    // A search per cue would walk the table once for each of them.
    QSet<Cue*> wanted(cues.cbegin(), cues.cend());
    wanted.remove(nullptr);
    qsizetype row = 0;
    // The walk stops once each distinct non-null cue has a row; an empty or all-null list walks
    // nothing.
    for (; row < m_cues.size() && rows.size() < size_t(wanted.size()); ++row) {
        if (wanted.contains(m_cues.at(row)))
            rows.insert(int(row));
    }
    g_rowsSearched.fetch_add(row, std::memory_order_relaxed);
    return rows;
}

qint64 SongTableModel::rowsSearched()
{
    return g_rowsSearched.load(std::memory_order_relaxed);
}

void SongTableModel::forgetRows() const
{
    // Clearing from a const method works only because the cache members are mutable.
    m_rowCache.clear();
    m_rowCacheUsable = false;
}

QList<int> SongTableModel::cueIds() const
{
    QList<int> ids;
    ids.reserve(m_cues.size());
    for (Cue* cue : m_cues) {
        // Null entries are skipped, so there may be fewer ids than rows.
        if (cue)
            ids.append(cue->id());
    }
    return ids;
}

void SongTableModel::setCurrentCue(Cue* cue, bool isPlaying)
{
    // Both rows are found before m_currentCue changes, so the old row repaints too.
    const int oldRow = rowOfCue(m_currentCue);
    const int newRow = rowOfCue(cue);
    m_isPlaying = isPlaying;
    // The position belongs to the old cue; calling again for the same cue, as to change its play
    // state, keeps it.
    if (cue != m_currentCue)
        m_positionMs = -1;
    m_currentCue = cue;
    for (int row : {oldRow, newRow}) {
        if (row < 0)
            continue;
        // Only status and duration depend on which cue is current.
        for (int column : {int(StatusColumn), int(DurationColumn)}) {
            const QModelIndex cell = index(row, column);
            Q_EMIT dataChanged(cell, cell);
        }
    }
}

void SongTableModel::setAttachedView(QTableView* view)
{
    m_view = view;
}

void SongTableModel::setPosition(Cue* cue, qint64 positionMs)
{
    // Positions of any other cue are ignored.
    if (!cue || cue != m_currentCue)
        return;
    m_positionMs = positionMs;
    const int row = rowOfCue(cue);
    if (row < 0)
        return;
    const QModelIndex cell = index(row, DurationColumn);
    if (m_view) {
        // Many times a second: repaint the one cell, disturb nothing else.
        const QRect rect = m_view->visualRect(cell);
        // A cell with no valid rectangle is not repainted; data() reads the new position when it
        // is next painted.
        if (rect.isValid())
            m_view->viewport()->update(rect);
        return;
    }
    // Without a view the usual signal does the repaint.
    Q_EMIT dataChanged(cell, cell);
}

void SongTableModel::setDisplayRange(Cue* cue, qint64 startMs, qint64 endMs)
{
    if (!cue)
        return;
    // A range equal to the cue's own loop range is no override: it is removed, and the cell
    // repaints only if one was set.
    if (startMs == cue->loopStartMs() && endMs == cue->loopEndMs()) {
        if (m_displayRanges.remove(cue) > 0)
            refreshCell(cue, DurationColumn);
        return;
    }
    m_displayRanges.insert(cue, qMakePair(startMs, endMs));
    refreshCell(cue, DurationColumn);
}

void SongTableModel::clearDisplayRange(Cue* cue)
{
    if (m_displayRanges.remove(cue) > 0)
        refreshCell(cue, DurationColumn);
}

void SongTableModel::refreshCell(Cue* cue, int column)
{
    const int row = rowOfCue(cue);
    // Cues not in the list have no cell to refresh.
    if (row < 0)
        return;
    const QModelIndex cell = index(row, column);
    Q_EMIT dataChanged(cell, cell);
}

void SongTableModel::refreshName(Cue* cue)
{
    refreshCell(cue, NameColumn);
}

void SongTableModel::refreshPreWait(Cue* cue)
{
    refreshCell(cue, PreWaitColumn);
}

void SongTableModel::refreshDuration(Cue* cue)
{
    refreshCell(cue, DurationColumn);
}

void SongTableModel::refreshLoopCount(Cue* cue)
{
    refreshCell(cue, LoopCountColumn);
}

void SongTableModel::refreshRemark(Cue* cue)
{
    refreshCell(cue, RemarkColumn);
}

void SongTableModel::refreshColumns(Cue* cue, int first, int last)
{
    const int row = rowOfCue(cue);
    if (row >= 0)
        Q_EMIT dataChanged(index(row, first), index(row, last));
}

void SongTableModel::onExistenceChanged(const QStringList& paths)
{
    const QSet<QString> changed(paths.cbegin(), paths.cend());
    // Each row is checked, as one path may belong to several cues; only their name cells repaint.
    for (int row = 0; row < m_cues.size(); ++row) {
        Cue* cue = m_cues.at(row);
        if (cue && changed.contains(cue->filePath())) {
            const QModelIndex cell = index(row, NameColumn);
            Q_EMIT dataChanged(cell, cell);
        }
    }
}
