/*
 * Opens the recording dialog through an OpeningFrame and takes its confirmed files into the
 * current playlist. Each file becomes a cue appended to that playlist, the new cues are moved to
 * just after the selected cue, the table is reloaded, a play order that is running or set is
 * replaced by the table's cues, and the new rows are selected. The Sources callbacks give the
 * selected cue and the table's cues, prefill the gains and, when set, pass the show keys.
 */
#include "app/RecordingsImport.h"

#include "app/OpeningFrame.h"
#include "app/StatusMessages.h"
#include "lists/GroupedPlaylistManager.h"
#include "lists/SongTableModel.h"
#include "lists/TrackListManager.h"
#include "model/Cue.h"
#include "playback/CueManager.h"
#include "recording/RecordingDialog.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QTableView>

#include <algorithm>

RecordingsImport::RecordingsImport(const Parts& parts, Sources sources, QObject* parent)
    : QObject(parent)
    , m_parts(parts)
    , m_sources(std::move(sources))
{
}

void RecordingsImport::openRecordingDialog()
{
    // Its first showing takes longer than a click may: its shape shows at
    // once and the dialog follows, modal and gone when closed.
    OpeningFrame::Look look;
    look.size = QSize(900, 600);
    look.title = QStringLiteral("录音");
    look.cornerRadius = RecordingDialog::kCornerRadius;
    look.modality = Qt::ApplicationModal;
    QWidget* window = m_parts.window;
    auto passShowKeys = [this](QWidget* opened) {
        if (m_sources.passShowKeys)
            m_sources.passShowKeys(opened);
    };
    // The 900 by 600 frame stands about centred on the window; the frame gets the key passing too,
    // so it holds while only the frame is up.
    OpeningFrame* frame = OpeningFrame::open(window, look, window->geometry().center() - QPoint(449, 299),
                                             [this, window, passShowKeys]() -> QWidget* {
        auto* dialog = new RecordingDialog(window);
        passShowKeys(dialog);
        dialog->setWindowModality(Qt::ApplicationModal);
        connect(dialog, &RecordingDialog::recordingsConfirmed, this,
                [this](QStringList filePaths) { importRecordings(filePaths); });
        // The dialog deletes itself once closed.
        connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
        return dialog;
    });
    passShowKeys(frame);
}

void RecordingsImport::importRecordings(const QStringList& filePaths)
{
    TrackListManager* list = m_parts.list;
    GroupedPlaylistManager* tree = m_parts.tree;
    if (filePaths.isEmpty() || !tree || !list)
        return;
    QWidget* window = m_parts.window;
    CueManager* cues = CueManager::instance();
    // The tree shows every playlist that is not a group header.
    if (m_parts.treeView->model()->rowCount() == 0 && tree->addPlaylist(QStringLiteral("新播放列表")) < 0) {
        QMessageBox::warning(window, QStringLiteral("提示"), QStringLiteral("创建播放列表失败"));
        return;
    }
    const int playlistId = tree->currentPlaylistId();
    // Ids below 1 are taken as no playlist selected.
    if (playlistId < 1) {
        QMessageBox::warning(window, QStringLiteral("提示"), QStringLiteral("请先选中一个播放列表"));
        return;
    }

    const QList<int> before = cues->getPlaylistCueIds(playlistId);
    int insertAt = int(before.size());
    // New cues go after the selected cue when it is in this playlist, else at the end. Example:
    // before [4, 7, 9] with 7 selected gives insertAt 2.
    if (Cue* selected = m_sources.selectedCue(); selected && before.contains(selected->id()))
        insertAt = int(before.indexOf(selected->id())) + 1;

    QList<int> newIds;
    for (const QString& path : std::as_const(filePaths)) {
        Cue* cue = cues->createCue(path);
        // Files whose cue cannot be made or added are skipped; only when none succeeds is a
        // warning shown.
        if (cue && cues->addCueToPlaylist(cue, playlistId, -1))
            newIds.append(cue->id());
    }
    if (newIds.isEmpty()) {
        QMessageBox::warning(window, QStringLiteral("提示"), QStringLiteral("录音文件导入失败"));
        return;
    }
    // They were appended, so only a point before the end needs a reorder. Example: [4, 7, 9, 12,
    // 13] loses 12 and 13 and gets them back at 2 and 3: [4, 7, 12, 13, 9].
    if (insertAt < before.size()) {
        QList<int> order = cues->getPlaylistCueIds(playlistId);
        for (int id : std::as_const(newIds))
            order.removeAll(id);
        for (int i = 0; i < newIds.size(); ++i)
            order.insert(insertAt + i, newIds[i]);
        cues->setPlaylistOrder(playlistId, order);
    }

    list->loadPlaylist(playlistId);
    m_sources.prefillGains();

    // Sequencing goes on over the new content of the table.
    const QList<Cue*> shown = m_sources.tableCues();
    // The current cue keeps its place when the table shows it; otherwise indexOf gives -1 and the
    // index becomes 0.
    if ((cues->isPlaying() || !cues->getPlaylist().isEmpty()) && !shown.isEmpty()) {
        Cue* current = cues->getCurrentCue();
        cues->setPlaylist(shown);
        cues->setCurrentIndex(std::max<int>(0, current ? int(shown.indexOf(current)) : 0));
    }

    QItemSelectionModel* selection = list->tableView()->selectionModel();
    selection->clearSelection();
    Cue* last = nullptr;
    for (int id : std::as_const(newIds)) {
        Cue* cue = cues->getCue(id);
        const int row = list->rowOfCue(cue);
        // A new cue the table does not show is not selected.
        if (row < 0)
            continue;
        selection->select(list->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        last = cue;
    }
    // The last new cue shown becomes the selected cue; null when none is shown.
    m_sources.setSelectedCue(last);
    if (m_parts.status)
        m_parts.status->show(QStringLiteral("已导入 %1 个录音到当前播放列表").arg(newIds.size()), 3000);
}
