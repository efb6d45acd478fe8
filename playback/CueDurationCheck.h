#pragma once

#include <QtGlobal>

class Cue;

// Where a cue's loop region ends, judged by the data decoded for it. A stored
// length more than 200 ms off the decoded one is corrected, and a loop end
// that sat at it (or past the data) moves along; a cue marked as a bad file
// keeps what it has, and a decode cut short by a read error is no length.
class CueDurationCheck {
public:
    static constexpr qint64 kToleranceMs = 200;

    // decodedMs: the length of the cue's data (0: none yet); decodeComplete:
    // that data is the whole file. Returns the region end in ms, 0 when there
    // is no length to go by.
    static qint64 regionEnd(Cue* cue, qint64 decodedMs, bool decodeComplete);
};
