#include "platform/StreamRunClock.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>

namespace {

const pa_sample_spec kSpec = {PA_SAMPLE_FLOAT32LE, 44100, 2};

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
    return qint64(pa_usec_to_bytes(usec, &kSpec));
}

qint64 StreamRunClock::readIndexNow(pa_stream* stream)
{
    if (!timed(stream))
        return sinceStart();
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    return timing->read_index + qint64(pa_usec_to_bytes(pa_timeval_age(&timing->timestamp), &kSpec));
}
