#pragma once

#include "waveform/EnvelopeEditor.h"
#include "waveform/EnvelopePoint.h"

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>

class Cue;
class EnvelopeKind;
class WaveformMapping;

// The volume and pan envelope points as the waveform view edits them: which
// of the two the mouse edits, the point held by a press until its release,
// and each edit written back to the cue through its setters. The view reads
// the points to draw them and hands every point gesture to this class.
//
// A cue passed as a guarded pointer may go away while its own change
// signals run; every step after a write checks it.
class WaveformEnvelopes {
public:
    static constexpr int kHitRadius = 10;  // how near the pointer a point is grabbed

    WaveformEnvelopes();

    // Both envelopes as the cue stores them (two neutral points without any),
    // none selected.
    void reload(const Cue* cue);
    // The volume points again after the cue changed. The point the operator
    // holds keeps its selection through the rebuild, so that the wheel can
    // still nudge it after the release.
    void reloadVolume(const Cue* cue);

    const QList<EnvelopePoint>& points(bool pan) const { return pan ? m_panPoints : m_volumePoints; }
    const QList<EnvelopePoint>& volumePoints() const { return m_volumePoints; }
    const QList<EnvelopePoint>& panPoints() const { return m_panPoints; }

    // Which envelope the mouse edits: pan (true) or volume.
    bool isEditingPan() const { return m_editPan; }
    void setEditingPan(bool pan) { m_editPan = pan; }
    // The envelope no longer edited keeps no selected point.
    void switchEdited(bool pan);
    // An envelope switched on becomes the edited one; one switched off hands
    // the mouse to the other when that is on.
    void followSwitch(const Cue* cue, bool pan, bool on);
    // The mouse edits only an envelope that the cue has switched on.
    bool editedOn(const Cue* cue) const;

    // The point of the edited envelope under the pointer, or -1.
    int editedPointAt(const WaveformMapping& mapping, const QPointF& pos) const;
    // The point a Shift+double-click opens the value dialog for, whether or
    // not its envelope is on: the nearest pan point, or the first volume
    // point hit; -1 for none.
    int dialogPointAt(const WaveformMapping& mapping, const QPointF& pos) const;

    // A press on a point of the edited envelope holds it until the release.
    void hold(int index);
    bool isHolding() const { return m_holdingVolume || m_holdingPan; }
    // The held point of the edited envelope, while that envelope is on; -1
    // otherwise.
    int heldIndex(const Cue* cue) const;
    // The held point follows the pointer; the first and the last point stay
    // at the ends of the file, and a middle point keeps 100 ms from its
    // neighbours. keepValue (Shift): only the time changes.
    void dragHeld(const QPointer<Cue>& cue, const WaveformMapping& mapping, int index, const QPoint& pos,
                  bool keepValue);
    // The release sorts the points, writes them and saves the cue.
    void release(const QPointer<Cue>& cue, const WaveformMapping& mapping);
    // Ends a hold without writing anything (the cue went away).
    void letGo();

    // Edits of the edited envelope, each written to the cue; false when
    // nothing changed.
    // Shift+right press: a point back to the neutral value, or a new neutral
    // point where no other is near.
    bool resetOrAddNeutral(const QPointer<Cue>& cue, const WaveformMapping& mapping, const QPoint& pos);
    // A right click that stayed put: a point at the pointer's time and height.
    bool addAt(const QPointer<Cue>& cue, const WaveformMapping& mapping, const QPoint& pos);
    // A double-click removes a point; the first and the last stay.
    bool removeAt(const QPointer<Cue>& cue, const WaveformMapping& mapping, const QPoint& pos);
    // Ctrl+Shift+wheel moves the selected point 50 ms a notch, whether or not
    // its envelope is on.
    bool nudgeSelected(const QPointer<Cue>& cue, const WaveformMapping& mapping, double notches);

    // The value dialog: the point's value in percent, and the answer.
    int percentAt(bool pan, int index) const;
    // A whole number of percent within the envelope's range; anything else,
    // or a point that is gone, changes nothing.
    bool setValueFromText(const QPointer<Cue>& cue, bool pan, int index, const QString& text);

private:
    static const EnvelopeKind& kindOf(bool pan);
    QList<EnvelopePoint>& pointsOf(bool pan) { return pan ? m_panPoints : m_volumePoints; }
    EnvelopeEditor editorOf(bool pan, const Cue* cue, const WaveformMapping& mapping);
    void write(const QPointer<Cue>& cue, bool pan);

    QList<EnvelopePoint> m_volumePoints;
    QList<EnvelopePoint> m_panPoints;
    bool m_editPan = false;
    bool m_holdingVolume = false;
    int m_heldVolumeIndex = -1;
    bool m_holdingPan = false;
    int m_heldPanIndex = -1;
};
