#include "playback/LoopPasses.h"

#include "model/Cue.h"

#include <algorithm>

void LoopPasses::restart()
{
    m_completed = 0;
    m_windowCounted = false;
    m_wrapPending = false;
}

void LoopPasses::countWraps(quint64 outputWraps)
{
    // Each wrap completes a pass, one the crossfade window has not counted yet.
    if (outputWraps == m_seenWraps)
        return;
    for (quint64 i = m_seenWraps; i < outputWraps; ++i) {
        if (m_windowCounted)
            m_windowCounted = false;
        else
            ++m_completed;
    }
    m_seenWraps = outputWraps;
    m_wrapPending = false;
}

int LoopPasses::left(const Cue* cue, bool finishAtEnd) const
{
    if (!cue || finishAtEnd)
        return 0;
    const int loopCount = cue->loopCount();
    if (loopCount <= 0)
        return -1;
    return std::max(0, loopCount - 1 - m_completed);
}

bool LoopPasses::countAtWindow(int loopCount)
{
    // However many ticks fall in the window, the pass is counted once.
    m_windowCounted = true;
    if (loopCount <= 0)
        return false;
    ++m_completed;
    return loopCount == 1 || m_completed >= loopCount;
}

void LoopPasses::wrapAsked(int loopCount)
{
    m_wrapPending = true;
    if (loopCount > 0)
        m_completed = completedAtEnd();
    m_windowCounted = false;
}
