/*
 * Computes from a cue's loop start and end and a file length where a start, restart or seek lands;
 * the functions keep no state.
 */
#include "playback/CueRegion.h"

#include "model/Cue.h"

#include <algorithm>

qint64 CueRegion::end(qint64 loopEndMs, qint64 durationMs)
{
    // With loopEnd 90000 and duration 60000 the end is 60000; with loopEnd 0 it is 60000 too.
    return loopEndMs > 0 ? std::min(loopEndMs, durationMs) : durationMs;
}

qint64 CueRegion::restartPoint(const Cue& cue, qint64 durationMs)
{
    const qint64 duration = cue.durationMs() > 0 ? cue.durationMs() : durationMs;
    // The cue's stored length wins over the argument.
    return cue.loopStartMs() < end(cue.loopEndMs(), duration) ? cue.loopStartMs() : 0;
}

qint64 CueRegion::startPoint(const Cue& cue, qint64 durationMs, qint64 startPosMs)
{
    const qint64 regionEnd = end(cue.loopEndMs(), durationMs);
    const qint64 regionStart = cue.loopStartMs() < regionEnd ? cue.loopStartMs() : 0;
    const qint64 target = startPosMs < 0 ? regionStart : startPosMs;
    // With a length of 0 the region end is 0, so the target passes unclamped.
    return regionStart < regionEnd ? std::clamp(target, regionStart, regionEnd) : target;
}

qint64 CueRegion::seekPoint(const Cue& cue, qint64 durationMs, qint64 positionMs)
{
    qint64 target = positionMs;
    if (durationMs > 0)
        target = std::clamp<qint64>(target, 0, durationMs);
    if (cue.loopEndMs() > cue.loopStartMs())
        target = std::clamp(target, cue.loopStartMs(), cue.loopEndMs());
    return target;
}
