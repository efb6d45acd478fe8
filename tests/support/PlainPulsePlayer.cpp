/*
 * Feeds a caller's sample buffer to a PlainPulseStream from its write callback, which runs on the
 * libpulse mainloop thread. play, extend, stop and setGain change the shared pointer, length,
 * position and gain under the mainloop lock. Each change therefore takes effect at a request
 * boundary, never partway through a fill.
 */
#include "support/PlainPulsePlayer.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

bool PlainPulsePlayer::open(QString* error)
{
    // An unset PULSE_SINK gives an empty array, which the stream turns into the server's default
    // sink.
    return m_output.open("plain player", qgetenv("PULSE_SINK"), kLatencyFrames, &PlainPulsePlayer::onWrite, this, error);
}

void PlainPulsePlayer::close()
{
    m_output.close();
}

void PlainPulsePlayer::play(const float* samples, qint64 frames)
{
    pa_threaded_mainloop* loop = m_output.loop();
    if (!loop)
        return;
    pa_threaded_mainloop_lock(loop);
    m_samples = samples;
    m_frames = frames;
    m_position = 0;
    pa_threaded_mainloop_unlock(loop);
}

void PlainPulsePlayer::extend(qint64 frames)
{
    pa_threaded_mainloop* loop = m_output.loop();
    if (!loop)
        return;
    pa_threaded_mainloop_lock(loop);
    // Only grows the length, and only while something plays; the position is kept.
    if (m_samples)
        m_frames = std::max(m_frames, frames);
    pa_threaded_mainloop_unlock(loop);
}

void PlainPulsePlayer::stop()
{
    // A null pointer makes every later request silence.
    play(nullptr, 0);
}

void PlainPulsePlayer::setGain(float gain)
{
    pa_threaded_mainloop* loop = m_output.loop();
    if (!loop)
        return;
    pa_threaded_mainloop_lock(loop);
    m_gain = gain;
    pa_threaded_mainloop_unlock(loop);
}

void PlainPulsePlayer::onWrite(pa_stream* stream, size_t bytes, void* userData)
{
    auto* self = static_cast<PlainPulsePlayer*>(userData);
    void* data = nullptr;
    // begin_write may shrink bytes, and the rest of the callback uses the granted size.
    if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data)
        return;
    const qint64 frames = qint64(bytes) / PlainPulseStream::kBytesPerFrame;
    auto* out = static_cast<float*>(data);
    // Frames left to copy, capped at the request. E.g. with 512 requested and 100 left, 100 are
    // copied and 412 are padded with silence.
    const qint64 from = self->m_samples ? std::min(frames, self->m_frames - self->m_position) : 0;
    if (from > 0) {
        const float* in = self->m_samples + self->m_position * 2;
        for (qint64 i = 0; i < from * 2; ++i)
            out[i] = in[i] * self->m_gain;
        self->m_position += from;
    }
    // Floored at 0, so the silence fill covers the whole request even when from came out negative.
    const qint64 filled = std::max<qint64>(from, 0);
    std::memset(out + filled * 2, 0, size_t(frames - filled) * PlainPulseStream::kBytesPerFrame);
    // The full request is written every time, sound or silence, so the stream is never left short.
    pa_stream_write(stream, data, size_t(frames) * PlainPulseStream::kBytesPerFrame, nullptr, 0, PA_SEEK_RELATIVE);
}
