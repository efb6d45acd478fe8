#pragma once

#include <QPoint>
#include <QPointF>
#include <QtGlobal>

class Cue;
class WaveformMapping;

// The loop and fade handles of the waveform view: where on the screen each
// is grabbed, and the bounds a drag of it gives. The loop keeps at least 2 s
// and stays inside the file; the fades stay inside the loop region and
// within 20 s each. The mouse gestures decide when; this says where and how
// far.
class WaveformHandles {
public:
    static constexpr qint64 kMinLoopMs = 2000;
    static constexpr qint64 kMaxFadeMs = 20000;
    static constexpr int kHitRadius = 10;

    struct Range {
        qint64 startMs = 0;
        qint64 endMs = 0;
    };

    // A stored loop end of 0 (or one past the file) means: to the end of the
    // file. 0 without a cue.
    static qint64 effectiveLoopEnd(const Cue* cue);
    // The stored loop region within a file of the given length.
    static Range storedLoopRange(const Cue& cue, qint64 durationMs);
    // The fades span the loop region, or the file from its start when the
    // region is empty.
    static Range fadeRange(const Cue& cue, qint64 durationMs);

    // Where the handles are grabbed. Fade handles: 0 fade-in, 1 fade-out,
    // -1 none; only with the fades on and a usable loop region.
    static int fadeHandleAt(const Cue* cue, bool loopValid, const WaveformMapping& mapping, const QPointF& pos);
    static bool onLoopStartHandle(const Cue* cue, const WaveformMapping& mapping, const QPoint& pos);
    static bool onLoopEndHandle(const Cue* cue, const WaveformMapping& mapping, const QPoint& pos);
    // The grip between the loop lines: pressed on its own rectangle, hovered
    // a little more generously.
    static bool onGripPressZone(const Cue* cue, const WaveformMapping& mapping, const QPoint& pos);
    static bool onGripHoverZone(const Cue* cue, const WaveformMapping& mapping, const QPoint& pos);
    // A double-click this near a loop line on the handles' row.
    static bool nearLoopStartLine(const Cue& cue, const WaveformMapping& mapping, const QPoint& pos);
    static bool nearLoopEndLine(const Cue& cue, const WaveformMapping& mapping, const QPoint& pos);

    // Fades
    // The fade lengths a handle at x stands for, measured from the loop's ends.
    static qint64 fadeInFromX(const Cue* cue, const WaveformMapping& mapping, float x);
    static qint64 fadeOutFromX(const Cue* cue, const WaveformMapping& mapping, float x);
    // A fade handle dragged to x: that fade, within the loop length left by
    // the other fade and within 20 s.
    static void dragFadeIn(Cue& cue, const WaveformMapping& mapping, float x);
    static void dragFadeOut(Cue& cue, const WaveformMapping& mapping, float x);
    // Shrinks the fades in proportion until both fit into the loop region.
    static void fitFadesToLoop(Cue* cue, qint64 start, qint64 end);
    static void fitFadesToCurrentLoop(Cue* cue);

    // Loop drags: the region while the pointer is at time t (or has moved by
    // deltaMs), and at the release.
    static Range loopStartDraggedTo(const Cue& cue, qint64 t);
    static Range loopEndDraggedTo(const Cue& cue, qint64 t);
    static Range loopMovedBy(const Cue& cue, const Range& atPress, qint64 deltaMs);
    static Range loopStartAtRelease(const Cue& cue, qint64 draggedStartMs);
    static Range loopEndAtRelease(const Cue& cue, qint64 draggedEndMs);
    static Range loopMoveAtRelease(const Cue& cue, const Range& dragged);
};
