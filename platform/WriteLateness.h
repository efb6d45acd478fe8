#pragma once

#include <QtGlobal>

#include <array>

// How late a write into the output stream may reach the sound server just
// now. On a machine loaded beyond its cores, the thread that sends our
// writes and the server that takes them in both wait for a core, tens to
// hundreds of ms at a time; a write meant to be heard sooner than that
// after it was made lands behind the sample being played, and what it
// should have changed is entered halfway, with a step.
//
// A delay that came back within the last few seconds is how the machine
// runs now, and is reckoned with in full. A delay seen once (a hiccup of
// the machine) is reckoned with for a moment and then less and less: held
// for the whole window, it would make every press of those seconds late by
// as much, on a machine that long ago went back to writing in time.
//
// Plain values, no allocation: kept under the output's mainloop lock.
class WriteLateness {
public:
    static constexpr int kWindowSeconds = 10;
    // A delay seen once counts in full for the second it was seen in and
    // the next, then half as much for each second after.
    static constexpr int kFullSeconds = 1;

    void clear() { m_slots = {}; }
    // A delay seen at nowUs (any monotonic clock, µs).
    void note(qint64 lateUs, qint64 nowUs);
    // What a write made at nowUs reckons with: the longest delay of the
    // kWindowSeconds that came back in another second of them, or the
    // longest of all fading out since it was seen, whichever is longer;
    // 0 when none.
    qint64 recentUs(qint64 nowUs) const;

private:
    struct Slot {
        qint64 second = -1;
        qint64 longestUs = 0;
        qint64 lastNoteUs = 0;  // when the last delay of the second was seen
    };
    std::array<Slot, kWindowSeconds> m_slots{};
};
