/*
 * Finds where a fade crossed halfway in a PhaseRecording's windows and turns that into times.
 * beganNs steps back in the sink's frames, while middleLateMs measures by the wall clock scaled by
 * the server's pace.
 */
#include "FadeHeard.h"

#include <algorithm>
#include <cmath>

FadeHeard::FadeHeard(const PhaseRecording& recording, double wallPerAudio)
    : m_recording(recording), m_wallPerAudio(wallPerAudio)
{
}

qint64 FadeHeard::middle(double pressNs, const std::function<bool(qint64)>& crossed) const
{
    constexpr int kHolds = 4;
    qint64 first = -1;
    int holds = 0;
    for (qint64 w = m_recording.windowAt(pressNs); w < m_recording.windows(); ++w) {
        if (!m_recording.steady(w))
            continue;
        if (!crossed(w)) {
            holds = 0;
            continue;
        }
        // The post-increment keeps the first steady crossed window of each unbroken run.
        if (holds++ == 0)
            first = w;
        if (holds == kHolds)
            return first;
    }
    return -1;
}

double FadeHeard::beganNs(qint64 middle, double halfNs, double pressNs) const
{
    // The sink's frames are its audio, however slowly or unevenly it
    // played them: no pace enters.
    const qint64 frame = m_recording.windowFrame(middle) - qint64(std::llround(halfNs * PhaseRecording::kRate / 1e9));
    // The result is clamped so it is never before the recording's start or the press's frame.
    const qint64 first = std::max(m_recording.from(), m_recording.recorder().frameAt(pressNs));
    return m_recording.frameNs(std::max(frame, first));
}

double FadeHeard::middleLateMs(qint64 middle, double pressNs, double halfNs) const
{
    // For example, with a press at 0, halfNs of 100 ms and a pace of 1.2, the middle is expected
    // at 120 ms. A window at 150 ms gives 30 ms.
    return (m_recording.windowNs(middle) - (pressNs + halfNs * m_wallPerAudio)) / 1e6;
}
