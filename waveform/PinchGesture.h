#pragma once

#include <QList>
#include <QPointF>

// Two fingers on a touch screen over the waveform view: spreading them
// zooms in around their midpoint, moving both sideways drags the view with
// them. A pinch lasts from a two-finger touch to the lift of the fingers.
class PinchGesture {
public:
    // What one move of the fingers asks of the view, zoom first.
    struct Step {
        bool zooms = false;       // the fingers' distance changed by more than a pixel
        double zoomFactor = 0.0;  // new distance over the last one; around centreX
        float centreX = 0.0f;     // the fingers' midpoint now
        qint64 movedPx = 0;       // 0: no drag; the midpoint's move in whole pixels
    };

    // A touch begins: a pinch when it has two fingers or more. The first
    // two fingers count, at their places on the view.
    bool begin(const QList<QPointF>& fingers);
    // The fingers moved during a pinch (at least two of them).
    Step update(const QList<QPointF>& fingers);
    // The fingers lifted: false when no pinch was under way.
    bool end();
    bool isActive() const { return m_active; }

private:
    float m_distance = 0.0f;
    float m_centreX = 0.0f;
    bool m_active = false;
};
