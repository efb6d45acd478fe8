#include "platform/SinkPlayOut.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>

namespace {

// No sink holds more ahead than this; a larger figure is not believed.
constexpr pa_usec_t kMaxSinkWaitUs = 10 * PA_USEC_PER_SEC;

}  // namespace

void SinkPlayOut::clear()
{
    m_freeAtUs = 0;
    m_known = true;
}

void SinkPlayOut::noteStart(pa_stream* stream)
{
    m_known = note(stream);
}

bool SinkPlayOut::note(pa_stream* stream)
{
    // The timing says what the sink held ahead when it was measured.
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (!timing) {
        m_freeAtUs = 0;
        return false;
    }
    const qint64 measuredAt = qint64(pa_rtclock_now()) - qint64(pa_timeval_age(&timing->timestamp));
    m_freeAtUs = measuredAt + qint64(std::min(timing->sink_usec, kMaxSinkWaitUs));
    return true;
}

int SinkPlayOut::msLeft() const
{
    const qint64 left = m_freeAtUs - qint64(pa_rtclock_now());
    return left > 0 ? int(left / 1000) : 0;
}
