#include "platform/WriteLateness.h"

#include <algorithm>

void WriteLateness::note(qint64 lateUs, qint64 nowUs)
{
    const qint64 second = nowUs / 1000000;
    Slot& slot = m_slots[size_t(second % kWindowSeconds)];
    if (slot.second != second)
        slot = Slot{second, 0};
    slot.longestUs = std::max(slot.longestUs, std::max<qint64>(lateUs, 0));
}

qint64 WriteLateness::recentUs(qint64 nowUs) const
{
    const qint64 second = nowUs / 1000000;
    qint64 longest = 0;
    for (const Slot& slot : m_slots) {
        if (slot.second >= 0 && slot.second > second - kWindowSeconds && slot.second <= second)
            longest = std::max(longest, slot.longestUs);
    }
    return longest;
}
