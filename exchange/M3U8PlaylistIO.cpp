/*
 * Exports a playlist as an M3U8 list, optionally with each cue's audio converted into a MUSIC
 * folder beside it, and imports an M3U8 file as a new playlist. startExport checks the selection
 * and defers exportM3U8. exportM3U8 asks for a folder, goes through the cues under a progress
 * dialog and writes the list through CheckedFileWriter. When the list cannot be written, it
 * removes the audio and folders it made. importM3U8 reads the list and looks up its files on a
 * worker, then createPlaylistFromM3U8 stores the cues through ImportInParts and registers them in
 * GuiThreadSlices.
 */
#include "exchange/M3U8PlaylistIO.h"

#include "exchange/AudioExporter.h"
#include "exchange/ExportNames.h"
#include "exchange/ExportUi.h"
#include "exchange/ExportWorker.h"
#include "exchange/GuiThreadSlices.h"
#include "exchange/ImportInParts.h"
#include "exchange/ImportNotes.h"
#include "exchange/M3U8Text.h"
#include "exchange/WidgetExportUi.h"
#include "platform/WriteFailureReason.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "model/PlaylistGroup.h"
#include "platform/CheckedFileWriter.h"
#include "playback/CueManager.h"
#include "playback/CueTemplate.h"
#include "settings/SettingsKeys.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QModelIndex>
#include <QSettings>
#include <QTimer>

#include <memory>
#include <vector>

namespace {

// Import progress range: reading is given the first half, storing the second half as computed in
// the store's beforeSlice.
constexpr int kImportProgressSteps = 1000;
// Each exported cue gets 100 steps so the audio export can report progress within a cue. Example:
// 3 cues make a maximum of 300, and the third starts at 200.
constexpr int kStepsPerCue = 100;

// A null manager falls back to the application's instance, so callers such as tests can pass their
// own.
CueManager* registry(CueManager* cues)
{
    return cues ? cues : CueManager::instance();
}

}  // namespace

void M3U8PlaylistIO::startExport(QWidget* treeView, const QModelIndex& firstSelected,
                                 std::function<void(const QString&, int)> statusMessage)
{
    // Shared so that the deferred lambda keeps the ui alive until the export has run.
    auto ui = std::make_shared<WidgetExportUi>(treeView, std::move(statusMessage));
    if (!firstSelected.isValid()) {
        ui->message(ExportUi::Icon::Information, QStringLiteral("提示"), QStringLiteral("请先选择一个播放列表"));
        return;
    }
    ExportRequest request;
    // The id sits in the item's UserRole; an index without a model gives 0, which is refused
    // below.
    request.playlistId = firstSelected.model() ? firstSelected.data(Qt::UserRole).toInt() : 0;
    if (request.playlistId <= 0) {
        ui->message(ExportUi::Icon::Warning, QStringLiteral("错误"), QStringLiteral("无效的播放列表ID"));
        return;
    }
    request.cleanedName = ExportNames::playlistFileName(firstSelected.data(Qt::DisplayRole).toString());
    request.lastDir = QSettings().value(SettingsKeys::kExportLastDir, SettingsKeys::exportLastDirDefault()).toString();
    ui->showBusyOverlay();
    // With treeView as context, Qt drops the call if the view is destroyed first. The 100 ms delay
    // lets the event loop run and paint the overlay before the folder chooser opens.
    QTimer::singleShot(100, treeView, [ui, request] { exportM3U8(request, *ui); });
}

M3U8PlaylistIO::ExportSummary M3U8PlaylistIO::exportM3U8(const ExportRequest& request, ExportUi& ui, CueManager* cues)
{
    ExportSummary summary;
    const QString folder = ui.chooseFolder(QStringLiteral("选择M3U8导出目录"), request.lastDir);
    if (folder.isEmpty())
        return summary;

    using namespace SettingsKeys;
    QSettings settings;
    // Stored before anything else, so the chosen folder is remembered even when the export fails.
    settings.setValue(kExportLastDir, folder);
    const bool includeAudio = settings.value(kExportM3u8IncludeAudio, kExportM3u8IncludeAudioDefault).toBool();
    const QString type = settings.value(kExportM3u8Type, kExportM3u8TypeDefault).toString();
    const QString format = settings.value(kExportFormat, kExportFormatDefaultM3u8).toString();
    // A zero or negative stored rate falls back to the default.
    int sampleRate = settings.value(kExportSampleRate, kExportSampleRateDefault).toInt();
    if (sampleRate <= 0)
        sampleRate = kExportSampleRateDefault;

    QList<int> ids;
    if (!DatabaseManager::instance()->getPlaylistSongIds(request.playlistId, ids)) {
        ui.message(ExportUi::Icon::Critical, QStringLiteral("错误"), QStringLiteral("无法加载播放列表数据"));
        return summary;
    }
    if (ids.isEmpty()) {
        ui.message(ExportUi::Icon::Information, QStringLiteral("提示"), QStringLiteral("该播放列表为空"));
        return summary;
    }

    // The name is one cleaned path component: everything stays inside folder.
    const QString name = ExportNames::playlistFileName(request.cleanedName);
    QString listFolder = folder;
    QString musicFolder;
    // Folders this export made: they go again when they stay empty.
    QStringList madeFolders;
    // Reverse order removes MUSIC before the playlist folder that holds it; rmdir leaves any
    // folder that is not empty.
    auto removeEmptyMadeFolders = [&madeFolders] {
        for (auto it = madeFolders.crbegin(); it != madeFolders.crend(); ++it)
            QDir().rmdir(*it);  // only removes an empty folder
    };
    if (includeAudio) {
        listFolder = QDir(folder).filePath(name);
        musicFolder = QDir(listFolder).filePath(QStringLiteral("MUSIC"));
        // A folder that already exists is not added to madeFolders, so it is never removed.
        for (const QString& made : {listFolder, musicFolder}) {
            if (QFileInfo(made).isDir())
                continue;
            if (!QDir().mkpath(made)) {
                removeEmptyMadeFolders();
                ui.message(ExportUi::Icon::Critical, QStringLiteral("错误"),
                           (made == listFolder ? QStringLiteral("无法创建播放列表文件夹: ")
                                               : QStringLiteral("无法创建MUSIC文件夹: "))
                               + made + QStringLiteral("\n原因：") + WriteFailureReason::describe(made));
                return summary;
            }
            madeFolders.append(made);
        }
    }
    summary.m3u8Path = QDir(listFolder).filePath(name + QStringLiteral(".m3u8"));

    const int count = int(ids.size());
    ui.progressStart(QStringLiteral("导出进度"),
                     includeAudio ? QStringLiteral("正在导出 %1 个音频...").arg(count)
                                  : QStringLiteral("正在生成M3U8文件..."),
                     count * kStepsPerCue);
    QList<M3U8Text::Entry> entries;
    QStringList writtenAudio;  // this export's files in MUSIC
    QSet<QString> taken;
    WriteFailureReason::Tally reasons;
    const QDir listDir(listFolder);
    bool cancelled = false;
    for (int i = 0; i < count; ++i) {
        // Cancel is checked before each cue, so a cue already started is finished or cancelled
        // inside exportCueAudio.
        if (ui.progressCancelled()) {
            cancelled = true;
            break;
        }
        ui.progressSet(i * kStepsPerCue);
        Cue* cue = registry(cues)->getCue(ids[i]);
        // A missing or unstored cue counts as failed with a reason, and the loop goes on.
        if (!cue || cue->id() < 1) {
            qWarning() << "[Export M3U8] Invalid cue:" << ids[i];
            ++summary.failed;
            reasons.add(QStringLiteral("Cue 已不存在"));
            continue;
        }
        if (!QFileInfo::exists(cue->filePath())) {
            qWarning() << "[Export M3U8] File not found:" << cue->filePath();
            ++summary.failed;
            reasons.add(QStringLiteral("音频文件不存在"));
            continue;
        }
        M3U8Text::Entry entry;
        entry.durationMs = cue->durationMs();
        entry.title = M3U8Text::title(cue->alias(), cue->filePath());
        if (includeAudio) {
            QString written;
            bool cueCancelled = false;
            QString reason;
            // The shared taken set keeps the audio names apart across cues, and the cue's progress
            // runs from i × 100 over 100 steps. The export may also correct entry.durationMs.
            if (!AudioExporter::exportCueAudio(cue, i, musicFolder, format, sampleRate, type, written, &taken, &ui,
                                               i * kStepsPerCue, kStepsPerCue, &cueCancelled, &reason,
                                               &entry.durationMs)) {
                if (cueCancelled) {
                    cancelled = true;
                    break;  // the cue being written counts neither way
                }
                ++summary.failed;
                reasons.add(reason);
                continue;
            }
            entry.location = QStringLiteral("MUSIC/") + written;
            writtenAudio.append(QDir(musicFolder).filePath(written));
            ++summary.succeeded;
        } else {
            // Without audio the entry points at the original file, relative to the list's folder.
            // Example: list in /x, file /x/a/b.wav gives a/b.wav; a file outside the folder gets a
            // path with "..".
            entry.location = listDir.relativeFilePath(QFileInfo(cue->filePath()).absoluteFilePath());
        }
        entries.append(entry);
    }
    ui.progressSet(count * kStepsPerCue);
    ui.progressEnd();

    // Every cue failed: a list of nothing is no export, and the folders go.
    if (entries.isEmpty() && summary.failed > 0 && !cancelled) {
        removeEmptyMadeFolders();
        QString text = includeAudio ? QStringLiteral("没有一个音频文件导出成功，未写入M3U8文件。\n音频文件: 成功 0 / 失败 %1")
                                          .arg(summary.failed)
                                    : QStringLiteral("没有可写入M3U8文件的Cue，未写入M3U8文件。");
        text += QStringLiteral("\n\n") + reasons.text() + QStringLiteral("\n未留下任何文件。");
        ui.message(ExportUi::Icon::Critical, QStringLiteral("导出失败"), text);
        return summary;
    }

    QFileDevice::FileError error = QFileDevice::NoError;
    QString errorText;
    // The list is written only after every cue has been handled, so a failure here can take back
    // all the audio of this export.
    if (!CheckedFileWriter::writeFile(summary.m3u8Path, M3U8Text::write(entries, listFolder), &error, &errorText)) {
        const QString reason = WriteFailureReason::describe(listFolder, error, errorText);
        // Audio without its list is no export: it goes as well.
        for (const QString& audio : std::as_const(writtenAudio))
            QFile::remove(audio);
        removeEmptyMadeFolders();
        QString text = QStringLiteral("无法创建M3U8文件\n原因：%1").arg(reason);
        if (!writtenAudio.isEmpty())
            text += QStringLiteral("\n已导出的 %1 个音频文件已删除").arg(writtenAudio.size());
        text += QStringLiteral("\n未留下任何文件。");
        ui.message(ExportUi::Icon::Critical, QStringLiteral("错误"), text);
        return summary;
    }
    summary.written = true;

    // A list that lacks some of its cues is not reported as done.
    const QString outcome = summary.failed > 0 ? QStringLiteral("部分Cue导出失败！") : QStringLiteral("导出完成！");
    QString text = includeAudio ? (outcome + QStringLiteral("\n音频文件: 成功 %1 / 失败 %2\n\nM3U8文件: %3"))
                                      .arg(summary.succeeded)
                                      .arg(summary.failed)
                                      .arg(summary.m3u8Path)
                                : (outcome + QStringLiteral("\n\nM3U8文件: %1")).arg(summary.m3u8Path);
    if (!reasons.isEmpty())
        text += QStringLiteral("\n\n") + reasons.text();
    // Anything that failed is a warning, not news.
    if (ui.resultBox(summary.failed > 0 ? ExportUi::Icon::Warning : ExportUi::Icon::Information,
                     QStringLiteral("导出结果"), text, ExportUi::ResultButtons::OpenFolderAndOk))
        ui.openFolder(listFolder);
    return summary;
}

PlaylistImportResult M3U8PlaylistIO::importM3U8(const QString& path, ExportUi& ui, CueManager* cues)
{
    PlaylistImportResult result;
    // The list is read and every file looked up off the GUI thread.
    struct Reading {
        bool opened = false;
        M3U8Text::Reading text;
        QStringList existing;
        int missing = 0;
        QStringList commentedFiles;  // comment lines that name a file
    } reading;
    ui.progressStart(QStringLiteral("导入进度"), QStringLiteral("正在导入 M3U8 播放列表..."), kImportProgressSteps);
    ExportWorker::run(
        [&](const std::atomic<bool>& cancel, std::atomic<int>& permille) {
            QFile file(path);
            // An unopenable file and one over kMaxFileBytes both leave opened false and are
            // reported as "cannot open".
            if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes)
                return;
            reading.opened = true;
            reading.text = M3U8Text::read(file.readAll(), QFileInfo(path).absolutePath());
            const qsizetype n = reading.text.paths.size();
            for (qsizetype i = 0; i < n && !cancel.load(); ++i) {
                const QString& candidate = reading.text.paths.at(i);
                if (QFileInfo(candidate).isFile()) {
                    reading.existing.append(candidate);
                } else {
                    qWarning() << "[M3U8 Import] File not found:" << candidate;
                    ++reading.missing;
                }
                // Per-mille of paths checked, e.g. with 4 paths the first one gives 250.
                permille.store(int(1000 * (i + 1) / n));
            }
            // Each comment is a line and the path it would name; only lines whose path is a file
            // are kept.
            for (const auto& [line, candidate] : std::as_const(reading.text.comments)) {
                if (cancel.load())
                    break;
                if (QFileInfo(candidate).isFile())
                    reading.commentedFiles.append(line);
            }
        },
        &ui, 0, kImportProgressSteps / 2);
    // Read once after the worker, so a cancel during reading is acted on only after the open and
    // empty checks.
    const bool cancelledWhileReading = ui.progressCancelled();
    // Closes the progress before the message, so the box is not shown under the progress dialog.
    // It returns the result unchanged.
    auto fail = [&](ExportUi::Icon icon, const QString& title, const QString& text) {
        ui.progressEnd();
        ui.message(icon, title, text);
        return result;
    };
    if (!reading.opened)
        return fail(ExportUi::Icon::Critical, QStringLiteral("错误"), QStringLiteral("无法打开文件: %1").arg(path));
    if (reading.text.empty)
        return fail(ExportUi::Icon::Critical, QStringLiteral("错误"), QStringLiteral("M3U8 文件为空"));
    if (cancelledWhileReading) {
        ui.progressEnd();
        return result;
    }
    // askToGoOn's default answer is to go on, so a list without a header is read as it is unless
    // the operator stops.
    if (!reading.text.hasHeader
        && !ui.askToGoOn(QStringLiteral("警告"), QStringLiteral("文件格式不是标准的 M3U8 播放列表，可能无法正常导入"))) {
        ui.progressEnd();
        return result;
    }
    for (const QString& url : reading.text.urls)
        qWarning() << "[M3U8 Import] Not a local file:" << url;
    // The format makes these lines comments; the operator learns which files they named.
    ImportNotes commentNotes;
    constexpr int kNamedComments = 5;
    // The first five lines are named one by one; all later ones share one text.
    for (int i = 0; i < reading.commentedFiles.size(); ++i) {
        const QString& line = reading.commentedFiles.at(i);
        qWarning() << "[M3U8 Import] Comment line names a file, not imported:" << line;
        if (i < kNamedComments)
            commentNotes.add(QStringLiteral("以“#”开头的行按注释跳过：%1").arg(line));
        else
            commentNotes.add(QStringLiteral("以“#”开头的行按注释跳过（其他文件）"));
    }
    const QStringList& existing = reading.existing;
    if (existing.isEmpty())
        return fail(ExportUi::Icon::Warning, QStringLiteral("提示"),
                    QStringLiteral("M3U8 文件中没有找到有效的音频文件")
                        + (commentNotes.isEmpty() ? QString() : QStringLiteral("\n\n") + commentNotes.text()));
    // completeBaseName keeps inner dots: show.v2.m3u8 gives show.v2.
    const QString name = QFileInfo(path).completeBaseName();
    bool cancelled = false;
    int storedCues = 0;
    const int id = createPlaylistFromM3U8(name, existing, cues, &ui, &cancelled, &storedCues, &result.cues);
    ui.progressEnd();
    // A cancel ends quietly: the stored rows have already been taken back.
    if (cancelled)
        return result;
    if (id < 0)
        return fail(ExportUi::Icon::Critical, QStringLiteral("错误"), QStringLiteral("创建播放列表失败"));
    ImportNotes notes;
    if (reading.missing > 0)
        notes.add(QStringLiteral("文件不存在，已跳过"), reading.missing);
    // The difference counts files whose cue could not be made or whose row the database refused.
    if (storedCues < existing.size())
        notes.add(QStringLiteral("Cue 无法存入数据库，未导入"), int(existing.size()) - storedCues);
    if (!reading.text.urls.isEmpty())
        notes.add(QStringLiteral("不是本地文件（网址），已跳过"), int(reading.text.urls.size()));
    notes.merge(commentNotes);
    if (!notes.isEmpty())
        ui.message(ExportUi::Icon::Warning, QStringLiteral("导入提示"), notes.text());
    result.playlistId = id;
    result.statusText = QStringLiteral("成功导入 M3U8 播放列表: %1 (%2个音频文件)").arg(name).arg(storedCues);
    return result;
}

int M3U8PlaylistIO::createPlaylistFromM3U8(const QString& name, const QStringList& filePaths, CueManager* cues,
                                           ExportUi* ui, bool* cancelled, int* storedCues, QList<Cue*>* registeredCues)
{
    // Reset first, so every early return reports zero stored cues.
    if (storedCues)
        *storedCues = 0;
    DatabaseManager* db = DatabaseManager::instance();
    // Stored in parts, the playlist unlisted until the last: a cancel, a
    // failure or a killed process leaves the database as it was.
    ImportInParts parts(db);
    PlaylistGroup group;
    group.name = name;
    group.playMode = 0;
    group.currentIndex = 0;
    // begin stores the playlist marked unfinished and sets group.id; nothing has been stored when
    // it fails.
    if (!parts.begin(group)) {
        qCritical() << "[M3U8 Import] Failed to add playlist to database";
        return -1;
    }
    // Stored cues, registered once the playlist is whole.
    std::vector<std::unique_ptr<Cue>> made;
    made.reserve(size_t(filePaths.size()));
    const CueTemplate cueTemplate = CueTemplate::fromSettings();
    qsizetype next = 0;
    // Makes one cue per call from the next path. A file whose cue cannot be made is logged and
    // skipped, yet returns true so the loop goes on. made and the added rows stay in the same
    // order, which conclude relies on to give each cue its id.
    auto makeOne = [&] {
        if (next >= filePaths.size())
            return false;
        const QString& path = filePaths.at(next++);
        std::unique_ptr<Cue> cue(registry(cues)->newCueFromTemplate(path, cueTemplate));
        if (!cue) {
            qWarning() << "[M3U8 Import] Failed to create cue for file:" << path;
            return true;
        }
        parts.add(ImportedCueRows::of(cue.get()));
        made.push_back(std::move(cue));
        return true;
    };
    const bool stored = parts.store(
        makeOne,
        [&] {
            // Second half of the range: 500 plus 500 × stored / paths. Example: 50 of 200 stored
            // gives 625. max(…, 1) keeps an empty list from dividing by zero.
            ui->progressSet(kImportProgressSteps / 2
                            + int(qint64(kImportProgressSteps / 2) * parts.storedCount()
                                  / std::max<qsizetype>(filePaths.size(), 1)));
            return !ui->progressCancelled();
        },
        ui != nullptr);
    // A cancel pressed during the last slice is seen here and turns a complete store into a
    // discard.
    if (!parts.conclude(stored, stored && ui && ui->progressCancelled(), made, cancelled, "[M3U8 Import]",
                        ui != nullptr))
        return -1;
    if (storedCues)
        *storedCues = parts.storedCues();
    // Registered in slices as well: the new playlist is not shown yet.
    size_t registered = 0;
    QList<Cue*> joined;
    joined.reserve(qsizetype(made.size()));
    auto registerOne = [&] {
        if (registered >= made.size())
            return false;
        // release hands the pointer out of made; a cue the registry accepts is recorded for the
        // caller.
        Cue* cue = made[registered++].release();
        if (registry(cues)->registerImportedCue(cue))
            joined.append(cue);
        return true;
    };
    if (ui) {
        // Nothing can stop this stage: the playlist is already whole, and only the window's events
        // run between slices.
        GuiThreadSlices::run(registerOne, [] { return true; });
        ui->progressSet(kImportProgressSteps);
    } else {
        while (registerOne()) {
        }
    }
    // The list is handed back only when every stored cue was registered.
    if (registeredCues && joined.size() == parts.storedCues())
        *registeredCues = std::move(joined);
    return group.id;
}
