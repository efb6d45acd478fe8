#include "platform/HeardFloor.h"

#include <algorithm>

namespace {

constexpr qint64 kRate = 44100;
constexpr qint64 kBytesPerFrame = 2 * qint64(sizeof(float));
// A device's clock may run a little slower than the system's; the floor
// takes 1 % off so that it never passes what was truly heard.
constexpr qint64 kClockSharePercent = 99;

}  // namespace

qint64 HeardFloor::note(qint64 index, qint64 nowUs)
{
    const qint64 floor = at(nowUs);
    const qint64 heard = std::max(index, floor);
    if (heard >= 0) {
        m_index = heard;
        m_us = nowUs;
    }
    return heard;
}

qint64 HeardFloor::at(qint64 nowUs) const
{
    if (m_index < 0)
        return -1;
    const qint64 elapsedUs = std::max<qint64>(0, nowUs - m_us);
    const qint64 frames = elapsedUs * kRate / 1000000 * kClockSharePercent / 100;
    return m_index / kBytesPerFrame * kBytesPerFrame + frames * kBytesPerFrame;
}
