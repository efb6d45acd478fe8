#pragma once

#include <QString>

#include <atomic>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <vector>

// What a null sink of a test's PulseAudio server plays, read at its monitor
// with parec (float, stereo, 44100 Hz) on a thread of its own, each chunk
// stamped with the steady-clock time it came, so that the taps of two sinks
// can be compared. parec ends with the sink (or the server).
//
// A monitor loses what its sink plays for a fraction of a second after it
// attaches (and after a stream changes the sink's latency); a pipe sink
// (PulseTestServer::loadPipeSink) writes every frame it renders into its
// FIFO at the pace of a sound card, and startPipe() reads that instead.
class MonitorTap {
public:
    static constexpr int kRate = 44100;

    ~MonitorTap() { stop(); }

    bool start(const QString& sinkName);
    // Reads the FIFO of a pipe sink (float, stereo, 44100 Hz).
    bool startPipe(const QString& fifoPath);
    // Ends parec (if it still runs) and keeps what it delivered.
    void stop();

    // Steady-clock now, in ms: the clock of the stamps.
    static qint64 nowMs();

    qint64 frames() const;
    float left(qint64 frame) const;
    float right(qint64 frame) const;
    // When the frame arrived (ms, nowMs's clock); -1 when it has not.
    qint64 arrivalMs(qint64 frame) const;
    // The first frame that arrived at or after ms (frames() when none did).
    qint64 frameAt(qint64 ms) const;
    // Whether frames that arrived at or after ms are in: what the sink
    // played up to then can be read.
    bool caughtUpTo(qint64 ms) const;
    // First and last frame with sound in [from, to), or -1.
    qint64 firstSound(qint64 from, qint64 to = -1) const;
    qint64 lastSound(qint64 from, qint64 to = -1) const;
    // Sound arrived within the last ms.
    bool soundedWithin(qint64 ms) const;
    // Frames of exact silence on the right channel (a queue run dry, a hole)
    // in [from, to), and the first of them (-1 when none).
    struct Silence {
        qint64 frames = 0;
        qint64 first = -1;
    };
    Silence silenceIn(qint64 from, qint64 to) const;

private:
    void readLoop(int fd, bool fifo);
    bool soundsLocked(qint64 frame) const;

    pid_t m_pid = 0;
    std::atomic<bool> m_stopReading{false};
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::vector<float> m_samples;
    struct Chunk {
        qint64 end;
        qint64 ms;
    };
    std::vector<Chunk> m_chunks;
};
