#pragma once

#include <QByteArray>
#include <QString>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

// A plain libpulse client's playback stream, as the tests' baselines and
// witnesses play: float, stereo, 44100 Hz, on a threaded mainloop of its
// own, fed from its write requests by the owner's callback (which runs on
// the mainloop's thread, under its lock). No rewind, no corking.
class PlainPulseStream {
public:
    using WriteRequest = void (*)(pa_stream* stream, size_t bytes, void* userData);

    static constexpr int kRate = 44100;
    static constexpr int kBytesPerFrame = 2 * int(sizeof(float));

    PlainPulseStream() = default;
    ~PlainPulseStream() { close(); }
    PlainPulseStream(const PlainPulseStream&) = delete;
    PlainPulseStream& operator=(const PlainPulseStream&) = delete;

    // Connects to the server PULSE_SERVER names and opens the stream on sink
    // (the server's default when empty), asking for queueFrames of latency,
    // to be asked for more each requestFrames (-1: the server's choice; a
    // request of its own asks as the program's output does, which on
    // PipeWire fits the latency to the request, not to the queue),
    // with or without waiting for a full queue before it plays; false with
    // *error saying which step failed, nothing left open.
    bool open(const char* name, const QByteArray& sink, int queueFrames, WriteRequest onWrite, void* userData,
              QString* error, int requestFrames = -1, bool prebuffered = true);
    void close();

    // For the owner's own lock around what its callback reads; null when
    // not open.
    pa_threaded_mainloop* loop() const { return m_loop; }

private:
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
};
