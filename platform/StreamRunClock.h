#pragma once

#include <QtGlobal>

struct pa_stream;

// Where the server plays, and reads, a stream that runs since it last started
// from rest, by the stream's timing. Until the server's first timing since
// that start has come, the stream's time is not this run's (libpulse says
// 0): of what the start wrote, at most the time since can have played.
// Taken from 0, a change made at once after a start (a fading resume's ramp)
// found nothing to rewrite and went in behind the whole queue, and a cut
// wrote silence over everything since the stream opened.
//
// Byte indexes of a stream of 32-bit float stereo at 44100 Hz. Plain values,
// kept under the output's mainloop lock.
class StreamRunClock {
public:
    // The stream starts running from rest, what it plays next being index.
    void start(qint64 index);
    // A timing measured by the server since the start has come.
    bool timed(pa_stream* stream);
    // The byte being played; -1 when the stream's timing does not say.
    // Never beyond where the server reads now (see boundedByRead()): after
    // a PipeWire stream ran dry and rested, libpulse's time of it has come back below zero,
    // wrapped to some 10^13 bytes ahead, and a start written there, or a
    // cut from there back to the sane time that followed, went nowhere or
    // wrote silence without end.
    qint64 playIndex(pa_stream* stream);
    // The byte being played by the stream's time played, given where the
    // server reads now (readNow; -1 when not known).
    static qint64 boundedByRead(qint64 played, qint64 readNow);
    // Where the server reads the stream now: its last timing carried on by
    // the clock.
    qint64 readIndexNow(pa_stream* stream);
    // The byte being played by the server's own count: where it read less
    // what its sink held ahead then, carried on by the clock; -1 before this
    // run's first timing. The stream's time is smoothed by libpulse; on a
    // busy machine, and after a run-dry, it was seen 10 to 60 ms behind
    // this, and a cut placed from it landed behind the sample being played.
    qint64 countedPlayIndex(pa_stream* stream);
    // Where a write to be heard at once is placed from: the byte being
    // played by the stream's time, or by the server's count where that is
    // later and the sink's latency is told (PulseAudio's; counts).
    qint64 latestPlayIndex(pa_stream* stream, bool counts);

    // Whether the stream has played all up to end: by the clock past
    // heardIndex, and by the server's own last timing (what it read less what
    // its sink held ahead then) up to end. A timing carried on by the clock
    // alone, up to a second and a half old, ran ahead of a server kept from
    // reading on a busy machine, and a stream rested (corked) with the end
    // of a pause's fade still unread had it heard after the resume. Where
    // the clock says so and the last timing does not, a fresh one is asked
    // for.
    bool playedOut(pa_stream* stream, qint64 end, qint64 heardIndex);

    // How far the sink has mixed ahead of the sample being heard (bytes), at
    // most mostUs.
    static qint64 sinkAheadBytes(pa_stream* stream, qint64 mostUs);
    // Where a resting stream is read next: nothing of ours is in the
    // server's own buffer, everything queued is silence from the read index
    // on (0 until the stream first ran, hasRun; its first timing may still
    // be on its way then; writeIndex where it has none).
    static qint64 restingReadIndex(pa_stream* stream, bool hasRun, qint64 writeIndex);

private:
    // Where the run started, and what the clock has run since.
    qint64 sinceStart() const;

    qint64 m_from = 0;
    qint64 m_sinceUs = 0;  // pa_rtclock_now()
    qint64 m_sinceWallUs = 0;
    bool m_timed = true;
    qint64 m_askedUs = 0;  // pa_rtclock_now() when a timing was last asked for
};
