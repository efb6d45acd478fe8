#pragma once

#include <QtGlobal>

class Cue;

// A cue's stored length, checked against its audio. A cue without one takes
// its file's when it starts. Once decoded, where its loop region ends is
// judged by the data decoded for it: a stored length more than 200 ms off the
// decoded one is corrected, and a loop end that sat at it (or past the data)
// moves along; a cue marked as a bad file keeps what it has, and a decode cut
// short by a read error is no length.
class CueDurationCheck {
public:
    static constexpr qint64 kToleranceMs = 200;

    // decodedMs: the length of the cue's data (0: none yet); decodeComplete:
    // that data is the whole file. Returns the region end in ms, 0 when there
    // is no length to go by.
    static qint64 regionEnd(Cue* cue, qint64 decodedMs, bool decodeComplete);
    // A cue with no stored length yet takes its file's, its loop end with
    // it, and is saved: its start bounds need a length before it is loaded.
    // Returns the length, 0 when the file cannot tell.
    static qint64 takeFileLength(Cue* cue);
};
