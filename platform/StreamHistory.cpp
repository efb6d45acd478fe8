/*
 * Keeps the stream's recent frames in a ring buffer where frame i sits at slot i modulo the
 * capacity, with [m_begin, m_end) marking which indexes are still valid. write trims a long block,
 * moves that window and copies in pieces split at the wrap; read, isSilent and readFalling copy or
 * scan the same slots.
 */
#include "platform/StreamHistory.h"

#include <algorithm>
#include <cstring>

// Capacity is held at least 1 so the slot modulo never divides by zero.
StreamHistory::StreamHistory(qint64 capacityFrames, int channels)
    : m_capacity(std::max<qint64>(capacityFrames, 1))
    , m_channels(channels)
    , m_samples(std::make_unique<float[]>(size_t(m_capacity * channels)))
{
}

void StreamHistory::write(qint64 frameIndex, const float* samples, qint64 frames)
{
    if (frames <= 0)
        return;
    // Only the last capacity frames of a long write can be kept.
    if (frames > m_capacity) {
        // With capacity 100 and 250 frames at index 0, the last 100 frames are kept, starting at
        // index 150.
        samples += (frames - m_capacity) * m_channels;
        frameIndex += frames - m_capacity;
        frames = m_capacity;
    }
    // Rewritten from frameIndex on: what lay after it no longer counts; a
    // write past a gap keeps nothing from before the gap.
    const qint64 end = frameIndex + frames;
    // With [0, 100) held, a write at 120 leaves a gap and restarts the window at 120; a write of
    // 10 frames at 50 keeps 0 and ends the window at 60.
    if (frameIndex > m_end || frameIndex < m_begin)
        m_begin = frameIndex;
    m_begin = std::max(m_begin, end - m_capacity);
    m_end = end;
    for (qint64 done = 0; done < frames;) {
        // With capacity 100, 10 frames at index 95 go 5 to slots 95-99, then 5 to slots 0-4.
        const qint64 slot = (frameIndex + done) % m_capacity;
        const qint64 n = std::min(frames - done, m_capacity - slot);
        std::memcpy(m_samples.get() + slot * m_channels, samples + done * m_channels,
                    size_t(n * m_channels) * sizeof(float));
        done += n;
    }
}

qint64 StreamHistory::read(qint64 frameIndex, qint64 frames, float* out) const
{
    if (frameIndex < m_begin || frameIndex >= m_end || frames <= 0)
        return 0;
    const qint64 known = std::min(frames, m_end - frameIndex);
    for (qint64 done = 0; done < known;) {
        const qint64 slot = (frameIndex + done) % m_capacity;
        const qint64 n = std::min(known - done, m_capacity - slot);
        std::memcpy(out + done * m_channels, m_samples.get() + slot * m_channels, size_t(n * m_channels) * sizeof(float));
        done += n;
    }
    return known;
}

bool StreamHistory::isSilent(qint64 frameIndex, qint64 frames) const
{
    if (frameIndex < m_begin || frameIndex + frames > m_end)
        return false;
    for (qint64 done = 0; done < frames;) {
        const qint64 slot = (frameIndex + done) % m_capacity;
        const qint64 n = std::min(frames - done, m_capacity - slot);
        const float* samples = m_samples.get() + slot * m_channels;
        if (std::any_of(samples, samples + n * m_channels, [](float sample) { return sample != 0.0f; }))
            return false;
        done += n;
    }
    return true;
}

void StreamHistory::readFalling(qint64 frameIndex, qint64 rampFrames, qint64 rampLength, qint64 totalFrames,
                                float* out) const
{
    const qint64 known = read(frameIndex, rampFrames, out);
    std::fill(out + known * m_channels, out + totalFrames * m_channels, 0.0f);
    for (qint64 k = 0; k < rampFrames; ++k) {
        // The gain falls by 1/(rampLength+1) per frame and never reaches 1 or 0: rampLength 4
        // gives 0.8, 0.6, 0.4, 0.2.
        const float gain = float(rampLength - k) / float(rampLength + 1);
        for (int c = 0; c < m_channels; ++c)
            out[k * m_channels + c] *= gain;
    }
}
