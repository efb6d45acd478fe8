#pragma once

#include "PhaseRecording.h"

#include <functional>

// When a change that moves the sound over a while (a fading pause or
// resume, a crossfade, the A/B switch's ramp) was heard in a sink's
// recording: its middle is where the level crosses halfway, and it began
// that much audio before, counted in the sink's frames. Heard where it
// began, as a change made at once is (a plain player's stop): a stall of
// the server while it runs (a loaded machine's: no sink plays for ~100 ms,
// then each goes on from where it stopped) comes after it was heard, and
// counted by the clock from its middle back, it made a fade seem that much
// later than a change heard at once with the same stall after it.
class FadeHeard {
public:
    // wallPerAudio: the server's pace over the phase (wall time per unit of
    // audio its sinks played).
    FadeHeard(const PhaseRecording& recording, double wallPerAudio);

    // The first window from the press on where crossed(window) holds, and
    // goes on holding over the next three (a hole of a few ms is not a
    // fade's middle); -1 when none does. Only steady windows count
    // (PhaseRecording::steady): in a glitch of the server (silence, clicks,
    // noise) the tones' levels no longer tell the fade, and both can read
    // as crossed long before the tones themselves cross. Such windows
    // neither count nor break the hold.
    qint64 middle(double pressNs, const std::function<bool(qint64)>& crossed) const;
    // When the fade whose middle came in that window began to be heard
    // (steady-clock ns): when the frame halfNs of audio before its middle
    // was played, or the first one after the press where that lies before
    // it (an idle sink plays nothing: a resume's fade begins with the
    // sink's first frame after the pause).
    double beganNs(qint64 middle, double halfNs, double pressNs) const;
    // The middle's own lateness (ms): how long after the press plus halfNs
    // of audio at the server's pace it came, by the wall clock.
    double middleLateMs(qint64 middle, double pressNs, double halfNs) const;

private:
    const PhaseRecording& m_recording;
    double m_wallPerAudio;
};
