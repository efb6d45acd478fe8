#include "support/PlainPulsePlayer.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kBytesPerFrame = 2 * int(sizeof(float));

}  // namespace

bool PlainPulsePlayer::open(QString* error)
{
    auto fail = [&](const char* what) {
        if (error)
            *error = QString::fromUtf8(what) + QStringLiteral(": ")
                + QString::fromUtf8(pa_strerror(m_context ? pa_context_errno(m_context) : PA_ERR_UNKNOWN));
        if (m_loop)
            pa_threaded_mainloop_unlock(m_loop);
        close();
        return false;
    };
    m_loop = pa_threaded_mainloop_new();
    m_context = m_loop ? pa_context_new(pa_threaded_mainloop_get_api(m_loop), "plain player") : nullptr;
    if (!m_context) {
        close();
        if (error)
            *error = QStringLiteral("no PulseAudio mainloop");
        return false;
    }
    pa_threaded_mainloop_lock(m_loop);
    if (pa_threaded_mainloop_start(m_loop) < 0 || pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fail("connecting");
    pa_context_set_state_callback(
        m_context, [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        m_loop);
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state))
            return fail("connecting");
        pa_threaded_mainloop_wait(m_loop);
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(kRate), 2};
    m_stream = pa_stream_new(m_context, "plain player", &spec, nullptr);
    if (!m_stream)
        return fail("making the stream");
    pa_stream_set_state_callback(
        m_stream, [](pa_stream*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        m_loop);
    pa_stream_set_write_callback(m_stream, &PlainPulsePlayer::onWrite, this);
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(kLatencyFrames * kBytesPerFrame);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    const QByteArray sink = qgetenv("PULSE_SINK");
    if (pa_stream_connect_playback(m_stream, sink.isEmpty() ? nullptr : sink.constData(), &attr,
                                   PA_STREAM_ADJUST_LATENCY, nullptr, nullptr)
        < 0)
        return fail("connecting the stream");
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(m_stream);
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state))
            return fail("opening the stream");
        pa_threaded_mainloop_wait(m_loop);
    }
    pa_threaded_mainloop_unlock(m_loop);
    return true;
}

void PlainPulsePlayer::close()
{
    if (m_loop)
        pa_threaded_mainloop_stop(m_loop);
    if (m_stream) {
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    if (m_loop) {
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
    }
}

void PlainPulsePlayer::play(const float* samples, qint64 frames)
{
    if (!m_loop)
        return;
    pa_threaded_mainloop_lock(m_loop);
    m_samples = samples;
    m_frames = frames;
    m_position = 0;
    pa_threaded_mainloop_unlock(m_loop);
}

void PlainPulsePlayer::extend(qint64 frames)
{
    if (!m_loop)
        return;
    pa_threaded_mainloop_lock(m_loop);
    if (m_samples)
        m_frames = std::max(m_frames, frames);
    pa_threaded_mainloop_unlock(m_loop);
}

void PlainPulsePlayer::stop()
{
    play(nullptr, 0);
}

void PlainPulsePlayer::setGain(float gain)
{
    if (!m_loop)
        return;
    pa_threaded_mainloop_lock(m_loop);
    m_gain = gain;
    pa_threaded_mainloop_unlock(m_loop);
}

void PlainPulsePlayer::onWrite(pa_stream* stream, size_t bytes, void* userData)
{
    auto* self = static_cast<PlainPulsePlayer*>(userData);
    void* data = nullptr;
    if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data)
        return;
    const qint64 frames = qint64(bytes) / kBytesPerFrame;
    auto* out = static_cast<float*>(data);
    const qint64 from = self->m_samples ? std::min(frames, self->m_frames - self->m_position) : 0;
    if (from > 0) {
        const float* in = self->m_samples + self->m_position * 2;
        for (qint64 i = 0; i < from * 2; ++i)
            out[i] = in[i] * self->m_gain;
        self->m_position += from;
    }
    const qint64 filled = std::max<qint64>(from, 0);
    std::memset(out + filled * 2, 0, size_t(frames - filled) * kBytesPerFrame);
    pa_stream_write(stream, data, size_t(frames) * kBytesPerFrame, nullptr, 0, PA_SEEK_RELATIVE);
}
