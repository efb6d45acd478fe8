/*
 * Writes and reads back a frame count coded against a constant right channel.
 */
#include "support/PositionCode.h"

#include "support/MonitorTap.h"

#include <cmath>

QVector<float> PositionCode::samples(qint64 frames)
{
    QVector<float> samples(frames * 2);
    for (qint64 f = 0; f < frames; ++f) {
        samples[f * 2] = float(double(f + 1) / kScale);
        samples[f * 2 + 1] = kCode;
    }
    return samples;
}

qint64 PositionCode::frameHeard(const MonitorTap& tap, qint64 f)
{
    const float right = tap.right(f);
    if (right == 0.0f)
        return -1;
    // Gain cancels: frame 2 at gain g gives 3g/kScale over 0.25g, so 3, less one is 2.
    return qint64(std::llround(double(tap.left(f)) / double(right) * kCode * kScale)) - 1;
}
