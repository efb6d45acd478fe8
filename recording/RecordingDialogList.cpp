// The recordings list of RecordingDialog: rename, export, the recordings
// folder, confirm, and what closing the dialog keeps or deletes.
#include "recording/RecordingDialog.h"

#include "exchange/AtomicFileCopy.h"
#include "platform/DesktopFileManager.h"
#include "recording/RecordingJobQueue.h"
#include "recording/RecordingWaveformWidget.h"
#include "recording/RecordingsFolder.h"
#include "settings/SettingsKeys.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardItemModel>
#include <QTimer>

#include <algorithm>

// --- rename ------------------------------------------------------------------

void RecordingDialog::onRecordingDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                             const QList<int>& roles)
{
    // Only the top-left index is renamed: a rename comes from one line editor and so touches one
    // row.
    Q_UNUSED(bottomRight);
    // updatingItem is set while this class writes an item's text itself (a rename or a revert), so
    // those writes do not start another rename.
    if (updatingItem)
        return;
    // An empty role list means any role may have changed; a change to other roles only, such as
    // ticking the check box, starts no rename.
    if (!roles.isEmpty() && !roles.contains(Qt::DisplayRole))
        return;
    // Renamed from the event loop, once the line editor is closed (a message
    // box must not take the focus from an editor still committing), and once
    // a file still being written, loaded or copied is done.
    const QPersistentModelIndex index(topLeft);
    // The persistent index follows its row if rows are added or removed before the deferred call
    // runs; renameRecording checks that it is still valid.
    QTimer::singleShot(0, this, [this, index] { jobs->whenIdle(this, [this, index] { renameRecording(index); }); });
}

// Renames the file on disk to the edited text, in the same folder and with the same suffix, and
// reverts the text on any failure.
void RecordingDialog::renameRecording(const QPersistentModelIndex& index)
{
    // A row removed while the rename waited gives an invalid index, and nothing happens.
    QStandardItem* item = index.isValid() ? recordingsModel->itemFromIndex(index) : nullptr;
    if (!item)
        return;
    QString wanted = item->text();
    // The item's text is only the name; the full path of the file is kept in Qt::UserRole.
    const QString path = item->data(Qt::UserRole).toString();
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    const QString base = info.baseName();
    const QString suffix = info.suffix();
    if (wanted == base)
        return;

    // Puts the old name back with updatingItem set, so the revert does not come back here as a new
    // edit; base is captured by reference and used only inside this call.
    auto restore = [this, item, &base] {
        updatingItem = true;
        item->setText(base);
        updatingItem = false;
    };
    // An emptied name is reverted without a message.
    if (wanted.isEmpty()) {
        restore();
        return;
    }
    // A typed suffix is dropped, matched without regard to case: for "song.wav" edited to
    // "take2.WAV", 4 characters are chopped, giving "take2", and the target is
    // "<folder>/take2.wav".
    if (!suffix.isEmpty() && wanted.endsWith(QLatin1Char('.') + suffix, Qt::CaseInsensitive))
        wanted.chop(suffix.size() + 1);
    const QString fileName = suffix.isEmpty() ? wanted : wanted + QLatin1Char('.') + suffix;
    const QString target = info.path() + QLatin1Char('/') + fileName;

    // The target equals the path only when the name is unchanged; any other existing file is never
    // overwritten.
    if (QFileInfo::exists(target) && target != path) {
        restore();
        showMessage(QMessageBox::Warning, tr("错误"), tr("文件已存在：%1").arg(wanted));
        return;
    }
    if (!QFile::rename(path, target)) {
        restore();
        showMessage(QMessageBox::Critical, tr("错误"), tr("文件重命名失败"));
        return;
    }
    // The new path is stored before the new text, both under updatingItem, so the row keeps naming
    // the file it shows.
    updatingItem = true;
    item->setData(target, Qt::UserRole);
    item->setText(wanted);
    updatingItem = false;
    // The file being edited and the file being previewed follow the rename; otherwise they would
    // still point at the old path.
    if (editPath == path)
        editPath = target;
    if (previewPath == path)
        previewPath = target;
}

// --- folder and export ----------------------------------------------------------

void RecordingDialog::onOpenRecordingDir()
{
    // With no recordings folder configured, nothing opens.
    const QString folder = recordingsFolderPath();
    if (folder.isEmpty())
        return;
    QDir dir(folder);
    // The folder is created if missing, so the file manager always has something to open.
    if (!dir.exists())
        QDir().mkpath(folder);
    // Sorted by modification time, newest first, so the most recent WAV or MP3 is the one shown
    // selected; an empty folder is opened as it is.
    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("*.wav"), QStringLiteral("*.mp3")}, QDir::Files, QDir::Time);
    if (files.isEmpty())
        DesktopFileManager::openFolder(folder);
    else
        DesktopFileManager::showFile(files.constFirst().absoluteFilePath());
}

void RecordingDialog::onExport()
{
    QStandardItem* item = currentRecordingItem();
    if (!item) {
        showMessage(QMessageBox::Information, tr("提示"), tr("请先在列表中选择要导出的录音文件。"));
        return;
    }
    const QString path = item->data(Qt::UserRole).toString();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        showMessage(QMessageBox::Warning, tr("错误"), tr("录音文件不存在。"));
        return;
    }
    // The last export folder is offered again if it is still a directory; otherwise the
    // recording's own folder is offered.
    QSettings settings;
    QString start = settings.value(SettingsKeys::kRecordingExportDir).toString();
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start = QFileInfo(path).absolutePath();
    const QString chosen = chooseFolder(tr("选择导出目录"), start);
    if (chosen.isEmpty())
        return;
    const QString folder = QDir(chosen).absolutePath();
    // The chosen folder is remembered at once, whether or not the copy succeeds.
    settings.setValue(SettingsKeys::kRecordingExportDir, folder);

    const QFileInfo source(path);
    const QString sourceFolder = source.absolutePath();
    // Compared both as QDir and by canonical path, so a link to the source folder also counts as
    // the same folder; an empty canonical path, as for a folder that does not exist, never
    // matches.
    if (QDir(folder) == QDir(sourceFolder)
        || (!QFileInfo(folder).canonicalFilePath().isEmpty()
            && QFileInfo(folder).canonicalFilePath() == QFileInfo(sourceFolder).canonicalFilePath())) {
        showMessage(QMessageBox::Information, tr("提示"), tr("文件已在当前目录，无需导出。"));
        return;
    }
    // The export keeps the recording's file name.
    const QString target = folder + QLatin1Char('/') + source.fileName();
    // Copied under a temporary name and renamed over the target at the end:
    // a failed copy leaves an existing file of that name as it was. It runs
    // after any writing of the recording given before.
    jobs->enqueue(
        [path, target] {
            // The job reports success as an empty string and failure as a reason, with a fixed
            // text when the copy gives none; the second callable receives this string.
            QString reason;
            if (AtomicFileCopy::copy(path, target, nullptr, nullptr, &reason) == AtomicFileCopy::Result::Copied)
                return QString();
            return reason.isEmpty() ? QStringLiteral("写入失败") : reason;
        },
        [this, target](const QString& failure) {
            const QString shown = QDir::toNativeSeparators(target);
            if (!failure.isEmpty()) {
                showMessage(QMessageBox::Warning, tr("导出失败"), tr("无法复制文件到：\n%1\n原因：%2").arg(shown, failure));
                return;
            }
            // On success, the message offers to show the exported file in the file manager.
            QMessageBox box(QMessageBox::Information, tr("导出成功"), tr("文件已导出到：\n%1").arg(shown),
                            QMessageBox::NoButton, this);
            QPushButton* open = box.addButton(tr("打开所在文件夹"), QMessageBox::AcceptRole);
            box.setDefaultButton(open);
            box.exec();
            if (box.clickedButton() == open)
                DesktopFileManager::showFile(target);
        });
}

// --- confirm and close -------------------------------------------------------------

void RecordingDialog::onConfirm()
{
    // A second confirm, or a confirm after a close has started, is ignored.
    if (confirmPending || closeRequested)
        return;
    if (state == Playing || state == PlaybackPaused)
        stopPlayback();
    // Edits are saved first so that any failure to save is counted by refuseWhileUnsaved.
    saveEditsIfModified();
    if (refuseWhileUnsaved())
        return;
    // Recordings still being saved or written belong to the decision.
    confirmPending = true;
    // The waiting indicator appears only if jobs are still pending; whenIdle may run its callback
    // at once.
    if (!jobs->isIdle())
        setWaitingForFiles(true);
    // confirmPending stays set until the queue is idle, which keeps done() from closing the dialog
    // meanwhile.
    jobs->whenIdle(this, [this] {
        confirmPending = false;
        setWaitingForFiles(false);
        finishConfirm();
    });
}

bool RecordingDialog::refuseWhileUnsaved()
{
    // A recording held only in memory is saved or given up before the
    // others are handed on and deleted.
    if (unsavedRecordings.isEmpty())
        return false;
    // An open save-failure box is brought forward rather than a second one opened; returning true
    // stops the caller.
    if (saveFailureBox) {
        saveFailureBox->show();
        saveFailureBox->raise();
    } else {
        reportSaveFailure(tr("还有录音未保存"));
    }
    return true;
}

void RecordingDialog::finishConfirm()
{
    // Checked again because a save that ran while confirm waited may have failed.
    if (refuseWhileUnsaved())
        return;
    QStringList kept;
    QStringList discarded;
    // Rows are split by their check box; a row with no path, or whose file no longer exists, goes
    // in neither list.
    for (int row = 0; row < recordingsModel->rowCount(); ++row) {
        const QStandardItem* item = recordingsModel->item(row);
        const QString path = item ? item->data(Qt::UserRole).toString() : QString();
        if (path.isEmpty() || !QFileInfo::exists(path))
            continue;
        if (item->checkState() == Qt::Checked)
            kept.append(path);
        else
            discarded.append(path);
    }
    // A single recording is confirmed even when it is not ticked; with two rows both unticked, the
    // warning below is shown instead.
    if (kept.isEmpty() && recordingsModel->rowCount() == 1 && discarded.size() == 1)
        kept.append(discarded.takeFirst());
    if (kept.isEmpty()) {
        showMessage(QMessageBox::Warning, tr("提示"), tr("您还没有选定的录音"));
        return;
    }
    // The kept paths are handed on before the unticked files are deleted and the dialog closes.
    emit recordingsConfirmed(kept);
    for (const QString& path : std::as_const(discarded)) {
        // A failed delete is only logged; the confirm still completes.
        if (!QFile::remove(path))
            qWarning() << "[Recording] Failed to delete unselected file:" << path;
    }
    accept();
}

void RecordingDialog::done(int result)
{
    // A confirm under way closes the dialog itself; a close under way is
    // already waiting for the files.
    if (confirmPending || closeRequested)
        return;
    // Nothing recorded is thrown away without the operator's word.
    keepRecordingsOnClose = false;
    // Only a cancel with recordings at stake asks; the question box runs its own event loop, so a
    // confirm or close may start while it is open, hence the second check of both flags.
    if (result == QDialog::Rejected && recordingsAtStake() > 0) {
        const CloseChoice choice = askAboutRecordingsOnClose();
        if (choice == CloseChoice::Cancel || confirmPending || closeRequested)
            return;
        keepRecordingsOnClose = choice == CloseChoice::Keep;
    }
    // From here on, further calls to done() and onConfirm return early until finishClosing clears
    // the flag.
    closeRequested = true;

    QSettings settings;
    using namespace SettingsKeys;
    // The order of the program items is saved as shown; an empty list keeps the order saved
    // earlier.
    QStringList appOrder;
    for (int i = 0; i < sourceList->count(); ++i) {
        if (sourceList->item(i)->data(Qt::UserRole).toString() == QLatin1String("application"))
            appOrder.append(sourceList->item(i)->text());
    }
    if (!appOrder.isEmpty())
        settings.setValue(kRecordingAppOrder, appOrder);
    settings.setValue(kRecordingTrimSilence, trimSilenceCheck->isChecked());
    settings.setValue(kRecordingAutoStop, autoStopCheck->isChecked());
    settings.setValue(kRecordingFormat, formatCombo->currentData().toString());
    settings.setValue(kRecordingSampleRate, sampleRateCombo->currentData().toInt());
    saveSmtcOverrides();

    // The timers are stopped so that no source refresh or waveform update runs while closing waits
    // for the files.
    if (sourceRefreshTimer)
        sourceRefreshTimer->stop();
    if (indicatorTimer)
        indicatorTimer->stop();
    if (waveformTimer)
        waveformTimer->stop();

    if (state == Playing || state == PlaybackPaused)
        stopPlayback();
    // A running recording is finished and saved like any other.
    if (state == Recording || state == RecordingPaused)
        stopRecording();
    // Edits are saved only when accepting; a cancel leaves them unsaved.
    if (result == QDialog::Accepted)
        saveEditsIfModified();

    if (!jobs->isIdle())
        setWaitingForFiles(true);
    // finishClosing runs once the job queue is idle, which may be at once.
    jobs->whenIdle(this, [this, result] { finishClosing(result); });
}

int RecordingDialog::recordingsAtStake() const
{
    // Counts saves under way, recordings held only in memory, rows with a file, and one more for
    // captured sound in a running recording: two rows, one save and a recording with data give 4.
    int count = savesInFlight + int(unsavedRecordings.size());
    for (int row = 0; row < recordingsModel->rowCount(); ++row) {
        const QStandardItem* item = recordingsModel->item(row);
        if (item && !item->data(Qt::UserRole).toString().isEmpty())
            ++count;
    }
    if (state == Recording || state == RecordingPaused) {
        // recordedPcm is read under captureMutex.
        std::lock_guard lock(captureMutex);
        if (!recordedPcm.isEmpty())
            ++count;
    }
    return count;
}

QStringList RecordingDialog::recordingFolders() const
{
    QStringList folders;
    for (int row = 0; row < recordingsModel->rowCount(); ++row) {
        const QStandardItem* item = recordingsModel->item(row);
        const QString path = item ? item->data(Qt::UserRole).toString() : QString();
        if (path.isEmpty())
            continue;
        // Folders are listed with native separators, each once, in the order of the rows.
        const QString folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
        if (!folders.contains(folder))
            folders.append(folder);
    }
    // Where the recording still being made or saved goes.
    if (folders.isEmpty() || savesInFlight > 0 || state == Recording || state == RecordingPaused) {
        // Also used when no row has a file, so the question names the recordings folder unless its
        // path is empty.
        const QString folder = QDir::toNativeSeparators(recordingsFolderPath());
        if (!folder.isEmpty() && !folders.contains(folder))
            folders.append(folder);
    }
    return folders;
}

RecordingDialog::CloseChoice RecordingDialog::askAboutRecordingsOnClose()
{
    QMessageBox box(QMessageBox::Question, tr("关闭录音窗口"),
                    tr("还有 %1 个录音没有添加到歌单。\n\n保留：录音文件留在\n%2\n删除：录音文件被删除，无法恢复。")
                        .arg(QString::number(recordingsAtStake()), recordingFolders().join(QLatin1Char('\n'))),
                    QMessageBox::NoButton, this);
    QPushButton* keep = box.addButton(tr("保留录音"), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(tr("删除录音"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(tr("取消"), QMessageBox::RejectRole);
    // Keep is the default and Escape cancels; an answer other than Keep or Delete counts as
    // Cancel.
    box.setDefaultButton(keep);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == keep)
        return CloseChoice::Keep;
    if (box.clickedButton() == discard)
        return CloseChoice::Discard;
    return CloseChoice::Cancel;
}

void RecordingDialog::finishClosing(int result)
{
    if (result == QDialog::Rejected && keepRecordingsOnClose && !unsavedRecordings.isEmpty()) {
        // A recording that could not be written exists only here: the
        // dialog stays open until it is saved or given up.
        closeRequested = false;
        setWaitingForFiles(false);
        if (sourceRefreshTimer)
            sourceRefreshTimer->start();
        refuseWhileUnsaved();
        return;
    }
    // Keeping only logs where the files stay.
    if (result == QDialog::Rejected && keepRecordingsOnClose) {
        qWarning() << "[Recording] Closed without confirm; recordings kept in:" << recordingFolders();
    } else if (result == QDialog::Rejected) {
        // The operator chose to delete what was made here.
        for (int row = 0; row < recordingsModel->rowCount(); ++row) {
            const QString path = recordingsModel->item(row)->data(Qt::UserRole).toString();
            if (!path.isEmpty())
                QFile::remove(path);
        }
        recordingsModel->clear();
        waveform->clear();
        releaseEditor();
    }
    // Recordings held only in memory are dropped here, after accepting or choosing delete.
    if (!unsavedRecordings.isEmpty()) {
        qWarning() << "[Recording] Closed with recordings that could not be saved:" << unsavedRecordings.size();
        unsavedRecordings.clear();
    }
    if (saveFailureBox)
        saveFailureBox->hide();
    setWaitingForFiles(false);
    closeRequested = false;
    // The base class is called directly, because calling done() would go through the guards above
    // again.
    QDialog::done(result);
}
