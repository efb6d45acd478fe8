#include "platform/WriteLateness.h"

#include <algorithm>

void WriteLateness::note(qint64 lateUs, qint64 nowUs)
{
    lateUs = std::max<qint64>(lateUs, 0);
    const qint64 second = nowUs / 1000000;
    // The thread's own check and the server's answer often tell of the same
    // wait, a few ms apart: one that began before a delay already seen in
    // the previous second ended counts there, not as a second wait.
    Slot& previous = m_slots[size_t((second + kWindowSeconds - 1) % kWindowSeconds)];
    if (previous.second == second - 1 && previous.lastNoteUs >= nowUs - lateUs) {
        previous.longestUs = std::max(previous.longestUs, lateUs);
        return;
    }
    Slot& slot = m_slots[size_t(second % kWindowSeconds)];
    if (slot.second != second)
        slot = Slot{second, 0, 0};
    slot.longestUs = std::max(slot.longestUs, lateUs);
    slot.lastNoteUs = nowUs;
}

qint64 WriteLateness::recentUs(qint64 nowUs) const
{
    const qint64 second = nowUs / 1000000;
    qint64 longest = 0;
    qint64 cameBack = 0;  // the longest of another second than the longest's
    qint64 fading = 0;
    for (const Slot& slot : m_slots) {
        if (slot.second < 0 || slot.second <= second - kWindowSeconds || slot.second > second)
            continue;
        if (slot.longestUs > longest) {
            cameBack = longest;
            longest = slot.longestUs;
        } else {
            cameBack = std::max(cameBack, slot.longestUs);
        }
        const qint64 halvings = std::max<qint64>(0, second - slot.second - kFullSeconds);
        fading = std::max(fading, slot.longestUs >> halvings);
    }
    return std::max(cameBack, fading);
}
