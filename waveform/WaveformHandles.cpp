/*
 * Turns a cue's loop and fade fields and a WaveformMapping into hit tests and bounded times, all
 * static. effectiveLoopEnd resolves the stored end, and the loop-end tests and fade drags all go
 * through it. Fade drags write their clamped lengths straight to the cue with setFadeDurations.
 * Loop drags only return a Range for the caller to show and apply. Times are in ms; screen
 * positions come from timeToX and xToTime.
 */
#include "waveform/WaveformHandles.h"

#include "model/Cue.h"
#include "waveform/WaveformMapping.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

qint64 WaveformHandles::effectiveLoopEnd(const Cue* cue)
{
    if (!cue)
        return 0;
    const qint64 duration = cue->durationMs();
    const qint64 end = cue->loopEndMs();
    // With a duration of 60000, a stored end of 0 or 70000 gives 60000, and a stored end of 30000
    // gives 30000.
    return (end >= 1 && end < duration) ? end : duration;
}

// A stored end of 0 runs to the end of the file.
WaveformHandles::Range WaveformHandles::storedLoopRange(const Cue& cue, qint64 durationMs)
{
    // An end past the file is cut to the file. The start is taken as stored, so it may lie at or
    // after the end.
    const qint64 end = cue.loopEndMs() < 1 ? durationMs : std::min(durationMs, cue.loopEndMs());
    return {cue.loopStartMs(), end};
}

WaveformHandles::Range WaveformHandles::fadeRange(const Cue& cue, qint64 durationMs)
{
    Range range = storedLoopRange(cue, durationMs);
    // For example, a start of 50000 with an end of 40000 gives a fade range of 0 to 40000.
    if (range.endMs <= range.startMs)
        range.startMs = 0;
    return range;
}

// ---------------------------------------------------------------------------
// Where the handles are grabbed

int WaveformHandles::fadeHandleAt(const Cue* cue, bool loopValid, const WaveformMapping& mapping, const QPointF& pos)
{
    // No handle without a cue, with the fades off, with an unusable loop as the caller judges it,
    // or with an empty file.
    if (!cue || !cue->fadeEnabled() || !loopValid || cue->durationMs() < 1)
        return -1;
    const auto [start, end] = fadeRange(*cue, cue->durationMs());
    const float inX = mapping.timeToX(std::min(start + cue->fadeInMs(), end));
    const float outX = mapping.timeToX(std::max(end - cue->fadeOutMs(), start));
    // Both fade handles sit on a row at y 5, and a press 10 px or more above or below it misses
    // both. Fade-in is tested first, so it wins where the two hit zones overlap.
    if (std::abs(pos.y() - 5.0) >= kHitRadius)
        return -1;
    if (std::abs(pos.x() - inX) < kHitRadius)
        return 0;
    if (std::abs(pos.x() - outX) < kHitRadius)
        return 1;
    return -1;
}

bool WaveformHandles::onLoopStartHandle(const Cue* cue, const WaveformMapping& mapping, const QPoint& pos)
{
    const float xs = mapping.timeToX(cue ? cue->loopStartMs() : 0);
    // The zone runs from 6 px left to 12 px right of the loop start line. Vertically it spans rows
    // h-23 to h-1, centred 12 px above the bottom.
    return float(pos.x()) >= xs - 6 && float(pos.x()) <= xs + 12
        && std::abs(pos.y() - (mapping.height() - 12)) < 12;
}

bool WaveformHandles::onLoopEndHandle(const Cue* cue, const WaveformMapping& mapping, const QPoint& pos)
{
    const float xe = mapping.timeToX(effectiveLoopEnd(cue));
    // Mirrors the start handle: from 12 px left to 6 px right of the end line, on the same rows.
    return float(pos.x()) >= xe - 12 && float(pos.x()) <= xe + 6
        && std::abs(pos.y() - (mapping.height() - 12)) < 12;
}

bool WaveformHandles::onGripPressZone(const Cue* cue, const WaveformMapping& mapping, const QPoint& pos)
{
    const float xs = mapping.timeToX(cue ? cue->loopStartMs() : 0);
    const float xe = mapping.timeToX(effectiveLoopEnd(cue));
    // No grip unless the end lies right of the start on screen.
    if (!(xe > xs))
        return false;
    // A 40 px wide box centred between the lines over the bottom 9 rows. For example, xs 100 and
    // xe 300 give x from 180 to 219.
    const int g = int((xs + xe) * 0.5f - 20);
    const int h = mapping.height();
    return pos.x() >= g && pos.x() <= g + 39 && pos.y() >= h - 9 && pos.y() <= h - 1;
}

bool WaveformHandles::onGripHoverZone(const Cue* cue, const WaveformMapping& mapping, const QPoint& pos)
{
    const float xs = mapping.timeToX(cue ? cue->loopStartMs() : 0);
    const float xe = mapping.timeToX(effectiveLoopEnd(cue));
    if (!(xe > xs))
        return false;
    const float centre = (xs + xe) * 0.5f;
    const int h = mapping.height();
    // Hover accepts x within 20 px of the centre and y from h-10 to h+4, past the bottom edge.
    return float(pos.x()) >= centre - 20 && float(pos.x()) <= centre + 20 && pos.y() >= h - 10 && pos.y() <= h + 4;
}

bool WaveformHandles::nearLoopStartLine(const Cue& cue, const WaveformMapping& mapping, const QPoint& pos)
{
    // A symmetric 12 px box around the line, on the handle row.
    return std::abs(pos.y() - (mapping.height() - 12)) < 12
        && std::abs(float(pos.x()) - mapping.timeToX(cue.loopStartMs())) < 12;
}

bool WaveformHandles::nearLoopEndLine(const Cue& cue, const WaveformMapping& mapping, const QPoint& pos)
{
    return std::abs(pos.y() - (mapping.height() - 12)) < 12
        && std::abs(float(pos.x()) - mapping.timeToX(effectiveLoopEnd(&cue))) < 12;
}

// ---------------------------------------------------------------------------
// Fades

qint64 WaveformHandles::fadeInFromX(const Cue* cue, const WaveformMapping& mapping, float x)
{
    if (!cue)
        return 0;
    // The pointer time is capped at the loop end and measured from the loop start; a pointer left
    // of the start gives 0.
    const qint64 t = std::min(effectiveLoopEnd(cue), mapping.xToTime(x));
    const qint64 length = t - cue->loopStartMs();
    return length > 0 ? length : 0;
}

qint64 WaveformHandles::fadeOutFromX(const Cue* cue, const WaveformMapping& mapping, float x)
{
    if (!cue)
        return 0;
    const qint64 end = effectiveLoopEnd(cue);
    // The time is kept inside the loop and the length runs back from the loop end. For example, a
    // loop of 10000 to 40000 with the pointer at 35000 gives 5000.
    const qint64 t = std::max(std::min(end, mapping.xToTime(x)), cue->loopStartMs());
    return std::max<qint64>(end - t, 0);
}

void WaveformHandles::dragFadeIn(Cue& cue, const WaveformMapping& mapping, float x)
{
    const qint64 loopLength = effectiveLoopEnd(&cue) - cue.loopStartMs();
    // The fade-in may fill what the fade-out leaves of the loop, up to 20 s. For example, a 30000
    // ms loop with a 25000 ms fade-out allows 5000.
    const qint64 limit = std::min(std::max<qint64>(loopLength - std::max<qint64>(cue.fadeOutMs(), 0), 0), kMaxFadeMs);
    const qint64 fadeIn = std::max<qint64>(std::min(fadeInFromX(&cue, mapping, x), limit), 0);
    cue.setFadeDurations(fadeIn, cue.fadeOutMs());
}

void WaveformHandles::dragFadeOut(Cue& cue, const WaveformMapping& mapping, float x)
{
    const qint64 loopLength = effectiveLoopEnd(&cue) - cue.loopStartMs();
    const qint64 limit = std::min(std::max<qint64>(loopLength - std::max<qint64>(cue.fadeInMs(), 0), 0), kMaxFadeMs);
    const qint64 fadeOut = std::max<qint64>(std::min(fadeOutFromX(&cue, mapping, x), limit), 0);
    cue.setFadeDurations(cue.fadeInMs(), fadeOut);
}

void WaveformHandles::fitFadesToLoop(Cue* cue, qint64 start, qint64 end)
{
    if (!cue)
        return;
    const qint64 duration = cue->durationMs();
    // An end from 1 up to the duration counts; anything else falls back to the duration.
    const qint64 length = ((end >= 1 && end <= duration) ? end : duration) - start;
    if (length <= 0)
        return;
    qint64 fi = std::min(cue->fadeInMs(), kMaxFadeMs);
    qint64 fo = std::min(cue->fadeOutMs(), kMaxFadeMs);
    // For example, with a length of 10000, fi 8000 and fo 6000 give a total of 14000. Then fi =
    // 8000*10000/14000 = 5714 and fo = 4285, which sum to 9999 and fit.
    if (fi + fo > length) {
        // In proportion, in whole numbers: no rounding error shaves a
        // millisecond off each drag step.
        const qint64 total = fi + fo;
        fi = std::max<qint64>(fi * length / total, 0);
        fo = std::max<qint64>(fo * length / total, 0);
        // If the pair still exceeds the length, it is split in halves, with the odd ms going to
        // the fade-out.
        if (fi + fo > length) {
            fi = length / 2;
            fo = length - fi;
        }
    }
    // Each fade also stays within the length and within 20 s on its own.
    const qint64 limit = std::min(length, kMaxFadeMs);
    fi = std::min(fi, limit);
    fo = std::min(fo, limit);
    // When nothing changed, the setter is not called.
    if (fi == cue->fadeInMs() && fo == cue->fadeOutMs())
        return;
    cue->setFadeDurations(fi, fo);
}

void WaveformHandles::fitFadesToCurrentLoop(Cue* cue)
{
    if (cue)
        fitFadesToLoop(cue, cue->loopStartMs(), effectiveLoopEnd(cue));
}

// ---------------------------------------------------------------------------
// Loop drags

WaveformHandles::Range WaveformHandles::loopStartDraggedTo(const Cue& cue, qint64 t)
{
    // The pointer time is kept inside the file. The start then stays at least kMinLoopMs before
    // the end and not below 0; for example, an end of 10000 and t 9000 give a start of 8000.
    t = std::clamp<qint64>(t, 0, std::max<qint64>(cue.durationMs(), 0));
    const qint64 end = effectiveLoopEnd(&cue);
    return {std::max<qint64>(std::min(end - kMinLoopMs, t), 0), end};
}

WaveformHandles::Range WaveformHandles::loopEndDraggedTo(const Cue& cue, qint64 t)
{
    const qint64 duration = cue.durationMs();
    const qint64 start = cue.loopStartMs();
    const qint64 end = std::clamp<qint64>(t, 0, std::max<qint64>(duration, 0));
    // The end is kept at least 2 s after the start, then cut to the file. For example, a start of
    // 59000 in a 60000 ms file gives an end of 60000.
    return {start, std::min(std::max(end, start + kMinLoopMs), duration)};
}

// The region keeps its length (at least 2 s) and stops at either end of the file.
WaveformHandles::Range WaveformHandles::loopMovedBy(const Cue& cue, const Range& atPress, qint64 deltaMs)
{
    const qint64 duration = cue.durationMs();
    // The end at press resolves like a stored end: any value below 1 means the file end.
    const qint64 e0 = atPress.endMs < 1 ? duration : std::min(atPress.endMs, duration);
    const qint64 length = std::max<qint64>(e0 - atPress.startMs, kMinLoopMs);
    qint64 start = atPress.startMs + deltaMs;
    // Past the left edge the region pins to 0 and its length; past the right edge it pins to the
    // file end. For example, a duration of 60000 and a region of 10000 to 20000 moved by -15000
    // gives 0 to 10000.
    qint64 end = start < 0 ? length : e0 + deltaMs;
    start = std::max<qint64>(start, 0);
    if (end > duration) {
        end = duration;
        start = std::max<qint64>(duration - length, 0);
    }
    return {start, end};
}

WaveformHandles::Range WaveformHandles::loopStartAtRelease(const Cue& cue, qint64 draggedStartMs)
{
    const qint64 end = effectiveLoopEnd(&cue);
    // The same bound as during the drag.
    return {std::max<qint64>(std::min(draggedStartMs, end - kMinLoopMs), 0), end};
}

WaveformHandles::Range WaveformHandles::loopEndAtRelease(const Cue& cue, qint64 draggedEndMs)
{
    const qint64 start = cue.loopStartMs();
    return {start, std::min(std::max(draggedEndMs, start + kMinLoopMs), cue.durationMs())};
}

WaveformHandles::Range WaveformHandles::loopMoveAtRelease(const Cue& cue, const Range& dragged)
{
    const qint64 duration = cue.durationMs();
    qint64 start = dragged.startMs;
    qint64 end = std::min(dragged.endMs, duration);
    // A region shorter than 2 s after the cut is widened to 2 s, or becomes the file's last 2 s.
    // For example, a duration of 60000 and a region of 59000 to 61000 gives 58000 to 60000.
    if (end - start < kMinLoopMs) {
        end = start + kMinLoopMs;
        if (end > duration) {
            end = duration;
            start = std::max<qint64>(duration - kMinLoopMs, 0);
        }
    }
    return {start, end};
}
