/*
 * Keeps working copies of the cue's volume and pan points and applies each mouse edit to the list
 * chosen by m_editPan. Each edit goes through a short-lived EnvelopeEditor over that list, and
 * write then sends the list to the cue through its EnvelopeKind. A hold is tracked per envelope by
 * a flag and an index; release sorts, writes and saves. reload rebuilds both lists from the cue.
 * editedOn gates most edits on the cue having the edited envelope switched on.
 */
#include "waveform/WaveformEnvelopes.h"

#include "model/Cue.h"
#include "waveform/EnvelopeKind.h"
#include "waveform/WaveformMapping.h"

#include <optional>

namespace {

// File end in ms given to the editor when there is no cue.
constexpr qint64 kNoCueFileEndMs = 10000;

}  // namespace

// The volume list starts as the kind's points for no cue; the pan list starts empty until reload.
WaveformEnvelopes::WaveformEnvelopes()
    : m_volumePoints(EnvelopeKind::volume().pointsOf(nullptr))
{
}

const EnvelopeKind& WaveformEnvelopes::kindOf(bool pan)
{
    return pan ? EnvelopeKind::pan() : EnvelopeKind::volume();
}

EnvelopeEditor WaveformEnvelopes::editorOf(bool pan, const Cue* cue, const WaveformMapping& mapping)
{
    return EnvelopeEditor(kindOf(pan), pointsOf(pan), mapping, cue ? cue->durationMs() : kNoCueFileEndMs);
}

void WaveformEnvelopes::write(const QPointer<Cue>& cue, bool pan)
{
    // A QPointer reads null once the cue is destroyed, so a cue lost during an earlier change
    // signal is skipped.
    if (cue)
        kindOf(pan).write(*cue, pointsOf(pan));
}

void WaveformEnvelopes::reload(const Cue* cue)
{
    m_volumePoints = EnvelopeKind::volume().pointsOf(cue);
    m_panPoints = EnvelopeKind::pan().pointsOf(cue);
}

void WaveformEnvelopes::reloadVolume(const Cue* cue)
{
    // The selection is matched by time, because the rebuilt list may hold the point at another
    // index. -1 means none, and only the first selected point carries over.
    qint64 selectedTime = -1;
    for (const EnvelopePoint& point : std::as_const(m_volumePoints)) {
        if (point.selected) {
            selectedTime = point.timeMs;
            break;
        }
    }
    m_volumePoints = EnvelopeKind::volume().pointsOf(cue);
    if (selectedTime >= 0) {
        for (EnvelopePoint& point : m_volumePoints) {
            if (point.timeMs == selectedTime) {
                point.selected = true;
                break;
            }
        }
    }
}

void WaveformEnvelopes::switchEdited(bool pan)
{
    // Only the other envelope loses its selection; the newly edited one keeps its own.
    m_editPan = pan;
    for (EnvelopePoint& point : pointsOf(!pan))
        point.selected = false;
}

void WaveformEnvelopes::followSwitch(const Cue* cue, bool pan, bool on)
{
    // When an envelope is switched off and the other is off too, m_editPan stays as it was.
    if (on)
        m_editPan = pan;
    else if (cue && kindOf(!pan).isEnabled(*cue))
        m_editPan = !pan;
}

bool WaveformEnvelopes::editedOn(const Cue* cue) const
{
    return cue && kindOf(m_editPan).isEnabled(*cue);
}

int WaveformEnvelopes::editedPointAt(const WaveformMapping& mapping, const QPointF& pos) const
{
    return kindOf(m_editPan).pointAt(points(m_editPan), mapping, pos, kHitRadius);
}

int WaveformEnvelopes::dialogPointAt(const WaveformMapping& mapping, const QPointF& pos) const
{
    // Pan takes the nearest point, volume the first one hit; neither call checks whether the
    // envelope is on.
    return m_editPan ? EnvelopeKind::pan().nearestPoint(m_panPoints, mapping, pos, kHitRadius)
                     : EnvelopeKind::volume().pointAt(m_volumePoints, mapping, pos, kHitRadius);
}

void WaveformEnvelopes::hold(int index)
{
    // Selection and hold go to the edited envelope. An index of -1 clears every selection yet
    // still sets the hold flag, and heldIndex then reports -1.
    for (qsizetype i = 0; i < pointsOf(m_editPan).size(); ++i)
        pointsOf(m_editPan)[i].selected = (i == index);
    if (m_editPan) {
        m_holdingPan = true;
        m_heldPanIndex = index;
    } else {
        m_holdingVolume = true;
        m_heldVolumeIndex = index;
    }
}

int WaveformEnvelopes::heldIndex(const Cue* cue) const
{
    const bool holding = m_editPan ? m_holdingPan : m_holdingVolume;
    const int index = m_editPan ? m_heldPanIndex : m_heldVolumeIndex;
    // An index past the end, for example after a reload shrank the list, counts as no hold.
    if (!holding || !editedOn(cue) || index < 0 || index >= points(m_editPan).size())
        return -1;
    return index;
}

void WaveformEnvelopes::dragHeld(const QPointer<Cue>& cue, const WaveformMapping& mapping, int index,
                                 const QPoint& pos, bool keepValue)
{
    editorOf(m_editPan, cue, mapping).dragTo(index, pos, keepValue);
    write(cue, m_editPan);
}

void WaveformEnvelopes::release(const QPointer<Cue>& cue, const WaveformMapping& mapping)
{
    // The hold to end is chosen by m_holdingPan, not by m_editPan. A pan hold is ended first;
    // otherwise the volume hold is cleared.
    const bool pan = m_holdingPan;
    if (pan) {
        m_holdingPan = false;
        m_heldPanIndex = -1;
    } else {
        m_holdingVolume = false;
        m_heldVolumeIndex = -1;
    }
    // Sorting restores time order after the drag. The save runs last, and only if the cue survived
    // the write's signals.
    editorOf(pan, cue, mapping).sort();
    write(cue, pan);
    if (cue)
        cue->saveToDatabase(false);
}

void WaveformEnvelopes::letGo()
{
    m_holdingVolume = m_holdingPan = false;
    m_heldVolumeIndex = m_heldPanIndex = -1;
}

bool WaveformEnvelopes::resetOrAddNeutral(const QPointer<Cue>& cue, const WaveformMapping& mapping,
                                          const QPoint& pos)
{
    if (!editedOn(cue))
        return false;
    EnvelopeEditor editor = editorOf(m_editPan, cue, mapping);
    // The time is taken before any change. A point under the pointer is reset to neutral;
    // otherwise a neutral point is added at t, and a refused add writes nothing.
    const qint64 t = mapping.xToTime(pos.x());
    const int index = editedPointAt(mapping, pos);
    if (index >= 0)
        editor.resetValue(index);
    if (index < 0 && !editor.add(t, kindOf(m_editPan).neutralValue()))
        return false;
    write(cue, m_editPan);
    return true;
}

bool WaveformEnvelopes::addAt(const QPointer<Cue>& cue, const WaveformMapping& mapping, const QPoint& pos)
{
    if (!editedOn(cue) || !editorOf(m_editPan, cue, mapping).addAt(pos))
        return false;
    write(cue, m_editPan);
    return true;
}

bool WaveformEnvelopes::removeAt(const QPointer<Cue>& cue, const WaveformMapping& mapping, const QPoint& pos)
{
    if (!editedOn(cue) || !editorOf(m_editPan, cue, mapping).removeInner(editedPointAt(mapping, pos)))
        return false;
    write(cue, m_editPan);
    return true;
}

bool WaveformEnvelopes::nudgeSelected(const QPointer<Cue>& cue, const WaveformMapping& mapping, double notches)
{
    // There is no editedOn check here, so the wheel nudges a selected point even while its
    // envelope is off.
    if (!editorOf(m_editPan, cue, mapping).nudgeSelected(notches))
        return false;
    write(cue, m_editPan);
    return true;
}

int WaveformEnvelopes::percentAt(bool pan, int index) const
{
    return EnvelopeKind::percentOf(points(pan)[index].value);
}

bool WaveformEnvelopes::setValueFromText(const QPointer<Cue>& cue, bool pan, int index, const QString& text)
{
    // A point removed while the dialog was open leaves index at or past the size, and nothing
    // changes.
    if (!cue || text.isEmpty() || index >= points(pan).size())
        return false;
    const std::optional<double> value = kindOf(pan).valueFromPercentText(text);
    if (!value)
        return false;
    // Only the value changes; the point's time and place in the list stay.
    pointsOf(pan)[index].value = *value;
    write(cue, pan);
    return true;
}
