/*
 * Owns the model of a given table and joins it to the helpers that import, paste, drag, relink,
 * fit rows, read peaks and preload audio. m_cues is the shown playlist in table order, and every
 * path that changes the rows rewrites it before or with the model. loadPlaylist, refreshTable and
 * reloadModel fill the model from the registry, while the registry's signals keep m_cues in step
 * as cues come and go. The helpers read live state and call back through lambdas that capture
 * this. m_bulkChange makes the per-cue registry handlers skip their refreshes while a batch runs,
 * so that one refresh follows the batch.
 */
#include "lists/TrackListManager.h"

#include "lists/CueFileRelinker.h"
#include "lists/FlatScrollBarStyle.h"
#include "lists/PlayOrderPreload.h"
#include "lists/PlayingPositionTicker.h"
#include "lists/PlayingRowHighlightDelegate.h"
#include "lists/RowDropRules.h"
#include "lists/RowHeightFitter.h"
#include "lists/ShownCuePeaks.h"
#include "lists/SongTableModel.h"
#include "lists/TrackListClipboard.h"
#include "lists/TrackListContextMenu.h"
#include "lists/TrackListImport.h"
#include "lists/TrackListTableLook.h"
#include "lists/VisibleFilesCheck.h"
#include "lists/WaveformParseQueue.h"
#include "lists/WidgetTrackListUi.h"
#include "model/Cue.h"
#include "lists/DurationProbeQueue.h"
#include "playback/AudioEngine.h"
#include "playback/CueManager.h"
#include "settings/SettingsKeys.h"

#include <QDebug>
#include <QEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QScrollBar>
#include <QSet>
#include <QSettings>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <set>

namespace {

// A null cue counts as present; an empty path or one that no longer exists on disk counts as
// missing.
bool isMissing(Cue* cue)
{
    return cue && (cue->filePath().isEmpty() || !QFileInfo::exists(cue->filePath()));
}

}  // namespace

// A null registry falls back to the CueManager singleton. The order of set-up matters: the
// selection connection below needs the model already set on the table.
TrackListManager::TrackListManager(QTableView* table, QWidget* parent, CueManager* registry)
    : QWidget(parent)
    , m_table(table)
    , m_model(new SongTableModel(this))
    , m_registry(registry ? registry : CueManager::instance())
    , m_parseQueue(new WaveformParseQueue(this))
    , m_ui(std::make_unique<WidgetTrackListUi>())
{
    // The manager takes no room and is not seen; the table it was given is the visible part.
    hide();
    setFixedSize(0, 0);

    // Every lambda reads the manager's state at the moment it is called, so the import sees the
    // playlist and cues current then, not those at construction. Waveform parses it asks for are
    // not prioritised, and the cues it selects are not scrolled to.
    m_import = new TrackListImport(
        m_table, m_registry,
        TrackListImport::Sources{[this] { return m_ui.get(); },
                                 [this] { return m_currentPlaylistId; },
                                 [this] { return m_cues; },
                                 [this] { return refuseWhileBusy(); },
                                 [this](bool bulk) { m_bulkChange = bulk; },
                                 [this] { loadPlaylist(m_currentPlaylistId); },
                                 [this] { refreshTable(); },
                                 [this] { fillMissingDurations(); },
                                 [this](Cue* cue) { enqueueWaveformParse(cue, false); },
                                 [this] { refreshPlayOrder(); },
                                 [this](const QList<Cue*>& cues, int from) { selectCues(cues, false, from); },
                                 [this](Cue* cue, const QString& path) { return replaceCueFile(cue, path); },
                                 [this](int row, const QList<Cue*>& cues) { showInsertedCues(row, cues); },
                                 [this](bool held) { holdShownPlaylistWork(held); }},
        this);
    // The helper's signals are passed on unchanged, so listeners only connect to the manager.
    connect(m_import, &TrackListImport::statusMessage, this, &TrackListManager::statusMessage);
    connect(m_import, &TrackListImport::cuesImported, this, &TrackListManager::cuesImported);
    connect(m_import, &TrackListImport::batchOperationStarted, this, &TrackListManager::batchOperationStarted);
    connect(m_import, &TrackListImport::batchOperationFinished, this, &TrackListManager::batchOperationFinished);
    // The clipboard's busy test is the manager's isBusy(), so a paste waits on an import or a
    // relink as well as on itself.
    m_clipboard = new TrackListClipboard(
        m_table, m_registry,
        TrackListClipboard::Sources{[this] { return m_currentPlaylistId; },
                                    [this] { return m_cues; },
                                    [this] { return isBusy(); },
                                    [this] { return refuseWhileBusy(); },
                                    [this](bool bulk) { m_bulkChange = bulk; },
                                    [this] { refreshTable(); },
                                    [this] { refreshPlayOrder(); },
                                    [this](const QList<Cue*>& cues, bool scroll) { selectCues(cues, scroll); }},
        this);
    connect(m_clipboard, &TrackListClipboard::statusMessage, this, &TrackListManager::statusMessage);
    connect(m_clipboard, &TrackListClipboard::batchOperationStarted, this, &TrackListManager::batchOperationStarted);
    connect(m_clipboard, &TrackListClipboard::batchOperationFinished, this, &TrackListManager::batchOperationFinished);

    m_look = new TrackListTableLook(m_table, this);
    connect(m_look, &TrackListTableLook::importClicked, this, &TrackListManager::onImportFile);
    m_look->setUpTable();
    // The menu asks three things each time it opens: show mode, whether copied cues wait, and
    // whether any shown cue's file is missing.
    m_contextMenu = new TrackListContextMenu(
        m_table,
        TrackListContextMenu::Sources{[this] { return m_showMode; },
                                      [this] { return !m_clipboard->copiedCues().isEmpty(); },
                                      // Asked of the disk: the table's own knowledge covers the rows on screen.
                                      [this] { return std::any_of(m_cues.cbegin(), m_cues.cend(), isMissing); }},
        TrackListContextMenu::Entries{[this] { onImportFile(); }, [this] { onCopySelected(); },
                                      [this] { onPasteCues(); }, [this] { onReplaceAudio(); },
                                      [this] { onExportSelected(); }, [this] { onOpenContainingFolder(); },
                                      [this] { onFindMissingFiles(); }, [this] { onDeleteSelected(); }},
        this);
    // The relinker refreshes the table through the manager and sends its messages out as the
    // manager's statusMessage.
    m_relinker = std::make_unique<CueFileRelinker>(
        m_registry, m_parseQueue,
        CueFileRelinker::Host{[this] { return m_ui.get(); }, m_table.data(), [this] { refreshTable(); },
                              [this](const QString& message, int timeout) { Q_EMIT statusMessage(message, timeout); },
                              [this] { return lastImportPath(); }});
    // QTableView::setModel makes a new selection model, so selectionModel() is only connected
    // after this call.
    m_table->setModel(m_model);
    m_model->setAttachedView(m_table);

    m_look->setUpView();

    // The table's own events carry keys and font or style changes; its viewport's events carry the
    // mouse work of the row drag.
    m_table->installEventFilter(this);
    m_table->viewport()->installEventFilter(this);
    // A file dropped on a row goes to the import as a replacement of that cue's audio. URLs
    // dropped between rows go to the import as an insertion at that row.
    m_rowDrag = new TrackListRowDrag(
        m_table, m_model,
        TrackListRowDrag::Sources{[this] { return m_showMode; },
                                  [this](const QList<Cue*>& cues) { selectCues(cues, false); },
                                  [this] { dropDraggedCues(); },
                                  [this](Cue* cue, const QString& path) { m_import->replaceDroppedFile(cue, path); },
                                  [this](const QList<QUrl>& urls, int row) { m_import->insertUrlsAt(urls, row); }},
        this);
    connect(m_rowDrag, &TrackListRowDrag::cueDragStarted, this, &TrackListManager::cueDragStarted);
    connect(m_rowDrag, &TrackListRowDrag::cueDragMoved, this, &TrackListManager::cueDragMoved);
    connect(m_rowDrag, &TrackListRowDrag::cueDragEnded, this, &TrackListManager::cueDragEnded);
    connect(m_table, &QAbstractItemView::pressed, m_rowDrag, &TrackListRowDrag::onPressed);
    connect(m_table, &QAbstractItemView::doubleClicked, this, &TrackListManager::onDoubleClicked);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TrackListManager::onSelectionChanged);
    connect(m_model, &SongTableModel::cueEdited, this, &TrackListManager::onCueEdited);

    // Parented to the manager and not kept in a member, these live and die with it.
    new PlayingPositionTicker(m_registry, m_model, this);

    new VisibleFilesCheck(m_table, m_model, this);

    m_playOrderPreload = new PlayOrderPreload(m_registry, this);
    connect(this, &TrackListManager::cueSelected, m_playOrderPreload, &PlayOrderPreload::setSelectedCue);
    // The preload plan walks the whole table (tens of milliseconds for a
    // hundred thousand cues): it follows a load as an event of its own.
    m_preloadTimer = new QTimer(this);
    // A zero-interval single shot: several starts within one event turn collapse into one pass,
    // which reads m_cues as it stands when the timer fires.
    m_preloadTimer->setSingleShot(true);
    m_preloadTimer->setInterval(0);
    connect(m_preloadTimer, &QTimer::timeout, this, [this] { m_playOrderPreload->setShownCues(m_cues); });
    connect(m_registry, &CueManager::cueCreated, this, &TrackListManager::onCueCreated);
    connect(m_registry, &CueManager::cueRemoved, this, &TrackListManager::onCueRemoved);
    connect(m_registry, &CueManager::currentCueChanged, this, &TrackListManager::onCurrentCueChanged);

    connect(m_model, &QAbstractItemModel::dataChanged, this, &TrackListManager::repaintTable);
    connect(m_model, &QAbstractItemModel::dataChanged, this, &TrackListManager::onCellsChanged);
    connect(m_table->verticalScrollBar(), &QScrollBar::valueChanged, this, &TrackListManager::repaintTable);
    FlatScrollBarStyle::apply(m_table->verticalScrollBar());
    FlatScrollBarStyle::apply(m_table->horizontalScrollBar());
    connect(m_table->verticalHeader(), &QHeaderView::sectionResized, this, &TrackListManager::repaintTable);

    // One delegate draws every column, so the playing-row highlight spans the whole row.
    m_delegate = new PlayingRowHighlightDelegate(m_model, this, m_registry);
    for (int column = 0; column < SongTableModel::ColumnCount; ++column)
        m_table->setItemDelegateForColumn(column, m_delegate);

    // Columns that change width (the last one follows the window) and a new
    // font or style change how many lines a text needs.
    m_rowFitter = new RowHeightFitter(m_table, m_model, m_delegate, this);
    connect(m_table->horizontalHeader(), &QHeaderView::sectionResized, m_rowFitter, &RowHeightFitter::fitAllSoon);
    m_shownPeaks = new ShownCuePeaks(m_table, m_model, m_registry, m_parseQueue, this);

    connect(m_parseQueue, &WaveformParseQueue::waveformUpdated, this, &TrackListManager::waveformUpdated);
    connect(m_parseQueue, &WaveformParseQueue::waveformParseStatus, this, &TrackListManager::waveformParseStatus);
    connect(m_parseQueue, &WaveformParseQueue::durationParsed, this, &TrackListManager::refreshCueRow);
    m_durationProbe = new DurationProbeQueue(this);
    // The lookup captures the registry pointer by value, not the manager, and maps an id to its
    // cue.
    m_durationProbe->setCueLookup([registry = m_registry](int id) { return registry->getCue(id); });
    connect(m_durationProbe, &DurationProbeQueue::durationFound, this, &TrackListManager::refreshCueRow);

    // Fills the model from whatever playlist id is current when the constructor runs.
    refreshTable();
}

TrackListManager::~TrackListManager()
{
    // Their progress dialogs go first.
    delete m_import;
    // Both helpers hold lambdas that point back into this object, so they are deleted while its
    // members still exist.
    delete m_clipboard;
    // The table outlives us in the form; it must not keep our delegate or model.
    if (m_table) {
        for (int column = 0; column < SongTableModel::ColumnCount; ++column)
            m_table->setItemDelegateForColumn(column, nullptr);
        m_table->setModel(nullptr);
    }
}

// ---------------------------------------------------------------------------
// Table set-up

void TrackListManager::setShowMode(bool showMode)
{
    // The context menu, the row drag and filterKeyPress read m_showMode live, so the change
    // reaches them at their next use.
    m_showMode = showMode;
    m_look->setShowMode(showMode);
}

void TrackListManager::repaintTable()
{
    // The QPointer check covers a table destroyed before the manager; update() only schedules a
    // repaint.
    if (m_table)
        m_table->viewport()->update();
}

// ---------------------------------------------------------------------------
// Playlist and table

void TrackListManager::loadPlaylist(int playlistId)
{
    // Id -1 means no playlist: the table is emptied and no lengths, peaks or preload work start.
    m_currentPlaylistId = playlistId;
    m_cues.clear();
    if (playlistId == -1) {
        refreshTable();
        return;
    }
    // A playlist just imported comes with its cues: reading its rows back
    // and looking each cue up would hold the window for tens of ms.
    const QList<Cue*>* stored = m_registry->storedOrder(playlistId);
    // Two sources: a playlist the registry still holds in memory gives its cue pointers directly
    // and its ids are derived from them; otherwise the ids are read from the database.
    QList<int> ids = stored ? QList<int>() : m_registry->getPlaylistCueIds(playlistId);
    QList<Cue*> cues = stored ? *stored : QList<Cue*>();
    if (stored) {
        ids.reserve(cues.size());
        for (const Cue* cue : cues)
            ids.append(cue->id());
    }
    // One batch lookup is made; it is indexed in step with ids. A null entry is loaded one by one,
    // and a cue that still fails is dropped. Example: ids [4, 7, 9] with known [c4, null, c9] try
    // to load 7; if that fails, the table gets two rows while ids keeps three. With a stored
    // order, known is empty and this loop adds nothing.
    const QList<Cue*> known = stored ? QList<Cue*>() : m_registry->getCues(ids);
    for (qsizetype i = 0; i < known.size(); ++i) {
        if (Cue* cue = known.at(i) ? known.at(i) : m_registry->getOrLoadCue(ids.at(i)))
            cues.append(cue);
    }
    // The order just read is the table's; a refresh would read it again. The
    // lengths and the peaks take its ids: a pass over 100 000 new cues costs.
    refreshTable(&cues);
    // The probe and the peaks take the full id list, including any id whose cue could not be
    // loaded.
    m_durationProbe->probeMissingIds(ids);
    m_shownPeaks->setShownIds(ids);
    m_preloadTimer->start();
}

// Rows are inserted into the model instead of resetting it, so the cues already shown keep their
// rows. Example: with 5 cues, row 9 or -2 becomes 5, an append.
void TrackListManager::showInsertedCues(int row, const QList<Cue*>& cues)
{
    if (cues.isEmpty() || !m_table)
        return;
    if (row < 0 || row > m_cues.size())
        row = int(m_cues.size());
    // Rows below the insertion shift, so the marked row and the selection would point at other
    // cues; clearing them makes the next single selection announce its cue again.
    m_markedRow = -1;
    m_table->clearSelection();
    // This opens a gap of cues.size() null slots at row and fills it, keeping m_cues in the
    // model's order for indexOfCue.
    m_cues.insert(row, cues.size(), nullptr);
    std::copy(cues.cbegin(), cues.cend(), m_cues.begin() + row);
    m_model->insertCues(row, cues);
    // Only the new rows are fitted; the rows that moved down keep their heights.
    m_rowFitter->fitInsertedRows(row, row + int(cues.size()) - 1);
    QList<int> ids;
    ids.reserve(cues.size());
    for (const Cue* cue : cues)
        ids.append(cue->id());
    m_durationProbe->probeMissingIds(ids);
    // Adds to the peaks' shown set, unlike loadPlaylist, which replaces it.
    m_shownPeaks->addShownIds(ids);
    m_preloadTimer->start();
    m_table->viewport()->update();
}

void TrackListManager::holdShownPlaylistWork(bool held)
{
    // All three helpers are paused or resumed together while the import stores its files.
    m_rowFitter->hold(held);
    m_shownPeaks->hold(held);
    m_playOrderPreload->setHeld(held);
}

void TrackListManager::reloadCurrentPlaylist()
{
    // Orphaned cues are cleared before the reload, so the refresh cannot show any of them.
    m_registry->cleanupOrphanedCues();
    if (m_currentPlaylistId == -1)
        refreshTable();
    else
        loadPlaylist(m_currentPlaylistId);
}

void TrackListManager::refreshTable()
{
    refreshTable(nullptr);
}

// With cues null the order is read back from the database; otherwise the given list becomes the
// table's. The marked row is reset so that the same row, when selected again, still emits
// cueSelected.
void TrackListManager::refreshTable(const QList<Cue*>* cues)
{
    if (!m_table)
        return;
    m_markedRow = -1;
    m_table->clearSelection();
    // Widgets set on name cells are removed before the model is reloaded, and spans are cleared
    // likewise, so none stays on a row that now holds another cue.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QModelIndex nameCell = m_model->index(row, SongTableModel::NameColumn);
        if (m_table->indexWidget(nameCell))
            m_table->setIndexWidget(nameCell, nullptr);
    }
    m_table->clearSpans();
    reloadModel(cues);
    fitRowHeights();
    m_table->viewport()->update();
}

void TrackListManager::fitRowHeights()
{
    m_rowFitter->fitAll();
}

// Only the rows whose cells changed are refitted, from the top row to the bottom row.
void TrackListManager::onCellsChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight)
{
    if (topLeft.isValid() && bottomRight.isValid())
        m_rowFitter->fitRows(topLeft.row(), bottomRight.row());
}

// Returning true consumes the event. Font or style changes on the table refit every row later;
// viewport events go to the row drag first and reach the base filter only if the drag does not
// take them.
bool TrackListManager::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_table)
        return QWidget::eventFilter(watched, event);
    if (watched == m_table) {
        if ((event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) && m_rowFitter)
            m_rowFitter->fitAllSoon();
        if (event->type() == QEvent::KeyPress && filterKeyPress(static_cast<QKeyEvent*>(event)))
            return true;
        return QWidget::eventFilter(watched, event);
    }
    if (watched == m_table->viewport())
        return m_rowDrag->filterViewportEvent(event) || QWidget::eventFilter(watched, event);
    return QWidget::eventFilter(watched, event);
}

void TrackListManager::reloadModel(const QList<Cue*>* cues)
{
    // With no playlist the model is emptied, but m_cues is left as it is; loadPlaylist has already
    // cleared it on that path.
    if (m_currentPlaylistId == -1) {
        m_model->setCueList({});
        return;
    }
    if (cues) {
        m_cues = *cues;
    } else {
        // The database order is the table's order after every refresh.
        const QList<int> ids = m_registry->getPlaylistCueIds(m_currentPlaylistId);
        m_cues.clear();
        m_cues.reserve(ids.size());
        // Ids whose cue is not in memory are skipped here; unlike loadPlaylist, nothing is loaded
        // from disk.
        for (int id : ids) {
            if (Cue* cue = m_registry->getCue(id))
                m_cues.append(cue);
        }
    }
    m_model->setCueList(m_cues);
}

// ---------------------------------------------------------------------------
// Selection

void TrackListManager::onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    Q_UNUSED(selected);
    Q_UNUSED(deselected);
    const QModelIndexList rows = m_table->selectionModel()->selectedRows(0);
    const int count = int(rows.size());

    if (count == 0) {
        if (m_lastSelectionCount > 1)
            Q_EMIT batchModeChanged(false);
        m_lastSelectionCount = 0;
        Q_EMIT cueSelected(nullptr);
        m_markedRow = -1;
        return;
    }

    if (count == 1) {
        if (m_lastSelectionCount > 1)
            Q_EMIT batchModeChanged(false);
        m_lastSelectionCount = 1;
        const int row = rows.first().row();
        Cue* cue = m_model->cueAt(row);
        if (!cue) {
            Q_EMIT cueSelected(nullptr);
            m_markedRow = -1;
            return;
        }
        // Selecting the row already marked again announces nothing, so a repeated click on one row
        // does not reload the cue downstream.
        if (row == m_markedRow)
            return;
        m_markedRow = row;
        Q_EMIT cueSelected(cue);
        // The selected cue's waveform is parsed before every other.
        if (!m_parseQueue->hasCachedWaveform(cue) && cue->waveform().isEmpty())
            enqueueWaveformParse(cue, true);
        return;
    }

    // Rebuilt from every selected row, skipping rows with no cue, before the batch signals go out.
    m_batchCues.clear();
    for (const QModelIndex& index : rows) {
        if (Cue* cue = m_model->cueAt(index.row()))
            m_batchCues.append(cue);
    }
    if (m_lastSelectionCount > 1)
        Q_EMIT batchSelectionChanged();
    else
        Q_EMIT batchModeChanged(true);
    m_lastSelectionCount = count;
}

// Matches by id rather than by pointer and selects the first matching row only. The current index
// is moved without changing the selection again.
void TrackListManager::selectCue(Cue* cue)
{
    if (!cue || !m_table)
        return;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        Cue* candidate = m_model->cueAt(row);
        if (!candidate || candidate->id() != cue->id())
            continue;
        const QModelIndex index = m_model->index(row, 0);
        QItemSelectionModel* selection = m_table->selectionModel();
        selection->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        return;
    }
}

void TrackListManager::selectRow(int row)
{
    if (m_table)
        m_table->selectRow(row);
}

// Gives -1 when nothing is selected; otherwise the first row in the selection model's list.
int TrackListManager::selectedRow() const
{
    if (!m_table || !m_table->selectionModel())
        return -1;
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

QList<Cue*> TrackListManager::selectedCues() const
{
    QList<Cue*> cues;
    if (!m_table || !m_table->selectionModel())
        return cues;
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    for (const QModelIndex& index : rows) {
        if (Cue* cue = m_model->cueAt(index.row()))
            cues.append(cue);
    }
    return cues;
}

// In show mode a double click on any cell plays. Otherwise a cue whose file exists plays, and one
// without a file opens the audio replacement.
void TrackListManager::onDoubleClicked(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    Cue* cue = m_model->cueAt(index.row());
    if (!cue)
        return;
    if (m_showMode) {
        Q_EMIT itemClickPlay(index);
        return;
    }
    // Those two cells open their editor on a double click.
    if (index.column() == SongTableModel::NameColumn || index.column() == SongTableModel::RemarkColumn)
        return;
    if (!cue->filePath().isEmpty() && QFileInfo::exists(cue->filePath()))
        Q_EMIT itemClickPlay(index);
    else
        replaceCueAudio(cue);
}

// ---------------------------------------------------------------------------
// The playing cue

void TrackListManager::setCurrentCue(Cue* cue, bool isPlaying)
{
    // The model is told first, so the playing-row highlight and m_currentCue change together.
    m_currentCue = cue;
    m_model->setCurrentCue(cue, isPlaying);
}

void TrackListManager::clearCurrentCue()
{
    m_model->setCurrentCue(nullptr, true);
    m_currentCue = nullptr;
}

void TrackListManager::requestJumpToPlaying()
{
    Q_EMIT jumpToPlayingRequested();
}

// ---------------------------------------------------------------------------
// Registry

void TrackListManager::onCueCreated(Cue* cue)
{
    // During a bulk change nothing is done, not even the append; the refresh at the end of the
    // batch reads the playlist again.
    if (m_bulkChange)
        return;  // the table is refreshed once when the batch is done
    if (m_currentPlaylistId == -1) {
        refreshTable();
        return;
    }
    // Membership is checked against the database order, so a cue created for another playlist
    // leaves the table alone.
    if (!cue || !m_registry->getPlaylistCueIds(m_currentPlaylistId).contains(cue->id()))
        return;
    if (!m_cues.contains(cue))
        m_cues.append(cue);
    // refreshTable re-reads the order from the database, so the database decides where the new
    // cue's row lands, not the append above.
    refreshTable();
}

void TrackListManager::onCueRemoved(Cue* cue)
{
    // A cue of a playlist not shown (one being deleted in parts) leaves
    // the table and its selection alone.
    const bool shown = m_cues.removeAll(cue) > 0;
    // Every reference the manager and its helpers hold is dropped, whether or not the cue was
    // shown, so none keeps a stale pointer.
    m_batchCues.removeAll(cue);
    if (m_model->currentCue() == cue)
        m_model->setCurrentCue(nullptr, false);
    m_model->clearDisplayRange(cue);
    m_clipboard->forgetCue(cue);
    m_rowDrag->forgetCue(cue);
    if (shown && !m_bulkChange)
        refreshTable();
    if (m_currentCue == cue)
        m_currentCue = nullptr;
    m_parseQueue->forgetCue(cue);
}

void TrackListManager::onCurrentCueChanged(Cue* cue)
{
    m_currentCue = cue;
    m_model->setCurrentCue(cue, true);
}

// ---------------------------------------------------------------------------
// Edits

void TrackListManager::onCueEdited(Cue* cue, int column)
{
    // The model has written the edit to the cue; a new name may need more
    // or fewer lines.
    if (column != SongTableModel::NameColumn || !m_table)
        return;
    const int row = m_model->rowOfCue(cue);
    if (row >= 0)
        m_rowFitter->fitRows(row, row);
}

// Called when a length is found or a parse finishes; the columns from name to duration are
// redrawn.
void TrackListManager::refreshCueRow(Cue* cue)
{
    m_model->refreshColumns(cue, SongTableModel::NameColumn, SongTableModel::DurationColumn);
}

void TrackListManager::setCueLoopCount(Cue* cue, bool infinite, int count)
{
    if (!cue)
        return;
    // An infinite loop is stored as a count of 0. Example: infinite true with count 3 stores 0.
    cue->setLoopCount(infinite ? 0 : count);
    m_model->refreshLoopCount(cue);
    // Each setter writes the cue, refreshes its cell and then saves; the false argument is passed
    // the same way by every setter here.
    cue->saveToDatabase(false);
}

void TrackListManager::setCueAlias(Cue* cue, const QString& alias)
{
    if (!cue)
        return;
    cue->setAlias(alias);
    m_model->refreshName(cue);
    cue->saveToDatabase(false);
    // A new alias can change how many lines the name needs, so that row alone is refitted.
    const int row = m_model->rowOfCue(cue);
    if (row >= 0)
        m_rowFitter->fitRows(row, row);
}

void TrackListManager::setCueRemark(Cue* cue, const QString& remark)
{
    if (!cue)
        return;
    cue->setRemark(remark);
    m_model->refreshRemark(cue);
    cue->saveToDatabase(false);
}

void TrackListManager::setCuePreWait(Cue* cue, int preWaitMs)
{
    if (!cue)
        return;
    cue->setPreWait(preWaitMs);
    m_model->refreshPreWait(cue);
    cue->saveToDatabase(false);
}

void TrackListManager::setCueVolumeA(Cue* cue, int volume)
{
    if (!cue)
        return;
    cue->setVolumeA(volume);
    // The volume is stored and saved; no cell is refreshed for it here.
    cue->saveToDatabase(false);
}

// ---------------------------------------------------------------------------
// Queries

Cue* TrackListManager::cueAt(int row) const
{
    return m_model->cueAt(row);
}

int TrackListManager::rowCount() const
{
    return m_model->rowCount();
}

int TrackListManager::rowOfCue(Cue* cue) const
{
    return m_model->rowOfCue(cue);
}

// Uses the position in m_cues, not a model lookup, so it relies on m_cues and the model sharing
// one order.
QModelIndex TrackListManager::indexOfCue(Cue* cue) const
{
    if (!cue || !m_table)
        return {};
    const qsizetype position = m_cues.indexOf(cue);
    return position < 0 ? QModelIndex() : m_model->index(int(position), 0);
}

// ---------------------------------------------------------------------------
// Waveforms

bool TrackListManager::hasCachedWaveform(Cue* cue) const
{
    return m_parseQueue->hasCachedWaveform(cue);
}

QList<float> TrackListManager::cachedWaveform(Cue* cue) const
{
    return m_parseQueue->cachedWaveform(cue);
}

void TrackListManager::enqueueWaveformParse(Cue* cue, bool priority)
{
    m_parseQueue->enqueueWaveformParse(cue, priority);
}

void TrackListManager::loadOrParseWaveform()
{
    // Hands every shown cue to the peaks helper, which decides what to load or parse.
    m_shownPeaks->setShownCues(m_cues);
}

void TrackListManager::clearWaveformCache()
{
    m_parseQueue->clearWaveformCache();
}

void TrackListManager::clearParseQueue()
{
    m_parseQueue->clearParseQueue();
}

void TrackListManager::stopWaveformParsing()
{
    m_parseQueue->stopWaveformParsing();
}

void TrackListManager::setUi(std::unique_ptr<TrackListUi> ui)
{
    // A null UI puts the widget-based default back, so m_ui is never null.
    m_ui = ui ? std::move(ui) : std::make_unique<WidgetTrackListUi>();
}

void TrackListManager::setCues(const QList<Cue*>& cues)
{
    // Replaces the rows without reading the database and without clearing the selection.
    m_cues = cues;
    m_model->setCueList(m_cues);
    fitRowHeights();
    repaintTable();
}

// ---------------------------------------------------------------------------
// Event filter: keys, the row drag, file drags

bool TrackListManager::matchesBinding(QKeyEvent* event, const char* actionId) const
{
    const QString id = QString::fromLatin1(actionId);
    // The binding is read from the settings on each call, falling back to the action's default
    // hotkey. An empty or unparsable binding never matches.
    const QString text = QSettings().value(SettingsKeys::shortcutKey(id), SettingsKeys::defaultHotkey(id)).toString();
    const QKeySequence binding(text, QKeySequence::NativeText);
    if (binding.isEmpty())
        return false;
    const QKeySequence pressed(event->keyCombination());
    // Both sides are compared as portable text, so the native spelling of the saved binding does
    // not matter.
    return pressed.toString(QKeySequence::PortableText) == binding.toString(QKeySequence::PortableText);
}

bool TrackListManager::filterKeyPress(QKeyEvent* event)
{
    // The window's transport keys (a presenter sends the page keys) go on to
    // the window even when the table has the focus: left to the table they
    // would only move its current row.
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            event->ignore();  // unaccepted, the event travels up to the window
            return true;
        }
        break;
    default:
        break;
    }
    // In show mode Ctrl+A, Delete and Backspace are consumed without any action, so the table can
    // neither select all nor start a delete; every other key passes on.
    const bool selectAll = event->key() == Qt::Key_A && event->modifiers() == Qt::ControlModifier;
    if (m_showMode)
        return selectAll || event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace;
    if (selectAll) {
        selectAllRows();
        return true;
    }
    // Read at every key: a binding changed in the settings works at once.
    if (matchesBinding(event, "copy")) {
        onCopySelected();
        return true;
    }
    if (matchesBinding(event, "paste")) {
        onPasteCues();
        return true;
    }
    return false;
}

void TrackListManager::selectAllRows()
{
    const int rows = m_model->rowCount();
    if (rows == 0)
        return;
    QItemSelectionModel* selection = m_table->selectionModel();
    // One range covers all cells, so a single selectionChanged fires; the current index goes to
    // the top-left cell without touching the selection.
    selection->select(QItemSelection(m_model->index(0, 0), m_model->index(rows - 1, SongTableModel::ColumnCount - 1)),
                      QItemSelectionModel::ClearAndSelect);
    selection->setCurrentIndex(m_model->index(0, 0), QItemSelectionModel::NoUpdate);
}

void TrackListManager::selectCues(const QList<Cue*>& cues, bool scrollToFirst, int from)
{
    QItemSelectionModel* selection = m_table->selectionModel();
    // The set gives the rows sorted and without duplicates; from lets the model look near a known
    // row first.
    const std::set<int> rows = m_model->rowsOfCues(cues, from);
    // One selection change for all of them, in runs of adjacent rows.
    QItemSelection wanted;
    // Example: rows {2, 3, 4, 7} become the ranges 2 to 4 and 7 to 7, each spanning every column.
    for (auto it = rows.begin(); it != rows.end();) {
        const int first = *it;
        int last = first;
        while (++it != rows.end() && *it == last + 1)
            last = *it;
        wanted.select(m_model->index(first, 0), m_model->index(last, SongTableModel::ColumnCount - 1));
    }
    // If no cue is found, the old selection is cleared rather than left on unrelated rows.
    if (wanted.isEmpty())
        selection->clearSelection();
    else
        selection->select(wanted, QItemSelectionModel::ClearAndSelect);
    if (scrollToFirst && !rows.empty())
        m_table->scrollTo(m_model->index(*rows.begin(), 0));
}

// ---------------------------------------------------------------------------
// Import

bool TrackListManager::isBusy() const
{
    // Busy if any of the three long tasks runs: import, paste or relink.
    return m_import->isBusy() || m_clipboard->isBusy() || m_relinker->isBusy();
}

bool TrackListManager::refuseWhileBusy()
{
    // When busy it reports that for 2 seconds and returns true, so the caller stops.
    if (!isBusy())
        return false;
    Q_EMIT statusMessage(tr("正在导入，请稍候..."), 2000);
    return true;
}

void TrackListManager::fillMissingDurations()
{
    // The headers' lengths show within seconds; the parses correct them.
    m_durationProbe->probeMissing(m_cues);
}

void TrackListManager::refreshPlayOrder()
{
    // Does nothing when the player is idle and has no play order. Otherwise the table's order
    // becomes the player's, and the playing cue keeps its place in it.
    if (!m_registry->isPlaying() && m_registry->getPlaylist().isEmpty())
        return;
    Cue* current = m_registry->getCurrentCue();
    if (!m_cues.isEmpty())
        m_registry->setPlaylist(m_cues);
    // A current cue that is no longer shown gives indexOf -1, which is clamped to 0.
    if (current)
        m_registry->setCurrentIndex(std::max(int(m_cues.indexOf(current)), 0));
}

// ---------------------------------------------------------------------------
// Context menu, copy, paste, delete

void TrackListManager::dropDraggedCues()
{
    const QList<Cue*> dragged = m_rowDrag->draggedCues();
    const int insertAt = m_rowDrag->insertRow();
    // A drop with no cues, a row outside 0..rowCount, or one made while a task runs is dropped,
    // and the drag state is still reset.
    if (dragged.isEmpty() || insertAt < 0 || insertAt > m_model->rowCount() || isBusy()) {
        m_rowDrag->resetDragState();
        return;
    }
    if (m_rowDrag->isCopyDrag()) {
        QList<Cue*> created;
        // A copy drag pastes copies into the shown playlist at the drop row, selects the copies
        // and scrolls to the cue now at that row, clamped to the last row.
        const int count = pasteCues(dragged, m_currentPlaylistId, insertAt, &created);
        if (count >= 1) {
            selectCues(created, false);
            const int last = int(m_cues.size()) - 1;
            if (Cue* cue = m_cues.value(std::min(insertAt, last)))
                m_table->scrollTo(m_model->index(m_model->rowOfCue(cue), 0));
            Q_EMIT statusMessage(tr("已复制 %1 项").arg(count), 1000);
        }
        m_rowDrag->resetDragState();
        return;
    }
    // For a move, the model takes the new order at once; with no playlist the refresh then empties
    // it.
    const QList<Cue*> order = RowDropRules::movedOrder(m_model->cueList(), dragged, insertAt);
    m_model->setCueList(order);
    if (m_currentPlaylistId == -1) {
        refreshTable();
        m_rowDrag->resetDragState();
        return;
    }
    QList<int> ids;
    for (Cue* cue : order) {
        if (cue)
            ids.append(cue->id());
    }
    // Null cues are left out of the stored order. A failed write is only logged, and the table
    // then reads the database order back in the refresh below.
    if (!m_registry->setPlaylistOrder(m_currentPlaylistId, ids))
        qWarning() << "TrackListManager::dropDraggedCues - Failed to store the new order";
    m_cues = order;
    refreshPlayOrder();
    refreshTable();
    // The moved rows stay selected where they landed.
    selectCues(dragged, false);
    m_rowDrag->resetDragState();
}

// Moves the dragged cues as dropDraggedCues does, but without the busy check or the drag reset,
// and it reports the count moved.
void TrackListManager::moveDraggedCuesTo(int row)
{
    const QList<Cue*> dragged = m_rowDrag->draggedCues();
    if (dragged.isEmpty() || m_currentPlaylistId == -1)
        return;
    const QList<Cue*> order = RowDropRules::movedOrder(m_model->cueList(), dragged, row);
    QList<int> ids;
    for (Cue* cue : order) {
        if (cue)
            ids.append(cue->id());
    }
    m_registry->setPlaylistOrder(m_currentPlaylistId, ids);
    m_cues = order;
    refreshPlayOrder();
    refreshTable();
    selectCues(dragged, false);
    Q_EMIT statusMessage(tr("已移动 %1 项").arg(dragged.size()), 1000);
}

void TrackListManager::onDeleteSelected()
{
    if (!m_table || m_currentPlaylistId == -1 || refuseWhileBusy())
        return;
    const QModelIndexList selected = m_table->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    // firstRow starts past the end and ends as the topmost selected row, which the reselection
    // later uses.
    int firstRow = m_model->rowCount();
    // QPointer entries turn null if a cue is destroyed during the removal loop, and those are
    // skipped.
    QList<QPointer<Cue>> doomed;
    for (const QModelIndex& index : selected) {
        firstRow = std::min(firstRow, index.row());
        if (Cue* cue = m_model->cueAt(index.row()))
            doomed.append(cue);
    }
    if (doomed.isEmpty())
        return;
    // The preload queue is emptied before any cue goes, so nothing preloads a cue being deleted.
    if (AudioEngine* engine = m_registry->audioEngine())
        engine->clearPreloadQueue();

    // Selection and current index are cleared first so the selection handler cannot announce a
    // doomed cue.
    m_table->selectionModel()->clearSelection();
    m_table->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    m_markedRow = -1;
    // The table stops showing them before any of them is deleted.
    const QSet<Cue*> gone(doomed.cbegin(), doomed.cend());
    m_cues.erase(std::remove_if(m_cues.begin(), m_cues.end(), [&gone](Cue* cue) { return gone.contains(cue); }),
                 m_cues.end());
    m_model->setCueList(m_cues);

    const int playlistId = m_currentPlaylistId;
    // The bulk flag keeps onCueRemoved from refreshing once per cue; one refresh follows the loop.
    m_bulkChange = true;
    for (const QPointer<Cue>& cue : std::as_const(doomed)) {
        if (!cue)
            continue;
        m_parseQueue->forgetCue(cue);
        if (m_currentCue == cue)
            m_currentCue = nullptr;
        if (!m_registry->removeCueFromPlaylist(cue, playlistId))
            qWarning() << "TrackListManager::onDeleteSelected - Failed to remove cue" << cue->id();
    }
    m_bulkChange = false;
    refreshTable();

    // Example: deleting rows 3 to 5 of 10 selects row 3 of the 7 left; deleting rows 8 and 9 of 10
    // clamps 8 to row 7. An empty table announces no cue.
    QTimer::singleShot(kReselectDelayMs, this, [this, firstRow] {
        if (!m_table || m_model->rowCount() == 0) {
            Q_EMIT cueSelected(nullptr);
            return;
        }
        const int row = std::max(std::min(firstRow, m_model->rowCount() - 1), 0);
        const int markedBefore = m_markedRow;
        m_table->selectRow(row);
        // Announced by the selection handler unless the row was marked already.
        if (markedBefore == row || m_markedRow != row)
            Q_EMIT cueSelected(m_model->cueAt(row));
    });
    // The count is of cues collected for deletion, including any skipped because they no longer
    // existed.
    Q_EMIT statusMessage(tr("已删除 %1 首歌曲").arg(doomed.size()), 3000);
}

void TrackListManager::onExportSelected()
{
    QList<SelectedCuesExport::Item> items;
    if (m_table) {
        for (const QModelIndex& index : m_table->selectionModel()->selectedRows()) {
            if (Cue* cue = m_model->cueAt(index.row()))
                items.append({cue, index.row()});
        }
    }
    // The callback may run after the manager is gone; the QPointer check drops the message then.
    m_ui->exportCues(m_table, items, [self = QPointer<TrackListManager>(this)](const QString& message, int timeout) {
        if (self)
            Q_EMIT self->statusMessage(message, timeout);
    });
}

void TrackListManager::onOpenContainingFolder()
{
    if (!m_table)
        return;
    const QModelIndexList selected = m_table->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    // Only the first selected row's file is shown.
    Cue* cue = m_model->cueAt(selected.first().row());
    if (!cue)
        return;
    const QString path = cue->filePath();
    if (!path.isEmpty() && QFileInfo::exists(path))
        m_ui->showInFileManager(path);
    else
        m_ui->message(m_table, TrackListUi::Icon::Warning, tr("错误"), tr("文件不存在：") + path);
}

// ---------------------------------------------------------------------------
// Missing files and audio replacement

bool TrackListManager::replaceCueFile(Cue* cue, const QString& path)
{
    return m_relinker->replaceCueFile(cue, path);
}

void TrackListManager::replaceCueAudio(Cue* cue)
{
    // Unlike onReplaceAudio, a busy manager ignores this silently, with no status message.
    if (!isBusy())
        m_relinker->replaceCueAudio(cue);
}

void TrackListManager::onReplaceAudio()
{
    if (!m_table || refuseWhileBusy())
        return;
    const QModelIndexList selected = m_table->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        Q_EMIT statusMessage(tr("请先选择要替换的Cue"), 2000);
        return;
    }
    QList<Cue*> targets;
    for (const QModelIndex& index : selected) {
        if (Cue* cue = m_model->cueAt(index.row()))
            targets.append(cue);
    }
    // Rows with no cue are skipped; the relinker then gets every selected cue in one call.
    m_relinker->replaceWithChosenFile(targets);
}

void TrackListManager::onFindMissingFiles()
{
    QList<Cue*> missing;
    // Every shown cue is checked against the disk, not only the rows on screen.
    for (Cue* cue : std::as_const(m_cues)) {
        if (isMissing(cue))
            missing.append(cue);
    }
    if (missing.isEmpty()) {
        m_ui->message(m_table, TrackListUi::Icon::Information, tr("提示"), tr("当前播放列表没有丢失文件"));
        return;
    }
    onFindMissingFilesWithList(missing);
}

void TrackListManager::onFindMissingFilesWithList(const QList<Cue*>& missingCues)
{
    // A search started while busy is ignored without a message.
    if (!isBusy())
        m_relinker->searchFolders(missingCues);
}
