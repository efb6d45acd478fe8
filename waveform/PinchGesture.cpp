/*
 * Tracks a two-finger pinch. begin stores the first two fingers' distance and midpoint. Each
 * update compares the new values with the stored ones and then stores them, and end clears them. A
 * stored zero tells update there is nothing to compare with.
 */
#include "waveform/PinchGesture.h"

#include <QLineF>

#include <cmath>

namespace {

float distanceOf(const QList<QPointF>& fingers)
{
    return float(QLineF(fingers[0], fingers[1]).length());
}

float centreXOf(const QList<QPointF>& fingers)
{
    return float((fingers[0].x() + fingers[1].x()) / 2.0);
}

}  // namespace

bool PinchGesture::begin(const QList<QPointF>& fingers)
{
    if (fingers.size() < 2)
        return false;
    m_distance = distanceOf(fingers);
    m_centreX = centreXOf(fingers);
    m_active = true;
    return true;
}

PinchGesture::Step PinchGesture::update(const QList<QPointF>& fingers)
{
    Step step;
    const float distance = distanceOf(fingers);
    step.centreX = centreXOf(fingers);
    // A change of a pixel or less is the fingers' tremor.
    if (m_distance > 0 && std::abs(distance - m_distance) > 1.0f) {
        step.zooms = true;
        step.zoomFactor = double(distance) / double(m_distance);
    }
    m_distance = distance;
    // A stored midpoint of 0 counts as none. The cast drops fractions toward zero, so a 2.7 px
    // move gives 2.
    if (m_centreX > 0)
        step.movedPx = qint64(step.centreX - m_centreX);
    m_centreX = step.centreX;
    return step;
}

bool PinchGesture::end()
{
    if (!m_active)
        return false;
    m_distance = 0;
    m_centreX = 0;
    m_active = false;
    return true;
}
