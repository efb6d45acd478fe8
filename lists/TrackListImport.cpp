/*
 * Adds audio files to the current playlist from a file chooser, from dropped URLs, from a folder
 * or from a single path. The URL paths filter the files through AudioImportFiles and show a status
 * for each refused file, then call addFiles. addFiles makes cues from a template read once and
 * feeds them to a PlaylistCueInserter, running events after every file and updating the progress
 * dialog. It then commits under a bulk change. Afterwards the table either takes the new cues in
 * at their row or reloads the playlist. A WriteFailureWatch set up before addFiles supplies the
 * reason shown with a failure count.
 */
#include "lists/TrackListImport.h"

#include "exchange/BusyOverlay.h"
#include "lists/AudioImportFiles.h"
#include "lists/FileChooserWatchdog.h"
#include "lists/PlaylistCueInserter.h"
#include "lists/TrackListUi.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "model/WriteFailureWatch.h"
#include "playback/CueManager.h"
#include "playback/CueTemplate.h"
#include "settings/SettingsKeys.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QFileInfo>
#include <QSettings>
#include <QTableView>
#include <QTimer>

namespace {

// "（磁盘已满）" when the database refused what was imported.
QString failedBecause(const WriteFailureWatch& failure)
{
    // Empty when nothing failed, so the message it is appended to stays unchanged.
    return failure.failed() ? QStringLiteral("（%1）").arg(failure.reason()) : QString();
}

}  // namespace

TrackListImport::TrackListImport(QTableView* table, CueManager* registry, Sources sources, QObject* parent)
    : QObject(parent)
    , m_table(table)
    , m_registry(registry)
    , m_sources(std::move(sources))
{
}

TrackListImport::~TrackListImport()
{
    if (m_importProgressDialog)
        delete m_importProgressDialog.data();
}

bool TrackListImport::isAudioFile(const QString& path)
{
    return AudioImportFiles::isAudioFile(path);
}

// Each skipped file gets its own status: 1500 ms for a file that is not audio, 5000 ms for the
// other refusals. refused receives how many files were skipped.
QStringList TrackListImport::collectAudioFiles(const QList<QUrl>& urls, int* refused)
{
    QList<AudioImportFiles::Skipped> skipped;
    const QStringList files = AudioImportFiles::collect(urls, &skipped);
    for (const AudioImportFiles::Skipped& one : std::as_const(skipped))
        Q_EMIT statusMessage(refusalText(one.name, one.why), one.why == Refusal::NotAudio ? 1500 : 5000);
    if (refused)
        *refused = int(skipped.size());
    return files;
}

QString TrackListImport::refusalText(const QString& name, Refusal why)
{
    switch (why) {
    case Refusal::NotAFile:
        return tr("无法导入 %1：它不是普通文件（管道、设备等），不能作为音频读取").arg(name);
    case Refusal::IncompletePath:
        return tr("无法导入 %1：文件地址没有完整路径").arg(name);
    // A file that is not audio falls through to the same skip text importFile uses.
    case Refusal::NotAudio:
        break;
    }
    return tr("跳过非音频文件: %1").arg(name);
}

QString TrackListImport::lastImportPath()
{
    // If no folder has been saved yet, the default from SettingsKeys is returned.
    return QSettings().value(SettingsKeys::kLastImportPath, SettingsKeys::lastImportPathDefault()).toString();
}

void TrackListImport::saveLastImportPath(const QString& folder)
{
    QSettings().setValue(SettingsKeys::kLastImportPath, folder);
}

void TrackListImport::showImportProgress(int total)
{
    if (!m_table)
        return;
    ImportProgressDialog::showAnew(m_importProgressDialog, m_table, total);
}

void TrackListImport::hideImportProgress()
{
    ImportProgressDialog::dismiss(m_importProgressDialog);
}

void TrackListImport::onImportFile()
{
    if (m_sources.playlistId() == -1) {
        m_sources.ui()->message(m_table, TrackListUi::Icon::Warning, tr("提示"), tr("请先选中一个歌单！"));
        return;
    }
    const QString startFolder = lastImportPath();
    // Opening the desktop's chooser can take a moment: say so meanwhile.
    QPointer<BusyOverlay> notice = new BusyOverlay(m_table, tr("正在打开文件选择器..."));
    notice->show();
    QCoreApplication::processEvents();

    // The chooser opens from a timer so the busy overlay can paint first. The timer is tied to
    // this object, and the overlay is rechecked through its QPointer because it may be gone by the
    // time the timer fires.
    QTimer::singleShot(kChooserDelayMs, this, [this, notice, startFolder] {
        QStringList files;
        {
            // The watchdog lives only as long as the chooser call and ends before the overlay
            // closes.
            const FileChooserWatchdog watchdog(kChooserWatchdogMs);
            files = m_sources.ui()->chooseFiles(tr("选择音频文件"), startFolder,
                                                AudioImportFiles::chooserFilter());
        }
        if (notice) {
            notice->close();
            notice->deleteLater();
        }
        if (files.isEmpty())
            return;
        // The folder of the first chosen file becomes the next start folder, even when files came
        // from several folders.
        saveLastImportPath(QFileInfo(files.first()).absolutePath());
        QList<QUrl> urls;
        for (const QString& file : files)
            urls.append(QUrl::fromLocalFile(file));
        importUrls(urls);
    });
}

QStringList TrackListImport::audioFilesFor(const QList<QUrl>& urls)
{
    if (m_sources.playlistId() == -1) {
        Q_EMIT statusMessage(tr("请先选中一个歌单！"), 2000);
        return {};
    }
    int refused = 0;
    const QStringList files = collectAudioFiles(urls, &refused);
    // A file refused with its reason says more than the general notice.
    if (files.isEmpty() && refused == 0)
        Q_EMIT statusMessage(tr("没有找到有效的音频文件"), 2000);
    return files;
}

// failed is every file not added: 10 files with 8 added gives 2, and a failed begin makes all 10
// failed. shownAt stays -1 unless the cues went into the table in place. If this object is
// destroyed during the loop, the early return skips all the cleanup below.
TrackListImport::AddOutcome TrackListImport::addFiles(const QStringList& files, int row)
{
    AddOutcome outcome;
    const QPointer<TrackListImport> self(this);
    const int playlistId = m_sources.playlistId();
    bool inPlace = false;
    int insertedAt = -1;
    showImportProgress(int(files.size()));
    const QPointer<ImportProgressDialog> progress = m_importProgressDialog;
    m_busy = true;
    holdShownPlaylistWork(true);
    {
        PlaylistCueInserter inserter(m_registry, playlistId);
        // The table shows the whole playlist: its length need not be counted.
        if (inserter.begin(row, int(files.size()), int(m_sources.shownCues().size()))) {
            // The settings for new cues as they are at the drop, read once:
            // read per file they cost some 5 ms per hundred files.
            const CueTemplate cueTemplate = CueTemplate::fromSettings();
            for (int i = 0; i < files.size(); ++i) {
                if (!inserter.add(m_registry->newCueFromTemplate(files[i], cueTemplate)))
                    qWarning() << "[Import] Failed to add" << files[i];
                if (progress)
                    progress->setProgress(i + 1);
                // Events run after every file here, not in slices as in a paste, so the dialog and
                // the table stay responsive during long imports.
                QCoreApplication::processEvents(QEventLoop::AllEvents, kImportEventSliceMs);
                if (!self)
                    return outcome;  // the table went away; nothing is kept
            }
            // The registry announces each new cue; the table takes them in
            // once below instead of once per cue, and the edit sweep over
            // every cue runs once after the batch instead of once per cue.
            m_sources.setBulkChange(true);
            Q_EMIT batchOperationStarted();
            if (!inserter.commit())
                qWarning() << "[Import] The import could not be stored; nothing was added";
            Q_EMIT batchOperationFinished();
            m_sources.setBulkChange(false);
            // A table that shows the whole playlist as it was takes the new
            // cues in at their row; anything else reads the playlist again.
            inPlace = m_sources.showInserted && m_sources.playlistId() == playlistId
                && m_sources.shownCues().size() == inserter.lengthBefore();
            insertedAt = inserter.insertRow();
        } else {
            qWarning() << "[Import] The import could not begin; nothing was added";
        }
        outcome.added = inserter.added();
        outcome.failed = int(files.size()) - int(outcome.added.size());
    }
    m_busy = false;
    holdShownPlaylistWork(false);
    if (inPlace) {
        m_sources.showInserted(insertedAt, outcome.added);
        outcome.shownAt = insertedAt;
    } else
        m_sources.reloadPlaylist();
    // The play order is refreshed whichever way the table was updated.
    m_sources.refreshPlayOrder();
    return outcome;
}

void TrackListImport::holdShownPlaylistWork(bool held)
{
    // This callback is optional; when unset, the hold is simply skipped.
    if (m_sources.holdShownPlaylistWork)
        m_sources.holdShownPlaylistWork(held);
}

void TrackListImport::importUrls(const QList<QUrl>& urls)
{
    if (m_sources.refuseWhileBusy())
        return;
    const QStringList files = audioFilesFor(urls);
    if (files.isEmpty())
        return;
    // The watch is created before addFiles so it sees the database writes of this import.
    // cuesImported then carries the whole shown list, not only the new cues.
    WriteFailureWatch failure(DatabaseManager::instance());
    const AddOutcome outcome = addFiles(files, -1);
    hideImportProgress();
    QString text = tr("成功添加 %1 个文件").arg(outcome.added.size());
    if (outcome.failed > 0)
        text += tr("，%1 个文件导入失败").arg(outcome.failed) + failedBecause(failure);
    Q_EMIT statusMessage(text, failure.failed() ? 5000 : 3000);
    Q_EMIT cuesImported(m_sources.shownCues());
}

void TrackListImport::insertUrlsAt(const QList<QUrl>& urls, int row)
{
    if (m_sources.refuseWhileBusy())
        return;
    const QStringList files = audioFilesFor(urls);
    if (files.isEmpty())
        return;
    WriteFailureWatch failure(DatabaseManager::instance());
    const AddOutcome outcome = addFiles(files, row);
    // shownAt is -1 when the table was reloaded instead of updated in place. The selection is made
    // before the progress dialog closes.
    m_sources.selectCues(outcome.added, outcome.shownAt);
    hideImportProgress();
    QString text = tr("已在位置 %1 插入 %2 个文件").arg(row).arg(outcome.added.size());
    if (outcome.failed > 0)
        text += tr("，%1 个文件导入失败").arg(outcome.failed) + failedBecause(failure);
    Q_EMIT statusMessage(text, failure.failed() ? 5000 : 3000);
    Q_EMIT cuesImported(m_sources.shownCues());
}

void TrackListImport::importFolder(const QString& folder)
{
    // The folder is collected before the playlist is checked, so an empty folder reports itself
    // even when no playlist is chosen. Skipped files get no reasons here.
    if (!QFileInfo(folder).isDir() || m_sources.refuseWhileBusy())
        return;
    const QStringList files = AudioImportFiles::collect({QUrl::fromLocalFile(folder)});
    if (files.isEmpty()) {
        Q_EMIT statusMessage(tr("文件夹中没有找到音频文件: %1").arg(QFileInfo(folder).fileName()), 2000);
        return;
    }
    if (m_sources.playlistId() == -1) {
        Q_EMIT statusMessage(tr("请先选中一个歌单！"), 2000);
        return;
    }
    const AddOutcome outcome = addFiles(files, -1);
    hideImportProgress();
    Q_EMIT statusMessage(tr("从文件夹添加了 %1 个文件").arg(outcome.added.size()), 3000);
    if (!outcome.added.isEmpty())
        Q_EMIT cuesImported(m_sources.shownCues());
}

void TrackListImport::importFile(const QString& path)
{
    if (m_sources.refuseWhileBusy())
        return;
    if (!isAudioFile(path)) {
        Q_EMIT statusMessage(tr("跳过非音频文件: %1").arg(QFileInfo(path).fileName()), 2000);
        return;
    }
    // A path that exists but is not a regular file is refused. A path that does not exist passes
    // on to cue creation.
    if (const QFileInfo info(path); info.exists() && !info.isFile()) {
        Q_EMIT statusMessage(refusalText(info.fileName(), Refusal::NotAFile), 5000);
        return;
    }
    if (m_sources.playlistId() == -1) {
        Q_EMIT statusMessage(tr("请先选中一个歌单！"), 2000);
        return;
    }
    // A single file is appended with no progress dialog and no busy flag, and the table is
    // refreshed once after the commit.
    PlaylistCueInserter inserter(m_registry, m_sources.playlistId());
    if (!inserter.begin(-1, 1) || !inserter.add(m_registry->newCueFromTemplate(path))) {
        Q_EMIT statusMessage(tr("导入失败: ") + QFileInfo(path).fileName(), 3000);
        return;
    }
    m_sources.setBulkChange(true);
    const bool stored = inserter.commit();
    m_sources.setBulkChange(false);
    if (!stored) {
        Q_EMIT statusMessage(tr("添加到歌单失败"), 2000);
        return;
    }
    // With one file added, the first added cue is the new one. The durations are filled before
    // that cue's waveform is parsed.
    Cue* cue = inserter.added().value(0);
    m_sources.refreshTable();
    m_sources.fillMissingDurations();
    m_sources.parseWaveform(cue);
    m_sources.refreshPlayOrder();
    Q_EMIT statusMessage(tr("已添加: %1").arg(cue->name()), 1500);
    Q_EMIT cuesImported(m_sources.shownCues());
}

void TrackListImport::replaceDroppedFile(Cue* cue, const QString& path)
{
    if (m_sources.refuseWhileBusy())
        return;
    // Only a successful replacement refreshes the table and parses the cue's waveform again.
    if (m_sources.replaceCueFile(cue, path)) {
        m_sources.refreshTable();
        m_sources.parseWaveform(cue);
        Q_EMIT statusMessage(tr("已替换: %1").arg(cue->name()), 2000);
    } else {
        Q_EMIT statusMessage(tr("替换失败"), 2000);
    }
}
