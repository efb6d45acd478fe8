/*
 * Copies cues within and between playlists. A copy keeps guarded pointers to the shown cues of the
 * selected rows. A paste takes those still alive and puts them after the highest selected row, or
 * at the end. pasteCues creates each copy through the registry, fills it with copySettings and
 * adds it to a PlaylistCueInserter between begin and commit. For large batches it lets events run
 * and updates a progress dialog, with m_busy set until the batch is done. The Sources callbacks
 * supply the playlist, the shown cues, the busy checks and the refreshes.
 */
#include "lists/TrackListClipboard.h"

#include "lists/GuardedCues.h"
#include "lists/PlaylistCueInserter.h"
#include "model/Cue.h"
#include "playback/CueManager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>
#include <QItemSelectionModel>
#include <QTableView>

#include <algorithm>

namespace {

// A copy takes the source's settings, not its loudness, bad-file flag or
// start mark; the loop region exactly as it is, without checks or a save.
void copySettings(const Cue& from, Cue& to)
{
    // The loading flag is set only around the loop range, so every setter after it runs with
    // loading off again.
    to.setName(from.name());
    to.setDuration(from.durationMs());
    to.setAlias(from.alias());
    to.setRemark(from.remark());
    to.setVolumeA(from.volumeA());
    to.setVolumeB(from.volumeB());
    to.setVolumeChoose(from.volumeChoose());
    to.setPreWait(from.preWaitMs());
    to.setLoopCount(from.loopCount());
    to.setLoading(true);
    to.setLoopRange(from.loopStartMs(), from.loopEndMs(), false);
    to.setLoading(false);
    to.setFadeEnabled(from.fadeEnabled());
    to.setFadeDurations(from.fadeInMs(), from.fadeOutMs());
    to.setVolumeEnvelope(from.envelopeTimes(), from.envelopeGains());
    to.setEnvelopeEnabled(from.envelopeEnabled());
    to.setColor(from.color());
    to.setPanEnvelope(from.panEnvelopeTimes(), from.panEnvelopePositions());
    to.setPanEnvelopeEnabled(from.panEnvelopeEnabled());
    // A source without a waveform leaves the copy's waveform as newCueFromTemplate made it.
    if (!from.waveform().isEmpty())
        to.setWaveform(from.waveform());
}

}  // namespace

TrackListClipboard::TrackListClipboard(QTableView* table, CueManager* registry, Sources sources, QObject* parent)
    : QObject(parent)
    , m_table(table)
    , m_registry(registry)
    , m_sources(std::move(sources))
{
}

// The QPointer is null if the dialog was already deleted elsewhere, so the dialog is never deleted
// twice.
TrackListClipboard::~TrackListClipboard()
{
    if (m_copyProgressDialog)
        delete m_copyProgressDialog.data();
}

void TrackListClipboard::showCopyProgress(int total)
{
    if (!m_table)
        return;
    ImportProgressDialog::showAnew(m_copyProgressDialog, m_table, total);
}

void TrackListClipboard::closeCopyProgress()
{
    ImportProgressDialog::dismiss(m_copyProgressDialog);
}

QList<Cue*> TrackListClipboard::copiedCues() const
{
    return GuardedCues::alive(m_copiedCues);
}

void TrackListClipboard::onCopySelected()
{
    const QModelIndexList selected = m_table ? m_table->selectionModel()->selectedRows() : QModelIndexList();
    if (selected.isEmpty()) {
        Q_EMIT statusMessage(tr("请先选择要复制的Cue"), 2000);
        return;
    }
    QList<int> rows;
    for (const QModelIndex& index : selected)
        rows.append(index.row());
    // Sorting keeps the copies in table order, whatever order the rows were selected in. Rows past
    // the end of the shown list, or with a null cue, are dropped.
    std::sort(rows.begin(), rows.end());
    const QList<Cue*> shown = m_sources.shownCues();
    m_copiedCues.clear();
    for (int row : std::as_const(rows)) {
        if (row >= 0 && row < shown.size() && shown[row])
            m_copiedCues.append(shown[row]);
    }
    Q_EMIT statusMessage(tr("已复制 %1 个Cue").arg(m_copiedCues.size()), 2000);
}

void TrackListClipboard::onPasteCues()
{
    // Cues deleted since the copy are gone from the list: they are skipped.
    const QList<Cue*> sources = GuardedCues::alive(m_copiedCues);
    if (sources.isEmpty()) {
        Q_EMIT statusMessage(tr("剪贴板为空"), 2000);
        return;
    }
    const int playlistId = m_sources.playlistId();
    if (playlistId == -1) {
        Q_EMIT statusMessage(tr("没有当前歌单"), 2000);
        return;
    }
    if (m_sources.refuseWhileBusy())
        return;
    // With rows 2 and 5 selected, the paste goes in at row 6. With no selection it goes at the end
    // of the shown list.
    int position = int(m_sources.shownCues().size());
    const QModelIndexList selected = m_table->selectionModel()->selectedRows();
    if (!selected.isEmpty()) {
        int highest = -1;
        for (const QModelIndex& index : selected)
            highest = std::max(highest, index.row());
        position = highest + 1;
    }
    QList<Cue*> created;
    const int count = pasteCues(sources, playlistId, position, &created);
    if (count >= 1)
        m_sources.selectCues(created, true);
    Q_EMIT statusMessage(tr("已粘贴 %1 个Cue").arg(count), 2000);
}

int TrackListClipboard::pasteCues(const QList<Cue*>& cues, int playlistId, int insertRow, QList<Cue*>* created)
{
    if (cues.isEmpty() || playlistId == -1 || m_sources.isBusy())
        return 0;
    // The sources are guarded: the loop lets events through, and a cue may be
    // deleted meanwhile.
    QList<QPointer<Cue>> sources;
    for (Cue* cue : cues)
        sources.append(cue);
    const int n = int(cues.size());
    // n counts every source given, including ones deleted later, so 50 or more requested cues
    // always show the dialog.
    const bool withProgress = n >= kCopyProgressThreshold;
    if (withProgress)
        showCopyProgress(n);
    // Both guards are taken before the loop, because events run inside it can close the dialog or
    // destroy this object.
    const QPointer<ImportProgressDialog> progress = m_copyProgressDialog;
    const QPointer<TrackListClipboard> self(this);

    int count = 0;
    QList<Cue*> copies;
    m_busy = true;
    {
        PlaylistCueInserter inserter(m_registry, playlistId);
        if (!inserter.begin(insertRow, n)) {
            qWarning() << "TrackListClipboard::pasteCues - The paste could not begin";
        } else {
            Q_EMIT batchOperationStarted();
            for (int i = 0; i < sources.size(); ++i) {
                Cue* source = sources[i];
                if (!source)
                    continue;
                Cue* copy = m_registry->newCueFromTemplate(source->filePath());
                if (copy)
                    copySettings(*source, *copy);
                if (inserter.add(copy))
                    ++count;
                if (progress) {
                    progress->setProgress(count);
                    // Events run only every 50 added copies and after the last source. With 120
                    // successful copies that is at 50, at 100 and at the 120th.
                    if (count % kCopyProgressThreshold == 0 || i + 1 == sources.size())
                        QCoreApplication::processEvents(QEventLoop::AllEvents, kEventSliceMs);
                    if (!self)
                        return 0;  // the table went away; nothing is kept
                }
            }
            // The callback is told of the bulk change only around the commit, where the registry
            // stores the whole batch at once.
            m_sources.setBulkChange(true);
            if (!inserter.commit()) {
                qWarning() << "TrackListClipboard::pasteCues - The paste could not be stored; nothing was added";
                count = 0;
            }
            m_sources.setBulkChange(false);
            Q_EMIT batchOperationFinished();
            copies = inserter.added();
        }
    }
    m_busy = false;
    if (created)
        *created += copies;
    // The refreshes apply only if the pasted playlist is still the one shown, since events during
    // the loop may have switched playlists.
    if (playlistId == m_sources.playlistId()) {
        m_sources.refreshTable();
        m_sources.refreshPlayOrder();
    }
    if (withProgress)
        closeCopyProgress();
    return count;
}
