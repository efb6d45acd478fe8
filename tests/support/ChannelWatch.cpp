/*
 * Scans the frames of one MonitorTap channel (0 left, any other right) from a start frame, keeping
 * the first and last frame whose sample is not exactly zero. Each query first calls read, which
 * scans only frames added since the previous call.
 */
#include "support/ChannelWatch.h"

#include "support/MonitorTap.h"

#include <algorithm>

ChannelWatch::ChannelWatch(const MonitorTap& tap, int channel, qint64 from)
    : m_tap(tap)
    , m_channel(channel)
    , m_from(std::max<qint64>(from, 0))
    , m_next(m_from)
{
}

void ChannelWatch::read()
{
    const qint64 end = m_tap.frames();
    // The wall-clock time is noted on the first read and whenever the tap has grown.
    if (end > m_next || m_grewAtMs == 0)
        m_grewAtMs = MonitorTap::nowMs();
    for (; m_next < end; ++m_next) {
        if ((m_channel == 0 ? m_tap.left(m_next) : m_tap.right(m_next)) == 0.0f)
            continue;
        if (m_first < 0)
            m_first = m_next;
        m_last = m_next;
    }
}

qint64 ChannelWatch::first()
{
    read();
    return m_first;
}

qint64 ChannelWatch::last()
{
    read();
    return m_last;
}

bool ChannelWatch::silentAfterSound(qint64 ms)
{
    return last() >= 0 && restedFor(ms);
}

bool ChannelWatch::restedFor(qint64 ms)
{
    read();
    const qint64 sinceFrame = m_last >= 0 ? m_last + 1 : m_from;
    // Frames read since the last sound, or since the start when none was heard, compared with ms
    // converted to frames at kRate.
    return m_next - sinceFrame >= ms * MonitorTap::kRate / 1000;
}

bool ChannelWatch::endedAfterSound(qint64 ms)
{
    read();
    // The second case holds when sound was heard, at least one silent frame followed, and the tap
    // has not grown for ms of wall time.
    return silentAfterSound(ms) || (m_last >= 0 && m_next - 1 > m_last && MonitorTap::nowMs() - m_grewAtMs >= ms);
}
