#include "platform/LatenessWatch.h"

#include "platform/GraphReadAhead.h"
#include "platform/SinkPlayOut.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>

namespace {

// How long after a cork a PipeWire stream's timing is still asked for.
constexpr qint64 kCorkSettleUs = 200 * qint64(PA_USEC_PER_MSEC);
const pa_sample_spec kSpec = {PA_SAMPLE_FLOAT32LE, 44100, 2};
constexpr qint64 kBytesPerFrame = 2 * qint64(sizeof(float));
constexpr pa_usec_t kLatePadUs = pa_usec_t(LatenessWatch::kTickUs) + 10 * PA_USEC_PER_MSEC;

}  // namespace

LatenessWatch::LatenessWatch(GraphReadAhead& graph, const SinkPlayOut& sinkPlayOut)
    : m_graph(graph)
    , m_sinkPlayOut(sinkPlayOut)
{
}

void LatenessWatch::clear()
{
    m_lateness.clear();
    m_takeIn.clear();
    m_serverSilence.clear();
    m_lastReadIndex = -1;
    m_lastTimingStampUs = 0;
    m_corked = true;
}

void LatenessWatch::noteCorked(pa_context* context, pa_stream* stream, bool corked)
{
    m_context = context;
    m_stream = stream;
    m_corked = corked;
    m_serverSilence.clear();
    if (!corked && !m_tick) {
        m_tickDueUs = qint64(pa_rtclock_now()) + kTickUs;
        m_tick = pa_context_rttime_new(m_context, pa_usec_t(m_tickDueUs), &LatenessWatch::onTick, this);
    }
    // PipeWire's graph may have read on until the cork reached it (see
    // tick()).
    if (corked && m_graph.server() == GraphReadAhead::Server::KeepsWhatItRead) {
        m_corkedAtUs = qint64(pa_rtclock_now());
        if (pa_operation* op = pa_stream_update_timing_info(m_stream, nullptr, nullptr))
            pa_operation_unref(op);
    }
}

void LatenessWatch::release(pa_mainloop_api* api)
{
    if (m_tick)
        api->time_free(m_tick);
    m_tick = nullptr;
    m_stream = nullptr;
    m_context = nullptr;
}

void LatenessWatch::onTick(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* userData)
{
    // On the mainloop thread, its lock held.
    static_cast<LatenessWatch*>(userData)->tick(api, event);
}

void LatenessWatch::tick(pa_mainloop_api* api, pa_time_event* event)
{
    const qint64 now = qint64(pa_rtclock_now());
    m_lateness.note(now - m_tickDueUs, now);
    // The server's side: how long the stream's last timing request took to
    // reach it, as any write of ours does.
    if (const pa_timing_info* timing = m_stream ? pa_stream_get_timing_info(m_stream) : nullptr) {
        const qint64 stamp = qint64(pa_timeval_load(&timing->timestamp));
        if (stamp != m_lastTimingStampUs) {
            m_lastTimingStampUs = stamp;
            noteLate(qint64(timing->transport_usec), now);
        }
        // The server read on: it plays the stream.
        if (!timing->read_index_corrupt && timing->read_index != m_lastReadIndex) {
            m_graph.noteReadIndex(timing->read_index);
            m_lastReadIndex = timing->read_index;
            m_serverSilence.noteSign();
        }
    }
    // The stream's own updates of its timing come further and further apart
    // (up to 1.5 s); carried on between them, its time drifts from where
    // PipeWire's graph reads by tens of ms, read in steps of its quantum.
    // Its graph may read on until a cork reaches it and tell so only after
    // the timing asked for with the cork: a resting stream's timing is
    // asked for a while longer, so that a start from rest writes where the
    // stream is read next.
    const bool pipeWire = m_graph.server() == GraphReadAhead::Server::KeepsWhatItRead;
    const bool settling = pipeWire && m_corked && now - m_corkedAtUs < kCorkSettleUs;
    if (pipeWire && m_stream && (!m_corked || settling)) {
        if (pa_operation* op = pa_stream_update_timing_info(m_stream, nullptr, nullptr))
            pa_operation_unref(op);
    }
    m_serverSilence.tick(m_tickDueUs, now, !m_corked && m_stream && now >= m_sinkPlayOut.freeAtUs());
    if ((m_corked && !settling) || !m_stream) {
        api->time_free(event);  // resting: nothing is written meanwhile
        m_tick = nullptr;
        return;
    }
    m_tickDueUs = now + kTickUs;
    pa_context_rttime_restart(m_context, event, pa_usec_t(m_tickDueUs));
}

qint64 LatenessWatch::aheadMarginBytes(qint64 minimumBytes) const
{
    return marginBytes(minimumBytes, recentLateUs(qint64(pa_rtclock_now())));
}

qint64 LatenessWatch::sentNowMarginBytes(qint64 minimumBytes) const
{
    return marginBytes(minimumBytes, m_takeIn.recentUs(qint64(pa_rtclock_now())));
}

qint64 LatenessWatch::marginBytes(qint64 minimumBytes, qint64 lateUs)
{
    const pa_usec_t late = pa_usec_t(lateUs);
    const pa_usec_t marginUs = std::min(late + late / 4 + kLatePadUs, pa_usec_t(kMaxLateMarginUs));
    const qint64 margin = qint64(pa_usec_to_bytes(marginUs, &kSpec));
    return std::max(minimumBytes, margin / kBytesPerFrame * kBytesPerFrame);
}

qint64 LatenessWatch::recentLateBytes(bool sentNow) const
{
    const qint64 nowUs = qint64(pa_rtclock_now());
    const pa_usec_t lateUs = pa_usec_t(sentNow ? m_takeIn.recentUs(nowUs) : recentLateUs(nowUs));
    return qint64(pa_usec_to_bytes(std::min(lateUs + lateUs / 4, pa_usec_t(kMaxLateMarginUs)), &kSpec));
}
