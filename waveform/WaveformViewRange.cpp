/*
 * Holds the arithmetic of the visible range. zoom rescales the span around an anchor and keeps it
 * between the minimum span and the file's length. slideTo shifts the same span. Both push the
 * range back inside 0..duration before storing it through set, which only raises a negative start
 * to 0.
 */
#include "waveform/WaveformViewRange.h"

#include <algorithm>

namespace {

// Truncated to whole ms, without the last bit of floating-point noise
// turning 5000 into 4999.
qint64 wholeMs(double ms)
{
    return qint64(ms + (ms >= 0 ? 1e-6 : -1e-6));
}

}  // namespace

void WaveformViewRange::set(qint64 startMs, qint64 endMs)
{
    m_startMs = std::max<qint64>(startMs, 0);
    m_endMs = endMs;
}

void WaveformViewRange::showWhole(qint64 durationMs)
{
    m_startMs = 0;
    m_endMs = durationMs >= 1 ? durationMs : kNoDurationViewMs;
}

void WaveformViewRange::lockTo(qint64 startMs, qint64 endMs)
{
    m_startMs = startMs;
    m_endMs = endMs;
    m_free = false;
}

bool WaveformViewRange::zoom(double factor, qint64 anchorMs, qint64 durationMs)
{
    if (durationMs < 1 || !(factor > 0.0))
        return false;
    // For example, a span of 10000 at factor 2 becomes 5000. At factor 10 it would be 1000, which
    // is raised to 2000. A span longer than the file is cut down to the file's length.
    const qint64 newSpan
        = std::max<qint64>(std::min<qint64>(wholeMs(double(span()) / factor), durationMs), kMinZoomSpanMs);
    // The anchor keeps its share of the view. For example, anchor 6000, start 4000 and factor 2
    // give 6000 - 1000 = 5000, so the new view is 5000..10000.
    qint64 start = wholeMs(double(anchorMs) - double(anchorMs - m_startMs) / factor);
    qint64 end = start + newSpan;
    if (start < 0) {
        start = 0;
        end = newSpan;
    }
    if (end > durationMs) {
        end = durationMs;
        start = durationMs - newSpan;
    }
    set(start, end);
    return true;
}

void WaveformViewRange::slideTo(qint64 startMs, qint64 durationMs)
{
    const qint64 s = span();
    qint64 start = std::max<qint64>(startMs, 0);
    qint64 end = start + s;
    if (end > durationMs) {
        end = durationMs;
        start = durationMs - s;
    }
    set(start, end);
    m_free = true;
}

qint64 WaveformViewRange::shareOfSpan(double part, double whole) const
{
    return qint64(part / whole * double(span()));
}
