#pragma once

#include "support/PlainPulseStream.h"

#include <QString>
#include <QtGlobal>

// The plain way to play a prepared sound at once with libpulse, as the
// baseline of the output benchmarks and timing tests: one playback stream
// (float, stereo, 44100 Hz) opened and running before it is asked, asking
// for one 512-frame period of latency, fed silence from its write requests;
// asked to play, it feeds the given samples from its next write request on.
// No rewind of what is queued, no corking: what a small player does.
class PlainPulsePlayer {
public:
    static constexpr int kRate = PlainPulseStream::kRate;
    static constexpr int kLatencyFrames = 512;

    PlainPulsePlayer() = default;
    ~PlainPulsePlayer() { close(); }
    PlainPulsePlayer(const PlainPulsePlayer&) = delete;
    PlainPulsePlayer& operator=(const PlainPulsePlayer&) = delete;

    // Connects to the server PULSE_SERVER names and plays silence on the sink
    // PULSE_SINK names (the server's default otherwise).
    bool open(QString* error);
    void close();
    // Interleaved stereo frames, kept by the caller until the next play,
    // stop or close.
    void play(const float* samples, qint64 frames);
    // What is playing goes on to frames (more than it was given), from the
    // same samples: the caller wrote the rest after them, where they were
    // not moved. Nothing while nothing plays.
    void extend(qint64 frames);
    void stop();
    // A gain on what it plays, from its next write request on.
    void setGain(float gain);

private:
    static void onWrite(pa_stream* stream, size_t bytes, void* self);

    PlainPulseStream m_output;
    // Under the mainloop's lock.
    const float* m_samples = nullptr;
    qint64 m_frames = 0;
    qint64 m_position = 0;
    float m_gain = 1.0f;
};
