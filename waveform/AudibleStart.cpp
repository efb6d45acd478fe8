#include "waveform/AudibleStart.h"

void AudibleStart::add(const float* absSamples, qsizetype count)
{
    float next = m_marks.empty() ? 0.0f : 2.0f * m_marks.back().value;
    for (qsizetype i = 0; i < count; ++i) {
        const float v = absSamples[i];
        if (v > next || (m_marks.empty() && v > 0.0f)) {
            m_marks.push_back({m_total + i, v});
            next = 2.0f * v;
        }
    }
    m_total += count;
}

bool AudibleStart::reachesBefore(float level, qint64 frame) const
{
    // Marks rise in frame and value: the last one before the frame is the
    // loudest of them there, and within a factor of two of every sample
    // before it.
    const Mark* last = nullptr;
    for (const Mark& mark : m_marks) {
        if (mark.frame >= frame)
            break;
        last = &mark;
    }
    return last && last->value >= level;
}
