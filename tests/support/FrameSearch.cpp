/*
 * Looks for the first frame of a growing tap that passes a test, resuming where the last call
 * stopped so each stepped frame is tested only once.
 */
#include "support/FrameSearch.h"

#include "support/MonitorTap.h"

#include <utility>

FrameSearch::FrameSearch(const MonitorTap& tap, std::function<bool(qint64)> test, qint64 step, qint64 span)
    : m_tap(tap)
    , m_test(std::move(test))
    , m_step(step)
    , m_span(span)
{
}

bool FrameSearch::lookFrom(qint64 from)
{
    const qint64 end = m_tap.frames();
    if (m_next < 0 && from >= 0 && from < end)
        m_next = from;
    // A frame is tested only once span frames from it have arrived, and the loop stops at the
    // first hit.
    for (; m_found < 0 && m_next >= 0 && m_next + m_span <= end; m_next += m_step) {
        if (m_test(m_next))
            m_found = m_next;
    }
    return m_found >= 0;
}
