#include "playback/CueDurationCheck.h"

#include "model/Cue.h"

#include <algorithm>

namespace {

// Where a cue's played region ends: its loop end, unless that is unset or
// past the end of the file.
qint64 regionEndOf(qint64 loopEnd, qint64 durationMs)
{
    return loopEnd > 0 ? std::min(loopEnd, durationMs) : durationMs;
}

}  // namespace

qint64 CueDurationCheck::regionEnd(Cue* cue, qint64 decodedMs, bool decodeComplete)
{
    if (!cue)
        return 0;
    const qint64 loopStart = cue->loopStartMs();
    const qint64 loopEnd = cue->loopEndMs();
    const qint64 stored = cue->durationMs();
    if (decodedMs <= 0 || cue->isBadFile())
        return stored > 0 ? regionEndOf(loopEnd, stored) : 0;

    if (stored > 0 && stored + kToleranceMs < decodedMs) {
        cue->setDuration(decodedMs);
        if (cue->loopEndMs() == stored || cue->loopEndMs() <= 0) {
            cue->setLoopRange(loopStart, decodedMs, false);
            return decodedMs;
        }
        return regionEndOf(loopEnd, decodedMs);
    }
    if (stored > 0 && stored - kToleranceMs > decodedMs) {
        // A read error cuts the data short: only a complete decode is the
        // file's real length.
        if (!decodeComplete) {
            // Still decoding, or the data was cut short: the data end ends
            // the cue, the stored length stays.
            return regionEndOf(loopEnd, stored);
        }
        cue->setDuration(decodedMs);
        if (cue->loopEndMs() > decodedMs || cue->loopEndMs() <= 0) {
            cue->setLoopRange(loopStart, decodedMs, false);
            return decodedMs;
        }
        return regionEndOf(loopEnd, decodedMs);
    }
    if (stored <= 0) {
        cue->setDuration(decodedMs);
        return regionEndOf(loopEnd, decodedMs);
    }
    return regionEndOf(loopEnd, stored);
}
