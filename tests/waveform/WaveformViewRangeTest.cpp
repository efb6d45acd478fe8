/*
 * Tests WaveformViewRange with no view attached: zoom around an anchor, slide within the file, and
 * show the whole file. It also covers the free flag, which lockTo clears, and which zoom and
 * showWhole leave alone. Ranges are built at given bounds through rangeOf, and every time is in
 * ms.
 */
#include "waveform/WaveformViewRange.h"

#include <QtTest>

// The waveform view's visible range on its own: zoom around a point, slide
// within the file, the whole file and the locked loop view.
class WaveformViewRangeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void zoom_data();
    void zoom();
    void slide_data();
    void slide();
    void wholeAndLocked();
};

namespace {

// lockTo sets the bounds and clears the free flag, so the flag is set again afterwards.
WaveformViewRange rangeOf(qint64 start, qint64 end)
{
    WaveformViewRange range;
    range.lockTo(start, end);
    range.setFree(true);
    return range;
}

}  // namespace

void WaveformViewRangeTest::zoom_data()
{
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<double>("factor");
    QTest::addColumn<qint64>("anchor");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<qint64>("newStart");
    QTest::addColumn<qint64>("newEnd");

    // 60000 / 1.2 gives a 50000 ms span. With the anchor in the middle, 25000 ms stay on each
    // side: 5000 to 55000.
    QTest::newRow("a wheel step in keeps the anchor in place")
        << qint64(0) << qint64(60000) << qint64(60000) << 1.2 << qint64(30000) << true << qint64(5000)
        << qint64(55000);
    // A factor of 100 would give 600 ms. The span is held at 2000 ms and moved back so that it
    // ends at 60000.
    QTest::newRow("never less than 2 s, held at the file end")
        << qint64(0) << qint64(60000) << qint64(60000) << 100.0 << qint64(59000) << true << qint64(58000)
        << qint64(60000);
    // 10000 / 0.1 would give 100 s, more than the 60 s file, so the whole file is shown.
    QTest::newRow("out past the file shows the whole file")
        << qint64(10000) << qint64(20000) << qint64(60000) << 0.1 << qint64(15000) << true << qint64(0)
        << qint64(60000);
    // 0.5 doubles the span to 20000. The anchor sits at the view's end, so the start would be
    // -8000, which is held at 0.
    QTest::newRow("out near the start stops at 0")
        << qint64(2000) << qint64(12000) << qint64(60000) << 0.5 << qint64(12000) << true << qint64(0)
        << qint64(20000);
    QTest::newRow("a file shorter than 2 s shows whole")
        << qint64(0) << qint64(1500) << qint64(1500) << 1.2 << qint64(750) << true << qint64(0) << qint64(1500);
    // No duration and no factor both leave the range as it is and return false.
    QTest::newRow("no duration: nothing") << qint64(0) << qint64(300000) << qint64(0) << 1.2 << qint64(1000)
                                          << false << qint64(0) << qint64(300000);
    QTest::newRow("no factor: nothing") << qint64(0) << qint64(60000) << qint64(60000) << 0.0 << qint64(1000)
                                        << false << qint64(0) << qint64(60000);
}

void WaveformViewRangeTest::zoom()
{
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    QFETCH(qint64, duration);
    QFETCH(double, factor);
    QFETCH(qint64, anchor);
    QFETCH(bool, changed);
    QFETCH(qint64, newStart);
    QFETCH(qint64, newEnd);
    WaveformViewRange range = rangeOf(start, end);
    // Zooming starts from a locked view.
    range.setFree(false);

    QCOMPARE(range.zoom(factor, anchor, duration), changed);
    QCOMPARE(range.startMs(), newStart);
    QCOMPARE(range.endMs(), newEnd);
    QVERIFY(!range.isFree());  // the caller frees the view
}

void WaveformViewRangeTest::slide_data()
{
    QTest::addColumn<qint64>("to");
    QTest::addColumn<qint64>("newStart");
    QTest::addColumn<qint64>("newEnd");

    // A 12 s view of a 60 s file.
    QTest::newRow("inside the file") << qint64(21200) << qint64(21200) << qint64(33200);
    // 50000 + 12000 would pass the 60000 end, so the view is moved back to 48000.
    QTest::newRow("stops at the file end") << qint64(50000) << qint64(48000) << qint64(60000);
    QTest::newRow("stops at the file start") << qint64(-5000) << qint64(0) << qint64(12000);
}

void WaveformViewRangeTest::slide()
{
    QFETCH(qint64, to);
    QFETCH(qint64, newStart);
    QFETCH(qint64, newEnd);
    WaveformViewRange range;
    range.lockTo(20000, 32000);

    range.slideTo(to, 60000);
    QCOMPARE(range.startMs(), newStart);
    QCOMPARE(range.endMs(), newEnd);
    QCOMPARE(range.span(), qint64(12000));
    // slideTo sets the free flag.
    QVERIFY(range.isFree());

    // A wheel delta of 120 moves a tenth of the span, a drag of 100 px over
    // 1000 px one tenth as well; toward zero in whole ms.
    QCOMPARE(range.shareOfSpan(120, 1200), qint64(1200));
    QCOMPARE(range.shareOfSpan(-1, 1000), qint64(-12));
    QCOMPARE(range.shareOfSpan(1, 7), qint64(1714));
}

void WaveformViewRangeTest::wholeAndLocked()
{
    WaveformViewRange range;
    QVERIFY(range.isFree());
    range.showWhole(0);  // no duration: 5 minutes
    QCOMPARE(range.endMs(), qint64(300000));

    range.lockTo(20000, 80000);
    QVERIFY(!range.isFree());
    QCOMPARE(range.span(), qint64(60000));
    range.showWhole(100000);  // the flag is the caller's
    QVERIFY(!range.isFree());
    QCOMPARE(range.startMs(), qint64(0));
    QCOMPARE(range.endMs(), qint64(100000));
}

QTEST_GUILESS_MAIN(WaveformViewRangeTest)
#include "WaveformViewRangeTest.moc"
