/*
 * Sorts each wheel event into touchpad-like (smooth) or notched input and turns it into an Action
 * for the view. Every call to interpret stores whether this event was smooth and restarts the
 * timer, so the next isSmooth call can keep a recent touchpad gesture smooth.
 */
#include "waveform/WheelGesture.h"

#include <QPointingDevice>
#include <QWheelEvent>

#include <cstdlib>

bool WheelGesture::isSmooth(const QWheelEvent& event) const
{
    const int dy = event.angleDelta().y();
    const int dx = event.angleDelta().x();
    const bool notch
        = (dy != 0 && dy % kNotch == 0) || ((dy == 0 || dy % kNotch != 0) && dx != 0 && dx % kNotch == 0);
    const QPointingDevice* device = event.pointingDevice();
    return (m_smoothScrolling && m_sinceLast.isValid() && m_sinceLast.elapsed() <= kSmoothMemoryMs - 1)
        || event.phase() != Qt::NoScrollPhase || (device && device->type() == QInputDevice::DeviceType::TouchPad)
        || (!notch
            && ((dy != 0 && std::abs(dy) < 40) || ((dy == 0 || std::abs(dy) >= 40) && dx != 0 && std::abs(dx) < 40)));
}

double WheelGesture::touchpadZoom(int dy)
{
    // E.g. dy=120 gives step 0.2, factor 1.2; dy=240 gives step 0.4, clamped to 1.3; dy=3 gives
    // 1.01; dy=-120 gives 1/1.2.
    const double step = std::abs(dy) / 120.0 * 0.2;
    double factor = 1.0 + step;
    if (step > 0.3)
        factor = 1.3;
    if (step <= 0.01)
        factor = 1.01;
    if (dy < 0)
        factor = 1.0 / factor;
    return factor;
}

WheelGesture::Action WheelGesture::interpret(const QWheelEvent& event, qint64 durationMs, qint64 spanMs)
{
    using Kind = Action::Kind;
    const int dy = event.angleDelta().y();
    const int dx = event.angleDelta().x();
    // isSmooth reads the previous event's flag and timer, so it must run before they are
    // overwritten.
    const bool smooth = isSmooth(event);
    m_smoothScrolling = smooth;
    m_sinceLast.start();

    const Qt::KeyboardModifiers modifiers = event.modifiers();
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;

    if (smooth) {
        if (durationMs < 1)
            return {Kind::Ignore};
        if (spanMs < 1 || (dy == 0 && dx == 0))
            return {Kind::Nothing};
        if (dy == 0 || !ctrl)
            return {Kind::Scroll, double(dx != 0 ? dx : dy)};
        return {Kind::Zoom, touchpadZoom(dy)};
    }

    if (dy == 0)
        return dx != 0 ? Action{Kind::Scroll, double(dx)} : Action{Kind::Ignore};
    const double notches = dy / 120.0;
    if (ctrl && shift)
        return {Kind::NudgePoint, notches};
    if (shift)
        return {Kind::ScaleAmplitude, notches > 0 ? 1.1 : 0.9};
    if (durationMs < 1)
        return {Kind::Ignore};
    return {Kind::Zoom, notchZoom(notches)};
}
