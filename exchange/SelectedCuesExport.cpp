/*
 * Exports the selected cues as audio files into a folder the user picks, one file per cue, and
 * reports progress, failures and the outcome through an ExportUi. start() filters the selection,
 * reads the saved export settings and defers run() so the busy overlay can show first. run() then
 * asks for the folder, drives AudioExporter through ExportWorker for each cue in turn, and sums
 * successes and failures into a Summary and a result box.
 */
#include "exchange/SelectedCuesExport.h"

#include "exchange/AudioExporter.h"
#include "exchange/ExportUi.h"
#include "exchange/ExportWorker.h"
#include "exchange/WidgetExportUi.h"
#include "platform/WriteFailureReason.h"
#include "model/Cue.h"
#include "settings/SettingsKeys.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>

#include <memory>

namespace {

constexpr int kStepsPerCue = 100;

}  // namespace

// Reads the export options from QSettings. A sample rate below 1 falls back to
// kExportSampleRateDefault, and clip and processed are true only for the exact strings 'clip' and
// 'processed'.
SelectedCuesExport::Settings SelectedCuesExport::Settings::read()
{
    using namespace SettingsKeys;
    QSettings store;
    Settings s;
    s.format = store.value(kExportFormat, kExportFormatDefaultSelected).toString();
    s.clip = store.value(kExportRange, kExportRangeDefaultSelected).toString() == QLatin1String("clip");
    s.processed =
        store.value(kExportProcessing, kExportProcessingDefaultSelected).toString() == QLatin1String("processed");
    s.sampleRate = store.value(kExportSampleRate, kExportSampleRateDefault).toInt();
    if (s.sampleRate < 1)
        s.sampleRate = kExportSampleRateDefault;
    s.naming.useSeq = store.value(kExportUseSeq, kExportUseSeqDefaultExport).toBool();
    s.naming.useAlias = store.value(kExportUseAlias, kExportUseAliasDefaultExport).toBool();
    s.naming.useFilename = store.value(kExportUseFilename, kExportUseFilenameDefaultExport).toBool();
    s.lastDir = store.value(kExportLastDir, exportLastDirDefault()).toString();
    return s;
}

void SelectedCuesExport::start(QWidget* tableView, const QList<Item>& selected,
                               std::function<void(const QString&, int)> statusMessage)
{
    // Held by shared_ptr so the deferred lambda keeps the UI alive until run() returns; the UI is
    // destroyed afterwards, which closes any overlay or progress dialog left open.
    auto ui = std::make_shared<WidgetExportUi>(tableView, std::move(statusMessage));
    if (selected.isEmpty()) {
        ui->message(ExportUi::Icon::Information, QStringLiteral("提示"), QStringLiteral("请先选择要导出的Cue"));
        return;
    }
    QList<Item> stored;
    for (const Item& item : selected) {
        // Items with no cue or an id below 1 are dropped without a message; a warning appears only
        // when none remain.
        if (item.cue && item.cue->id() >= 1)
            stored.append(item);
    }
    if (stored.isEmpty()) {
        ui->message(ExportUi::Icon::Warning, QStringLiteral("提示"), QStringLiteral("没有可导出的有效Cue"));
        return;
    }
    const Settings settings = Settings::read();
    ui->showBusyOverlay();
    // With tableView as the timer's context, the export never runs if the view is destroyed first.
    // The delay lets the overlay paint before the folder dialog blocks.
    QTimer::singleShot(100, tableView, [ui, stored, settings] { run(stored, settings, *ui); });
}

SelectedCuesExport::Summary SelectedCuesExport::run(const QList<Item>& items, const Settings& settings, ExportUi& ui)
{
    Summary summary;
    // chooseFolder also closes the busy overlay. A cancelled chooser gives an empty folder and a
    // Summary with started still false.
    const QString folder = ui.chooseFolder(QStringLiteral("选择导出目录"), settings.lastDir);
    if (folder.isEmpty())
        return summary;
    summary.started = true;
    summary.folder = folder;
    QSettings().setValue(SettingsKeys::kExportLastDir, folder);

    const bool mp3 = AudioExporter::isMp3(settings.format);
    const QString formatName = settings.format;
    const int count = int(items.size());
    // Each cue owns kStepsPerCue steps, e.g. 3 cues give a maximum of 300, and the second cue runs
    // from 100 to 200.
    ui.progressStart(QStringLiteral("导出进度"),
                     QStringLiteral("正在导出 %1 个音频 (%2)...").arg(count).arg(formatName),
                     count * kStepsPerCue);

    QSet<QString> taken;
    WriteFailureReason::Tally reasons;
    for (int i = 0; i < count; ++i) {
        // Cancel is checked only between cues; within a cue, ExportWorker receives that cue's
        // starting step and step count.
        if (ui.progressCancelled())
            break;
        ui.progressSet(i * kStepsPerCue);
        Cue* cue = items[i].cue;
        if (!cue) {
            ++summary.failed;
            reasons.add(QStringLiteral("Cue 已不存在"));
            continue;
        }
        if (!QFileInfo::exists(cue->filePath())) {
            qWarning() << "[Export] File not found:" << cue->filePath();
            ++summary.failed;
            reasons.add(QStringLiteral("音频文件不存在"));
            continue;
        }
        AudioExportJob job = AudioExportJob::fromCue(*cue);
        job.mp3 = mp3;
        job.sampleRate = settings.sampleRate;
        job.clip = settings.clip;
        job.processed = settings.processed;
        job.logPrefix = QStringLiteral("[Export] ");
        // The sequence number is the row index plus one.
        const QString name =
            ExportNames::cueFileName(settings.naming, items[i].row + 1, cue->alias(), cue->filePath(), cue->id());
        // taken holds the lower-cased names already written in this run, so cues with the same
        // name get distinct files. A name is added only after its export succeeds.
        const QString fileName = ExportNames::uniqueFileName(folder, name, AudioExporter::extension(mp3), taken, true);
        job.targetPath = QDir(folder).filePath(fileName);
        // A name that would land outside the chosen folder counts as a failure, and nothing is
        // written for it.
        if (!ExportNames::isInside(folder, job.targetPath)) {
            ++summary.failed;
            reasons.add(QStringLiteral("文件名无效"));
            continue;
        }

        AudioExportResult result;
        ExportWorker::run([&](const std::atomic<bool>& cancel,
                              std::atomic<int>& permille) { result = AudioExporter::run(job, &cancel, &permille); },
                          &ui, i * kStepsPerCue, kStepsPerCue);
        if (result.status == AudioExportResult::Status::Cancelled)
            break;  // neither a success nor a failure
        if (result.succeeded()) {
            ++summary.succeeded;
            taken.insert(fileName.toLower());
        } else {
            ++summary.failed;
            reasons.add(result.reason);
        }
    }
    ui.progressSet(count * kStepsPerCue);
    ui.progressEnd();

    // With no failures the box gives the count and the folder; otherwise it adds the tallied
    // failure reasons. A run cancelled before any cue finished counts as clean.
    const bool clean = summary.failed == 0;
    const QString text = clean ? QStringLiteral("成功导出 %1 个 %2 音频文件到:\n%3")
                                     .arg(summary.succeeded)
                                     .arg(formatName, folder)
                               : QStringLiteral("成功 %1 个，失败 %2 个\n导出目录: %3\n%4")
                                     .arg(summary.succeeded)
                                     .arg(summary.failed)
                                     .arg(folder, reasons.text());
    // Nothing written is no finished export.
    const QString title = summary.succeeded == 0 && summary.failed > 0 ? QStringLiteral("导出失败")
                                                                       : QStringLiteral("导出完成");
    // True when the open-export-folder button was clicked.
    if (ui.resultBox(clean ? ExportUi::Icon::Information : ExportUi::Icon::Warning, title, text,
                     ExportUi::ResultButtons::OpenExportFolderAndClose))
        ui.openFolder(folder);
    ui.statusMessage(QStringLiteral("导出完成: %1 成功, %2 失败").arg(summary.succeeded).arg(summary.failed), 3000);
    return summary;
}
