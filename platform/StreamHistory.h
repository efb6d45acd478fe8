#pragma once

#include <QtGlobal>

#include <memory>

// What was last written into an output stream, by the stream's own frame
// index, so that queued sound can be read back (a cut ramps it down from the
// sample being played). Writes follow the stream: one at an index below the
// last end rewrites from there, and what lay after it is gone as it is from
// the stream. Holds the last capacity frames; allocates only when made.
class StreamHistory {
public:
    StreamHistory(qint64 capacityFrames, int channels);

    void write(qint64 frameIndex, const float* samples, qint64 frames);
    // Copies frames from frameIndex on into out; returns how many of them
    // are known (from the first on), the rest are left alone.
    qint64 read(qint64 frameIndex, qint64 frames, float* out) const;
    // Fills totalFrames of out (two channels): the frames from frameIndex on
    // falling to silence over the first rampFrames of a ramp of
    // rampLength (rampFrames ≤ rampLength), silence after them and where
    // nothing is known.
    void readFalling(qint64 frameIndex, qint64 rampFrames, qint64 rampLength, qint64 totalFrames, float* out) const;
    // The frames from frameIndex on are all held, and all zero.
    bool isSilent(qint64 frameIndex, qint64 frames) const;
    void clear() { m_end = 0; m_begin = 0; }

private:
    qint64 m_capacity;
    int m_channels;
    std::unique_ptr<float[]> m_samples;
    qint64 m_begin = 0;  // frames [m_begin, m_end) are held
    qint64 m_end = 0;
};
