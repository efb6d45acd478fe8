#include "platform/CutPlacement.h"

#include "platform/LatenessWatch.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

namespace {

const pa_sample_spec kSpec = {PA_SAMPLE_FLOAT32LE, 44100, 2};

}  // namespace

CutPlacement::CutPlacement(LatenessWatch& lateness)
    : m_lateness(lateness)
{
}

void CutPlacement::open(pa_mainloop_api* api, Place place, void* owner)
{
    m_api = api;
    m_place = place;
    m_owner = owner;
    m_state = State::None;
    m_following = Following::Nothing;
    m_lateLandings.store(0, std::memory_order_relaxed);
    m_due = api->defer_new(api, &CutPlacement::onDue, this);
    if (m_due)
        api->defer_enable(m_due, 0);
}

void CutPlacement::release(pa_mainloop_api* api)
{
    if (m_due)
        api->defer_free(m_due);
    m_due = nullptr;
    m_api = nullptr;
    m_state = State::None;
    m_following = Following::Nothing;
}

void CutPlacement::ask(qint64 rampFrames, qint64 from, Following following)
{
    m_rampFrames = rampFrames;
    m_askedFrom = from;
    m_state = following == Following::Start ? State::AskedWithStart : State::Asked;
    m_following = Following::Nothing;  // a start asked before it is stopped by it
    m_askedUs = qint64(pa_rtclock_now());
    if (m_state == State::AskedWithStart)
        return;  // placed with the start (askStart()), or alone once take() stops waiting
    // Run once the caller lets go of the lock, before what else the mainloop
    // does then (a defer event comes first).
    if (m_due)
        m_api->defer_enable(m_due, 1);
    else
        m_place(m_owner);  // no event: at once, as before
}

qint64 CutPlacement::take()
{
    if (!isAsked())
        return -1;
    if (m_state == State::AskedWithStart && m_following != Following::Start
        && qint64(pa_rtclock_now()) - m_askedUs < kStartWaitUs)
        return -1;
    if (m_due && m_following == Following::Nothing)
        m_api->defer_enable(m_due, 0);
    m_state = State::None;
    return m_rampFrames;
}

void CutPlacement::askStart()
{
    m_following = Following::Start;
    if (m_due)
        m_api->defer_enable(m_due, 1);
    else
        m_place(m_owner);
}

bool CutPlacement::takeStart()
{
    if (m_following != Following::Start)
        return false;
    m_following = Following::Nothing;
    if (m_due && !isAsked())
        m_api->defer_enable(m_due, 0);
    return true;
}

void CutPlacement::written(pa_stream* stream, qint64 from, qint64 playing)
{
    m_from = from;
    m_playing = playing;
    m_placedUs = qint64(pa_rtclock_now());
    // Asked after the write on the same connection: the server answers once
    // it has taken the write in.
    if (pa_operation* op = pa_stream_update_timing_info(stream, &CutPlacement::onAnswer, this)) {
        pa_operation_unref(op);
        m_state = State::Landing;
    }
}

void CutPlacement::onDue(pa_mainloop_api*, pa_defer_event*, void* userData)
{
    // On the mainloop thread, its lock held.
    auto* self = static_cast<CutPlacement*>(userData);
    if (self->isAsked() || self->m_following == Following::Start)
        self->m_place(self->m_owner);
    else if (self->m_due)
        self->m_api->defer_enable(self->m_due, 0);
}

void CutPlacement::onAnswer(pa_stream* stream, int success, void* userData)
{
    auto* self = static_cast<CutPlacement*>(userData);
    if (self->m_state != State::Landing)
        return;  // another cut was asked for meanwhile
    self->m_state = State::None;
    const pa_timing_info* timing = success ? pa_stream_get_timing_info(stream) : nullptr;
    if (!timing || timing->read_index_corrupt)
        return;
    // The sample being played when the server answered: no earlier than
    // when it took the write in.
    const qint64 played = timing->read_index - qint64(pa_usec_to_bytes(timing->sink_usec, &kSpec));
    if (played <= self->m_from)
        return;
    // Landed late: the next cut and start go as much further as the sample
    // being played moved on meanwhile.
    self->m_lateLandings.fetch_add(1, std::memory_order_relaxed);
    const qint64 movedOn = played - self->m_playing;
    self->m_lateness.noteLate(qint64(pa_bytes_to_usec(uint64_t(movedOn), &kSpec)), qint64(pa_rtclock_now()));
}
