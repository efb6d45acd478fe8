#pragma once

#include <QtGlobal>

// What a crossfade needs to know about the two cues when it starts.
struct CrossfadeRequest {
    qint64 wantedMs = 3000;          // the configured crossfade time
    qint64 currentDurationMs = 0;    // length of the outgoing cue's data
    qint64 nextDurationMs = 0;       // the incoming cue's stored length, <1 unknown
    quint64 incomingFrames = 0;      // frames of incoming data at hand (0: none)
    bool incomingComplete = true;    // those frames are all there will be
    qint64 nextLoopStartMs = 0;      // where the incoming cue starts
    qint64 outgoingRegionEndMs = 0;  // end of the outgoing cue's loop region
    // The same in frames where it is known to the frame (the end of data
    // decoded to its end); 0: from outgoingRegionEndMs.
    quint64 outgoingRegionEndFrames = 0;
    quint64 positionFrames = 0;      // the outgoing cue's current position
    int sampleRate = 44100;
    // The automatic end of a pass: the fade ends where the outgoing region
    // ends. Otherwise (the operator starts another cue) it begins at once.
    bool atRegionEnd = false;
    // false: the cues follow each other back to back, without a fade (and
    // without the length check a fade needs).
    bool fade = true;
};

// How a crossfade runs: its effective time and length, where the incoming cue
// starts, and where the outgoing cue falls silent. An operator's switch fades
// from where the outgoing cue is now; at the automatic end of a pass the fade
// ends at the outgoing region end, the outgoing cue playing alone until the
// mix has to begin. The outgoing cue never moves: what has been heard is not
// heard again, so a fade that starts at (or past) the outgoing region end
// fades the incoming cue in over silence. Pure arithmetic, no engine state.
struct CrossfadePlan {
    // One of the cues is too short for the fade. The other fields then
    // describe a hand-over without a fade at the outgoing region end.
    bool refused = false;
    qint64 requiredMs = 0;       // the length a cue needs, for the warning
    qint64 nextDurationMs = -1;  // the incoming length that was used, -1 unknown
    qint64 effectiveMs = 0;
    quint64 lengthFrames = 0;
    quint64 outgoingEndFrames = 0;  // the outgoing region end
    quint64 mixStartFrames = 0;     // the outgoing frame where the mix begins
    quint64 incomingStartFrames = 0;
    bool loopStartReset = false;  // the incoming loop start lay beyond its data

    static CrossfadePlan make(const CrossfadeRequest& request);
};
