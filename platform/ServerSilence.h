#pragma once

#include <QtGlobal>

#include <atomic>

// How long a sound server has given no sign of playing a running stream (no
// request for more, no reading of its timing that moved on), as heard by the
// thread that talks to it. Only time in which that thread itself ran on time
// counts: a busy machine that keeps the thread waiting delays the server's
// signs along with everything else, and is no server that stopped playing.
//
// tick() and noteSign() belong to the listening thread (µs of a monotonic
// clock); silentUs() may be read from any thread.
class ServerSilence {
public:
    // A tick that runs later than this after it was due: the listening
    // thread itself was kept waiting, and the time since the last tick
    // says nothing about the server.
    static constexpr qint64 kHeldUs = 50 * 1000;

    // The server asked for more, or its timing shows the stream moved on.
    void noteSign() { m_sign = true; }
    // A tick of the listening thread, due at dueUs, run at nowUs. listening:
    // the server is expected to give signs now (the stream runs and its sink
    // is not still playing out what it held before).
    void tick(qint64 dueUs, qint64 nowUs, bool listening);
    // The stream rests or starts over.
    void clear();
    qint64 silentUs() const { return m_silentUs.load(std::memory_order_relaxed); }

private:
    bool m_sign = false;
    qint64 m_lastTickUs = -1;
    std::atomic<qint64> m_silentUs{0};
};
