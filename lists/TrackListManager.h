#pragma once

#include "lists/AudioFileMatch.h"
#include "lists/ImportProgressDialog.h"
#include "lists/TrackListClipboard.h"
#include "lists/TrackListImport.h"
#include "lists/TrackListRowDrag.h"
#include "lists/TrackListTableLook.h"
#include "lists/VisibleFilesCheck.h"
#include "lists/TrackListContextMenu.h"
#include "model/Cue.h"  // complete for the meta-types of the signals

#include <QItemSelection>
#include <QList>
#include <QModelIndex>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>

#include <memory>

class CueFileRelinker;
class CueManager;
class PlayOrderPreload;
class PlayingRowHighlightDelegate;
class QAction;
class QDropEvent;
class QKeyEvent;
class QMenu;
class QPushButton;
class QTableView;
class QTimer;
class RowHeightFitter;
class ShownCuePeaks;
class SongTableModel;
class TrackListUi;
class WaveformParseQueue;
class DurationProbeQueue;

// Controller of the main window's cue table: shows the cues of one playlist,
// follows the cue registry and the playing cue, turns the table's selection
// into one-cue or batch signals, keeps the playing cue's remaining time
// moving, switches the table between editing and read-only show mode, and
// gives the cues their waveform peaks through its parse queue.
//
// The operator's work on the table is reached here too, each job in a part of
// its own: the table's set-up (TrackListTableLook), importing files and
// folders (TrackListImport), the drags over the table (TrackListRowDrag),
// copy and paste (TrackListClipboard), the context menu
// (TrackListContextMenu) and pointing cues at audio files that were moved or
// replaced (CueFileRelinker); moving dragged rows and delete stay here.
// Dialogs and the file manager go through a TrackListUi.
//
// The widget itself is never shown; it only anchors signals and children.
class TrackListManager : public QWidget {
    Q_OBJECT

public:
    // How often the files of the rows on screen are looked at again.
    static constexpr int kFileCheckIntervalMs = VisibleFilesCheck::kIntervalMs;
    static constexpr int kHeaderButtonSize = TrackListTableLook::kHeaderButtonSize;

    // From this many cues on, a paste shows its progress dialog.
    static constexpr int kCopyProgressThreshold = TrackListClipboard::kCopyProgressThreshold;
    // Pixels around the table inside which a released row drag still drops.
    static constexpr int kDragZoneMargin = TrackListRowDrag::kDragZoneMargin;
    static constexpr int kChooserDelayMs = TrackListImport::kChooserDelayMs;
    static constexpr int kChooserWatchdogMs = TrackListImport::kChooserWatchdogMs;
    static constexpr int kReselectDelayMs = 50;
    static constexpr int kImportEventSliceMs = TrackListImport::kImportEventSliceMs;

    // A null registry means CueManager::instance().
    explicit TrackListManager(QTableView* table, QWidget* parent = nullptr, CueManager* registry = nullptr);
    ~TrackListManager() override;

    // Dialogs and the desktop; WidgetTrackListUi unless replaced.
    void setUi(std::unique_ptr<TrackListUi> ui);
    TrackListUi* ui() const { return m_ui.get(); }

    QTableView* tableView() const { return m_table; }
    SongTableModel* model() const { return m_model; }
    // What the transport is handed to have peaks parsed for a cue it plays.
    WaveformParseQueue* waveformParseQueue() const { return m_parseQueue; }
    DurationProbeQueue* durationProbeQueue() const { return m_durationProbe; }

    // Playlist and table
    void loadPlaylist(int playlistId);
    void reloadCurrentPlaylist();
    // Cues just stored into the shown playlist at row: they become rows
    // there, the others stay as shown (nothing re-read, however long the
    // playlist).
    void showInsertedCues(int row, const QList<Cue*>& cues);
    // The shown playlist's own work between events (row heights, stored
    // peaks looked up) and its decoding ahead wait while held: an import
    // stores its files first.
    void holdShownPlaylistWork(bool held);
    void refreshTable();
    void setCues(const QList<Cue*>& cues);
    int currentPlaylistId() const { return m_currentPlaylistId; }
    QList<Cue*> cues() const { return m_cues; }
    void setShowMode(bool showMode);
    bool isShowMode() const { return m_showMode; }

    // Selection
    void selectCue(Cue* cue);
    void selectRow(int row);
    int selectedRow() const;
    QList<Cue*> selectedCues() const;
    QList<Cue*> batchCues() const { return m_batchCues; }
    // The cues a batch edit applies to when they are chosen elsewhere (the
    // cart grid's multi-selection).
    void setBatchCues(const QList<Cue*>& cues) { m_batchCues = cues; }

    // The playing cue
    void setCurrentCue(Cue* cue, bool isPlaying);
    void clearCurrentCue();
    Cue* currentCue() const { return m_currentCue; }
    void requestJumpToPlaying();

    // Edits made elsewhere
    void refreshCueRow(Cue* cue);
    void setCueLoopCount(Cue* cue, bool infinite, int count);
    void setCueAlias(Cue* cue, const QString& alias);
    void setCueRemark(Cue* cue, const QString& remark);
    void setCuePreWait(Cue* cue, int preWaitMs);
    void setCueVolumeA(Cue* cue, int volume);

    // Queries
    Cue* cueAt(int row) const;
    int rowCount() const;
    int rowOfCue(Cue* cue) const;
    QModelIndex indexOfCue(Cue* cue) const;

    // Makes every row as tall as its contents: one line, or more for a text
    // that wraps. The rows on screen at once, the others in slices.
    void fitRowHeights();

    // Import of files and folders (TrackListImport's)
    void importUrls(const QList<QUrl>& urls) { m_import->importUrls(urls); }
    void insertUrlsAt(const QList<QUrl>& urls, int row) { m_import->insertUrlsAt(urls, row); }
    void importFolder(const QString& folder) { m_import->importFolder(folder); }
    void importFile(const QString& path) { m_import->importFile(path); }
    QStringList collectAudioFiles(const QList<QUrl>& urls) { return m_import->collectAudioFiles(urls); }
    bool isAudioFile(const QString& path) const { return TrackListImport::isAudioFile(path); }
    void handleFileDrop(QDropEvent* event) { m_rowDrag->handleFileDrop(event); }
    void fillMissingDurations();
    QString lastImportPath() const { return TrackListImport::lastImportPath(); }
    void saveLastImportPath(const QString& folder) { TrackListImport::saveLastImportPath(folder); }
    void showImportProgress(int total) { m_import->showImportProgress(total); }
    void hideImportProgress() { m_import->hideImportProgress(); }
    void showCopyProgress(int total) { m_clipboard->showCopyProgress(total); }
    void closeCopyProgress() { m_clipboard->closeCopyProgress(); }
    ImportProgressDialog* importProgressDialog() const { return m_import->importProgressDialog(); }
    ImportProgressDialog* copyProgressDialog() const { return m_clipboard->copyProgressDialog(); }
    // An import, a paste or a folder search is running (events run meanwhile).
    bool isBusy() const;

    // Copies of cues, stored and put into a playlist before insertRow (-1 or
    // out of range: at the end). Returns how many were made.
    int pasteCues(const QList<Cue*>& cues, int playlistId, int insertRow, QList<Cue*>* created = nullptr)
    {
        return m_clipboard->pasteCues(cues, playlistId, insertRow, created);
    }
    QList<Cue*> copiedCues() const { return m_clipboard->copiedCues(); }
    QMenu* contextMenu() const { return m_contextMenu->menu(); }

    // Row dragging (the gesture and the file drags are TrackListRowDrag's)
    void dropDraggedCues();
    void moveDraggedCuesTo(int row);
    bool isRowDragActive() const { return m_rowDrag->isRowDragActive(); }
    bool isCopyDrag() const { return m_rowDrag->isCopyDrag(); }
    QList<Cue*> draggedCues() const { return m_rowDrag->draggedCues(); }
    int insertRow() const { return m_rowDrag->insertRow(); }
    bool isInsertAbove() const { return m_rowDrag->isInsertAbove(); }
    bool isDropReplaceMode() const { return m_rowDrag->isDropReplaceMode(); }
    int dropReplaceRow() const { return m_rowDrag->dropReplaceRow(); }

    // Missing files and audio replacement
    bool replaceCueFile(Cue* cue, const QString& path);
    void replaceCueAudio(Cue* cue);
    QVariantMap audioFileInfo(const QString& path) const { return AudioFileMatch::audioFileInfo(path); }
    bool matchesAudioInfo(const QVariantMap& expected, const QVariantMap& found) const
    {
        return AudioFileMatch::matchesAudioInfo(expected, found);
    }
    QStringList findFilesByName(const QString& folder, const QString& fileName) const
    {
        return AudioFileMatch::findFilesByName(folder, fileName);
    }
    QString nearestExistingDir(const QString& path) const { return AudioFileMatch::nearestExistingDir(path); }

    // Waveform peaks
    bool hasCachedWaveform(Cue* cue) const;
    QList<float> cachedWaveform(Cue* cue) const;
    void enqueueWaveformParse(Cue* cue, bool priority);
    // The rows on screen take their stored peaks; the other shown cues are
    // looked up in slices and queued for parsing when none are stored.
    void loadOrParseWaveform();
    void clearWaveformCache();
    void clearParseQueue();
    void stopWaveformParsing();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

public Q_SLOTS:
    // Copy the selected cues; paste the copied ones into the shown playlist.
    void onCopySelected() { m_clipboard->onCopySelected(); }
    void onPasteCues() { m_clipboard->onPasteCues(); }

Q_SIGNALS:
    void cueSelected(Cue* cue);
    void jumpToPlayingRequested();
    void cueDoubleClicked(Cue* cue);
    void batchModeChanged(bool isBatch);
    void batchSelectionChanged();
    void statusMessage(QString message, int timeout = 2000);
    void itemClickPlay(QModelIndex index);
    void waveformUpdated(Cue* cue);
    void cuesImported(QList<Cue*> newCues);
    void waveformParseStatus(QString message, int timeout = 3000);
    void cueDragStarted();
    void cueDragMoved(QPoint globalPos);
    void cueDragEnded(QPoint globalPos, QList<Cue*> cues);
    void batchOperationStarted();
    void batchOperationFinished();

private Q_SLOTS:
    void onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void onImportFile() { m_import->onImportFile(); }
    void showContextMenu(const QPoint& pos) { m_contextMenu->showAt(pos); }
    void onDeleteSelected();
    void onExportSelected();
    void onOpenContainingFolder();
    void onFindMissingFiles();
    void onFindMissingFilesWithList(const QList<Cue*>& missingCues);
    void onReplaceAudio();
    void onDoubleClicked(const QModelIndex& index);

private:
    // Event filter parts
    bool filterKeyPress(QKeyEvent* event);
    bool matchesBinding(QKeyEvent* event, const char* actionId) const;
    void selectAllRows();
    void refreshPlayOrder();
    // from: the row the cues were put in at, when known (see
    // SongTableModel::rowsOfCues).
    void selectCues(const QList<Cue*>& cues, bool scrollToFirst, int from = -1);
    bool refuseWhileBusy();

    // The shown playlist's cues in their stored order, or the given ones.
    void reloadModel(const QList<Cue*>* cues = nullptr);
    void refreshTable(const QList<Cue*>* cues);
    void onCueCreated(Cue* cue);
    void onCueRemoved(Cue* cue);
    void onCurrentCueChanged(Cue* cue);
    void onCueEdited(Cue* cue, int column);
    void repaintTable();
    void onCellsChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);

    QPointer<QTableView> m_table;
    SongTableModel* m_model = nullptr;
    CueManager* m_registry = nullptr;
    PlayOrderPreload* m_playOrderPreload = nullptr;
    PlayingRowHighlightDelegate* m_delegate = nullptr;
    WaveformParseQueue* m_parseQueue = nullptr;
    DurationProbeQueue* m_durationProbe = nullptr;
    ShownCuePeaks* m_shownPeaks = nullptr;
    RowHeightFitter* m_rowFitter = nullptr;
    int m_currentPlaylistId = -1;
    Cue* m_currentCue = nullptr;
    QList<Cue*> m_cues;
    QTimer* m_preloadTimer = nullptr;
    int m_markedRow = -1;
    int m_lastSelectionCount = 0;
    QList<Cue*> m_batchCues;
    bool m_showMode = false;

    std::unique_ptr<TrackListUi> m_ui;
    std::unique_ptr<CueFileRelinker> m_relinker;
    TrackListTableLook* m_look = nullptr;
    TrackListContextMenu* m_contextMenu = nullptr;

    TrackListRowDrag* m_rowDrag = nullptr;
    TrackListImport* m_import = nullptr;
    TrackListClipboard* m_clipboard = nullptr;
    // Cues are being added or removed in bulk: the registry's per-cue reports
    // are not worth a refresh each, the table is refreshed once at the end.
    bool m_bulkChange = false;
};
