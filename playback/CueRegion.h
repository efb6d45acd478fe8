#pragma once

#include <QtGlobal>

class Cue;

// Where a cue plays within its file: its loop region, bounded by the file's
// length, and where a start, a restart or a seek lands in it. A loop end that
// is unset (0) or past the end of the file means the end of the file; a loop
// start at or past the region end means the start of the file.
class CueRegion {
public:
    static qint64 end(qint64 loopEndMs, qint64 durationMs);
    // Where the cue starts again from its loop start. durationMs: the
    // length to go by where the cue has none stored (0 or less).
    static qint64 restartPoint(const Cue& cue, qint64 durationMs);
    // Where a start lands: the loop start for a start position below 0,
    // otherwise the position, kept inside the region where there is one.
    static qint64 startPoint(const Cue& cue, qint64 durationMs, qint64 startPosMs);
    // Where a seek lands: inside the file (when its length is known), then
    // inside the loop range where one is set.
    static qint64 seekPoint(const Cue& cue, qint64 durationMs, qint64 positionMs);
};
