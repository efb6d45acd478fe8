/*
 * Runs two upkeep jobs over the registry's cues and the database. repairDurations asks first,
 * turns off the given buttons, copies each cue's id, path and stored length into DurationRepair
 * items and shows a window-modal progress dialog. The repair's durationFound reports come back
 * through onDurationRepaired into applyRepairedDuration, progressed moves the dialog, and finished
 * closes it, turns the buttons back on and emits durationsRepaired. clearShiftedWaveforms reads
 * the stored peaks of each cue and clears them, in the database and in the cues, only when each
 * one found starts with zeros.
 */
#include "app/MaintenanceTasks.h"

#include "app/DurationRepair.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "model/WaveformStorage.h"
#include "playback/CueManager.h"

#include <QDebug>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QWidget>

MaintenanceTasks::MaintenanceTasks(QWidget* window, CueManager* registry, DatabaseManager* db, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_registry(registry)
    , m_db(db)
{
}

void MaintenanceTasks::repairDurations(const QList<QPushButton*>& lockedButtons)
{
    QWidget* window = m_window;
    const QMessageBox::StandardButton answer = QMessageBox::question(
        window, QStringLiteral("确认修复"),
        QStringLiteral("此操作将重新获取所有歌曲的时长（使用 FFmpeg 解析）。\n\n注意：\n"
                       "• 这可能需要几分钟时间，具体取决于歌曲数量\n• 处理过程中界面可能会短暂无响应\n"
                       "• 修复完成后会自动刷新显示\n\n确定要继续吗？"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    // Anything but Yes, closing the box included, leaves everything untouched.
    if (answer != QMessageBox::Yes)
        return;
    const QList<Cue*> all = m_registry->allCues();
    // An empty registry ends here, before any button is turned off or a dialog made.
    if (all.isEmpty()) {
        QMessageBox::information(window, QStringLiteral("提示"), QStringLiteral("没有找到任何歌曲"));
        return;
    }

    // Guarded copies, so that a button deleted while the repair runs is skipped when the buttons
    // are turned back on.
    const QList<QPointer<QPushButton>> transportButtons(lockedButtons.cbegin(), lockedButtons.cend());
    for (QPushButton* button : lockedButtons)
        button->setEnabled(false);

    auto* progress = new QProgressDialog(QStringLiteral("正在修复歌曲时长..."), QStringLiteral("取消"), 0,
                                         int(all.size()), window);
    progress->setWindowTitle(QStringLiteral("修复进度"));
    progress->setWindowModality(Qt::WindowModal);
    // A minimum duration of 0 shows the dialog at once instead of after QProgressDialog's usual
    // delay.
    progress->setMinimumDuration(0);
    progress->setValue(0);
    // Closing it in the finished handler deletes it; the guarded pointer then turns null, so late
    // progress reports are dropped.
    progress->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog stays up until the repair has ended, also after a cancel.
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    const QPointer<QProgressDialog> dialog(progress);

    // The repair works from copied ids, paths and lengths rather than from the cues themselves.
    QList<DurationRepair::Item> items;
    items.reserve(all.size());
    for (const Cue* cue : all)
        items.append({cue->id(), cue->filePath(), cue->durationMs()});

    auto* repair = new DurationRepair(this);
    connect(repair, &DurationRepair::durationFound, this, &MaintenanceTasks::onDurationRepaired);
    connect(repair, &DurationRepair::progressed, this, [dialog](int done) {
        // A cancelled dialog is hidden; a value would show it again.
        if (dialog && !dialog->wasCanceled())
            dialog->setValue(done);
    });
    connect(progress, &QProgressDialog::canceled, this, [repair] {
        // Closing the dialog at the end can also report a cancel; this keeps that from cancelling
        // an ended repair or showing the cancelled message.
        if (repair->isFinished())
            return;
        repair->cancel();
        QMessageBox::information(nullptr, QStringLiteral("提示"), QStringLiteral("已取消修复操作"));
    });
    connect(repair, &DurationRepair::finished, this, [this, repair, dialog, transportButtons] {
        if (dialog)
            dialog->close();
        for (QPushButton* button : transportButtons) {
            if (button)
                button->setEnabled(true);
        }
        // Emitted before the blocking message box, so the lengths shown are refreshed before the
        // operator reads it.
        Q_EMIT durationsRepaired();
        QMessageBox::information(m_window, QStringLiteral("完成"), QStringLiteral("歌曲时长修复完成！"));
        // Deferred, because the repair is still inside its own finished signal.
        repair->deleteLater();
    });
    repair->start(items);
}

void MaintenanceTasks::onDurationRepaired(int cueId, qint64 durationMs)
{
    // The cue is looked up by id again; one removed while the repair ran gives null, which
    // applyRepairedDuration ignores.
    applyRepairedDuration(m_registry->getCue(cueId), durationMs);
}

void MaintenanceTasks::applyRepairedDuration(Cue* cue, qint64 durationMs)
{
    if (!cue)
        return;
    // A loop end at the old end of the file moves to the new end, so a file
    // that turned out longer is not cut short.
    const qint64 oldDuration = cue->durationMs();
    const qint64 oldLoopEnd = cue->loopEndMs();
    // Example: old length 180000, loop end 180000, measured 183500: the end follows and becomes
    // 183500. A loop end below 1 counts as unset and follows too; a loop end of 90000 is kept.
    const bool endFollowsFile =
        oldLoopEnd < 1 || (oldDuration > 0 && oldLoopEnd == oldDuration) || oldLoopEnd == durationMs;
    cue->setDuration(durationMs);
    if (endFollowsFile)
        cue->setLoopRange(cue->loopStartMs(), durationMs, false);
    cue->saveToDatabase(false);
}

bool MaintenanceTasks::clearShiftedWaveforms()
{
    // Waveforms shifted by a fault start with silence, but so do many files:
    // only when every stored waveform starts with silence are they cleared.
    const QList<Cue*> all = m_registry->allCues();
    int firstLead = -1;
    for (const Cue* cue : all) {
        QList<float> peaks;
        // Cues with no stored peaks, or none readable, take no part in the check.
        if (!m_db->loadWaveformDataCompressed(cue->id(), peaks, nullptr) || peaks.isEmpty())
            continue;
        const int lead = WaveformStorage::countLeadingZeros(peaks);
        // One waveform that starts with sound rules out the shift and leaves all of them.
        if (lead == 0)
            return false;
        // Only the first count is kept, for the warning.
        if (firstLead < 0)
            firstLead = lead;
    }
    // No stored waveform at all: nothing to clear.
    if (firstLead < 0)
        return false;
    qWarning().noquote() << QStringLiteral("⚠️ 检测到数据库中的波形数据有") << firstLead << QStringLiteral("个前导零！");
    qWarning().noquote() << QStringLiteral("⚠️ 这会导致波形图向右偏移，左侧出现静音区域");
    qWarning().noquote() << QStringLiteral("⚠️ 正在清除所有波形数据...");
    // The database goes first; when it fails the cues keep their waveforms.
    if (!m_db->deleteAllWaveformData()) {
        qWarning().noquote() << QStringLiteral("❌ 清除波形数据失败");
        return false;
    }
    // The cues are emptied too, so what they hold matches the database.
    for (Cue* cue : all)
        cue->setWaveform({});
    return true;
}
