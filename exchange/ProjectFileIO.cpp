/*
 * Writes one playlist as an indented JSON project file and reads such a file back into a new
 * playlist. On export, startExport builds a request from the tree's records and settings,
 * runExport asks for a folder and reports the outcome, and exportProject does the work.
 * exportProject looks the playlist's cue ids up in a registry, can have copyAudioFiles copy the
 * audio on a worker, serialises each cue with cueToJson and writes the file last, removing its own
 * copies and folders on any failure. On import, readProject parses the file into entries on a
 * worker. createPlaylistFromEntries then stores them through ImportInParts and can register the
 * new cues with the CueManager. The import's 1000 progress steps are split into a reading half and
 * a storing half.
 */
#include "exchange/ProjectFileIO.h"

#include "exchange/AtomicFileCopy.h"
#include "exchange/ExportNames.h"
#include "exchange/ExportUi.h"
#include "exchange/ExportWorker.h"
#include "exchange/GuiThreadSlices.h"
#include "exchange/ImportInParts.h"
#include "exchange/ImportNotes.h"
#include "exchange/ProjectFileReader.h"
#include "exchange/WidgetExportUi.h"
#include "platform/WriteFailureReason.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "platform/CheckedFileWriter.h"
#include "platform/PoolTask.h"
#include "playback/CueManager.h"
#include "settings/SettingsKeys.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>

#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr char kUntitled[] = "未命名播放列表";

// Every registry lookup in this file goes through here, so a null CueManager falls back to the
// process-wide instance.
CueManager* registry(CueManager* cues)
{
    return cues ? cues : CueManager::instance();
}

// Pairs times with values only up to the shorter list, converting milliseconds to seconds; times
// {0, 1500} with values {1.0, 0.5, 0.2} give the points (0, 1.0) and (1.5, 0.5), and the third
// value is dropped.
QJsonArray envelopeToJson(const QList<qint64>& times, const QList<double>& values)
{
    QJsonArray points;
    const qsizetype n = std::min(times.size(), values.size());
    for (qsizetype i = 0; i < n; ++i) {
        QJsonObject point;
        point.insert(QStringLiteral("time"), double(times[i]) / 1000.0);
        point.insert(QStringLiteral("value"), values[i]);
        points.append(point);
    }
    return points;
}

// The copy's name: the file name up to its first dot, then its suffix.
QString copyName(const QString& soundFolder, const QFileInfo& source)
{
    const QString fileName = source.fileName();
    const qsizetype firstDot = fileName.indexOf(QLatin1Char('.'));
    const qsizetype lastDot = fileName.lastIndexOf(QLatin1Char('.'));
    // For "take.final.wav" the base is "take" and the suffix "wav", so the middle part is lost;
    // ".wav" has an empty base and becomes "audio.wav", and "drum" with no dot keeps no suffix.
    QString base = firstDot < 0 ? fileName : fileName.left(firstDot);
    if (base.isEmpty())
        base = QStringLiteral("audio");
    const QString suffix = lastDot < 0 ? QString() : fileName.mid(lastDot + 1);
    auto make = [&](int counter) {
        const QString stem = counter == 0 ? base : QStringLiteral("%1_%2").arg(base).arg(counter);
        return suffix.isEmpty() ? stem : stem + QLatin1Char('.') + suffix;
    };
    QString name = make(0);
    // Each candidate is checked against the disk, so two names are only kept apart once the first
    // copy exists; copyAudioFiles copies one file at a time, so "take.wav" taken gives
    // "take_1.wav", then "take_2.wav".
    for (int counter = 1; QFileInfo::exists(soundFolder + QLatin1Char('/') + name); ++counter)
        name = make(counter);
    return name;
}


}  // namespace

QString ProjectFileIO::projectFileBaseName(const QString& playlistName)
{
    const QString name = ExportNames::component(playlistName);
    // An empty result from ExportNames::component falls back to the untitled name, so the project
    // file never gets a bare ".crv" name.
    return name.isEmpty() ? QString::fromUtf8(kUntitled) : name;
}

void ProjectFileIO::startExport(QWidget* treeView, int currentPlaylistId, const QList<PlaylistGroup>& playlists)
{
    // Held by a shared pointer because the lambda queued below must keep the ui alive after this
    // method returns.
    auto ui = std::make_shared<WidgetExportUi>(treeView);
    // A current id of -1 means no playlist is selected; the check comes before any lookup.
    if (currentPlaylistId == -1) {
        ui->message(ExportUi::Icon::Warning, QStringLiteral("提示"), QStringLiteral("请先选择一个播放列表"));
        return;
    }
    const auto record = std::find_if(playlists.cbegin(), playlists.cend(),
                                     [currentPlaylistId](const PlaylistGroup& g) { return g.id == currentPlaylistId; });
    if (record == playlists.cend()) {
        ui->message(ExportUi::Icon::Warning, QStringLiteral("错误"), QStringLiteral("找不到当前播放列表"));
        return;
    }
    using namespace SettingsKeys;
    QSettings settings;
    ExportRequest request;
    request.playlistId = currentPlaylistId;
    // The raw name is kept here, so the file still says which playlist it was; projectFileBaseName
    // makes it one path component only when the path is built.
    request.playlistName = record->name.isEmpty() ? QString::fromUtf8(kUntitled) : record->name;
    request.includeAudio =
        settings.value(kExportProjectIncludeAudio, kExportProjectIncludeAudioDefaultExport).toBool();
    request.lastDir = settings.value(kExportLastDir, exportLastDirDefault()).toString();
    request.playlists = playlists;
    ui->showBusyOverlay();
    // The export runs from the event loop 100 ms later with copies of ui and request; with
    // treeView as the context, the call is dropped if that widget is destroyed first.
    QTimer::singleShot(100, treeView, [ui, request] { runExport(request, *ui); });
}

bool ProjectFileIO::runExport(const ExportRequest& request, ExportUi& ui, CueManager* cues)
{
    const QString folder = ui.chooseFolder(QStringLiteral("选择工程文件导出目录"), request.lastDir);
    // An empty folder means the chooser was dismissed: nothing is saved and no message is shown.
    if (folder.isEmpty())
        return false;
    // The folder is remembered before the export runs, so it is kept even when the export then
    // fails.
    QSettings().setValue(SettingsKeys::kExportLastDir, folder);

    QString reason;
    if (!exportProject(folder, request.playlistName, request.playlistId, request.includeAudio, request.playlists, ui,
                       cues, &reason)) {
        // With an empty reason only the generic line is shown; a reason adds the cause and the
        // statement that no files were left.
        ui.message(ExportUi::Icon::Critical, QStringLiteral("导出失败"),
                   reason.isEmpty() ? QStringLiteral("导出工程文件时发生错误")
                                    : QStringLiteral("导出工程文件时发生错误\n原因：%1\n未留下任何文件。").arg(reason));
        return false;
    }
    const QString text = QStringLiteral("工程文件已导出到:\n%1").arg(folder)
        + (request.includeAudio ? QStringLiteral("\n\n播放列表: %1\n包含音频文件")
                                : QStringLiteral("\n\n播放列表: %1\n不包含音频文件"))
              .arg(request.playlistName);
    if (ui.resultBox(ExportUi::Icon::Information, QStringLiteral("导出成功"), text,
                     ExportUi::ResultButtons::OpenFolderAndOk))
        ui.openFolder(request.includeAudio ? QDir(folder).filePath(projectFileBaseName(request.playlistName))
                                           : folder);
    return true;
}

bool ProjectFileIO::exportProject(const QString& folder, const QString& playlistName, int playlistId,
                                  bool includeAudio, const QList<PlaylistGroup>& playlists, ExportUi& ui,
                                  CueManager* cues, QString* failureReason)
{
    // One path component: the project never lands outside the chosen folder.
    const QString baseName = projectFileBaseName(playlistName);
    // The plain layout puts the .crv file straight into folder; with audio this path is replaced
    // by one inside the project's own folder.
    QString projectPath = QDir(folder).filePath(baseName + QStringLiteral(".crv"));
    QString soundFolder;
    // What this export made: a failed export takes it all back.
    QStringList madeFolders;
    QHash<QString, QString> copied;
    // Rolls back in reverse order: first each copied file, then the folders, innermost first, so
    // CUESOUND is gone before its parent is tried.
    auto fail = [&](const QString& reason) {
        if (failureReason)
            *failureReason = reason;
        for (const QString& name : std::as_const(copied))
            QFile::remove(soundFolder + QLatin1Char('/') + name);
        for (auto it = madeFolders.crbegin(); it != madeFolders.crend(); ++it)
            QDir().rmdir(*it);  // only removes an empty folder
        return false;
    };
    if (includeAudio) {
        const QString projectFolder = QDir(folder).filePath(baseName);
        projectPath = QDir(projectFolder).filePath(baseName + QStringLiteral(".crv"));
        soundFolder = QDir(projectFolder).filePath(QStringLiteral("CUESOUND"));
        // A folder that already exists is skipped and not recorded, so a rollback never removes a
        // folder the export did not create.
        for (const QString& made : {projectFolder, soundFolder}) {
            if (QFileInfo(made).isDir())
                continue;
            if (!QDir().mkpath(made)) {
                qCritical() << "[Export Project] Failed to create directory:" << made;
                return fail(WriteFailureReason::describe(made));
            }
            madeFolders.append(made);
        }
    }

    QList<int> ids;
    if (!DatabaseManager::instance()->getPlaylistSongIds(playlistId, ids)) {
        qCritical() << "[Export Project] Failed to load playlist song IDs";
        ui.message(ExportUi::Icon::Warning, QStringLiteral("错误"), QStringLiteral("无法加载播放列表数据"));
        // The user has already been warned through ui, so the reason is left empty.
        return fail(QString());
    }
    if (ids.isEmpty()) {
        qWarning() << "[Export Project] No cues found in playlist:" << playlistId;
        ui.message(ExportUi::Icon::Warning, QStringLiteral("提示"), QStringLiteral("当前播放列表没有Cue"));
        return fail(QString());
    }
    QList<Cue*> exported;
    for (int id : std::as_const(ids)) {
        Cue* cue = registry(cues)->getCue(id);
        // Cues missing from the registry or with an id below 1 are dropped without notice;
        // totalCues and rowIndex count only the cues kept.
        if (cue && cue->id() >= 1)
            exported.append(cue);
    }
    if (exported.isEmpty()) {
        qWarning() << "[Export Project] No valid cues found in playlist:" << playlistId;
        ui.message(ExportUi::Icon::Warning, QStringLiteral("提示"), QStringLiteral("当前播放列表没有有效Cue"));
        return fail(QString());
    }

    QString copyReason;
    // copied is filled one copy at a time, so when a later copy fails, fail still removes the
    // copies that succeeded.
    if (includeAudio && !copyAudioFiles(exported, soundFolder, copied, &ui, &copyReason)) {
        qCritical() << "[Export Project] Failed to copy audio files";
        return fail(copyReason);
    }

    // Stays -1 when no non-header record carries this playlist's id.
    int playMode = -1;
    for (const PlaylistGroup& group : playlists) {
        if (group.id == playlistId && !group.isGroupHeader) {
            playMode = group.playMode;
            break;
        }
    }
    QJsonObject root;
    root.insert(QStringLiteral("version"), QStringLiteral("1.0"));
    root.insert(QStringLiteral("playlistName"), playlistName);
    root.insert(QStringLiteral("exportTime"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    root.insert(QStringLiteral("totalCues"), int(exported.size()));
    root.insert(QStringLiteral("totalDuration"), calculateTotalDuration(exported));
    root.insert(QStringLiteral("includesAudio"), includeAudio);
    root.insert(QStringLiteral("playMode"), playMode);
    QJsonArray cueArray;
    // rowIndex is the position among the exported cues, not among the ids loaded from the
    // database.
    for (int i = 0; i < exported.size(); ++i)
        cueArray.append(cueToJson(exported[i], i, copied, includeAudio));
    root.insert(QStringLiteral("cues"), cueArray);

    // The project file is written only after every copy has succeeded; an open or write error
    // still goes through fail, so the copies and new folders are removed.
    CheckedFileWriter file(projectPath);
    const QString projectFolder = QFileInfo(projectPath).absolutePath();
    if (!file.open()) {
        qCritical() << "[Export Project] Failed to open file for writing:" << projectPath;
        return fail(WriteFailureReason::describe(projectFolder, file.error(), file.errorString()));
    }
    if (!file.write(QJsonDocument(root).toJson(QJsonDocument::Indented)) || !file.commit()) {
        qCritical() << "[Export Project] Failed to write file:" << projectPath << file.errorString();
        return fail(WriteFailureReason::describe(projectFolder, file.error(), file.errorString()));
    }
    return true;
}

QJsonObject ProjectFileIO::cueToJson(const Cue* cue, int rowIndex, const QHash<QString, QString>& copiedFiles,
                                     bool includeAudio)
{
    QJsonObject o;
    o.insert(QStringLiteral("rowIndex"), rowIndex);
    o.insert(QStringLiteral("cueId"), cue->id());
    const QString path = cue->filePath();
    // Only a source that was actually copied gets the relative "CUESOUND/name" path; a skipped or
    // missing source keeps its original path even in an audio export.
    o.insert(QStringLiteral("filePath"), includeAudio && copiedFiles.contains(path)
                                             ? QStringLiteral("CUESOUND/") + copiedFiles.value(path)
                                             : path);
    // Times in the file are seconds as doubles: 1500 ms is written as 1.5. Optional keys are left
    // out at their default values.
    const qint64 duration = cue->durationMs();
    if (duration > 0)
        o.insert(QStringLiteral("duration"), double(duration) / 1000.0);
    auto text = [&o](const char* key, const QString& value) {
        if (!value.isEmpty())
            o.insert(QLatin1String(key), value);
    };
    text("name", cue->name());
    text("alias", cue->alias());
    text("remark", cue->remark());
    text("color", cue->color());
    if (cue->preWaitMs() > 0)
        o.insert(QStringLiteral("preWait"), cue->preWaitMs());
    if (cue->loopStartMs() > 0)
        o.insert(QStringLiteral("start"), double(cue->loopStartMs()) / 1000.0);
    // A loop that runs to the end of the file has no end of its own; with an
    // unknown duration a set end is kept.
    if (cue->loopEndMs() > 0 && (duration <= 0 || cue->loopEndMs() < duration))
        o.insert(QStringLiteral("end"), double(cue->loopEndMs()) / 1000.0);
    if (cue->loopCount() != 1)
        o.insert(QStringLiteral("playCount"), cue->loopCount());
    if (cue->fadeEnabled())
        o.insert(QStringLiteral("fadeEnabled"), true);
    if (cue->fadeInMs() >= 1)
        o.insert(QStringLiteral("fadeIn"), double(cue->fadeInMs()) / 1000.0);
    if (cue->fadeOutMs() >= 1)
        o.insert(QStringLiteral("fadeOut"), double(cue->fadeOutMs()) / 1000.0);
    // The same fraction goes under both "volumeA" and "volume": a volume of 80 is written as 0.8.
    if (cue->volumeA() != 100) {
        o.insert(QStringLiteral("volumeA"), cue->volumeA() / 100.0);
        o.insert(QStringLiteral("volume"), cue->volumeA() / 100.0);
    }
    if (cue->volumeB() != 100)
        o.insert(QStringLiteral("volumeB"), cue->volumeB() / 100.0);
    if (cue->storedVolumeChoose() != 0)
        o.insert(QStringLiteral("volumeChoose"), cue->storedVolumeChoose());
    if (cue->envelopeEnabled() && !cue->envelopeTimes().isEmpty())
        o.insert(QStringLiteral("volumeEnvelope"), envelopeToJson(cue->envelopeTimes(), cue->envelopeGains()));
    if (cue->panEnvelopeEnabled() && !cue->panEnvelopeTimes().isEmpty())
        o.insert(QStringLiteral("panEnvelope"),
                 envelopeToJson(cue->panEnvelopeTimes(), cue->panEnvelopePositions()));

    QByteArray blob;
    int targetPoints = Cue::kWaveformTargetPoints;
    // targetPoints starts at the Cue default and may be replaced by the stored value; both keys
    // are written only when a non-empty blob loads.
    if (DatabaseManager::instance()->loadWaveformData(cue->id(), blob, &targetPoints) && !blob.isEmpty()) {
        // Base64 text is pure ASCII, so the Latin-1 conversion keeps the bytes unchanged.
        o.insert(QStringLiteral("waveformData"), QString::fromLatin1(blob.toBase64()));
        o.insert(QStringLiteral("waveformTargetPoints"), targetPoints);
    }
    return o;
}

bool ProjectFileIO::copyAudioFiles(const QList<Cue*>& cues, const QString& soundFolder,
                                   QHash<QString, QString>& copiedFiles, ExportUi* ui, QString* failureReason)
{
    // The paths are collected on the calling thread, and a null cue contributes none; the worker
    // lambda only reads this list.
    QStringList paths;
    for (const Cue* cue : cues) {
        if (cue)
            paths.append(cue->filePath());
    }
    bool ok = true;
    // Captures by reference and writes copiedFiles, ok and failureReason, so the code after
    // ExportWorker::run relies on the work having finished when run returns.
    auto work = [&](const std::atomic<bool>& cancel, std::atomic<int>& permille) {
        QHash<QString, QString> done;  // one copy per source file
        for (int i = 0; i < paths.size(); ++i) {
            const QString& path = paths[i];
            // Progress is set before each file from the index: with four paths it steps 0, 250,
            // 500, 750. The 64-bit product keeps i * 1000 from overflowing on long lists.
            permille.store(int(qint64(i) * 1000 / paths.size()));
            if (path.isEmpty()) {
                qWarning() << "[Export Project] Cue has empty file path, skipping";
                continue;
            }
            // Two cues with the same source share one copy; done covers only this run, so entries
            // already in the caller's copiedFiles are not taken as copies.
            if (done.contains(path)) {
                copiedFiles.insert(path, done.value(path));
                continue;
            }
            const QFileInfo source(path);
            // A missing source is logged and skipped, not treated as a failure, so the export goes
            // on without it.
            if (!source.isFile()) {
                qWarning() << "[Export Project] Source file does not exist:" << path;
                continue;
            }
            const QString name = copyName(soundFolder, source);
            const QString target = soundFolder + QLatin1Char('/') + name;
            QString reason;
            const AtomicFileCopy::Result result = AtomicFileCopy::copy(path, target, &cancel, nullptr, &reason);
            // Any result other than Copied stops the whole loop; a cancel is reported as "已取消",
            // and any other result as the copier's reason.
            if (result != AtomicFileCopy::Result::Copied) {
                qCritical() << "[Export Project] Failed to copy file:" << path << "to" << target;
                if (failureReason)
                    *failureReason = result == AtomicFileCopy::Result::Cancelled ? QStringLiteral("已取消") : reason;
                ok = false;
                return;
            }
            done.insert(path, name);
            copiedFiles.insert(path, name);
        }
    };
    // The progress dialog is used only when there is both a ui and at least one path.
    if (ui && !paths.isEmpty()) {
        ui->progressStart(QStringLiteral("导出进度"), QStringLiteral("正在导出 %1 个音频...").arg(paths.size()), 1000);
        ExportWorker::run(work, ui, 0, 1000);
        ui->progressEnd();
    } else {
        ExportWorker::run(work, nullptr);
    }
    return ok;
}

double ProjectFileIO::calculateTotalDuration(const QList<Cue*>& cues)
{
    double total = 0.0;
    for (const Cue* cue : cues) {
        // Adds each duration as it is, so a cue with a duration of 0 adds nothing to the total.
        if (cue)
            total += double(cue->durationMs()) / 1000.0;
    }
    return total;
}

namespace {

// Reading fills the first half of this range and storing fills the second half.
constexpr int kImportProgressSteps = 1000;

// opened tells an unreadable file apart from one that is read but invalid; cancelled is only set
// while the entries are being built.
struct ProjectReading {
    bool opened = false;
    ProjectDocument document;
    QList<ProjectCueEntry> entries;
    bool cancelled = false;
};

// Reads and checks the whole file; runs on a worker thread.
void readProject(const QString& path, ProjectReading* reading, const std::atomic<bool>& cancel,
                 std::atomic<int>& permille)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    reading->opened = true;
    // A file this large is no project of ours; not read into memory.
    if (file.size() > ProjectFileReader::kMaxFileBytes) {
        reading->document.error = ProjectDocument::Error::NotAnObject;
        return;
    }
    reading->document = ProjectFileReader::parse(file.readAll());
    // Parsing counts as 300 of 1000; each entry then adds its share of the rest: with four cues
    // the values are 475, 650, 825 and 1000.
    permille.store(300);
    if (reading->document.error != ProjectDocument::Error::None)
        return;
    const QString baseFolder = QFileInfo(path).absolutePath();
    const qsizetype n = reading->document.cues.size();
    reading->entries.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        // Cancel is checked once per cue, not during the parse, so a cancel only takes effect once
        // the entries are being built.
        if (cancel.load()) {
            reading->cancelled = true;
            return;
        }
        reading->entries.append(ProjectFileReader::cueEntry(reading->document.cues.at(i), baseFolder));
        permille.store(300 + int(700 * (i + 1) / n));
    }
    reading->document.cues = QJsonArray();  // the entries hold what is needed
}

}  // namespace

PlaylistImportResult ProjectFileIO::importProject(const QString& path, ExportUi& ui, CueManager* cues)
{
    PlaylistImportResult result;
    // The file is read and checked off the GUI thread; the cues are stored
    // on it (the database belongs to it) in slices between repaints.
    ProjectReading reading;
    ui.progressStart(QStringLiteral("导入进度"), QStringLiteral("正在导入工程文件..."), kImportProgressSteps);
    ExportWorker::run([&](const std::atomic<bool>& cancel,
                          std::atomic<int>& permille) { readProject(path, &reading, cancel, permille); },
                      &ui, 0, kImportProgressSteps / 2);
    // Only read after ExportWorker::run has returned, when the worker has finished filling
    // reading.
    const ProjectDocument& document = reading.document;
    auto fail = [&](ExportUi::Icon icon, const QString& title, const QString& text) {
        ui.progressEnd();
        ui.message(icon, title, text);
        return result;
    };
    // The checks run in a fixed order: open, format, version question, empty name, no cues,
    // cancel. An unsupported version is asked about before a missing name or empty cue list is
    // reported.
    if (!reading.opened)
        return fail(ExportUi::Icon::Critical, QStringLiteral("错误"), QStringLiteral("无法打开文件: %1").arg(path));
    if (document.error == ProjectDocument::Error::NotAnObject)
        return fail(ExportUi::Icon::Critical, QStringLiteral("错误"), QStringLiteral("无效的CRV文件格式"));
    if (!document.versionSupported()
        && !ui.askToGoOn(QStringLiteral("警告"),
                         QStringLiteral("不支持的版本: %1\n可能无法正常导入")
                             .arg(document.version.isEmpty() ? QStringLiteral("（未注明）") : document.version))) {
        ui.progressEnd();
        // Declining the version question ends the import silently, and the result is returned
        // unchanged.
        return result;
    }
    if (document.error == ProjectDocument::Error::EmptyName)
        return fail(ExportUi::Icon::Critical, QStringLiteral("错误"), QStringLiteral("播放列表名称为空"));
    if (document.error == ProjectDocument::Error::NoCues)
        return fail(ExportUi::Icon::Warning, QStringLiteral("提示"), QStringLiteral("该工程文件没有包含任何Cue"));
    // A cancel while reading is checked after the format errors and shows no message.
    if (reading.cancelled) {
        ui.progressEnd();
        return result;
    }

    ImportNotes notes;
    if (document.playModeAdjusted)
        notes.add(QStringLiteral("播放模式无效，已改为列表循环"));
    bool cancelled = false;
    int storedCues = 0;
    // notes collects what the entries changed or left out and the cues the database refused; it is
    // shown once, after storing.
    const int id = createPlaylistFromEntries(document.playlistName, reading.entries, document.playMode, &ui, &notes,
                                             &cancelled, cues, &storedCues, &result.cues);
    // The entries of a hundred thousand cues take tens of milliseconds to
    // free: that happens on a pool thread, moved out there so that the last
    // reference is its own.
    auto aside = std::make_shared<QList<ProjectCueEntry>>(std::exchange(reading.entries, {}));
    PoolTask::run(QThreadPool::globalInstance(), [aside] { QList<ProjectCueEntry> freed = std::move(*aside); });
    ui.progressEnd();
    // After a cancel nothing is shown and the result carries no playlist id.
    if (cancelled)
        return result;
    if (id < 0)
        return fail(ExportUi::Icon::Critical, QStringLiteral("错误"), QStringLiteral("创建播放列表失败"));
    if (!notes.isEmpty())
        ui.message(ExportUi::Icon::Warning, QStringLiteral("导入提示"), notes.text());
    result.playlistId = id;
    // The count is of the cues actually stored, which can be fewer than the entries in the file.
    result.statusText =
        QStringLiteral("成功导入播放列表: %1 (%2个Cue)").arg(document.playlistName).arg(storedCues);
    return result;
}

int ProjectFileIO::createPlaylistFromProject(const QString& name, const QJsonArray& cues, const QString& baseFolder,
                                             int playMode)
{
    // Builds the entries on the calling thread and stores them with no ui, notes or registry, so
    // there is no progress, no cancel and no notice.
    QList<ProjectCueEntry> entries;
    entries.reserve(cues.size());
    for (const QJsonValue& element : cues)
        entries.append(ProjectFileReader::cueEntry(element.toObject(), baseFolder));
    return createPlaylistFromEntries(name, entries, playMode, nullptr, nullptr, nullptr);
}

int ProjectFileIO::createPlaylistFromEntries(const QString& name, const QList<ProjectCueEntry>& entries, int playMode,
                                             ExportUi* ui, ImportNotes* notes, bool* cancelled, CueManager* cues,
                                             int* storedCues, QList<Cue*>* registeredCues)
{
    if (storedCues)
        *storedCues = 0;
    DatabaseManager* db = DatabaseManager::instance();
    // Stored in parts, the playlist unlisted until the last: a cancel, a
    // failure or a killed process leaves the database as it was.
    ImportInParts parts(db);
    PlaylistGroup group;
    group.name = name;
    group.playMode = playMode;
    group.currentIndex = 0;
    // If the playlist cannot be begun, nothing else runs and the result is -1.
    if (!parts.begin(group)) {
        qCritical() << "[Import] Failed to add playlist to database";
        return -1;
    }
    std::vector<std::unique_ptr<Cue>> made;
    qsizetype next = 0;
    int songOrder = 0;
    // Returns false only when the entries run out; an entry that yields no cue still returns true,
    // so storing goes on. songOrder counts only the cues made.
    auto makeOne = [&] {
        if (next >= entries.size())
            return false;
        const ProjectCueEntry& entry = entries.at(next++);
        std::unique_ptr<Cue> cue(cueFromEntry(entry, notes));
        if (!cue) {
            qWarning() << "[Import] Failed to create cue at row" << songOrder;
            return true;
        }
        ++songOrder;
        // The rows are taken from the cue before it is moved; without a registry the unique_ptr
        // deletes the cue when this lambda returns.
        ImportedCueRows rows = ImportedCueRows::of(cue.get());
        rows.waveform = entry.waveformBlob;
        rows.waveformTargetPoints = entry.waveformTargetPoints;
        parts.add(std::move(rows));
        // Registered once the playlist is whole; without a registry the
        // track list loads the cues from the database when shown.
        if (cues)
            made.push_back(std::move(cue));
        return true;
    };
    const bool stored = parts.store(
        makeOne,
        [&] {
            // Maps the stored count onto the second half: with 1000 entries and 250 stored cues
            // this is 500 + 250 = 750. The 64-bit product keeps the multiplication from
            // overflowing.
            ui->progressSet(kImportProgressSteps / 2
                            + int(qint64(kImportProgressSteps / 2) * parts.storedCount() / entries.size()));
            return !ui->progressCancelled();
        },
        ui != nullptr);
    if (stored && ui)
        ui->progressSet(kImportProgressSteps);
    // A cancel counts only when storing completed and the dialog reports it cancelled; a false
    // result from conclude gives -1.
    if (!parts.conclude(stored, stored && ui && ui->progressCancelled(), made, cancelled, "[Import]", ui != nullptr))
        return -1;
    // The difference is the number of cues that were made but that the database refused.
    if (notes && parts.storedCues() < songOrder)
        notes->add(QStringLiteral("Cue 无法存入数据库，未导入"), songOrder - parts.storedCues());
    if (storedCues)
        *storedCues = parts.storedCues();
    // The table finds them there when it shows the playlist, rather than
    // reading every cue back from the database. In slices as well.
    size_t registered = 0;
    QList<Cue*> joined;
    joined.reserve(qsizetype(made.size()));
    // Hands each cue to the registry; made is only filled when cues is non-null, so with no
    // registry this returns false at once and cues is never dereferenced.
    auto registerOne = [&] {
        if (registered >= made.size())
            return false;
        Cue* cue = made[registered++].release();
        if (cues->registerImportedCue(cue))
            joined.append(cue);
        return true;
    };
    if (ui) {
        // With a ui, registration runs in slices on the GUI thread; the second callback always
        // returns true.
        GuiThreadSlices::run(registerOne, [] { return true; });
    } else {
        while (registerOne()) {
        }
    }
    // Handed over only when every stored cue was registered; otherwise the caller's list is left
    // as it was.
    if (registeredCues && cues && joined.size() == parts.storedCues())
        *registeredCues = std::move(joined);
    return group.id;
}

Cue* ProjectFileIO::cueFromJson(const QJsonObject& object, const QString& baseFolder)
{
    const ProjectCueEntry entry = ProjectFileReader::cueEntry(object, baseFolder);
    Cue* cue = cueFromEntry(entry, nullptr);
    if (cue && !entry.waveformBlob.isEmpty()) {
        // The waveform row is keyed by cue->id(), so the cue is saved first; a failed save skips
        // the waveform.
        if (!cue->saveToDatabase(true))
            qWarning() << "[Import] Failed to save cue before restoring waveform";
        else if (!DatabaseManager::instance()->insertWaveformData(cue->id(), entry.waveformTargetPoints,
                                                                  entry.waveformBlob))
            qWarning() << "[Import] Failed to save waveform data for cue:" << cue->id();
    }
    return cue;
}

Cue* ProjectFileIO::cueFromEntry(const ProjectCueEntry& entry, ImportNotes* notes)
{
    if (entry.filePath.isEmpty()) {
        // The skip reason is printed only when it differs from the plain "empty filePath".
        qWarning().noquote() << "[Import] Empty filePath, skipping cue"
                             << (entry.skipReason == QLatin1String("empty filePath") ? QString()
                                                                                     : "(" + entry.skipReason + ")");
        if (notes)
            notes->add(QStringLiteral("Cue 没有可用的音频文件路径，未导入"));
        return nullptr;
    }
    if (notes)
        notes->merge(entry.notes);
    // The cue is created without a parent, and the caller owns it.
    auto* cue = new Cue();
    cue->setFilePath(entry.filePath);
    if (entry.durationMs > 0)
        cue->setDuration(entry.durationMs);
    if (entry.name)
        cue->setName(*entry.name);
    if (entry.alias)
        cue->setAlias(*entry.alias);
    if (entry.remark)
        cue->setRemark(*entry.remark);
    if (entry.color)
        cue->setColor(*entry.color);
    cue->setVolumeA(entry.volumeA);
    cue->setVolumeB(entry.volumeB);
    if (entry.volumeChoose)
        cue->setVolumeChoose(*entry.volumeChoose);

    // Read back after setDuration, so a duration of 0 or less in the entry leaves the cue's own
    // value.
    const qint64 fileEnd = cue->durationMs();
    // Without a length the region is kept as written and checked once the
    // length is known; it is not stored from here (the cue's rows are
    // stored by the caller).
    cue->setLoading(fileEnd <= 0);
    // With an end, a start of 2000 and an end of 5000 give that range, and a start beyond the end
    // sets no range. With only a start of 2000 and a file of 30000 ms, the range is 2000 to 30000.
    if (entry.endMs > 0) {
        if (entry.startMs <= entry.endMs)
            cue->setLoopRange(entry.startMs, entry.endMs, true);
    } else if (entry.startMs > 0) {
        cue->setLoopRange(entry.startMs, fileEnd, true);
    }
    cue->setLoading(false);
    // Runs only when neither start nor end was written and the length is known.
    if (entry.endMs <= 0 && entry.startMs <= 0 && fileEnd > 0) {
        // Written without start and end: the loop runs over the whole file,
        // as the cue that was exported had it (also one shorter than a loop).
        cue->resetLoopRange();
    }
    if (entry.preWaitMs)
        cue->setPreWait(*entry.preWaitMs);
    // As written: the program itself keeps fade times longer than a short
    // cue (a new cue's template, a loop shortened later), and playback
    // fits them into the loop.
    cue->setFadeDurations(entry.fadeInMs, entry.fadeOutMs);
    cue->setFadeEnabled(entry.fadeEnabled);
    // An absent loop count leaves the cue's own default.
    if (entry.loopCount)
        cue->setLoopCount(*entry.loopCount);
    if (entry.hasVolumeEnvelope) {
        cue->setEnvelopeEnabled(true);
        cue->setVolumeEnvelope(entry.volumeTimes, entry.volumeGains);
    }
    if (entry.hasPanEnvelope) {
        cue->setPanEnvelopeEnabled(true);
        cue->setPanEnvelope(entry.panTimes, entry.panPositions);
    }
    // A rejected waveform only produces this log entry; the cue itself is still returned.
    if (entry.waveformRejected)
        qWarning() << "[Import] Invalid waveform data, not restored for" << entry.filePath;
    return cue;
}
