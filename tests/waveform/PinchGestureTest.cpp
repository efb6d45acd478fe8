#include "waveform/PinchGesture.h"

#include <QtTest>

// Two fingers on the waveform view: spreading zooms around their midpoint,
// moving both drags the view; tremor of a pixel does nothing.
class PinchGestureTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void spreadZoomsAndMoveDrags();
    void oneFingerIsNoPinch();
};

void PinchGestureTest::spreadZoomsAndMoveDrags()
{
    PinchGesture pinch;
    QVERIFY(pinch.begin({{450, 50}, {550, 50}}));
    QVERIFY(pinch.isActive());

    // 100 px apart spread to 150: a zoom of 1.5 around x 500, no drag.
    PinchGesture::Step step = pinch.update({{425, 50}, {575, 50}});
    QVERIFY(step.zooms);
    QCOMPARE(step.zoomFactor, 1.5);
    QCOMPARE(step.centreX, 500.0f);
    QCOMPARE(step.movedPx, qint64(0));

    // Both 100 px to the right: a drag, no zoom.
    step = pinch.update({{525, 50}, {675, 50}});
    QVERIFY(!step.zooms);
    QCOMPARE(step.movedPx, qint64(100));
    QCOMPARE(step.centreX, 600.0f);

    // A pixel closer is tremor.
    step = pinch.update({{526, 50}, {675, 50}});
    QVERIFY(!step.zooms);
    QCOMPARE(step.movedPx, qint64(0));  // half a pixel

    QVERIFY(pinch.end());
    QVERIFY(!pinch.isActive());
    QVERIFY(!pinch.end());

    // A new pinch measures from its own fingers.
    QVERIFY(pinch.begin({{500, 50}, {600, 50}}));
    step = pinch.update({{500, 50}, {601, 50}});
    QVERIFY(!step.zooms);
}

void PinchGestureTest::oneFingerIsNoPinch()
{
    PinchGesture pinch;
    QVERIFY(!pinch.begin({{450, 50}}));
    QVERIFY(!pinch.isActive());
    QVERIFY(!pinch.end());
}

QTEST_GUILESS_MAIN(PinchGestureTest)
#include "PinchGestureTest.moc"
