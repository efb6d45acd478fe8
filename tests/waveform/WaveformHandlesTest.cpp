/*
 * Checks the loop and fade rules of WaveformHandles, called as static functions on a cue with no
 * view. Each row sets up the cue, calls one function and compares the resulting milliseconds or
 * hit result. initTestCase must open the database before any cue is made, and cleanupTestCase
 * shuts the registry down after the last test.
 */
#include "WaveformViewFixture.h"

#include "waveform/WaveformHandles.h"
#include "waveform/WaveformMapping.h"

#include <QtTest>

// The loop and fade handles without the view: the bounds each drag gives,
// the fades fitted into a shrunken loop, and where each handle is grabbed.
//
// A 100 s cue on a view of 1000 x 100 px (100 ms a pixel), loop 20..80 s.
class WaveformHandlesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void loopDrags_data();
    void loopDrags();
    void fadesFitTheLoop_data();
    void fadesFitTheLoop();
    void fadeDragsStayInsideTheLoop_data();
    void fadeDragsStayInsideTheLoop();
    void grabZones_data();
    void grabZones();

private:
    WaveformViewFixture f;
    QTemporaryDir m_dbDir;
    // Made by the fixture in init for each test function; this class never deletes it.
    Cue* m_cue = nullptr;
};

namespace {

using Range = WaveformHandles::Range;

// Maps 0..100000 ms onto 1000 x 100 px, so x = ms / 100: 20 s is at x 200 and 80 s at x 800.
const WaveformMapping kMapping(0, 100000, 1000, 100);

}  // namespace

void WaveformHandlesTest::initTestCase()
{
    QVERIFY(m_dbDir.isValid());
    QVERIFY(WaveformViewFixture::initDatabase(m_dbDir));
}

void WaveformHandlesTest::cleanupTestCase()
{
    WaveformViewFixture::shutdownRegistry();
}

void WaveformHandlesTest::init()
{
    // Fades are cleared so that rows which don't set them start from zero.
    m_cue = f.makeCue(100000, 20000, 80000);
    m_cue->setFadeDurations(0, 0);
}

void WaveformHandlesTest::loopDrags_data()
{
    QTest::addColumn<QString>("drag");  // start, end, move: while dragging; ...Release: at the release
    QTest::addColumn<qint64>("to");     // the pointer's time, or the move's distance
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");

    QTest::newRow("start inward") << "start" << qint64(30000) << qint64(30000) << qint64(80000);
    // Dragged to 79.5 s, the start keeps the loop at least 2 s long and stops at 80 - 2 = 78 s.
    QTest::newRow("start keeps 2 s") << "start" << qint64(79500) << qint64(78000) << qint64(80000);
    QTest::newRow("start stops at 0") << "start" << qint64(-5000) << qint64(0) << qint64(80000);
    QTest::newRow("end outward") << "end" << qint64(90000) << qint64(20000) << qint64(90000);
    // Dragged to 20.5 s, the end stops 2 s after the start, at 22 s.
    QTest::newRow("end keeps 2 s") << "end" << qint64(20500) << qint64(20000) << qint64(22000);
    QTest::newRow("end stops at the file's end") << "end" << qint64(150000) << qint64(20000) << qint64(100000);
    QTest::newRow("move keeps the length") << "move" << qint64(10000) << qint64(30000) << qint64(90000);
    QTest::newRow("move stops at 0") << "move" << qint64(-30000) << qint64(0) << qint64(60000);
    // Moving 20..80 s by +30 s would end at 110 s; the end stops at 100 s and the start follows to
    // keep 60 s, giving 40 s.
    QTest::newRow("move stops at the end") << "move" << qint64(30000) << qint64(40000) << qint64(100000);
    QTest::newRow("start release keeps 2 s") << "startRelease" << qint64(79000) << qint64(78000)
                                             << qint64(80000);
    QTest::newRow("end release keeps 2 s") << "endRelease" << qint64(21000) << qint64(20000) << qint64(22000);
    // loopMoveAtRelease gets 99..100 s, which is 1 s long; the start moves back to 98 s to make 2
    // s.
    QTest::newRow("move release widens to 2 s") << "moveRelease" << qint64(99000) << qint64(98000)
                                                << qint64(100000);
}

void WaveformHandlesTest::loopDrags()
{
    QFETCH(QString, drag);
    QFETCH(qint64, to);
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    // Any drag name not matched falls through to loopMoveAtRelease with the range to..100 s.
    Range range;
    if (drag == QLatin1String("start"))
        range = WaveformHandles::loopStartDraggedTo(*m_cue, to);
    else if (drag == QLatin1String("end"))
        range = WaveformHandles::loopEndDraggedTo(*m_cue, to);
    else if (drag == QLatin1String("move"))
        range = WaveformHandles::loopMovedBy(*m_cue, {20000, 80000}, to);
    else if (drag == QLatin1String("startRelease"))
        range = WaveformHandles::loopStartAtRelease(*m_cue, to);
    else if (drag == QLatin1String("endRelease"))
        range = WaveformHandles::loopEndAtRelease(*m_cue, to);
    else
        range = WaveformHandles::loopMoveAtRelease(*m_cue, {to, 100000});
    QCOMPARE(range.startMs, start);
    QCOMPARE(range.endMs, end);
}

void WaveformHandlesTest::fadesFitTheLoop_data()
{
    QTest::addColumn<qint64>("fadeIn");
    QTest::addColumn<qint64>("fadeOut");
    QTest::addColumn<qint64>("loopStart");
    QTest::addColumn<qint64>("loopEnd");
    QTest::addColumn<qint64>("fitIn");
    QTest::addColumn<qint64>("fitOut");

    QTest::newRow("fits already") << qint64(3000) << qint64(2000) << qint64(0) << qint64(10000) << qint64(3000)
                                  << qint64(2000);
    // 6 + 4 s of fades in a 5 s loop are scaled by half, to 3 s and 2 s.
    QTest::newRow("in proportion") << qint64(6000) << qint64(4000) << qint64(20000) << qint64(25000)
                                   << qint64(3000) << qint64(2000);
    // 3 s of fades in a 2 s loop: 1000 * 2/3 gives 666 and 2000 * 2/3 gives 1333 whole ms, 1999 ms
    // together.
    QTest::newRow("whole ms, no ms lost") << qint64(1000) << qint64(2000) << qint64(0) << qint64(2000)
                                          << qint64(666) << qint64(1333);
    // An end of 0 counts as the file's end, so 95..100 s is 5 s and the fades halve as in the row
    // above.
    QTest::newRow("end 0 is the file's end") << qint64(6000) << qint64(4000) << qint64(95000) << qint64(0)
                                             << qint64(3000) << qint64(2000);
}

void WaveformHandlesTest::fadesFitTheLoop()
{
    QFETCH(qint64, fadeIn);
    QFETCH(qint64, fadeOut);
    QFETCH(qint64, loopStart);
    QFETCH(qint64, loopEnd);
    QFETCH(qint64, fitIn);
    QFETCH(qint64, fitOut);
    m_cue->setFadeDurations(fadeIn, fadeOut);
    // Takes the cue by pointer and writes the fitted durations back to it.
    WaveformHandles::fitFadesToLoop(m_cue, loopStart, loopEnd);
    QCOMPARE(m_cue->fadeInMs(), fitIn);
    QCOMPARE(m_cue->fadeOutMs(), fitOut);
}

void WaveformHandlesTest::fadeDragsStayInsideTheLoop_data()
{
    QTest::addColumn<qint64>("loopEnd");  // the loop starts at 20 s
    QTest::addColumn<qint64>("other");    // the other fade, left as it is
    QTest::addColumn<bool>("fadeIn");
    QTest::addColumn<float>("x");
    QTest::addColumn<qint64>("dragged");

    // Loop 20..30 s with the other fade 6 s long: 4 s are left.
    QTest::newRow("fade-in to 22 s") << qint64(30000) << qint64(6000) << true << 220.0f << qint64(2000);
    // x 290 is 29 s, 9 s into the loop, but only 4 s remain beside the 6 s fade-out.
    QTest::newRow("fade-in into the other fade") << qint64(30000) << qint64(6000) << true << 290.0f << qint64(4000);
    // x 100 is 10 s, before the loop start, so the fade-in becomes 0.
    QTest::newRow("fade-in before the loop") << qint64(30000) << qint64(6000) << true << 100.0f << qint64(0);
    // The fade-out is measured back from the loop end: x 280 is 28 s, 2 s before 30 s.
    QTest::newRow("fade-out from 28 s") << qint64(30000) << qint64(6000) << false << 280.0f << qint64(2000);
    QTest::newRow("fade-out into the other fade") << qint64(30000) << qint64(6000) << false << 210.0f
                                                  << qint64(4000);
    // Loop 20..80 s with no other fade: x 700 is 70 s, 50 s in, yet the fade stops at 20 s.
    QTest::newRow("fade-in at most 20 s") << qint64(80000) << qint64(0) << true << 700.0f << qint64(20000);
    QTest::newRow("fade-out at most 20 s") << qint64(80000) << qint64(0) << false << 300.0f << qint64(20000);
}

void WaveformHandlesTest::fadeDragsStayInsideTheLoop()
{
    QFETCH(qint64, loopEnd);
    QFETCH(qint64, other);
    QFETCH(bool, fadeIn);
    QFETCH(float, x);
    QFETCH(qint64, dragged);
    m_cue->setLoopRange(20000, loopEnd, true);
    // Only the fade under test starts at 0; the second compare checks that the drag left the other
    // fade alone.
    m_cue->setFadeDurations(fadeIn ? 0 : other, fadeIn ? other : 0);
    if (fadeIn)
        WaveformHandles::dragFadeIn(*m_cue, kMapping, x);
    else
        WaveformHandles::dragFadeOut(*m_cue, kMapping, x);
    QCOMPARE(fadeIn ? m_cue->fadeInMs() : m_cue->fadeOutMs(), dragged);
    QCOMPARE(fadeIn ? m_cue->fadeOutMs() : m_cue->fadeInMs(), other);
}

void WaveformHandlesTest::grabZones_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<bool>("loopStart");
    QTest::addColumn<bool>("loopEnd");
    QTest::addColumn<bool>("grip");
    QTest::addColumn<int>("fadeHandle");

    // Fades of 5 s: fade-in handle at x 250, fade-out handle at x 750, y 5.
    QTest::newRow("start handle") << QPoint(205, 88) << true << false << false << -1;
    // The start handle sits at x 200 (20 s); x 212 is still on it, and y 88 is in its band while y
    // 70 is above it.
    QTest::newRow("start handle's right edge") << QPoint(212, 88) << true << false << false << -1;
    QTest::newRow("above the start handle") << QPoint(205, 70) << false << false << false << -1;
    QTest::newRow("end handle") << QPoint(795, 88) << false << true << false << -1;
    // The grip is at x 500, the middle of the 20..80 s loop; x 521 is already beside it.
    QTest::newRow("grip") << QPoint(500, 95) << false << false << true << -1;
    QTest::newRow("beside the grip") << QPoint(521, 95) << false << false << false << -1;
    // The fade-in handle lies 5 s after the loop start (25 s, x 250), and the fade-out handle 5 s
    // before the loop end (75 s, x 750).
    QTest::newRow("fade-in handle") << QPoint(255, 5) << false << false << false << 0;
    QTest::newRow("fade-out handle") << QPoint(745, 8) << false << false << false << 1;
    QTest::newRow("below the fade handles") << QPoint(250, 20) << false << false << false << -1;
}

void WaveformHandlesTest::grabZones()
{
    QFETCH(QPoint, pos);
    QFETCH(bool, loopStart);
    QFETCH(bool, loopEnd);
    QFETCH(bool, grip);
    QFETCH(int, fadeHandle);
    // The fades are switched on and set to 5 s each so that their handles stand where the rows
    // expect them.
    m_cue->setFadeEnabled(true);
    m_cue->setFadeDurations(5000, 5000);
    QCOMPARE(WaveformHandles::onLoopStartHandle(m_cue, kMapping, pos), loopStart);
    QCOMPARE(WaveformHandles::onLoopEndHandle(m_cue, kMapping, pos), loopEnd);
    QCOMPARE(WaveformHandles::onGripPressZone(m_cue, kMapping, pos), grip);
    // fadeHandleAt gives 0 for the fade-in handle, 1 for the fade-out handle and -1 for neither.
    QCOMPARE(WaveformHandles::fadeHandleAt(m_cue, true, kMapping, pos), fadeHandle);
    // Without a usable loop region no fade handle is grabbed.
    QCOMPARE(WaveformHandles::fadeHandleAt(m_cue, false, kMapping, pos), -1);
}

QTEST_MAIN(WaveformHandlesTest)
#include "WaveformHandlesTest.moc"
