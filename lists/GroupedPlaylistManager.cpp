/*
 * Shows the stored playlists as a flat, one-column tree and keeps the tree, the in-memory m_groups
 * records and the database in step. Each rebuild reloads m_groups from the database, keeping names
 * and play modes not yet stored, then recreates one row per shown playlist with its id under
 * PlaylistIdRole; rows are found by scanning that role. The filtered view and viewport events
 * drive a hand-made drag of playlists (move, or copy with Ctrl), file drops for import and a
 * painted drop line. Cue drags from the cue table go through a PlaylistCueDropTarget. Selection
 * changes go out as playlistSwitched and outcomes as statusMessage.
 */
#include "lists/GroupedPlaylistManager.h"

#include "exchange/DroppedFilesImport.h"
#include "exchange/M3U8PlaylistIO.h"
#include "exchange/ProgramSheet.h"
#include "exchange/ProjectFileIO.h"
#include "lists/PlaylistCopier.h"
#include "lists/PlaylistCueDropTarget.h"
#include "lists/PlaylistHeaderBar.h"
#include "lists/PlaylistRemoval.h"
#include "model/DatabaseManager.h"
#include "model/WriteFailureWatch.h"
#include "playback/CueManager.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSet>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cmath>

namespace {

// The base name for new playlists; createPlaylist appends " 2", " 3" and so on until the name
// clashes with no record.
const QString kBaseName = QStringLiteral("新播放列表");
const QColor kDropIndicator(0x00, 0xc8, 0xff);

// The 12×12 marker on the playing playlist's row: a filled circle inside the square from (2,2) to
// (9,9) on a transparent background.
QPixmap playingDot()
{
    QPixmap dot(12, 12);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x00, 0x96, 0xff));
    painter.drawEllipse(QRect(QPoint(2, 2), QPoint(9, 9)));
    return dot;
}

// std::lround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3, where an int cast would
// truncate both towards zero.
int roundHalfAway(qreal v)
{
    return int(std::lround(v));
}

}  // namespace

GroupedPlaylistManager::GroupedPlaylistManager(QTreeView* tree, QComboBox* playModeCombo, QObject* parent,
                                               CueManager* cues)
    : QObject(parent)
    , m_playModeCombo(playModeCombo)
    , m_treeView(tree)
    , m_model(new QStandardItemModel(this))
    , m_cues(cues)
{
    // Without a combo from the caller, one is made as the tree's child with six play-mode entries,
    // so m_playModeCombo is never null afterwards.
    if (!m_playModeCombo) {
        m_playModeCombo = new QComboBox(tree);
        m_playModeCombo->addItems({QStringLiteral("单曲循环"), QStringLiteral("列表循环"), QStringLiteral("随机播放"),
                                   QStringLiteral("自定义播放"), QStringLiteral("自定义列表循环"),
                                   QStringLiteral("自定义随机播放")});
    }
    // setupTreeView must come before the refresh: the refresh selects rows through the view's
    // selection model, which exists once the view has its model.
    setupTreeView();
    buildContextMenu();
    refreshPlaylistTree();

    // The drop target asks back through two callbacks: which playlist lies under a global point,
    // and which row to tint (a null colour clears the tint).
    m_cueDropTarget = new PlaylistCueDropTarget(
        PlaylistCueDropTarget::Sources{
            [this](const QPoint& globalPos) { return playlistIdAt(globalPos); },
            [this](int playlistId, const QColor* color) { setItemBackground(playlistId, color); }},
        this);
    connect(m_cueDropTarget, &PlaylistCueDropTarget::cueDroppedOnPlaylist, this,
            &GroupedPlaylistManager::cueDroppedOnPlaylist);
}

// The tree may be half destroyed when its child, this manager, goes: nothing
// of it is touched here (event filters leave with their filter object).
GroupedPlaylistManager::~GroupedPlaylistManager() = default;

// Falls back to the global CueManager when none was passed in.
CueManager* GroupedPlaylistManager::registry() const
{
    return m_cues ? m_cues : CueManager::instance();
}

// ---------------------------------------------------------------------------
// Set-up

void GroupedPlaylistManager::setupTreeView()
{
    QTreeView* tree = m_treeView;
    tree->setModel(m_model);
    tree->setHeaderHidden(true);
    tree->setIndentation(0);
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);

    // Whole rows are selected, several at once. The view never starts a drag itself (drag
    // disabled, drops only); playlist moves are carried out by the event filter instead.
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    tree->setDragEnabled(false);
    tree->setAcceptDrops(true);
    tree->setDragDropMode(QAbstractItemView::DropOnly);
    tree->setMouseTracking(true);
    tree->viewport()->setMouseTracking(true);

    // The top padding leaves room for the header bar laid over the view's top edge.
    tree->setStyleSheet(QStringLiteral(
        "QTreeView { background-color: #1e1e1e; border: none; outline: 0; padding-top: 36px; }"
        "QTreeView::item { color: #aaaaaa; height: 30px; }"
        "QTreeView::item:selected { background-color: #0078d7; color: #ffffff; }"));

    m_addButton = PlaylistHeaderBar::addTo(tree, kHeaderBarHeight);
    connect(m_addButton, &QPushButton::clicked, this, &GroupedPlaylistManager::onAddPlaylist);
    m_model->setHorizontalHeaderLabels({QStringLiteral("播放列表")});

    connect(tree, &QTreeView::clicked, this, &GroupedPlaylistManager::onItemClicked);
    connect(tree, &QTreeView::pressed, this, &GroupedPlaylistManager::onPressed);
    connect(tree, &QTreeView::customContextMenuRequested, this, &GroupedPlaylistManager::showContextMenu);
    connect(m_model, &QStandardItemModel::dataChanged, this, &GroupedPlaylistManager::onDataChanged);

    // The viewport delivers mouse, paint and drag-and-drop events, and the view delivers resizes;
    // eventFilter tells the two apart.
    tree->viewport()->installEventFilter(this);
    tree->installEventFilter(this);
}

void GroupedPlaylistManager::buildContextMenu()
{
    m_contextMenu = new QMenu(m_treeView);
    // Each action is owned by the manager and calls the given slot when triggered.
    auto make = [this](const QString& text, void (GroupedPlaylistManager::*slot)()) {
        auto* action = new QAction(text, this);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    m_addAction = make(QStringLiteral("添加播放列表"), &GroupedPlaylistManager::onAddPlaylist);
    m_copyAction = make(QStringLiteral("复制列表"), &GroupedPlaylistManager::onCopyPlaylist);
    m_pasteAction = make(QStringLiteral("粘贴列表到此处"), &GroupedPlaylistManager::onPastePlaylist);
    m_renameAction = make(QStringLiteral("重命名"), &GroupedPlaylistManager::onRenamePlaylist);
    m_deleteAction = make(QStringLiteral("删除"), &GroupedPlaylistManager::onDeletePlaylist);
    m_exportM3U8Action = make(QStringLiteral("导出通用M3U8列表"), &GroupedPlaylistManager::onExportM3U8);
    m_exportProjectAction = make(QStringLiteral("导出工程文件"), &GroupedPlaylistManager::onExportProject);
    m_exportExcelAction = make(QStringLiteral("导出Exdel节目单"), &GroupedPlaylistManager::onExportExcelProgram);

    m_contextMenu->addAction(m_addAction);
    m_contextMenu->addSeparator();
    m_contextMenu->addAction(m_copyAction);
    m_contextMenu->addAction(m_pasteAction);
    m_contextMenu->addSeparator();
    m_contextMenu->addAction(m_renameAction);
    m_contextMenu->addAction(m_deleteAction);
    m_contextMenu->addSeparator();
    m_contextMenu->addAction(m_exportM3U8Action);
    m_contextMenu->addAction(m_exportProjectAction);
    m_contextMenu->addAction(m_exportExcelAction);
}

// ---------------------------------------------------------------------------
// Records and rows

bool GroupedPlaylistManager::isShown(const PlaylistGroup& group)
{
    // Group headers and grouped playlists (a non-empty groupTag) stay in m_groups but never get a
    // row.
    return !group.isGroupHeader && group.groupTag.isEmpty();
}

void GroupedPlaylistManager::reloadGroups()
{
    // The old records are kept so that a playlist whose last store failed keeps the name and play
    // mode the operator set over the database's older values.
    const QList<PlaylistGroup> before = m_groups;
    m_groups.clear();
    if (!DatabaseManager::instance()->loadAllPlaylistGroups(m_groups))
        qWarning() << "GroupedPlaylistManager::reloadGroups - Failed to load playlists";
    // What is not stored yet stays as the operator left it.
    QSet<int> stillThere;
    for (PlaylistGroup& group : m_groups) {
        if (!m_unsavedGroups.contains(group.id))
            continue;
        for (const PlaylistGroup& old : before) {
            if (old.id == group.id) {
                group.name = old.name;
                group.playMode = old.playMode;
                stillThere.insert(group.id);
            }
        }
    }
    // Ids no longer in the database leave the unsaved set, so a deleted playlist is never retried.
    m_unsavedGroups = stillThere;
}

bool GroupedPlaylistManager::storeGroup(const PlaylistGroup& group)
{
    // A failed write puts the id in m_unsavedGroups. storeUnsavedPlaylists retries from that set,
    // and reloadGroups keeps the unsaved values from it.
    if (DatabaseManager::instance()->updatePlaylistGroup(group)) {
        m_unsavedGroups.remove(group.id);
        return true;
    }
    qWarning() << "GroupedPlaylistManager - Playlist not stored, kept for a retry:" << group.id << group.name;
    m_unsavedGroups.insert(group.id);
    return false;
}

bool GroupedPlaylistManager::storeUnsavedPlaylists()
{
    for (const PlaylistGroup& group : std::as_const(m_groups)) {
        if (m_unsavedGroups.contains(group.id))
            storeGroup(group);
    }
    // True only when nothing is left unsaved after the retries.
    return m_unsavedGroups.isEmpty();
}

// Ids in m_groups order, which is the order of the tree's rows after a rebuild.
QList<int> GroupedPlaylistManager::shownOrder() const
{
    QList<int> order;
    for (const PlaylistGroup& group : m_groups) {
        if (isShown(group))
            order.append(group.id);
    }
    return order;
}

const PlaylistGroup* GroupedPlaylistManager::findGroup(int playlistId) const
{
    for (const PlaylistGroup& group : m_groups) {
        // The pointer points into m_groups and is invalid once reloadGroups refills the list.
        if (!group.isGroupHeader && group.id == playlistId)
            return &group;
    }
    return nullptr;
}

// A linear scan of the model's PlaylistIdRole; -1 when no row carries the id.
int GroupedPlaylistManager::rowOfPlaylist(int playlistId) const
{
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QStandardItem* item = m_model->item(row);
        if (item && item->data(PlaylistIdRole).toInt() == playlistId)
            return row;
    }
    return -1;
}

void GroupedPlaylistManager::refreshPlaylistTree()
{
    // m_refreshing mutes onDataChanged while the items are rebuilt.
    m_refreshing = true;
    // clear() also drops the header labels, hence they are set again.
    m_model->clear();
    m_model->setHorizontalHeaderLabels({QStringLiteral("播放列表")});
    reloadGroups();
    for (const PlaylistGroup& group : std::as_const(m_groups)) {
        if (isShown(group))
            m_model->appendRow(itemFor(group));
    }
    m_refreshing = false;
    // The current playlist is selected again, and playlistSwitched is emitted again even though
    // the id did not change.
    if (m_currentPlaylistId != -1)
        selectPlaylist(m_currentPlaylistId);
}

QStandardItem* GroupedPlaylistManager::itemFor(const PlaylistGroup& group) const
{
    auto* item = new QStandardItem(group.name);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
    item->setData(group.id, PlaylistIdRole);
    // Only the playing playlist's row carries the dot; setPlayingPlaylistId rebuilds the tree so
    // that the dot moves.
    if (group.id == m_playingPlaylistId)
        item->setData(playingDot(), Qt::DecorationRole);
    return item;
}

void GroupedPlaylistManager::appendNewPlaylist(int playlistId)
{
    // The new playlist is stored last: it becomes the last row, the others
    // stay (a reload would show the current playlist's table again).
    QList<int> rows;
    for (int row = 0; row < m_model->rowCount(); ++row)
        rows.append(m_model->item(row)->data(PlaylistIdRole).toInt());
    reloadGroups();
    const PlaylistGroup* group = findGroup(playlistId);
    // Only when the stored order is exactly the current rows plus the new id at the end is a row
    // appended; otherwise the whole tree is rebuilt. Example: rows 3, 5 with new id 9 need
    // shownOrder() to be 3, 5, 9.
    if (!group || shownOrder() != rows + QList<int>{playlistId})
        return refreshPlaylistTree();
    m_refreshing = true;
    m_model->appendRow(itemFor(*group));
    m_refreshing = false;
}

void GroupedPlaylistManager::selectPlaylist(int playlistId)
{
    const int row = rowOfPlaylist(playlistId);
    // An id with no row does nothing and emits nothing.
    if (row < 0)
        return;
    const QModelIndex index = m_model->index(row, 0);
    makeCurrentRow(row);
    m_treeView->scrollTo(index, QAbstractItemView::EnsureVisible);
    m_currentPlaylistId = playlistId;
    Q_EMIT playlistSwitched(playlistId);
}

void GroupedPlaylistManager::makeCurrentRow(int row)
{
    // The tree highlights the playlist the cue table shows: a row outside the
    // selection becomes the only selected one; a row inside it (the copies
    // just made) keeps the selection as it is.
    QItemSelectionModel* selection = m_treeView->selectionModel();
    const QModelIndex index = m_model->index(row, 0);
    if (selection->isRowSelected(row, QModelIndex()))
        selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    else
        selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Adds to the selection without clearing it first; ids with no row are skipped.
void GroupedPlaylistManager::selectRowsOf(const QList<int>& playlistIds)
{
    QItemSelectionModel* selection = m_treeView->selectionModel();
    for (int id : playlistIds) {
        const int row = rowOfPlaylist(id);
        if (row >= 0)
            selection->select(m_model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

void GroupedPlaylistManager::onItemClicked(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    // siblingAtColumn(0) reads the id from the first column's item, wherever the click landed.
    const QStandardItem* item = m_model->itemFromIndex(index.siblingAtColumn(0));
    if (!item)
        return;
    const int id = item->data(PlaylistIdRole).toInt();
    // A click on the current playlist emits nothing.
    if (id == m_currentPlaylistId)
        return;
    m_currentPlaylistId = id;
    Q_EMIT playlistSwitched(id);
}

void GroupedPlaylistManager::setPlayingPlaylistId(int playlistId)
{
    // An unchanged id does nothing. A change rebuilds the whole tree, which also emits
    // playlistSwitched again for the current playlist.
    if (playlistId == m_playingPlaylistId)
        return;
    m_playingPlaylistId = playlistId;
    refreshPlaylistTree();
}

bool GroupedPlaylistManager::setPlaylistPlayMode(int playlistId, int mode)
{
    // True means the playlist was found, not that the store succeeded; a failed store is kept for
    // a retry.
    for (PlaylistGroup& group : m_groups) {
        if (group.isGroupHeader || group.id != playlistId)
            continue;
        group.playMode = mode;
        storeGroup(group);
        return true;
    }
    return false;
}

bool GroupedPlaylistManager::hasPlaylist(int playlistId) const
{
    return findGroup(playlistId) != nullptr;
}

int GroupedPlaylistManager::playModeOf(int playlistId) const
{
    const PlaylistGroup* group = findGroup(playlistId);
    // -1 for an unknown id or a group header.
    return group ? group->playMode : -1;
}

QList<int> GroupedPlaylistManager::selectedPlaylistIds() const
{
    QList<int> ids;
    for (const QModelIndex& index : m_treeView->selectionModel()->selectedRows()) {
        const int id = index.data(PlaylistIdRole).toInt();
        if (!ids.contains(id))
            ids.append(id);
    }
    return ids;
}

QModelIndex GroupedPlaylistManager::firstSelectedIndex() const
{
    const QModelIndexList rows = m_treeView->selectionModel()->selectedRows();
    return rows.isEmpty() ? QModelIndex() : rows.first();
}

// ---------------------------------------------------------------------------
// Add, rename, delete

int GroupedPlaylistManager::createPlaylist(const QString& baseName)
{
    // Names are checked against every record, headers and grouped playlists included. Example:
    // with the base name and "base 2" taken, n runs 2 then 3, giving "base 3".
    QSet<QString> names;
    for (const PlaylistGroup& group : std::as_const(m_groups))
        names.insert(group.name);
    QString candidate = baseName;
    for (int n = 2; names.contains(candidate); ++n)
        candidate = baseName + QLatin1Char(' ') + QString::number(n);

    PlaylistGroup group;
    group.name = candidate;
    group.playMode = CueManager::SingleLoop;
    group.currentIndex = 0;
    DatabaseManager* db = DatabaseManager::instance();
    int sortOrder = 0;
    // A failed read of the next sort order falls back to 0.
    if (!db->getNextGroupSortOrder(sortOrder))
        sortOrder = 0;
    // reason() gives the cause of a failed insert, if any. An empty reason gives the plain message
    // for 2 s, and a known one is shown for 5 s.
    WriteFailureWatch failure(db);
    if (!db->insertPlaylistGroup(group, sortOrder)) {
        // Why, for as long as a warning stays (a full disk is not fixed in 2 s).
        const QString reason = failure.reason();
        Q_EMIT statusMessage(reason.isEmpty() ? QStringLiteral("添加播放列表失败")
                                              : QStringLiteral("添加播放列表失败：%1").arg(reason),
                             reason.isEmpty() ? 2000 : 5000);
        return -1;
    }

    // The id used from here on is the one insertPlaylistGroup put into group. The rebuild shows
    // the new row, which is then made current and reported.
    refreshPlaylistTree();
    const int row = rowOfPlaylist(group.id);
    if (row >= 0) {
        makeCurrentRow(row);
        m_currentPlaylistId = group.id;
        Q_EMIT playlistSwitched(group.id);
    }
    Q_EMIT statusMessage(QStringLiteral("已添加: %1").arg(candidate), 2000);
    return group.id;
}

void GroupedPlaylistManager::onAddPlaylist()
{
    // On success the new row opens for editing at once; the typed name reaches onDataChanged,
    // which stores it.
    const int id = createPlaylist(kBaseName);
    const int row = id > 0 ? rowOfPlaylist(id) : -1;
    if (row >= 0)
        m_treeView->edit(m_model->index(row, 0));
}

int GroupedPlaylistManager::addPlaylist(const QString& name)
{
    // An empty name takes the base name. Unlike onAddPlaylist, no editor opens.
    return createPlaylist(name.isEmpty() ? kBaseName : name);
}

void GroupedPlaylistManager::onRenamePlaylist()
{
    const QModelIndex index = m_treeView->currentIndex();
    if (index.isValid())
        m_treeView->edit(index);
}

void GroupedPlaylistManager::onDataChanged(const QModelIndex& topLeft, const QModelIndex&, const QList<int>& roles)
{
    if (m_refreshing)
        return;
    // An empty role list counts as a rename.
    if (!roles.isEmpty() && !roles.contains(Qt::DisplayRole) && !roles.contains(Qt::EditRole))
        return;  // a background brush of a highlight or pulse
    const QStandardItem* item = m_model->itemFromIndex(topLeft);
    if (!item)
        return;
    const QString name = item->text();
    // The status shows only when the store succeeded. A failed store keeps the new name in memory
    // and leaves it for a retry.
    if (updatePlaylistName(item->data(PlaylistIdRole).toInt(), name))
        Q_EMIT statusMessage(QStringLiteral("已重命名为: %1").arg(name), 2000);
}

bool GroupedPlaylistManager::updatePlaylistName(int playlistId, const QString& name)
{
    for (PlaylistGroup& group : m_groups) {
        if (group.id != playlistId)
            continue;
        group.name = name;
        return storeGroup(group);
    }
    return false;
}

void GroupedPlaylistManager::onDeletePlaylist()
{
    const QModelIndexList rows = m_treeView->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    QList<int> ids;
    for (const QModelIndex& index : rows)
        ids.append(index.data(PlaylistIdRole).toInt());

    // The playlists leave the tree at once; their cues go in the background
    // (PlaylistRemoval). A failure to mark them leaves every one whole.
    if (!m_removal)
        m_removal = new PlaylistRemoval(registry(), DatabaseManager::instance(), this);
    QString error;
    // The remover is made on the first delete and kept. A failed remove leaves the tree and the
    // current playlist untouched.
    if (!m_removal->remove(ids, &error)) {
        qWarning() << "GroupedPlaylistManager::onDeletePlaylist - Failed:" << error;
        Q_EMIT statusMessage(QStringLiteral("删除失败：数据库错误"), 3000);
        return;
    }
    // -1 marks that the current playlist was among the deleted ones; the branch below then picks
    // the first remaining playlist.
    int currentAfter = m_currentPlaylistId;
    if (ids.contains(currentAfter))
        currentAfter = -1;

    // A surviving current playlist stays current (the rebuild re-selects and
    // reports it); when it was deleted, the first playlist takes its place in
    // the tree and in the cue table alike.
    m_currentPlaylistId = currentAfter;
    refreshPlaylistTree();
    if (m_currentPlaylistId == -1) {
        const QList<int> order = shownOrder();
        const int next = order.isEmpty() ? -1 : order.first();
        m_currentPlaylistId = next;
        // The selection is cleared so that makeCurrentRow leaves the new current row as the only
        // selected one.
        m_treeView->selectionModel()->clearSelection();
        const int row = rowOfPlaylist(next);
        if (row >= 0)
            makeCurrentRow(row);
        // playlistSwitched goes out on the next event-loop turn, only if the manager still exists
        // and no other playlist was chosen meanwhile. next is -1 when no playlist is left.
        QPointer<GroupedPlaylistManager> self(this);
        QTimer::singleShot(0, this, [self, next] {
            if (self && self->m_currentPlaylistId == next)
                Q_EMIT self->playlistSwitched(next);
        });
    }
    Q_EMIT statusMessage(QStringLiteral("已删除 %1 个播放列表").arg(rows.size()), 3000);
}

// ---------------------------------------------------------------------------
// Copy and paste

void GroupedPlaylistManager::onCopyPlaylist()
{
    const QModelIndex index = m_treeView->currentIndex();
    const QStandardItem* item = index.isValid() ? m_model->itemFromIndex(index.siblingAtColumn(0)) : nullptr;
    if (!item)
        return;
    // Only the id is noted. The copy is made at paste time from the playlist as it then stands,
    // and nothing is pasted if it is gone.
    m_copiedPlaylistId = item->data(PlaylistIdRole).toInt();
    Q_EMIT statusMessage(QStringLiteral("已复制播放列表标记"), 1000);
}

void GroupedPlaylistManager::onPastePlaylist()
{
    if (m_copiedPlaylistId == -1)
        return;
    const QModelIndex current = m_treeView->currentIndex();
    // The copy goes right below the current row, or at the end when there is no current row.
    const int insertRow = current.isValid() ? current.row() + 1 : m_model->rowCount();
    // copyPlaylistsTo reads its ids from m_dragPlaylistIds, so the paste fills that field for the
    // call and empties it again.
    m_dragPlaylistIds = {m_copiedPlaylistId};
    copyPlaylistsTo(insertRow);
    m_dragPlaylistIds.clear();
}

void GroupedPlaylistManager::copyPlaylistsTo(int insertRow)
{
    if (m_dragPlaylistIds.isEmpty())
        return;
    const QList<int> order = shownOrder();
    // insertRow counts tree rows, which match positions in shownOrder(); it is clamped to 0..size.
    const int insertAt = std::clamp(insertRow, 0, int(order.size()));

    DatabaseManager* db = DatabaseManager::instance();
    Q_EMIT batchOperationStarted();
    // When beginTransaction returns false, no commit is attempted and the copy counts as
    // committed.
    const bool ownTransaction = db->beginTransaction();
    PlaylistCopier copier(registry());
    QList<int> newIds;
    for (int sourceId : std::as_const(m_dragPlaylistIds)) {
        const PlaylistGroup* source = nullptr;
        for (const PlaylistGroup& group : std::as_const(m_groups)) {
            // The last matching record wins. Sources that are gone or have no name are skipped
            // without a message.
            if (isShown(group) && group.id == sourceId)
                source = &group;
        }
        if (!source || source->name.isEmpty())
            continue;
        const int newId = copier.copyPlaylist(*source);
        if (newId > 0)
            newIds.append(newId);
    }
    const bool committed = !ownTransaction || db->commitTransaction();
    if (!committed) {
        // Nothing of the copy is stored: its cues must not linger in memory.
        db->rollbackTransaction();
        qWarning() << "GroupedPlaylistManager::copyPlaylistsTo - Commit failed:" << db->lastErrorText();
        for (Cue* cue : copier.createdCues())
            registry()->deleteCue(cue);
        newIds.clear();
    }
    Q_EMIT batchOperationFinished();

    // With no copy made, the tree is rebuilt from the database. A status appears only when the
    // commit failed, not when every source was skipped.
    if (newIds.isEmpty()) {
        reloadGroups();
        refreshPlaylistTree();
        if (!committed)
            Q_EMIT statusMessage(QStringLiteral("复制失败：数据库错误"), 3000);
        return;
    }
    // Example: order 4, 7, 9 with insertAt 1 and new ids 12, 13 gives 4, 12, 13, 7, 9.
    QList<int> newOrder = order.mid(0, insertAt);
    newOrder += newIds;
    newOrder += order.mid(insertAt);
    // The result of this write is not checked; the reload shows whatever order is stored.
    db->updatePlaylistGroupOrder(newOrder);
    reloadGroups();
    refreshPlaylistTree();

    m_treeView->selectionModel()->clearSelection();
    selectRowsOf(newIds);
    // All copies stay selected. The first becomes current and is reported, and makeCurrentRow
    // keeps the rest of the selection because that row is inside it.
    selectPlaylist(newIds.first());
    Q_EMIT statusMessage(QStringLiteral("已复制 %1 项").arg(newIds.size()), 1000);
}

// ---------------------------------------------------------------------------
// Context menu, show mode, exports

void GroupedPlaylistManager::showContextMenu(const QPoint& pos)
{
    // In show mode the menu never opens; the policy is NoContextMenu then as well.
    if (m_showMode)
        return;
    const bool onItem = m_treeView->indexAt(pos).isValid();
    const bool canPaste = m_copiedPlaylistId != -1;
    m_addAction->setVisible(true);
    // The row actions show only over a row. Paste shows whenever something was copied, even over
    // empty space, and add always shows.
    for (QAction* action : {m_copyAction, m_renameAction, m_deleteAction}) {
        action->setVisible(onItem);
        action->setEnabled(onItem);
    }
    m_pasteAction->setVisible(canPaste);
    m_pasteAction->setEnabled(canPaste);
    for (QAction* action : {m_exportM3U8Action, m_exportProjectAction, m_exportExcelAction})
        action->setVisible(onItem);
    m_contextMenu->popup(m_treeView->viewport()->mapToGlobal(pos));
}

void GroupedPlaylistManager::setShowMode(bool showMode)
{
    m_showMode = showMode;
    QTreeView* tree = m_treeView;
    if (showMode) {
        // Drops are not switched off here. The event filter refuses them through m_showMode, and
        // any drag under way is ended.
        tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
        tree->setContextMenuPolicy(Qt::NoContextMenu);
        tree->setDragEnabled(false);
        tree->setDragDropMode(QAbstractItemView::NoDragDrop);
        if (m_addButton)
            m_addButton->hide();
        resetPlaylistDrag();
    } else {
        tree->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
        tree->setContextMenuPolicy(Qt::CustomContextMenu);
        tree->setAcceptDrops(true);
        tree->setDragDropMode(QAbstractItemView::DropOnly);
        tree->setDragEnabled(false);
        if (m_addButton)
            m_addButton->show();
    }
}

void GroupedPlaylistManager::onExportM3U8()
{
    QPointer<GroupedPlaylistManager> self(this);
    // The callback may run after the manager is gone; the QPointer check drops the message then.
    M3U8PlaylistIO::startExport(m_treeView, firstSelectedIndex(), [self](const QString& text, int timeout) {
        if (self)
            Q_EMIT self->statusMessage(text, timeout);
    });
}

void GroupedPlaylistManager::onExportProject()
{
    // The project export takes the current playlist and every record, while the other two exports
    // take the first selected row.
    ProjectFileIO::startExport(m_treeView, m_currentPlaylistId, m_groups);
}

void GroupedPlaylistManager::onExportExcelProgram()
{
    ProgramSheet::startExport(m_treeView, firstSelectedIndex());
}

bool GroupedPlaylistManager::importDroppedFiles(QDropEvent* event)
{
    QPointer<GroupedPlaylistManager> self(this);
    // After an import, the new playlist is appended as the last row (or the tree is rebuilt), made
    // current and reported.
    return DroppedFilesImport::importDroppedFiles(event, m_treeView, [self](const PlaylistImportResult& result) {
        if (!self)
            return;
        self->appendNewPlaylist(result.playlistId);
        self->selectPlaylist(result.playlistId);
        Q_EMIT self->statusMessage(result.statusText, 3000);
    });
}

// ---------------------------------------------------------------------------
// Events of the list

bool GroupedPlaylistManager::eventFilter(QObject* watched, QEvent* event)
{
    // The view and its viewport are watched. A view in its destructor still
    // sends events, a QTreeView no more though its QPointer is not yet null:
    // it is not touched then.
    const bool viewAlive = qobject_cast<QTreeView*>(watched) || qobject_cast<QTreeView*>(watched->parent());
    if (!viewAlive || !m_treeView)
        return QObject::eventFilter(watched, event);
    QWidget* viewport = m_treeView->viewport();
    if (watched == viewport) {
        switch (event->type()) {
        case QEvent::Paint:
            paintDropIndicator(static_cast<QPaintEvent*>(event));
            return false;
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // The press position and modifiers are kept for onPressed, which the view calls
            // afterwards with only the index. Returning false lets the view apply the press to its
            // selection.
            viewport->setFocus(Qt::OtherFocusReason);
            m_lastPressGlobalPos = mouse->globalPosition().toPoint();
            m_lastPressModifiers = mouse->modifiers();
            return false;
        }
        case QEvent::MouseButtonRelease:
            // A left release ends any drag. A real drag is carried out first; a mere click only
            // clears the press state.
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                if (m_dragging)
                    finishPlaylistDrag();
                resetPlaylistDrag();
            }
            return false;
        case QEvent::MouseMove:
            handleViewportMouseMove(static_cast<QMouseEvent*>(event));
            // Every mouse move over the viewport is swallowed, so the view itself never sees one
            // and never drag-selects rows.
            return true;
        case QEvent::DragEnter:
            if (m_showMode) {
                event->ignore();
                return true;
            }
            // Accepted only when some URL names a .crv or .m3u8 file; otherwise the event goes on
            // to the view.
            return acceptPlaylistFileDrag(static_cast<QDragEnterEvent*>(event));
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (m_showMode) {
                drag->ignore();
                return true;
            }
            // Moves are accepted for any URLs. Only the enter event checks the file kinds.
            if (!drag->mimeData() || !drag->mimeData()->hasUrls())
                return false;
            drag->acceptProposedAction();
            return true;
        }
        case QEvent::Drop:
            if (m_showMode) {
                event->ignore();
                return true;
            }
            return importDroppedFiles(static_cast<QDropEvent*>(event));
        default:
            break;
        }
    } else if (watched == m_treeView.data() && event->type() == QEvent::Resize) {
        // Keeps the header bar, the add button's parent, at the view's full width on every resize.
        if (m_addButton && m_addButton->parentWidget())
            m_addButton->parentWidget()->setGeometry(0, 0, m_treeView->width(), kHeaderBarHeight);
        return false;
    }
    return QObject::eventFilter(watched, event);
}

bool GroupedPlaylistManager::acceptPlaylistFileDrag(QDragEnterEvent* event)
{
    if (!event->mimeData() || !event->mimeData()->hasUrls())
        return false;
    for (const QUrl& url : event->mimeData()->urls()) {
        // A non-local URL gives an empty path and never matches.
        const QString path = url.toLocalFile();
        if (path.endsWith(QLatin1String(".crv"), Qt::CaseInsensitive)
            || path.endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive)) {
            event->acceptProposedAction();
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Playlist drags within the list

void GroupedPlaylistManager::onPressed(const QModelIndex& index)
{
    if (!index.isValid() || m_showMode)
        return;
    m_pressGlobalPos = m_lastPressGlobalPos;
    m_dragging = false;
    m_pressRow = index.row();
    // Ctrl at press time decides copy or move for the whole drag.
    m_copyOnDrop = m_lastPressModifiers.testFlag(Qt::ControlModifier);
    m_dragPlaylistIds.clear();
    m_selectedIdsAtPress.clear();

    // The view has applied the press to its selection already (Ctrl toggled
    // the pressed row).
    const QModelIndexList selected = m_treeView->selectionModel()->selectedRows();
    for (const QModelIndex& row : selected) {
        const int id = row.data(PlaylistIdRole).toInt();
        if (!m_selectedIdsAtPress.contains(id))
            m_selectedIdsAtPress.append(id);
    }
    // Two orders are kept: m_selectedIdsAtPress follows the selection and restores it after a
    // move, and m_dragPlaylistIds follows the rows, which is the order the playlists land in.
    QModelIndexList byRow = selected;
    std::sort(byRow.begin(), byRow.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& row : std::as_const(byRow)) {
        const int id = row.data(PlaylistIdRole).toInt();
        if (!m_dragPlaylistIds.contains(id))
            m_dragPlaylistIds.append(id);
    }
    // When Ctrl toggled the only selected row off, nothing is selected, and the pressed row alone
    // is dragged.
    if (m_dragPlaylistIds.isEmpty()) {
        const int id = index.siblingAtColumn(0).data(PlaylistIdRole).toInt();
        m_dragPlaylistIds.append(id);
        m_selectedIdsAtPress.append(id);
    }
}

void GroupedPlaylistManager::handleViewportMouseMove(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || m_showMode || m_pressRow == -1 || m_dragPlaylistIds.isEmpty())
        return;
    if (!m_dragging) {
        const QPoint delta = event->globalPosition().toPoint() - m_pressGlobalPos;
        // The drag starts only once the pointer has travelled further than the platform's start
        // distance, measured as Manhattan length; smaller moves stay a click.
        if (delta.manhattanLength() <= QApplication::startDragDistance())
            return;
        m_dragging = true;
        m_treeView->viewport()->setCursor(m_copyOnDrop ? Qt::DragCopyCursor : Qt::DragMoveCursor);
        // From here the selection shows exactly the rows being dragged.
        selectDraggedRows();
    }
    const QPointF pos = event->position();
    updateDropIndicator(QPoint(roundHalfAway(pos.x()), roundHalfAway(pos.y())));
}

void GroupedPlaylistManager::selectDraggedRows()
{
    QItemSelectionModel* selection = m_treeView->selectionModel();
    selection->clear();
    QList<int> rows;
    for (int id : std::as_const(m_dragPlaylistIds)) {
        const int row = rowOfPlaylist(id);
        if (row >= 0)
            rows.append(row);
    }
    std::sort(rows.begin(), rows.end());
    for (int row : std::as_const(rows))
        selection->select(m_model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void GroupedPlaylistManager::updateDropIndicator(const QPoint& pos)
{
    m_dropRow = -1;
    const int rowCount = m_model->rowCount();
    const QModelIndex index = m_treeView->indexAt(pos);
    if (index.isValid()) {
        const QRect rect = m_treeView->visualRect(index);
        // Above a row's midpoint the drop goes before that row, below it after. Example: a row 2
        // spanning y 60..89 has middle 74, so y 80 gives drop row 3, drawn under row 2.
        const int middle = (rect.top() + rect.bottom()) / 2;
        if (pos.y() > middle) {
            m_dropRow = index.row() + 1;
            m_dropAbove = false;
        } else {
            m_dropRow = index.row();
            m_dropAbove = true;
        }
        m_dropRow = std::clamp(m_dropRow, 0, rowCount);
    } else {
        // Below the last row, or on an empty tree, the drop goes to the end.
        m_dropRow = rowCount;
        m_dropAbove = false;
    }
    m_treeView->viewport()->update();
}

void GroupedPlaylistManager::paintDropIndicator(QPaintEvent*)
{
    QWidget* viewport = m_treeView->viewport();
    QPainter painter(viewport);
    painter.setRenderHint(QPainter::Antialiasing);
    const int rowCount = m_model->rowCount();
    // A drop row of -1 (no drag) draws nothing.
    if (m_dropRow < 0 || m_dropRow > rowCount)
        return;
    auto rowRect = [this](int row) { return m_treeView->visualRect(m_model->index(row, 0)); };
    int y = 0;
    // m_dropAbove matters only between rows. Drop row 0 uses the first row's top edge, and the end
    // uses the last row's bottom edge.
    if (rowCount == 0)
        y = 0;
    else if (m_dropRow == 0)
        y = rowRect(0).top() - 1;
    else if (m_dropRow == rowCount)
        y = rowRect(rowCount - 1).bottom() + 1;
    else if (m_dropAbove)
        y = rowRect(m_dropRow).top() - 1;
    else
        y = rowRect(m_dropRow - 1).bottom() + 1;

    const int width = viewport->width();
    QPen pen(kDropIndicator, 3, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(pen);
    painter.drawLine(5, y, width - 5, y);
    painter.setBrush(kDropIndicator);
    // Two small filled circles cap the ends of the line.
    painter.drawEllipse(QRect(QPoint(2, y - 3), QPoint(7, y + 2)));
    painter.drawEllipse(QRect(QPoint(width - 8, y - 3), QPoint(width - 3, y + 2)));
}

void GroupedPlaylistManager::finishPlaylistDrag()
{
    if (m_dragPlaylistIds.isEmpty())
        return;
    if (m_dropRow < 0) {
        reloadGroups();
        refreshPlaylistTree();
    } else if (m_copyOnDrop) {
        copyPlaylistsTo(m_dropRow);
    } else {
        movePlaylistsTo(m_dropRow);
    }
    resetPlaylistDrag();
}

void GroupedPlaylistManager::movePlaylistsTo(int dropRow)
{
    if (m_dragPlaylistIds.isEmpty())
        return;
    const QList<int> order = shownOrder();
    QList<int> remaining = order;
    // before counts the dragged playlists above the drop row; taking them out moves the insert
    // point up by as many. Example: order 1,2,3,4,5 with 2 and 4 dropped at row 4 gives before 2,
    // remaining 1,3,5, insertAt 2 and the new order 1,3,2,4,5.
    int before = 0;
    for (int id : std::as_const(m_dragPlaylistIds)) {
        remaining.removeAll(id);
        const int at = int(order.indexOf(id));
        if (at >= 0 && at < dropRow)
            ++before;
    }
    const int insertAt = std::clamp(dropRow - before, 0, int(remaining.size()));
    QList<int> newOrder = remaining.mid(0, insertAt);
    newOrder += m_dragPlaylistIds;
    newOrder += remaining.mid(insertAt);

    // The press-time selection is restored after the rebuild, whether or not the order was stored,
    // with no current row.
    const QList<int> reselect = m_selectedIdsAtPress;
    const int moved = int(m_dragPlaylistIds.size());
    WriteFailureWatch failure(DatabaseManager::instance());
    const bool stored = DatabaseManager::instance()->updatePlaylistGroupOrder(newOrder);
    reloadGroups();
    refreshPlaylistTree();
    QItemSelectionModel* selection = m_treeView->selectionModel();
    selection->clearSelection();
    selection->clearCurrentIndex();
    selectRowsOf(reselect);
    if (!stored) {
        // The tree shows the order that is stored: the move did not happen.
        const QString reason = failure.reason();
        Q_EMIT statusMessage(reason.isEmpty() ? QStringLiteral("移动失败") : QStringLiteral("移动失败：%1").arg(reason),
                             5000);
        return;
    }
    Q_EMIT statusMessage(QStringLiteral("已移动 %1 项").arg(moved), 1000);
}

void GroupedPlaylistManager::resetPlaylistDrag()
{
    // Puts every drag field back to idle. With the view gone, only the fields are reset.
    m_dragging = false;
    m_pressRow = -1;
    m_dragPlaylistIds.clear();
    m_selectedIdsAtPress.clear();
    m_dropRow = -1;
    if (m_treeView) {
        m_treeView->viewport()->setCursor(Qt::ArrowCursor);
        m_treeView->viewport()->update();
    }
}

// ---------------------------------------------------------------------------
// Cue drags from the cue table

int GroupedPlaylistManager::playlistIdAt(const QPoint& globalPos) const
{
    // The point is mapped into the viewport; -1 off any row.
    const QPoint local = m_treeView->viewport()->mapFromGlobal(globalPos);
    const QModelIndex index = m_treeView->indexAt(local);
    if (!index.isValid())
        return -1;
    const QStandardItem* item = m_model->item(index.row(), 0);
    return item ? item->data(PlaylistIdRole).toInt() : -1;
}

QStandardItem* GroupedPlaylistManager::itemForPlaylist(int playlistId) const
{
    const int row = rowOfPlaylist(playlistId);
    return row >= 0 ? m_model->item(row, 0) : nullptr;
}

void GroupedPlaylistManager::setItemBackground(int playlistId, const QColor* color)
{
    if (playlistId < 0)
        return;
    // An id with no row is ignored.
    if (QStandardItem* item = itemForPlaylist(playlistId))
        item->setBackground(color ? QBrush(*color) : QBrush());
}

// The three external-drag calls only forward to the drop target, which handles the tinting and the
// drop.
void GroupedPlaylistManager::onExternalDragStarted()
{
    m_cueDropTarget->onDragStarted();
}

void GroupedPlaylistManager::onExternalDragMoved(const QPoint& globalPos)
{
    m_cueDropTarget->onDragMoved(globalPos);
}

void GroupedPlaylistManager::onExternalDragEnded(const QPoint& globalPos, const QList<Cue*>& cues)
{
    m_cueDropTarget->onDragEnded(globalPos, cues);
}
