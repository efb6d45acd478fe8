#pragma once

// Who asks for a crossfade decides when it is heard.
enum class CrossfadeCause {
    // The operator starts another cue: the fade begins at once. Where the
    // cues are too short for it, it is refused (the caller switches without
    // one: the operator wants the new cue now).
    Switch,
    // A pass of the current cue ends (into its own loop start, or to
    // silence): the fade ends at the region end. Refused like a switch.
    PassEnd,
    // The automatic advance to the next cue: the fade ends at the region
    // end; where the cues are too short for one, the current cue plays to its
    // region end and next starts there, to the frame.
    Handover,
    // Goes on with the crossfade prepared for next, whose data was still
    // decoding, for the cause it was asked with (an operator's switch to
    // next since then makes it a switch).
    Prepared,
};
