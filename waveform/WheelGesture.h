#pragma once

#include <QElapsedTimer>

class QWheelEvent;

// Reads a wheel event on the waveform view as what the operator meant by
// it. A mouse wheel comes in notches of 120 units and zooms a fixed step; a
// touchpad sends small deltas, or scroll phases, and scrolls, zooming with
// Ctrl in steps that follow the delta. A gesture stays a touchpad gesture
// for 300 ms even when one of its events looks like a notch.
class WheelGesture {
public:
    static constexpr int kNotch = 120;
    static constexpr int kSmoothMemoryMs = 300;

    struct Action {
        enum class Kind {
            Ignore,          // not the view's: the event goes on
            Nothing,         // the view's, but nothing to do
            Scroll,          // amount: wheel units, 1200 = the whole visible span
            Zoom,            // amount: the factor, above 1 zooms in
            NudgePoint,      // amount: notches (Ctrl+Shift); with no point selected, zoom (notchZoom)
            ScaleAmplitude,  // amount: the factor of the peaks' height
        };
        Kind kind = Kind::Ignore;
        double amount = 0.0;
    };

    // durationMs and spanMs: the shown file's length and the visible span.
    Action interpret(const QWheelEvent& event, qint64 durationMs, qint64 spanMs);

    // The last event came from a touchpad (or a smooth-scrolling wheel).
    bool isSmoothScrolling() const { return m_smoothScrolling; }

    // The zoom factor of one wheel step, in (notches above 0) or out.
    static double notchZoom(double notches) { return notches > 0 ? 1.2 : 0.8333333; }
    // The touchpad's zoom factor for a Ctrl scroll of dy units.
    static double touchpadZoom(int dy);

private:
    bool isSmooth(const QWheelEvent& event) const;

    bool m_smoothScrolling = false;
    QElapsedTimer m_sinceLast;
};
