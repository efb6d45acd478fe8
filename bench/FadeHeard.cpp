#include "FadeHeard.h"

FadeHeard::FadeHeard(const PhaseRecording& recording, double wallPerAudio)
    : m_recording(recording), m_wallPerAudio(wallPerAudio)
{
}

qint64 FadeHeard::middle(double pressNs, const std::function<bool(qint64)>& crossed) const
{
    constexpr int kHolds = 4;
    for (qint64 w = m_recording.windowAt(pressNs); w + kHolds <= m_recording.windows(); ++w) {
        bool holds = true;
        for (int i = 0; i < kHolds && holds; ++i)
            holds = crossed(w + i);
        if (holds)
            return w;
    }
    return -1;
}

double FadeHeard::beganNs(qint64 middle, double halfNs) const
{
    // A fade is due its own length of audio after the press, in the
    // server's time: a server the load keeps from feeding its sinks in real
    // time plays that audio over a longer stretch of wall time.
    return m_recording.windowNs(middle) - halfNs * m_wallPerAudio;
}

double FadeHeard::middleLateMs(qint64 middle, double pressNs, double halfNs) const
{
    return (m_recording.windowNs(middle) - (pressNs + halfNs * m_wallPerAudio)) / 1e6;
}
