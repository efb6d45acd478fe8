#pragma once

#include <QtGlobal>

#include <array>

// How late a write into the output stream may reach the sound server just
// now: the longest delay seen over the last few seconds. On a machine loaded
// beyond its cores, the thread that sends our writes and the server that
// takes them in both wait for a core, tens to hundreds of ms at a time; a
// write meant to be heard sooner than that after it was made lands behind
// the sample being played, and what it should have changed is entered
// halfway, with a step.
//
// Plain values, no allocation: kept under the output's mainloop lock.
class WriteLateness {
public:
    static constexpr int kWindowSeconds = 10;

    void clear() { m_slots = {}; }
    // A delay seen at nowUs (any monotonic clock, µs).
    void note(qint64 lateUs, qint64 nowUs);
    // The longest delay seen in the kWindowSeconds up to nowUs; 0 when none.
    qint64 recentUs(qint64 nowUs) const;

private:
    struct Slot {
        qint64 second = -1;
        qint64 longestUs = 0;
    };
    std::array<Slot, kWindowSeconds> m_slots{};
};
