#include "platform/StreamRunClock.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <limits>

namespace {

const pa_sample_spec kSpec = {PA_SAMPLE_FLOAT32LE, 44100, 2};
constexpr qint64 kBytesPerFrame = 2 * qint64(sizeof(float));

// A stream's time beyond this (over three years) is not a time: it would
// overflow the byte count.
constexpr pa_usec_t kLatestUs = pa_usec_t(1) << 47;
// A timing asked for while resting waits is asked for again after this long.
constexpr qint64 kAskAgainUs = 50000;

}  // namespace

void StreamRunClock::start(qint64 index)
{
    m_from = index;
    m_sinceUs = qint64(pa_rtclock_now());
    timeval now{};
    m_sinceWallUs = qint64(pa_timeval_load(pa_gettimeofday(&now)));
    m_timed = false;
}

qint64 StreamRunClock::sinceStart() const
{
    return m_from + qint64(pa_usec_to_bytes(pa_usec_t(std::max<qint64>(0, qint64(pa_rtclock_now()) - m_sinceUs)), &kSpec));
}

bool StreamRunClock::timed(pa_stream* stream)
{
    if (!m_timed) {
        // Measured by the server after the start: a timing asked for before
        // it carries an older stamp (or was marked corrupt by the uncork).
        const pa_timing_info* timing = pa_stream_get_timing_info(stream);
        m_timed = timing && !timing->read_index_corrupt && qint64(pa_timeval_load(&timing->timestamp)) > m_sinceWallUs;
    }
    return m_timed;
}

qint64 StreamRunClock::playIndex(pa_stream* stream)
{
    if (!timed(stream))
        return sinceStart();
    pa_usec_t usec = 0;
    if (pa_stream_get_time(stream, &usec) < 0)
        return -1;
    const qint64 played = usec > kLatestUs ? std::numeric_limits<qint64>::max() : qint64(pa_usec_to_bytes(usec, &kSpec));
    return boundedByRead(played, readIndexNow(stream));
}

qint64 StreamRunClock::boundedByRead(qint64 played, qint64 readNow)
{
    // What the server has read bounds what it can have played. libpulse's
    // smoothed time ran up to 70 ms past it on PipeWire for a second after
    // a stall of the machine (the server read nothing, the smoother carried
    // the time on), and a change placed from there, a fading pause, was
    // heard that much later.
    return readNow >= 0 && played > readNow ? readNow : played;
}

qint64 StreamRunClock::readIndexNow(pa_stream* stream)
{
    if (!timed(stream))
        return sinceStart();
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (!timing)
        return -1;
    return timing->read_index + qint64(pa_usec_to_bytes(pa_timeval_age(&timing->timestamp), &kSpec));
}

qint64 StreamRunClock::countedPlayIndex(pa_stream* stream)
{
    const pa_timing_info* timing = timed(stream) ? pa_stream_get_timing_info(stream) : nullptr;
    if (!timing || timing->read_index_corrupt)
        return -1;
    return readIndexNow(stream) - qint64(pa_usec_to_bytes(timing->sink_usec, &kSpec));
}

qint64 StreamRunClock::latestPlayIndex(pa_stream* stream, bool counts)
{
    const qint64 timedIndex = playIndex(stream);
    return counts ? std::max(timedIndex, countedPlayIndex(stream)) : timedIndex;
}

bool StreamRunClock::playedOut(pa_stream* stream, qint64 end, qint64 heardIndex)
{
    const qint64 heard = playIndex(stream);
    if (heard < 0 || heard < heardIndex)
        return false;
    const pa_timing_info* timing = timed(stream) ? pa_stream_get_timing_info(stream) : nullptr;
    if (timing && !timing->read_index_corrupt
        && timing->read_index - qint64(pa_usec_to_bytes(timing->sink_usec, &kSpec)) >= end)
        return true;
    // Asked again only once the last question has had time to be answered.
    const qint64 now = qint64(pa_rtclock_now());
    if (now - m_askedUs >= kAskAgainUs) {
        m_askedUs = now;
        if (pa_operation* op = pa_stream_update_timing_info(stream, nullptr, nullptr))
            pa_operation_unref(op);
    }
    return false;
}

qint64 StreamRunClock::sinkAheadBytes(pa_stream* stream, qint64 mostUs)
{
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (!timing)
        return 0;
    return qint64(pa_usec_to_bytes(std::min(timing->sink_usec, pa_usec_t(mostUs)), &kSpec)) / kBytesPerFrame
        * kBytesPerFrame;
}

qint64 StreamRunClock::restingReadIndex(pa_stream* stream, bool hasRun, qint64 writeIndex)
{
    if (!hasRun)
        return 0;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    const qint64 from = timing && !timing->read_index_corrupt ? timing->read_index : writeIndex;
    return from / kBytesPerFrame * kBytesPerFrame;
}
