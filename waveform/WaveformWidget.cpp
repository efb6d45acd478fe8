/*
 * Shows one cue's waveform and lets the user edit it. The widget keeps the shown cue, a view
 * range, the peaks and the gesture state, and at each paint it hands a WaveformScene snapshot to
 * WaveformLayers. A left press claims one gesture in a fixed order. Moves then apply it to the cue
 * live, and the release commits and saves it. A right drag pans the view, and the wheel or a pinch
 * zooms or scrolls it. Cue signals reload the envelopes and peaks, and setPlaybackPosition keeps
 * the playhead inside the loop while this cue plays.
 */
#include "waveform/WaveformWidget.h"

#include "model/Cue.h"
#include "playback/CueManager.h"
#include "waveform/EnvelopeKind.h"

#include <QInputDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QTouchEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Pixels of movement on either axis before a press counts as a drag. Past it, a left drag may
// commit on release and a right press turns into a view pan; a 5 px wobble does neither.
constexpr int kDeadZonePx = 6;

}  // namespace

WaveformWidget::WaveformWidget(QWidget* parent)
    : QWidget(parent)
{
    // Registering these types lets EnvelopePoint values and lists travel through queued signal
    // connections and QVariant.
    qRegisterMetaType<EnvelopePoint>("EnvelopePoint");
    qRegisterMetaType<QList<EnvelopePoint>>("QList<EnvelopePoint>");

    setMinimumHeight(81);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The widget draws every pixel itself in paintEvent, so Qt need not clear the background
    // before each paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents);
    // Tracking sends move events with no button held, which the hover branch of mouseMoveEvent
    // uses to set the resize cursor over the handles and the grip.
    setAttribute(Qt::WA_MouseTracking);
    // The widget takes focus by click or Tab, so the I, O, Space and Ctrl shortcuts reach it.
    setFocusPolicy(Qt::StrongFocus);
}

WaveformWidget::~WaveformWidget() = default;

// ---------------------------------------------------------------------------
// Terms

Cue* WaveformWidget::cue() const
{
    return m_cue.data();
}

qint64 WaveformWidget::durationMs() const
{
    // With no cue the duration is 0, which the zoom, key and press handlers treat as "nothing to
    // edit".
    return m_cue ? m_cue->durationMs() : 0;
}

qint64 WaveformWidget::loopStartMs() const
{
    return m_cue ? m_cue->loopStartMs() : 0;
}

// A stored loop end of 0 (or one past the file) means: to the end of the file.
qint64 WaveformWidget::effectiveLoopEnd() const
{
    return WaveformHandles::effectiveLoopEnd(m_cue);
}

void WaveformWidget::showWholeFile()
{
    m_range.showWhole(durationMs());
}

// The same span from startMs, inside the file; a drag or scroll frees the view.
void WaveformWidget::slideViewTo(qint64 startMs)
{
    m_range.slideTo(startMs, durationMs());
    redrawAll();
}

// What is marked dirty (the background layer, the playhead's place) is drawn
// again at the next paint; update() asks for it.
void WaveformWidget::markPlayheadDirty()
{
    m_layers.markPlayheadDirty();
}

void WaveformWidget::markAllDirty()
{
    m_layers.markAllDirty();
}

void WaveformWidget::redrawBackground()
{
    m_layers.markBackgroundDirty();
    update();
}

void WaveformWidget::redrawPlayhead()
{
    markPlayheadDirty();
    update();
}

void WaveformWidget::redrawAll()
{
    markAllDirty();
    update();
}

void WaveformWidget::resetGesture()
{
    // Clears only the press, the drag mode and the pan flag. The dragged loop values and any held
    // envelope point stay for abandonGesture to drop.
    m_pressed = false;
    m_dragMode = DragNone;
    m_viewPanning = false;
    setCursorShape(Qt::ArrowCursor);
}

// Ends whatever gesture was under way without committing it.
void WaveformWidget::abandonGesture()
{
    resetGesture();
    m_envelopes.letGo();
    m_dragLoopStartMs = m_dragLoopEndMs = -1;
    m_movedSincePress = false;
}

void WaveformWidget::setCursorShape(Qt::CursorShape shape)
{
    // Setting the cursor only when it differs avoids a setCursor on every hover move.
    if (cursor().shape() != shape)
        setCursor(shape);
}

bool WaveformWidget::isMousePressed() const
{
    // Fade drags and held envelope points never set m_pressed, so they are checked on their own.
    return m_pressed || m_envelopes.isHolding() || m_dragMode == DragFadeIn || m_dragMode == DragFadeOut;
}

double WaveformWidget::volumeAt(qint64 ms) const
{
    // Without a cue, or with the envelope off, the volume is 1.0.
    if (!m_cue || !m_cue->envelopeEnabled())
        return 1.0;
    return m_cue->volumeAt(ms);
}

// ---------------------------------------------------------------------------
// Binding

QList<EnvelopePoint> WaveformWidget::buildVolumePoints() const
{
    return EnvelopeKind::volume().pointsOf(m_cue.data());
}

QList<EnvelopePoint> WaveformWidget::buildPanPoints() const
{
    return EnvelopeKind::pan().pointsOf(m_cue.data());
}

void WaveformWidget::switchEditedEnvelope(bool pan)
{
    m_envelopes.switchEdited(pan);
    redrawBackground();
}

void WaveformWidget::setCue(Cue* cue)
{
    Cue* shown = m_cue.data();
    // Passing the shown cue again only refreshes the envelopes and the loop's validity. The view
    // range, the playhead and any gesture under way stay as they are.
    if (cue == shown) {
        m_envelopes.reload(cue);
        updateLoopValid();
        redrawBackground();
        return;
    }

    // Drops every connection from the old cue to this widget, so that cue's later signals no
    // longer reach the slots.
    if (shown)
        disconnect(shown, nullptr, this, nullptr);
    // A gesture that was under way belonged to the previous cue.
    abandonGesture();

    if (!cue) {
        m_cue = nullptr;
        // The view is freed and the peaks are dropped, and the playhead goes back to 0 with no cue
        // playing.
        m_range.setFree(true);
        m_peaks.clear();
        m_hasWaveform = false;
        m_playingCue = nullptr;
        m_positionMs = 0;
        redrawBackground();
        return;
    }

    m_cue = cue;
    m_range.setFree(true);
    connect(cue, &Cue::dataUpdated, this, &WaveformWidget::onCueDataUpdated);
    connect(cue, &Cue::durationChanged, this, &WaveformWidget::onCueDataUpdated);
    connect(cue, &Cue::envelopeEnabledChanged, this, [this](bool on) { onEnvelopeSwitched(false, on); });
    connect(cue, &Cue::panEnvelopeEnabledChanged, this, [this](bool on) { onEnvelopeSwitched(true, on); });

    CueManager* registry = CueManager::instance();
    Cue* current = registry->getCurrentCue();
    // This counts as playing only when the registry's current cue is this one and playback is
    // running; otherwise the playhead rests at the loop start.
    const bool playingHere = WaveformLayers::isShownCue(current, cue) && registry->isPlaying();
    if (playingHere) {
        m_playingCue = cue;
        m_positionMs = registry->getCurrentPosition();
    } else {
        m_playingCue = nullptr;
        // A stored loop end of 0, or one past the file, stands for the file's end. A zero duration
        // still gives a limit of 1. For example, duration 8000 with loop 2000..0 gives an end of
        // 8000 and a position of 2000.
        const qint64 limit = std::max<qint64>(cue->durationMs(), 1);
        const qint64 end = (cue->loopEndMs() >= 1 && cue->loopEndMs() <= limit) ? cue->loopEndMs() : limit;
        m_positionMs = std::clamp<qint64>(cue->loopStartMs(), 0, end);
    }

    m_peaks = cue->waveform();
    m_hasWaveform = !m_peaks.isEmpty();
    m_envelopes.reload(cue);
    // Pan is the edited envelope first whenever the cue's pan envelope is on.
    m_envelopes.setEditingPan(cue->panEnvelopeEnabled());
    showWholeFile();
    // This runs after m_cue and the whole-file view are set, so the position is clamped to the new
    // cue's loop.
    if (playingHere)
        setPlaybackPosition(current, registry->getCurrentPosition());
    updateLoopValid();
    redrawAll();
}

void WaveformWidget::onCueDataUpdated()
{
    // m_updatingFromCue stops a dataUpdated emitted during this reload from starting a nested
    // reload.
    if (!m_cue || m_updatingFromCue)
        return;
    m_updatingFromCue = true;
    m_envelopes.reloadVolume(m_cue);
    updateLoopValid();
    const QList<float> waveform = m_cue->waveform();
    // An update with an empty waveform keeps the peaks already shown instead of blanking them.
    if (!waveform.isEmpty()) {
        m_peaks = waveform;
        m_hasWaveform = true;
    }
    redrawAll();
    m_updatingFromCue = false;
}

void WaveformWidget::onEnvelopeSwitched(bool pan, bool on)
{
    m_envelopes.followSwitch(m_cue, pan, on);
    redrawBackground();
}

void WaveformWidget::setAudioData(const QList<float>& waveform)
{
    m_peaks = waveform;
    m_hasWaveform = !waveform.isEmpty();
    redrawBackground();
}

void WaveformWidget::clearWaveform()
{
    m_peaks.clear();
    m_hasWaveform = false;
    // Disconnects the cue's signals before dropping it, so no later dataUpdated reloads into an
    // empty view.
    if (Cue* shown = m_cue.data())
        disconnect(shown, nullptr, this, nullptr);
    m_cue = nullptr;
    redrawBackground();
}

void WaveformWidget::setPlaybackPosition(Cue* playingCue, qint64 positionMs)
{
    // While a seek or loop-handle drag is under way, playback reports are ignored and the playhead
    // follows the mouse.
    if (m_dragMode == DragSeek || m_dragMode == DragLoopStart || m_dragMode == DragLoopEnd)
        return;
    qint64 position = positionMs;
    if (playingCue) {
        // Reports for another cue are ignored. For this cue the position is clamped to the loop;
        // for example, loop 1000..5000 and a report of 6200 give 5000.
        if (m_cue && playingCue != m_cue)
            return;
        m_playingCue = playingCue;
        if (m_cue)
            position = std::max(loopStartMs(), std::min(effectiveLoopEnd(), positionMs));
    } else {
        // A report with no cue means playback stopped. Only the first such report moves the
        // playhead back to the loop start; later ones find m_playingCue null and return.
        if (!m_playingCue)
            return;
        m_playingCue = nullptr;
        position = loopStartMs();
    }
    m_positionMs = position;
    redrawPlayhead();
}

void WaveformWidget::setPosition(qint64 positionMs)
{
    m_positionMs = positionMs;
    m_seekDragMs = positionMs;
    redrawPlayhead();
}

void WaveformWidget::setShowMode(bool on)
{
    m_showMode = on;
    // The view locks only when the stored loop end lies past the start. A stored end of 0 fails
    // this test, so the whole file is shown.
    if (on && m_cue && m_cue->loopEndMs() > std::max<qint64>(m_cue->loopStartMs(), 0)) {
        // The locked end is cut at the file's length, so a stored end past the file does not widen
        // the view.
        m_range.lockTo(m_cue->loopStartMs(), std::min(m_cue->loopEndMs(), m_cue->durationMs()));
    } else {
        m_range.setFree(true);
        if (m_cue)
            showWholeFile();
    }
    redrawAll();
}

void WaveformWidget::updateLoopValid()
{
    // The loop is valid when its effective end lies after its start; fade handles are only
    // hit-tested while it is.
    m_loopValid = m_cue && effectiveLoopEnd() > m_cue->loopStartMs();
}

void WaveformWidget::setEnvelopeEditMode(bool panMode)
{
    // Only with both envelopes on is there a choice of which one to edit.
    if (!m_cue || !m_cue->envelopeEnabled() || !m_cue->panEnvelopeEnabled())
        return;
    switchEditedEnvelope(panMode);
}

void WaveformWidget::setFadeEnabled(bool enabled)
{
    if (m_cue && m_cue->fadeEnabled() != enabled)
        m_cue->setFadeEnabled(enabled);
}

void WaveformWidget::setEnvelopeEnabled(bool enabled)
{
    if (m_cue && m_cue->envelopeEnabled() != enabled)
        m_cue->setEnvelopeEnabled(enabled);
}

// ---------------------------------------------------------------------------
// Visible range

void WaveformWidget::zoomToFit()
{
    if (!m_cue)
        return;
    showWholeFile();
    redrawAll();
}

void WaveformWidget::zoomAt(float factor, qint64 anchorMs)
{
    // A float factor such as 1.2f is not quite 1.2; six decimals are all a
    // zoom step means.
    zoomBy(std::round(double(factor) * 1e6) / 1e6, anchorMs);
}

void WaveformWidget::zoomBy(double factor, qint64 anchorMs)
{
    // zoom returns false and changes nothing without a duration, so nothing is redrawn then.
    if (m_range.zoom(factor, anchorMs, durationMs()))
        redrawAll();
}

void WaveformWidget::showFullRange()
{
    // Only the lock flag changes. The stored range stays, so a locked loop region becomes a free
    // view of the same span.
    if (m_range.isFree())
        return;
    m_range.setFree(true);
    redrawAll();
}

void WaveformWidget::toggleLoopView()
{
    if (!m_cue)
        return;
    if (m_range.isFree()) {
        // The effective end: a stored end of 0 stands for the end of the file.
        m_range.lockTo(m_cue->loopStartMs(), effectiveLoopEnd());
    } else {
        // showWhole leaves the free flag alone, so the view is freed explicitly after it.
        showWholeFile();
        m_range.setFree(true);
    }
    redrawAll();
}

// ---------------------------------------------------------------------------
// Coordinates

WaveformMapping WaveformWidget::mapping() const
{
    // Maps between ms and pixels for the current range and size; each call uses the current width
    // and height.
    return WaveformMapping(m_range.startMs(), m_range.endMs(), width(), height());
}

// What the layers draw: the view's state at this paint.
WaveformScene WaveformWidget::scene() const
{
    WaveformScene scene;
    scene.cue = m_cue.data();
    scene.peaks = m_peaks;
    scene.hasWaveform = m_hasWaveform;
    scene.viewStartMs = m_range.startMs();
    scene.viewEndMs = m_range.endMs();
    scene.size = size();
    scene.pixelRatio = devicePixelRatioF();
    scene.font = font();
    scene.showMode = m_showMode;
    // During a left seek drag the playhead shows the dragged time.
    scene.playheadMs = (m_dragMode == DragSeek && m_pressed) ? m_seekDragMs : m_positionMs;
    // A loop drag under way shows its own values.
    if (m_dragMode == DragLoopStart && m_dragLoopStartMs >= 0) {
        scene.dragLoopStartMs = m_dragLoopStartMs;
    } else if (m_dragMode == DragLoopEnd && m_dragLoopEndMs >= 0) {
        scene.dragLoopEndMs = m_dragLoopEndMs;
    } else if (m_dragMode == DragLoopMove && m_dragLoopStartMs >= 0 && m_dragLoopEndMs >= 0) {
        scene.dragLoopStartMs = m_dragLoopStartMs;
        scene.dragLoopEndMs = m_dragLoopEndMs;
    }
    scene.volumePoints = m_envelopes.volumePoints();
    scene.panPoints = m_envelopes.panPoints();
    scene.editPan = m_envelopes.isEditingPan();
    return scene;
}

qint64 WaveformWidget::fadeInFromX(float x) const
{
    return WaveformHandles::fadeInFromX(m_cue, mapping(), x);
}

qint64 WaveformWidget::fadeOutFromX(float x) const
{
    return WaveformHandles::fadeOutFromX(m_cue, mapping(), x);
}

// ---------------------------------------------------------------------------
// Painting

void WaveformWidget::resizeEvent(QResizeEvent* event)
{
    // Every layer is marked dirty because the size is part of the scene the layers draw from.
    markAllDirty();
    QWidget::resizeEvent(event);
}

void WaveformWidget::paintEvent(QPaintEvent*)
{
    const WaveformScene now = scene();
    // The same snapshot both refreshes the dirty layers and paints them, so the two steps agree.
    m_layers.bringUpToDate(now);
    QPainter painter(this);
    m_layers.paint(painter, now);
}

QList<WaveformLabel> WaveformWidget::placedLabels()
{
    // Builds a fresh scene so that the placed labels match the current state.
    return m_layers.placedLabels(scene());
}

// ---------------------------------------------------------------------------
// Writing edits back to the cue

// The release sets the dragged region for good and fits the fades into it.
// The drag's moves already gave the cue its region, unsaved; the cue ignores
// the same region when the release sets it again, so the commit saves here.
void WaveformWidget::commitLoopDrag(qint64 start, qint64 end)
{
    m_cue->setLoopRange(start, end, false);
    WaveformHandles::fitFadesToCurrentLoop(m_cue);
    if (m_cue)
        m_cue->saveToDatabase(false);
}

void WaveformWidget::reportCommittedLoop()
{
    // Emits the values stored on the cue, so listeners see the region as the release finally set
    // it.
    if (m_cue)
        Q_EMIT loopRangeDragging(m_cue->loopStartMs(), m_cue->loopEndMs());
}

// A loop drag pushes the playhead along with the bound it moves.
void WaveformWidget::movePlayheadTo(qint64 positionMs)
{
    // This only marks the playhead dirty; each caller asks for its own redraw afterwards.
    m_positionMs = positionMs;
    markPlayheadDirty();
    Q_EMIT positionClicked(positionMs);
}

// ---------------------------------------------------------------------------
// Mouse

void WaveformWidget::mousePressEvent(QMouseEvent* event)
{
    // In show mode, or with no cue, presses go to QWidget and nothing is edited.
    if (m_showMode || !m_cue) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::RightButton) {
        handleRightPress(event, pos);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;

    // Presses are claimed in order: an envelope point, a fade handle, the loop grip, a loop
    // handle, and otherwise a seek. The first match ends the handler.
    if (m_envelopes.editedOn(m_cue)) {
        const int index = m_envelopes.editedPointAt(mapping(), pos);
        if (index >= 0) {
            m_envelopes.hold(index);
            setCursorShape(Qt::ClosedHandCursor);
            redrawBackground();
            return;
        }
    }

    if (m_cue->fadeEnabled() && m_loopValid) {
        const int handle = WaveformHandles::fadeHandleAt(m_cue, m_loopValid, mapping(), pos);
        if (handle >= 0) {
            // fadeHandleAt returns 0 for the fade-in handle and any other non-negative index for
            // the fade-out handle.
            m_dragMode = handle == 0 ? DragFadeIn : DragFadeOut;
            setCursorShape(Qt::SizeHorCursor);
            // A fade drag leaves m_pressed false; moves and the release recognise it by its mode.
            update();
            return;
        }
    }

    // With no duration a press can neither seek nor move the loop, so it goes to QWidget.
    if (durationMs() < 1) {
        QWidget::mousePressEvent(event);
        return;
    }

    // The grip and the loop handles can be dragged only in the free view. In the locked loop view
    // the press falls through to a seek.
    if (m_range.isFree() && WaveformHandles::onGripPressZone(m_cue, mapping(), pos)) {
        m_dragMode = DragLoopMove;
        m_pressed = true;
        m_pressX = pos.x();
        // The region at press is kept apart from the dragged one, so each move offsets the
        // original by the total distance and rounding does not build up.
        m_dragLoopStartMs = m_loopAtPressStartMs = m_cue->loopStartMs();
        m_dragLoopEndMs = m_loopAtPressEndMs = m_cue->loopEndMs();
        m_pressPos = pos;
        m_movedSincePress = false;
        setCursorShape(Qt::SizeHorCursor);
        redrawBackground();
        return;
    }

    if (m_range.isFree() && WaveformHandles::onLoopStartHandle(m_cue, mapping(), pos)) {
        m_dragMode = DragLoopStart;
        m_dragLoopStartMs = m_cue->loopStartMs();
    } else if (m_range.isFree() && WaveformHandles::onLoopEndHandle(m_cue, mapping(), pos)) {
        m_dragMode = DragLoopEnd;
        m_dragLoopEndMs = effectiveLoopEnd();
    } else {
        // A click seeks only inside the loop; for example, loop 1000..4000 and a click at 6000 ms
        // give 4000.
        const qint64 t = std::min(std::max(xToTime(pos.x()), m_cue->loopStartMs()), effectiveLoopEnd());
        m_positionMs = m_seekDragMs = t;
        redrawPlayhead();
        m_dragMode = DragSeek;
        m_pressed = true;
        return;
    }
    // Both loop-handle presses end here: the dead-zone check starts from this point and the resize
    // cursor shows.
    m_pressPos = pos;
    m_movedSincePress = false;
    m_pressed = true;
    setCursorShape(Qt::SizeHorCursor);
    redrawBackground();
}

void WaveformWidget::handleRightPress(QMouseEvent* event, const QPoint& pos)
{
    // Shift: a point back to the neutral value, or a new neutral point where
    // no other is near.
    if ((event->modifiers() & Qt::ShiftModifier) && m_envelopes.resetOrAddNeutral(m_cue, mapping(), pos)) {
        redrawBackground();
        return;
    }
    // A right press starts as a click. Moves past the dead zone turn it into a pan, and a release
    // without that adds an envelope point.
    m_pressed = true;
    m_rightPressPos = pos;
    // Each pan step offsets this start by the whole distance from the press, so steps do not build
    // up.
    m_viewStartAtPress = m_range.startMs();
    m_viewPanning = false;
}

void WaveformWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_cue)
        return;
    const QPoint pos = event->position().toPoint();
    const qint64 duration = m_cue->durationMs();

    // Once set, the flag stays until the release, even if the mouse comes back inside the dead
    // zone.
    if (m_pressed && m_dragMode != DragNone && !m_movedSincePress
        && (std::abs(pos.x() - m_pressPos.x()) >= kDeadZonePx || std::abs(pos.y() - m_pressPos.y()) >= kDeadZonePx))
        m_movedSincePress = true;

    // A press with no drag mode only comes from a right press, since every left press that sets
    // m_pressed also sets a mode.
    if (m_pressed && m_dragMode == DragNone && !m_viewPanning
        && (std::abs(pos.x() - m_rightPressPos.x()) >= kDeadZonePx
            || std::abs(pos.y() - m_rightPressPos.y()) >= kDeadZonePx)) {
        m_dragMode = DragViewPan;
        m_viewPanning = true;
        setCursorShape(Qt::OpenHandCursor);
    }

    // A held envelope point takes every move, with Shift passed on to dragHeld.
    if (const int index = m_envelopes.heldIndex(m_cue); index >= 0) {
        m_envelopes.dragHeld(m_cue, mapping(), index, pos, event->modifiers() & Qt::ShiftModifier);
        redrawBackground();
        return;
    }

    if (m_dragMode == DragFadeIn || m_dragMode == DragFadeOut) {
        if (m_dragMode == DragFadeIn)
            WaveformHandles::dragFadeIn(*m_cue, mapping(), pos.x());
        else
            WaveformHandles::dragFadeOut(*m_cue, mapping(), pos.x());
        redrawBackground();
        return;
    }

    if (m_pressed) {
        switch (m_dragMode) {
        case DragSeek: {
            // The time is clamped to the file, then to the loop.
            qint64 t = std::clamp<qint64>(xToTime(pos.x()), 0, std::max<qint64>(duration, 0));
            t = std::max(std::min(t, effectiveLoopEnd()), m_cue->loopStartMs());
            m_seekDragMs = m_positionMs = t;
            redrawPlayhead();
            break;
        }
        case DragLoopStart: {
            const auto [start, end] = WaveformHandles::loopStartDraggedTo(*m_cue, xToTime(pos.x()));
            // A start bound that reaches the playhead pushes it along, so the playhead never sits
            // before the loop.
            if (start >= m_positionMs)
                movePlayheadTo(start);
            m_dragLoopStartMs = start;
            // The cue takes the region at each move, and commitLoopDrag saves it at the release;
            // the fades are then fitted to it.
            m_cue->setLoopRange(start, end, true);
            redrawBackground();
            WaveformHandles::fitFadesToLoop(m_cue, start, end);
            Q_EMIT loopRangeDragging(m_dragLoopStartMs, m_cue ? m_cue->loopEndMs() : end);
            break;
        }
        case DragLoopEnd: {
            const auto [start, end] = WaveformHandles::loopEndDraggedTo(*m_cue, xToTime(pos.x()));
            // An end bound that reaches the playhead pulls it back, so the playhead never sits
            // after the loop.
            if (end <= m_positionMs)
                movePlayheadTo(end);
            m_dragLoopEndMs = end;
            m_cue->setLoopRange(start, end, true);
            redrawBackground();
            WaveformHandles::fitFadesToLoop(m_cue, start, end);
            Q_EMIT loopRangeDragging(m_cue ? m_cue->loopStartMs() : start, m_dragLoopEndMs);
            break;
        }
        case DragViewPan:
            // A drag to the right shows earlier times. For example, a 10000 ms span in 1000 px
            // moved 250 px right starts 2500 ms earlier.
            if (span() >= 1 && width() >= 1)
                slideViewTo(m_viewStartAtPress - m_range.shareOfSpan(pos.x() - m_rightPressPos.x(), width()));
            break;
        case DragLoopMove: {
            // The offset is the time between the press x and the current x, applied to the region
            // at press through loopMovedBy.
            const auto [start, end] = WaveformHandles::loopMovedBy(
                *m_cue, {m_loopAtPressStartMs, m_loopAtPressEndMs}, xToTime(pos.x()) - xToTime(m_pressX));
            m_dragLoopStartMs = start;
            m_dragLoopEndMs = end;
            m_cue->setLoopRange(start, end, true);
            // The playhead follows whichever bound crosses it, checking the start first.
            if (start >= m_positionMs)
                movePlayheadTo(start);
            else if (end <= m_positionMs)
                movePlayheadTo(end);
            redrawBackground();
            setCursorShape(Qt::SizeHorCursor);
            WaveformHandles::fitFadesToLoop(m_cue, start, end);
            Q_EMIT loopRangeDragging(m_dragLoopStartMs, m_dragLoopEndMs);
            break;
        }
        default:
            break;
        }
        return;
    }

    // With no button held, the cursor shows whether a press here would grab a loop handle or the
    // grip.
    if (duration >= 1) {
        const WaveformMapping map = mapping();
        const bool overHandle = WaveformHandles::onLoopStartHandle(m_cue, map, pos)
            || WaveformHandles::onLoopEndHandle(m_cue, map, pos) || WaveformHandles::onGripHoverZone(m_cue, map, pos);
        setCursorShape(overHandle ? Qt::SizeHorCursor : Qt::ArrowCursor);
    }
}

void WaveformWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_cue) {
        // The cue went away during the gesture; nothing is left to commit.
        abandonGesture();
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();

    // Releasing a held envelope point hands its final place to m_envelopes and returns before the
    // gesture reset.
    if (m_envelopes.isHolding()) {
        setCursorShape(Qt::ArrowCursor);
        m_envelopes.release(m_cue, mapping());
        redrawBackground();
        return;
    }
    if (m_dragMode == DragFadeIn || m_dragMode == DragFadeOut) {
        m_dragMode = DragNone;
        setCursorShape(Qt::ArrowCursor);
        // A fade drag changes the cue at each move and saves only at the release.
        m_cue->saveToDatabase(false);
        update();
        return;
    }
    if (m_dragMode == DragViewPan) {
        m_pressed = false;
        m_viewPanning = false;
        m_dragMode = DragNone;
        setCursorShape(Qt::ArrowCursor);
        return;
    }

    if (m_pressed) {
        switch (m_dragMode) {
        // A right press that never left the dead zone adds a point at the place of the press.
        case DragNone:
            // A right click that stayed put adds a point.
            if (m_envelopes.addAt(m_cue, mapping(), m_rightPressPos))
                redrawBackground();
            break;
        case DragSeek: {
            // The release seeks to the loop-clamped time and reports it, so playback follows.
            const qint64 t = std::max(std::min(xToTime(pos.x()), effectiveLoopEnd()), m_cue->loopStartMs());
            m_seekDragMs = m_positionMs = t;
            redrawPlayhead();
            Q_EMIT positionClicked(t);
            break;
        }
        case DragLoopStart:
            // Only a drag that left the dead zone commits; a plain click on a handle changes
            // nothing.
            if (m_dragLoopStartMs >= 0 && m_movedSincePress) {
                const auto [start, end] = WaveformHandles::loopStartAtRelease(*m_cue, m_dragLoopStartMs);
                commitLoopDrag(start, end);
                // A playhead before the new start, or within 50 ms of it, snaps to it; for
                // example, start 3000 with the playhead at 3040 gives 3000.
                if (std::abs(m_positionMs - start) < 51 || m_positionMs < start)
                    movePlayheadTo(start);
                redrawAll();
                reportCommittedLoop();
            }
            m_dragLoopStartMs = -1;
            m_movedSincePress = false;
            break;
        case DragLoopEnd:
            if (m_dragLoopEndMs >= 0 && m_movedSincePress) {
                const auto [start, end] = WaveformHandles::loopEndAtRelease(*m_cue, m_dragLoopEndMs);
                commitLoopDrag(start, end);
                // This mirrors the start case: a playhead past the new end, or within 50 ms of it,
                // snaps to it.
                if (std::abs(m_positionMs - end) < 51 || m_positionMs > end)
                    movePlayheadTo(end);
                redrawAll();
                reportCommittedLoop();
            }
            m_dragLoopEndMs = -1;
            m_movedSincePress = false;
            break;
        case DragLoopMove:
            if (m_dragLoopStartMs >= 0 && m_dragLoopEndMs >= 0 && m_movedSincePress) {
                const auto [start, end]
                    = WaveformHandles::loopMoveAtRelease(*m_cue, {m_dragLoopStartMs, m_dragLoopEndMs});
                commitLoopDrag(start, end);
                // A moved region pulls the playhead inside it only if it now lies outside, without
                // snapping.
                if (m_positionMs < start)
                    movePlayheadTo(start);
                else if (m_positionMs > end)
                    movePlayheadTo(end);
                redrawBackground();
                reportCommittedLoop();
            }
            m_dragLoopStartMs = -1;
            m_dragLoopEndMs = -1;
            m_movedSincePress = false;
            break;
        default:
            break;
        }
    }
    // Every release ends here with no gesture left, whichever case ran.
    resetGesture();
}

void WaveformWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!m_cue) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();

    // A double-click on a fade handle sets that fade to 0 and keeps the other.
    if (m_cue->fadeEnabled() && m_loopValid && !m_showMode) {
        const int handle = WaveformHandles::fadeHandleAt(m_cue, m_loopValid, mapping(), pos);
        if (handle >= 0) {
            if (handle == 0)
                m_cue->setFadeDurations(0, m_cue->fadeOutMs());
            else
                m_cue->setFadeDurations(m_cue->fadeInMs(), 0);
            redrawBackground();
            return;
        }
    }

    // Shift with a double-click opens the value dialog for the point there, clearing the press
    // first so no drag continues while it is open.
    if (event->modifiers() & Qt::ShiftModifier) {
        // The pan dialog takes the nearest point, the volume dialog the first hit.
        const int index = m_envelopes.dialogPointAt(mapping(), pos);
        if (index >= 0) {
            m_pressed = false;
            m_dragMode = DragNone;
            setCursorShape(Qt::ArrowCursor);
            editPointValue(m_envelopes.isEditingPan(), index);
            return;
        }
    }

    // A double-click on a point of the edited envelope removes it.
    if (event->button() == Qt::LeftButton && m_envelopes.removeAt(m_cue, mapping(), pos)) {
        redrawBackground();
        return;
    }

    const WaveformMapping map = mapping();
    // Near the start line the loop restarts at 0; near the end line it runs to the file's end; on
    // the grip the loop view toggles.
    if (WaveformHandles::nearLoopStartLine(*m_cue, map, pos)) {
        m_cue->setLoopRange(0, effectiveLoopEnd(), false);
    } else if (WaveformHandles::nearLoopEndLine(*m_cue, map, pos)) {
        m_cue->setLoopRange(m_cue->loopStartMs(), m_cue->durationMs(), false);
    } else if (WaveformHandles::onGripPressZone(m_cue, map, pos)) {
        toggleLoopView();
        return;
    } else {
        return;
    }
    updateLoopValid();
    redrawBackground();
}

void WaveformWidget::editPointValue(bool pan, int index)
{
    const EnvelopeKind& kind = pan ? EnvelopeKind::pan() : EnvelopeKind::volume();
    const int current = m_envelopes.percentAt(pan, index);
    // A QPointer reports whether the widget was destroyed while the modal dialog ran.
    const QPointer<WaveformWidget> self(this);
    bool accepted = false;
    const QString text = QInputDialog::getText(this, kind.dialogTitle(), kind.dialogLabel(current), QLineEdit::Normal,
                                               QString::number(current), &accepted);
    // The dialog runs its own event loop: the view, the cue or the points may
    // have changed meanwhile.
    if (!self || !accepted)
        return;
    // The new value is set only if the text and the index are still good for the current points.
    if (m_envelopes.setValueFromText(m_cue, pan, index, text))
        redrawBackground();
}

// ---------------------------------------------------------------------------
// Keys

void WaveformWidget::keyPressEvent(QKeyEvent* event)
{
    if (!m_cue) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Takes focus so that later keys come here too.
    if (!hasFocus())
        setFocus(Qt::OtherFocusReason);

    const int key = event->key();
    // Ctrl or Meta alone switches the edited envelope, but only when both envelopes are on.
    if ((key == Qt::Key_Control || key == Qt::Key_Meta) && m_cue->envelopeEnabled()
        && m_cue->panEnvelopeEnabled()) {
        switchEditedEnvelope(!m_envelopes.isEditingPan());
        event->accept();
        return;
    }

    const qint64 duration = m_cue->durationMs();
    if (duration < 1) {
        QWidget::keyPressEvent(event);
        return;
    }

    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool ctrl = modifiers & Qt::ControlModifier;
    // Plain means no Ctrl, Alt or Meta; Shift is still allowed.
    const bool plain = !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (plain && key == Qt::Key_I) {
        const qint64 end = effectiveLoopEnd();
        // The new start must leave more than kMinLoopMs before the loop end; otherwise the key is
        // taken and nothing changes.
        if (end - kMinLoopMs > m_positionMs) {
            m_cue->setLoopRange(m_positionMs, end, false);
            redrawBackground();
        }
        event->accept();
    } else if (plain && key == Qt::Key_O) {
        const qint64 start = m_cue->loopStartMs();
        // The new end must lie more than kMinLoopMs after the start and within the file.
        if (start + kMinLoopMs < m_positionMs && m_positionMs <= duration) {
            m_cue->setLoopRange(start, m_positionMs, false);
            redrawBackground();
        }
        event->accept();
    } else if (plain && key == Qt::Key_Space) {
        // Space reports the playhead's time, as a click there would.
        Q_EMIT positionClicked(m_positionMs);
        event->accept();
    } else if (ctrl && key == Qt::Key_E) {
        setEnvelopeEnabled(!m_cue->envelopeEnabled());
        event->accept();
    } else if (ctrl && key == Qt::Key_0) {
        zoomToFit();
        event->accept();
    } else {
        QWidget::keyPressEvent(event);
    }
}

void WaveformWidget::keyReleaseEvent(QKeyEvent* event)
{
    // Key releases are not used and go straight to QWidget.
    QWidget::keyReleaseEvent(event);
}

// ---------------------------------------------------------------------------
// Wheel

void WaveformWidget::scrollBy(double delta)
{
    if (span() < 1 || durationMs() < 1)
        return;
    // 1200 wheel units move one span; for example, 120 units on a 10000 ms span move it 1000 ms.
    slideViewTo(m_range.startMs() + m_range.shareOfSpan(delta, 1200.0));
}

void WaveformWidget::wheelEvent(QWheelEvent* event)
{
    if (!m_cue) {
        event->ignore();
        return;
    }
    using Kind = WheelGesture::Action::Kind;
    const WheelGesture::Action action = m_wheel.interpret(*event, m_cue->durationMs(), span());
    // The anchor is the time under the cursor, clamped to the visible range.
    const qint64 anchor
        = std::max(std::min(xToTime(float(event->position().x())), m_range.endMs()), m_range.startMs());
    switch (action.kind) {
    case Kind::Ignore:
        event->ignore();
        return;
    case Kind::Nothing:
        break;
    case Kind::Scroll:
        scrollBy(action.amount);
        break;
    case Kind::Zoom:
        zoomBy(action.amount, anchor);
        // Zooming frees the view, so a locked loop view becomes a free one.
        m_range.setFree(true);
        break;
    case Kind::NudgePoint:
        // The wheel moves a selected envelope point; with none selected it zooms by one notch
        // instead.
        if (m_envelopes.nudgeSelected(m_cue, mapping(), action.amount)) {
            redrawBackground();
            break;
        }
        // No point selected: a wheel step of zoom.
        if (m_cue->durationMs() < 1) {
            event->ignore();
            return;
        }
        zoomBy(WheelGesture::notchZoom(action.amount), anchor);
        m_range.setFree(true);
        break;
    case Kind::ScaleAmplitude:
        // The amplitude scale builds up by multiplying at each step; only the background is
        // redrawn.
        m_layers.setAmplitudeScale(m_layers.amplitudeScale() * float(action.amount));
        redrawBackground();
        break;
    }
    event->accept();
}

// ---------------------------------------------------------------------------
// Touch

bool WaveformWidget::event(QEvent* event)
{
    const QEvent::Type type = event->type();
    const bool touch = type == QEvent::TouchBegin || type == QEvent::TouchUpdate || type == QEvent::TouchEnd
        || type == QEvent::TouchCancel;
    // Non-touch events, and touches with no cue, get the default handling.
    if (!m_cue || !touch)
        return QWidget::event(event);

    auto* touchEvent = static_cast<QTouchEvent*>(event);
    const QList<QEventPoint>& points = touchEvent->points();
    QList<QPointF> fingers;
    for (const QEventPoint& point : points)
        fingers << point.position();
    if (type == QEvent::TouchBegin) {
        // When the pinch does not start, the touch goes to QWidget.
        if (!m_pinch.begin(fingers))
            return QWidget::event(event);
        event->accept();
        return true;
    }
    if (type == QEvent::TouchUpdate) {
        const qint64 duration = m_cue->durationMs();
        // Updates move the view only while a pinch is active, with two or more fingers and a file
        // duration.
        if (!m_pinch.isActive() || points.size() < 2 || duration < 1)
            return QWidget::event(event);
        const PinchGesture::Step step = m_pinch.update(fingers);
        if (step.zooms) {
            zoomBy(step.zoomFactor, xToTime(step.centreX));
            m_range.setFree(true);
        }
        if (step.movedPx != 0 && span() >= 1 && width() >= 1)
            slideViewTo(m_range.startMs() - m_range.shareOfSpan(double(step.movedPx), width()));
        event->accept();
        return true;
    }
    // End or cancel is accepted only when a pinch was under way.
    if (m_pinch.end()) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}
