/*
 * Keeps the cue selected for editing in step with the settings bar, the loop boxes, the volume
 * controls, the waveform view and the table row. onCueSelected switches cues: it saves the
 * previous cue if it is dirty, rewires the cue's dataUpdated and loopRangeChanged signals to
 * refresh the row, the boxes and the cart, and reloads every control. Edits made in the loop
 * boxes, by the wheel or during a waveform drag go through LoopBoxRules into the cue and are then
 * shown back from it. Batch mode swaps the single cue for a BatchEditSession over the list's batch
 * cues. setControls must run before any selection or batch call, because those use the bar and the
 * volume controls without a null check.
 */
#include "app/CueEditSync.h"

#include "app/BatchEditSession.h"
#include "app/CueEditSaver.h"
#include "app/CueVolumeControls.h"
#include "app/LoopRangeBoxes.h"
#include "app/SettingsWidget.h"
#include "app/StatusMessages.h"
#include "lists/CartWidget.h"
#include "lists/SongTableModel.h"
#include "lists/TrackListManager.h"
#include "model/BatchCue.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "model/DatabaseTransaction.h"
#include "playback/AudioEngine.h"
#include "playback/CueManager.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsWriter.h"
#include "waveform/WaveformWidget.h"

#include <QDoubleSpinBox>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableView>
#include <QWheelEvent>

// m_view is a QPointer, so checks on it see null once the waveform view is destroyed.
CueEditSync::CueEditSync(const Parts& parts, Sources sources, QObject* parent)
    : QObject(parent)
    , m_parts(parts)
    , m_sources(std::move(sources))
    , m_view(parts.view)
{
}

// Each call adds another full set of connections, so it is meant to be called once.
void CueEditSync::setControls(SettingsWidget* bar, LoopRangeBoxes* loopBoxes, CueVolumeControls* volumes)
{
    m_bar = bar;
    m_loopBoxes = loopBoxes;
    m_volumes = volumes;
    connectControls();
}

void CueEditSync::connectControls()
{
    connect(m_bar, &SettingsWidget::statusMessage, this, &CueEditSync::showStatus);
    // The loop setting goes through the list manager so that its row updates as well; it is
    // dropped when no cue is selected.
    connect(m_bar, &SettingsWidget::loopSettingsChanged, this, [this](bool infinite, int count) {
        if (m_list && m_selectedCue)
            m_list->setCueLoopCount(m_selectedCue, infinite, count);
    });
    // A dragged volume is stored with the other edits: a save or two per drag, not one per value.
    connect(m_bar, &SettingsWidget::volumeChanged, this, [this] { m_parts.saver->noteEdited(selectedCue()); });
    // A colour change refreshes the whole table, and the refresh restores the row selection.
    connect(m_bar, &SettingsWidget::cueColorChanged, this, &CueEditSync::refreshTableKeepingSelection);
    connect(m_bar, &SettingsWidget::switchEnvelopeEditMode, this, [this](bool panEditMode) {
        if (m_view)
            m_view->setEnvelopeEditMode(panEditMode);
    });

    using Box = LoopBoxRules::Box;
    // Missing boxes are skipped; each box present gets an editingFinished hook and this object as
    // an event filter, so its wheel events reach eventFilter.
    for (Box box : {Box::Length, Box::Start, Box::End}) {
        if (QDoubleSpinBox* spin = loopBox(box)) {
            connect(spin, &QAbstractSpinBox::editingFinished, this, [this, box] { onLoopBoxEdited(box); });
            spin->installEventFilter(this);
        }
    }
    // Both slots run on each drag step, in connection order: the boxes and fades follow first,
    // then the table row shows the dragged range.
    if (m_view) {
        connect(m_view, &WaveformWidget::loopRangeDragging, this, &CueEditSync::followLoopDrag);
        connect(m_view, &WaveformWidget::loopRangeDragging, this, &CueEditSync::showDraggedRangeInTable);
    }
    for (const auto& [lock, onClicked] :
         {std::pair{m_parts.loopStartLock, &CueEditSync::onLoopStartLockClicked},
          std::pair{m_parts.loopLengthLock, &CueEditSync::onLoopDurationLockClicked},
          std::pair{m_parts.loopEndLock, &CueEditSync::onLoopEndLockClicked}}) {
        // A missing lock button is skipped.
        if (lock)
            connect(lock, &QPushButton::clicked, this, onClicked);
    }
}

bool CueEditSync::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel) {
        using Box = LoopBoxRules::Box;
        // A wheel over any loop box is consumed, since onLoopBoxWheel always returns true, so the
        // spin box never applies its own step; every other event goes to the base class.
        for (Box box : {Box::Length, Box::End, Box::Start}) {
            if (watched == loopBox(box))
                return onLoopBoxWheel(box, static_cast<QWheelEvent*>(event));
        }
    }
    return QObject::eventFilter(watched, event);
}

void CueEditSync::setList(TrackListManager* list)
{
    m_list = list;
}

void CueEditSync::showStatus(const QString& message, int timeoutMs)
{
    if (m_parts.status)
        m_parts.status->show(message, timeoutMs);
}

void CueEditSync::refreshTableKeepingSelection()
{
    if (!m_list || !m_list->model())
        return;
    // Rows are recorded by number before the refresh and reselected by number after it; with rows
    // 2 and 5 selected, rows 2 and 5 are selected again whatever cues they hold then.
    QItemSelectionModel* selection = m_list->tableView()->selectionModel();
    QList<int> rows;
    for (const QModelIndex& index : selection->selectedRows(0)) {
        if (index.isValid())
            rows << index.row();
    }
    m_list->refreshTable();
    selection->clearSelection();
    for (int row : std::as_const(rows)) {
        selection->select(m_list->model()->index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

void CueEditSync::onCueSelected(Cue* cue)
{
    // A null cue releases the selection and empties the waveform view.
    if (!cue) {
        releaseSelectedCue();
        if (m_view)
            m_view->setCue(nullptr);
        return;
    }
    // Reselecting the same cue does nothing, so repeated clicks do not reload the controls.
    if (m_selectedCue == cue)
        return;
    // The previous cue is disconnected and, if dirty, saved directly rather than through the
    // saver, before the new cue takes its place.
    if (m_selectedCue) {
        disconnectCueSignals(m_selectedCue);
        // Edits of the settings bar reach the database when the operator moves on.
        if (m_selectedCue->isDirty())
            m_selectedCue->saveToDatabase(false);
    }
    m_selectedCue = cue;
    m_parts.saver->watch(cue);
    m_bar->setCue(cue);
    // In show mode the bar keeps whatever read-only state it had; only outside show mode is it
    // unlocked for the new cue.
    if (!m_sources.showMode()) {
        m_parts.settingsBar->setEnabled(true);
        m_bar->setReadOnly(false);
        m_volumes->setBarBGray(false);
        m_bar->applyControlStyles(false);
        setLoopBoxesUsable(true);
    }
    loadCueControls(cue);
    connectCueSignals(cue);
    // The cue's id is stored in the settings under kLastSelectedCueId.
    SettingsWriter::writeIfChanged(SettingsKeys::kLastSelectedCueId, cue->id());
}

void CueEditSync::releaseSelectedCue()
{
    if (m_selectedCue)
        disconnectCueSignals(m_selectedCue);
    m_selectedCue = nullptr;
    m_parts.saver->watch(nullptr);
    // In batch mode this returns once the cue is dropped, leaving the bar on the batch.
    if (m_batchMode)
        return;  // the bar edits the batch
    m_bar->setCue(nullptr);
    m_parts.settingsBar->setEnabled(false);
    m_bar->setReadOnly(true);
    m_bar->applyControlStyles(false);
    m_volumes->setBarBGray(true);
    setLoopBoxesUsable(false);
    // Nothing of the cue shown before: empty loop boxes, volume A marked.
    if (m_loopBoxes)
        m_loopBoxes->clear();
    // Group 0 is marked as the active volume group.
    m_volumes->setActiveGroup(0);
}

void CueEditSync::dropSelectedCue()
{
    // Unlike releaseSelectedCue, this leaves the bar and the controls as they are: it only
    // disconnects the cue, saves it if dirty and clears the pointer.
    if (!m_selectedCue)
        return;
    disconnectCueSignals(m_selectedCue);
    if (m_selectedCue->isDirty())
        m_selectedCue->saveToDatabase(false);
    m_selectedCue = nullptr;
}

void CueEditSync::setSelectedCue(Cue* cue)
{
    // Sets the pointer only: no signals are connected, the saver is not told and the controls are
    // not reloaded.
    m_selectedCue = cue;
}

void CueEditSync::showCue(Cue* cue)
{
    // Loads the controls without connecting the cue's signals or telling the saver.
    m_selectedCue = cue;
    loadCueControls(cue);
}

void CueEditSync::setLoopBoxesUsable(bool usable)
{
    if (m_loopBoxes)
        m_loopBoxes->setUsable(usable);
}

void CueEditSync::loadCueControls(Cue* cue)
{
    if (!cue)
        return;
    m_volumes->loadCue(cue);

    // A ramp of another cue ends where it is.
    AudioEngine* transport = AudioEngine::instance();
    // If this cue is playing, the engine takes the volume of the cue's chosen group: volumeChoose
    // 1 gives volume B, and any other value gives volume A.
    if (transport->getCurrentCue() == cue)
        transport->setCueVolume(cue->volumeChoose() == 1 ? cue->volumeB() : cue->volumeA());
    else
        transport->stopCueVolumeRamp();

    showCueInWaveform(cue);
    if (m_list)
        m_list->refreshCueRow(cue);
    showLoopRangeInBoxes(cue);
}

void CueEditSync::connectCueSignals(Cue* cue)
{
    if (!cue)
        return;
    // Never twice for one cue.
    disconnectCueSignals(cue);
    // The handlers read m_selectedCue when they run, not the cue passed in here.
    connect(cue, &Cue::dataUpdated, this, [this] {
        if (!m_selectedCue)
            return;
        if (m_list)
            m_list->refreshCueRow(m_selectedCue);
        if (CartWidget* cart = m_sources.shownCart())
            cart->refreshCue(m_selectedCue);
    });
    connect(cue, &Cue::loopRangeChanged, this, [this](qlonglong start, qlonglong end) {
        if (!m_selectedCue || !m_list)
            return;
        m_list->refreshCueRow(m_selectedCue);
        // When the selected cue is playing, its current position is pushed to the model again
        // after the range change.
        if (m_list->model() && CueManager::instance()->isCurrentCue(m_selectedCue))
            m_list->model()->setPosition(m_selectedCue, CueManager::instance()->getCurrentPosition());
        showLoopRangeInBoxes(start, end);
        if (CartWidget* cart = m_sources.shownCart())
            cart->refreshCue(m_selectedCue);
    });
}

void CueEditSync::disconnectCueSignals(Cue* cue)
{
    if (!cue)
        return;
    // A null slot removes every connection from that signal of the cue to this object, including
    // the lambdas.
    disconnect(cue, &Cue::dataUpdated, this, nullptr);
    disconnect(cue, &Cue::loopRangeChanged, this, nullptr);
}

void CueEditSync::showCueInWaveform(Cue* cue)
{
    WaveformWidget* view = m_view;
    if (!view || !cue)
        return;
    view->setCue(cue);
    // Show mode is only ever turned on in the view here, never off.
    if (m_sources.showMode())
        view->setShowMode(true);
    const QList<float> peaks = peaksOf(cue);
    // If neither source has peaks, the view keeps whatever data it had before.
    if (!peaks.isEmpty())
        view->setAudioData(peaks);
}

QList<float> CueEditSync::peaksOf(Cue* cue) const
{
    // The list's cached waveform is preferred, and the cue's own peaks are used only when the
    // cache is empty.
    QList<float> peaks = m_list ? m_list->cachedWaveform(cue) : QList<float>();
    if (peaks.isEmpty())
        peaks = cue->waveform();
    return peaks;
}

void CueEditSync::onWaveformUpdated(Cue* cue)
{
    WaveformWidget* view = m_view;
    // Peaks are applied only when the cue is the one the view shows or the selected one.
    if (!cue || !view || (view->cue() != cue && m_selectedCue != cue))
        return;
    const QList<float> peaks = peaksOf(cue);
    if (!peaks.isEmpty())
        view->setAudioData(peaks);
}

void CueEditSync::selectCueInTable(Cue* cue)
{
    if (!m_list)
        return;
    // A null cue, or one with no row, falls back to the first row; an empty list does nothing.
    // Either way only the pointer is set, with no signal wiring or saver watch.
    const int row = cue ? m_list->rowOfCue(cue) : -1;
    if (row >= 0) {
        m_list->selectRow(row);
        m_list->selectCue(cue);
        m_selectedCue = cue;
        loadCueControls(cue);
        return;
    }
    if (m_list->rowCount() == 0)
        return;
    Cue* first = m_list->cueAt(0);
    m_list->selectRow(0);
    m_list->selectCue(first);
    m_selectedCue = first;
    loadCueControls(first);
}

void CueEditSync::showLoopRangeInBoxes(Cue* cue)
{
    showLoopRangeInBoxes(cue->loopStartMs(), cue->loopEndMs());
}

void CueEditSync::showLoopRangeInBoxes(qint64 startMs, qint64 endMs)
{
    if (m_loopBoxes)
        m_loopBoxes->show(startMs, endMs);
}

void CueEditSync::onLoopBoxEdited(LoopBoxRules::Box box)
{
    QDoubleSpinBox* spin = loopBox(box);
    if (!m_selectedCue || !m_view || !spin)
        return;
    // The box value in seconds is turned into milliseconds, and LoopBoxRules decides whether the
    // cue takes it.
    const bool accepted = LoopBoxRules::applyTyped(m_selectedCue, box, LoopBoxRules::secondsToMs(spin->value()));
    // A refused value goes back to the stored one; an accepted one shows
    // what the cue made of it.
    showLoopRangeInBoxes(m_selectedCue);
    if (accepted)
        refreshLoopView();
}

QDoubleSpinBox* CueEditSync::loopBox(LoopBoxRules::Box box) const
{
    // A value outside the three cases returns nullptr.
    switch (box) {
    case LoopBoxRules::Box::Start:
        return m_parts.loopStart;
    case LoopBoxRules::Box::Length:
        return m_parts.loopLength;
    case LoopBoxRules::Box::End:
        return m_parts.loopEnd;
    }
    return nullptr;
}

void CueEditSync::refreshLoopView()
{
    if (WaveformWidget* view = m_view) {
        view->showFullRange();
        view->updateLoopValid();
        view->update();
    }
}

bool CueEditSync::onLoopBoxWheel(LoopBoxRules::Box box, QWheelEvent* wheel)
{
    QDoubleSpinBox* spin = loopBox(box);
    // The wheel is swallowed without a change when no cue is selected, in batch mode, in show mode
    // or when the box is missing.
    if (!m_selectedCue || m_batchMode || m_sources.showMode() || !spin)
        return true;
    if (!LoopBoxRules::applyWheel(m_selectedCue, box, wheel->angleDelta().y()))
        return true;
    showLoopRangeInBoxes(m_selectedCue);
    // Queued, so selectAll runs after the spin box has handled its own update and the text stays
    // selected.
    QMetaObject::invokeMethod(spin, &QAbstractSpinBox::selectAll, Qt::QueuedConnection);
    refreshLoopView();
    return true;
}

void CueEditSync::followLoopDrag(qlonglong start, qlonglong end)
{
    // All three loop boxes must exist before anything is shown.
    if (!m_parts.loopStart || !m_parts.loopLength || !m_parts.loopEnd)
        return;
    showLoopRangeInBoxes(start, end);
    if (!m_selectedCue)
        return;
    // Fade times are shown in seconds: a fadeInMs of 1500 shows 1.5. Signals are blocked so that
    // setting a box does not emit a change.
    for (const auto& [box, ms] : {std::pair{m_parts.fadeIn, m_selectedCue->fadeInMs()},
                                  std::pair{m_parts.fadeOut, m_selectedCue->fadeOutMs()}}) {
        const QSignalBlocker blocker(box);
        box->setValue(double(ms) / 1000.0);
    }
}

void CueEditSync::showDraggedRangeInTable(qlonglong startMs, qlonglong endMs)
{
    // The row's displayed range follows the drag before the cue itself is changed.
    if (m_selectedCue && m_list)
        m_list->model()->setDisplayRange(m_selectedCue, startMs, endMs);
}

// What a lock does is not settled: the box keeps its state and nothing else
// looks at the locks.
void CueEditSync::onLoopStartLockClicked()
{
    keepLoopBoxState(m_parts.loopStart, m_parts.loopStartLock);
}

void CueEditSync::onLoopDurationLockClicked()
{
    keepLoopBoxState(m_parts.loopLength, m_parts.loopLengthLock);
}

void CueEditSync::onLoopEndLockClicked()
{
    keepLoopBoxState(m_parts.loopEnd, m_parts.loopEndLock);
}

void CueEditSync::keepLoopBoxState(QDoubleSpinBox* box, QPushButton* lock)
{
    if (!box || !lock)
        return;
    // The lock's checked state becomes the opposite of the box's enabled state: an enabled box
    // leaves its lock unchecked.
    const bool enabled = box->isEnabled();
    box->setEnabled(enabled);
    lock->setChecked(!enabled);
}

void CueEditSync::onEnvelopePointsChanged(QList<EnvelopePoint> points)
{
    if (!m_selectedCue)
        return;
    QList<qint64> times;
    QList<double> values;
    // The points are split into two parallel lists in their given order; the cue's envelope is
    // replaced and turned on even when the list is empty.
    for (const EnvelopePoint& point : points) {
        times << point.timeMs;
        values << point.value;
    }
    m_selectedCue->setVolumeEnvelope(times, values);
    m_selectedCue->setEnvelopeEnabled(true);
}

void CueEditSync::onEnvelopeEnabledChanged(bool enabled)
{
    if (m_selectedCue)
        m_selectedCue->setEnvelopeEnabled(enabled);
}

void CueEditSync::onBatchModeChanged(bool isBatch)
{
    if (isBatch)
        enterBatchMode();
    else
        leaveBatchMode();
}

void CueEditSync::enterBatchMode()
{
    m_batchMode = true;
    // Any earlier session is deleted before a new one is built from the list's batch cues, or from
    // an empty list when there is no list manager.
    delete m_batchSession;
    m_batchSession = new BatchEditSession(m_list ? m_list->batchCues() : QList<Cue*>(), this);

    // Show mode keeps the bar read-only, for a multi-selection too.
    const bool showMode = m_sources.showMode();
    m_parts.settingsBar->setEnabled(!showMode);
    m_bar->setBatchSource(m_batchSession->batch());
    m_bar->setReadOnly(showMode);
    m_volumes->setBarBGray(showMode);
    m_volumes->updateValueLabels();
    m_bar->applyEnvelopeStyles(true);
    setLoopBoxesUsable(false);
    // The waveform view is hidden for the whole batch, since it shows only one cue.
    m_parts.view->hide();
    showStatus(QStringLiteral("批量模式：修改实时应用到所有选中的 Cue"), 3000);
}

void CueEditSync::leaveBatchMode()
{
    // With no session there is nothing to finish, so only the flag is cleared.
    if (!m_batchSession) {
        m_batchMode = false;
        return;
    }
    // Every edit already reached the cues of the batch; this stores them
    // and gives the count. A cue selected now and never in the batch is
    // not touched. A selection that changed nothing (rows selected, then
    // another playlist shown) reports nothing.
    const bool changed = m_batchSession->batch()->anyModified();
    const int handled = m_batchSession->finish();
    // The bar goes back to the single selected cue, which may be null.
    m_bar->setCue(m_selectedCue);
    delete m_batchSession;
    m_batchSession = nullptr;
    m_batchMode = false;
    if (m_selectedCue) {
        // Showing the cue's volumes moved the bars; the cue's own choice is
        // the group in use.
        m_volumes->setActiveGroup(m_selectedCue->volumeChoose());
    }
    m_volumes->updateValueLabels();

    m_parts.view->show();
    // The loop boxes become usable only with a cue selected and outside show mode.
    setLoopBoxesUsable(m_selectedCue && !m_sources.showMode());
    m_bar->applyEnvelopeStyles(false);
    // The count is filled in from finish(): with a handled value of 4 the message shows 4.
    if (changed)
        showStatus(QStringLiteral("批量设置已应用到 %1 条 Cue").arg(handled), 3000);
}

void CueEditSync::onBatchSelectionChanged()
{
    if (!m_batchSession || !m_list)
        return;
    const QList<Cue*> cues = m_list->batchCues();
    // An empty batch list is ignored, and the session keeps its previous selection.
    if (cues.isEmpty())
        return;
    m_batchSession->setSelection(cues);
    // The shared volumes of the new selection are the batch's now.
    m_bar->setBatchSource(m_batchSession->batch());
    m_volumes->updateValueLabels();
}

void CueEditSync::discardBatch()
{
    // The session is deleted without finish(), so nothing is counted or reported; m_batchMode is
    // left as it is.
    delete m_batchSession;
    m_batchSession = nullptr;
}

void CueEditSync::saveAllCues()
{
    // The flag stops a nested call during the save, and no save runs while a batch operation is
    // active.
    if (m_savingAllCues || m_batchOperationActive)
        return;
    m_savingAllCues = true;
    // Cues with unsaved changes, in one transaction: a cue the database
    // already holds as it is needs no second write.
    DatabaseTransaction transaction(DatabaseManager::instance());
    const QList<Cue*> cues = CueManager::instance()->allCues();
    for (Cue* cue : cues) {
        // Only dirty cues are written, all inside the one transaction opened above.
        if (cue->isDirty())
            cue->saveToDatabase(false);
    }
    transaction.commit();
    m_savingAllCues = false;
}
