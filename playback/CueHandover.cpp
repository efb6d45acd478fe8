/*
 * Keeps the cues waiting to follow the one heard. stage() ranks them: a pending after-end start
 * first, then an unheard lined-up cue, then an announced end.
 */
#include "playback/CueHandover.h"

#include <utility>

CueHandover::Stage CueHandover::stage() const
{
    if (waitsForEnd())
        return Stage::AfterEnd;
    if (m_unheard)
        return Stage::LinedUp;
    if (m_endAnnounced)
        return Stage::EndAnnounced;
    return Stage::None;
}

void CueHandover::startAfterEnd(Cue* next, bool finishAtEnd, qint64 startPosMs)
{
    m_unheard = next;
    m_afterEnd = Start{next, finishAtEnd, startPosMs};
}

// Hands the waiting start out and empties its slot, so it is acted on once.
CueHandover::Start CueHandover::takeAfterEnd()
{
    Start start = m_afterEnd;
    m_afterEnd.cue = nullptr;
    return start;
}

void CueHandover::queueBehindMix(Cue* cue, bool finishAtEnd)
{
    m_queued.cue = cue;
    m_queued.finishAtEnd = finishAtEnd;
}

CueHandover::Start CueHandover::takeQueued()
{
    Start start = m_queued;
    m_queued.cue = nullptr;
    return start;
}

void CueHandover::clear()
{
    // m_settingUpNext is left as it is.
    m_endAnnounced = false;
    m_unheard = nullptr;
    m_afterEnd.cue = nullptr;
    m_queued.cue = nullptr;
    m_mixSeen = false;
}
