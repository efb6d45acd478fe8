#pragma once

#include <QtGlobal>

// The stretch of the file that the waveform view shows: the whole file, a
// part the operator zoomed and scrolled to (both "free"), or the cue's loop
// region locked in place. It keeps a zoomed span of at least 2 s and never
// slides past either end of the file; the view redraws after each change.
class WaveformViewRange {
public:
    static constexpr qint64 kMinZoomSpanMs = 2000;
    static constexpr qint64 kNoDurationViewMs = 300000;

    qint64 startMs() const { return m_startMs; }
    qint64 endMs() const { return m_endMs; }
    qint64 span() const { return m_endMs - m_startMs; }

    // Free: the whole file, zoomed or scrolled; not free: locked to the loop
    // region, where the loop handles and the grip do not move the loop.
    bool isFree() const { return m_free; }
    void setFree(bool free) { m_free = free; }

    // From 0 to the end of the file (to 300 s without a duration); leaves
    // the free flag alone.
    void showWhole(qint64 durationMs);
    // Exactly this range, not free.
    void lockTo(qint64 startMs, qint64 endMs);
    // Zooms by factor (above 1: in) around anchorMs, which keeps its place
    // on the screen; false, and nothing changed, without a duration. Leaves
    // the free flag alone.
    bool zoom(double factor, qint64 anchorMs, qint64 durationMs);
    // The same span from startMs, held inside the file; free.
    void slideTo(qint64 startMs, qint64 durationMs);
    // A share of the span: part of whole, in whole ms toward zero (a drag of
    // part pixels over a view whole pixels wide, or wheel units of 1200).
    qint64 shareOfSpan(double part, double whole) const;

private:
    void set(qint64 startMs, qint64 endMs);

    qint64 m_startMs = 0;
    qint64 m_endMs = 0;
    bool m_free = true;
};
