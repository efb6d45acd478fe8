#pragma once

#include <QVector>
#include <QtGlobal>

class MonitorTap;

// A cue that tells, sample by sample, which of its frames is heard: its
// left channel counts its frames ((frame + 1) / 2^21) and its right channel
// holds a constant, so left over right is the frame heard whatever the
// gain, and the right channel alone the gain heard.
class PositionCode {
public:
    static constexpr double kScale = 2097152.0;
    static constexpr float kCode = 0.25f;

    // Interleaved stereo samples of a coded cue that many frames long.
    static QVector<float> samples(qint64 frames);
    // The cue's frame heard at the tap's frame f; -1 in silence.
    static qint64 frameHeard(const MonitorTap& tap, qint64 f);
};
