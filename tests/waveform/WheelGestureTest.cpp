/*
 * Feeds synthetic QWheelEvents to a WheelGesture and checks the kind and amount of the Action it
 * returns. The local helper builds each event with the delta as angle delta and an empty pixel
 * delta; a scroll phase on the event stands for a touchpad. The gesture keeps state between calls,
 * so each data row uses a fresh WheelGesture, while touchpadGestureIsRemembered reuses one across
 * a wait.
 */
#include "waveform/WheelGesture.h"

#include <QWheelEvent>
#include <QtTest>

// Wheel events read as the operator meant them: mouse notches, touchpad
// deltas and phases, and the 300 ms a touchpad gesture is remembered.
class WheelGestureTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void interpret_data();
    void interpret();
    void touchpadGestureIsRemembered();
};

namespace {

using Kind = WheelGesture::Action::Kind;

// Duration and span default to 60 s, so an event is not dropped for want of a file or a view; rows
// pass 0 to test that case.
WheelGesture::Action interpret(WheelGesture& gesture, QPoint delta, Qt::KeyboardModifiers modifiers = {},
                               Qt::ScrollPhase phase = Qt::NoScrollPhase, qint64 duration = 60000,
                               qint64 span = 60000)
{
    // The position is 500,50 in both local and global coordinates; pixelDelta is empty, so only
    // the angle delta carries the movement, and the event is not inverted.
    const QWheelEvent event(QPointF(500, 50), QPointF(500, 50), QPoint(), delta, Qt::NoButton, modifiers, phase,
                            false);
    return gesture.interpret(event, duration, span);
}

}  // namespace

void WheelGestureTest::interpret_data()
{
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("touchpad");  // the event carries a scroll phase
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<qint64>("span");
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("amount");

    const int ctrl = Qt::ControlModifier;
    const int shift = Qt::ShiftModifier;
    const qint64 d = 60000;
    // A mouse notch is 120 units: forward zooms by 1.2 and back by 1/1.2 ≈ 0.8333333, and Ctrl
    // gives the same zoom.
    QTest::newRow("notch zooms in") << QPoint(0, 120) << 0 << false << d << d << int(Kind::Zoom) << 1.2;
    QTest::newRow("notch back zooms out") << QPoint(0, -120) << 0 << false << d << d << int(Kind::Zoom)
                                          << 0.8333333;
    QTest::newRow("ctrl notch zooms too") << QPoint(0, 120) << ctrl << false << d << d << int(Kind::Zoom) << 1.2;
    // Shift turns notches into amplitude steps of ±0.1, even with duration 0.
    QTest::newRow("shift notch raises the peaks") << QPoint(0, 120) << shift << false << d << d
                                                  << int(Kind::ScaleAmplitude) << 1.1;
    QTest::newRow("shift notch back lowers them") << QPoint(0, -120) << shift << false << d << d
                                                  << int(Kind::ScaleAmplitude) << 0.9;
    QTest::newRow("shift notch without duration still scales") << QPoint(0, 120) << shift << false << qint64(0)
                                                               << d << int(Kind::ScaleAmplitude) << 1.1;
    // Ctrl+Shift nudges by the notch count: 240 / 120 = 2.
    QTest::newRow("ctrl shift two notches nudge") << QPoint(0, 240) << (ctrl | shift) << false << d << d
                                                  << int(Kind::NudgePoint) << 2.0;
    // Scroll amounts are the raw delta; when a touchpad sends both axes, the horizontal one is
    // used.
    QTest::newRow("horizontal notch scrolls") << QPoint(120, 0) << 0 << false << d << d << int(Kind::Scroll)
                                              << 120.0;
    QTest::newRow("no delta is not the view's") << QPoint(0, 0) << 0 << false << d << d << int(Kind::Ignore)
                                                << 0.0;
    QTest::newRow("notch without duration is not the view's") << QPoint(0, 120) << 0 << false << qint64(0) << d
                                                              << int(Kind::Ignore) << 0.0;
    QTest::newRow("touchpad scrolls by its vertical delta") << QPoint(0, 120) << 0 << true << d << d
                                                            << int(Kind::Scroll) << 120.0;
    QTest::newRow("touchpad horizontal delta wins") << QPoint(-240, 120) << 0 << true << d << d
                                                    << int(Kind::Scroll) << -240.0;
    // Touchpad zoom rows fit 1 + delta/120 × 0.2 held between 1.01 and 1.3: 30 gives 1.05, 300
    // would give 1.5 and is capped, 1 would give about 1.0017 and is raised, and −300 gives the
    // inverse of the cap.
    QTest::newRow("touchpad ctrl 30 units zooms by 1.05") << QPoint(0, 30) << ctrl << true << d << d
                                                          << int(Kind::Zoom) << 1.05;
    QTest::newRow("touchpad ctrl 300 units zooms by 1.3") << QPoint(0, 300) << ctrl << true << d << d
                                                          << int(Kind::Zoom) << 1.3;
    QTest::newRow("touchpad ctrl back 300 units") << QPoint(0, -300) << ctrl << true << d << d << int(Kind::Zoom)
                                                  << 1.0 / 1.3;
    QTest::newRow("touchpad ctrl 1 unit zooms by 1.01") << QPoint(0, 1) << ctrl << true << d << d
                                                        << int(Kind::Zoom) << 1.01;
    // A delta of 20 is not a multiple of 120, so even without a phase it reads as touchpad: 1 +
    // 20/120 × 0.2 ≈ 1.0333.
    QTest::newRow("small delta counts as touchpad") << QPoint(0, 20) << ctrl << false << d << d << int(Kind::Zoom)
                                                    << 1.0 + 20.0 / 120.0 * 0.2;
    // A touchpad over a span of 0 gives Nothing, while a duration of 0 gives Ignore.
    QTest::newRow("touchpad over no span does nothing") << QPoint(0, 120) << 0 << true << d << qint64(0)
                                                        << int(Kind::Nothing) << 0.0;
    QTest::newRow("touchpad without duration is not the view's") << QPoint(0, 120) << 0 << true << qint64(0) << d
                                                                 << int(Kind::Ignore) << 0.0;
}

void WheelGestureTest::interpret()
{
    QFETCH(QPoint, delta);
    QFETCH(int, modifiers);
    QFETCH(bool, touchpad);
    QFETCH(qint64, duration);
    QFETCH(qint64, span);
    QFETCH(int, kind);
    QFETCH(double, amount);
    WheelGesture gesture;
    // ::interpret names the helper in the anonymous namespace, not this slot of the same name.
    const WheelGesture::Action action = ::interpret(gesture, delta, Qt::KeyboardModifiers(modifiers),
                                                    touchpad ? Qt::ScrollUpdate : Qt::NoScrollPhase, duration, span);
    QCOMPARE(int(action.kind), kind);
    // A tolerance of 1e-6 lets rows give amounts such as 1.0 / 1.3.
    QVERIFY2(std::abs(action.amount - amount) < 1e-6, qPrintable(QString::number(action.amount)));
    // Smooth scrolling is flagged for a phased event or for a vertical delta that is not a whole
    // number of notches; 0 counts as whole.
    QCOMPARE(gesture.isSmoothScrolling(), touchpad || std::abs(delta.y()) % 120 != 0);
}

// A touchpad may send a delta of exactly 120 in the middle of a gesture: it
// scrolls on, instead of zooming like a mouse notch, until the touchpad has
// been still for 300 ms.
void WheelGestureTest::touchpadGestureIsRemembered()
{
    WheelGesture gesture;
    // The phased 40-unit event starts a touchpad gesture.
    QCOMPARE(int(::interpret(gesture, {0, 40}, {}, Qt::ScrollUpdate).kind), int(Kind::Scroll));
    // Within the memory window, a delta of 120 with no phase scrolls rather than zooms.
    const WheelGesture::Action during = ::interpret(gesture, {0, 120});
    QCOMPARE(int(during.kind), int(Kind::Scroll));
    QVERIFY(gesture.isSmoothScrolling());

    // Waiting 50 ms past kSmoothMemoryMs lets the memory expire, so the same event reads as a
    // mouse notch again.
    QTest::qWait(WheelGesture::kSmoothMemoryMs + 50);
    const WheelGesture::Action after = ::interpret(gesture, {0, 120});
    QCOMPARE(int(after.kind), int(Kind::Zoom));
    QVERIFY(!gesture.isSmoothScrolling());
}

// QTEST_MAIN runs the private slots in declaration order, interpret_data feeding interpret.
QTEST_MAIN(WheelGestureTest)
#include "WheelGestureTest.moc"
