/*
 * Works out where a cue's loop region ends by comparing the stored length with the length of the
 * data decoded for it. When the two differ by more than kToleranceMs, it corrects the stored
 * length, along with a loop end that sat at it. It also fills in a missing length by probing the
 * file.
 */
#include "playback/CueDurationCheck.h"

#include "audiofile/AudioFileProbe.h"
#include "model/Cue.h"
#include "playback/CueRegion.h"

#include <QFileInfo>

qint64 CueDurationCheck::regionEnd(Cue* cue, qint64 decodedMs, bool decodeComplete)
{
    if (!cue)
        return 0;
    const qint64 loopStart = cue->loopStartMs();
    const qint64 loopEnd = cue->loopEndMs();
    const qint64 stored = cue->durationMs();
    if (decodedMs <= 0 || cue->isBadFile())
        return stored > 0 ? CueRegion::end(loopEnd, stored) : 0;

    // The decoded data outlasts the stored length. Stored 180000 and decoded 180500 make the
    // length 180500, and a loop end left at 180000, or unset, moves to 180500.
    if (stored > 0 && stored + kToleranceMs < decodedMs) {
        cue->setDuration(decodedMs);
        if (cue->loopEndMs() == stored || cue->loopEndMs() <= 0) {
            cue->setLoopRange(loopStart, decodedMs, false);
            return decodedMs;
        }
        return CueRegion::end(loopEnd, decodedMs);
    }
    if (stored > 0 && stored - kToleranceMs > decodedMs) {
        // A read error cuts the data short: only a complete decode is the
        // file's real length.
        if (!decodeComplete) {
            // Still decoding, or the data was cut short: the data end ends
            // the cue, the stored length stays.
            return CueRegion::end(loopEnd, stored);
        }
        cue->setDuration(decodedMs);
        // Only a loop end past the shorter data, or an unset one, is pulled back to the data's
        // end.
        if (cue->loopEndMs() > decodedMs || cue->loopEndMs() <= 0) {
            cue->setLoopRange(loopStart, decodedMs, false);
            return decodedMs;
        }
        return CueRegion::end(loopEnd, decodedMs);
    }
    if (stored <= 0) {
        cue->setDuration(decodedMs);
        return CueRegion::end(loopEnd, decodedMs);
    }
    // Within the tolerance the stored length wins.
    return CueRegion::end(loopEnd, stored);
}

qint64 CueDurationCheck::takeFileLength(Cue* cue)
{
    if (!QFileInfo::exists(cue->filePath()))
        return 0;
    const qint64 duration = probeDurationMs(cue->filePath());
    if (duration < 1)
        return 0;
    cue->setDuration(duration);
    cue->setLoopRange(cue->loopStartMs(), duration, false);
    cue->saveToDatabase(false);
    return cue->durationMs();
}
