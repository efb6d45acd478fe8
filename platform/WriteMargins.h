#pragma once

#include "platform/PulseAudioOutput.h"

// How far ahead of the sample being played the output writes each kind of
// sound, and how much queued sound lets it wait: byte counts of the
// output's stream (32-bit float stereo at 44100 Hz).
class WriteMargins {
public:
    static constexpr qint64 bytesOf(qint64 ms)
    {
        return ms * PulseAudioOutput::kSampleRate / 1000 * PulseAudioOutput::kBytesPerFrame;
    }

    // The first sound of a start on a running stream is written this far ahead
    // of the sample being played. The server has read further ahead than that
    // sample (its sink's own buffer); what is written behind the point it has
    // read up to is only heard if the sink can take back what it has mixed (a
    // null sink, a sound card's driver) and the write arrives before that
    // point has played; a sink that cannot (a pipe, one that mixes ahead in
    // blocks) drops it, and the cue's first frames with it. A start on a
    // resting stream writes exactly where the server reads next instead.
    static constexpr qint64 kStartBytes =
        qint64(PulseAudioOutput::kSampleRate) * 20 / 1000 * PulseAudioOutput::kBytesPerFrame;
    // Nothing meant to sound and the last sound heard this long ago: the stream
    // rests (corked), so that the next start writes where the server reads next.
    static constexpr qint64 kRestAfterHeardBytes =
        qint64(PulseAudioOutput::kSampleRate) * 50 / 1000 * PulseAudioOutput::kBytesPerFrame;
    // A cut is written further ahead: the server takes a write in when it gets
    // to it, on a busy machine many ms later, and a ramp that lands behind the
    // sample then being played would be entered halfway, with a step. What lies
    // before the cut plays on as it was, so the ramp starts from what was heard.
    static constexpr qint64 kCutBytes =
        qint64(PulseAudioOutput::kSampleRate) * 20 / 1000 * PulseAudioOutput::kBytesPerFrame;

    // While the source waits for its data (a decoder behind on a busy machine)
    // and more sound than this is queued ahead of the sample being played,
    // nothing is rendered: the server asks again a few ms later. Rendered now,
    // the wait would go into the queue as silence and the sound after it would
    // start again from nothing, a dip in the middle of the cue, though the
    // decoder catches up long before the queued sound has played.
    static constexpr qint64 kWaitQueuedBytes =
        qint64(PulseAudioOutput::kSampleRate) * 30 / 1000 * PulseAudioOutput::kBytesPerFrame;

    // A rewrite of the queue for a change goes back to the first chunk this far
    // ahead: a write that the server takes in after its first samples have
    // played is entered there, a step instead of what was rendered.
    static constexpr qint64 kRewriteBytes =
        qint64(PulseAudioOutput::kSampleRate) * 10 / 1000 * PulseAudioOutput::kBytesPerFrame;
};
