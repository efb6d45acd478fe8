/*
 * Each on-time tick adds the time since the previous tick to the silence; a sign or not listening
 * resets it to zero, and a late tick adds nothing.
 */
#include "platform/ServerSilence.h"

void ServerSilence::tick(qint64 dueUs, qint64 nowUs, bool listening)
{
    qint64 silent = m_silentUs.load(std::memory_order_relaxed);
    if (m_sign || !listening)
        silent = 0;
    else if (m_lastTickUs >= 0 && nowUs - dueUs <= kHeldUs)
        silent += nowUs - m_lastTickUs;
    m_silentUs.store(silent, std::memory_order_relaxed);
    m_sign = false;
    m_lastTickUs = nowUs;
}

void ServerSilence::clear()
{
    m_sign = false;
    m_lastTickUs = -1;
    m_silentUs.store(0, std::memory_order_relaxed);
}
