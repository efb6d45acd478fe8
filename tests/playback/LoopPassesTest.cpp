#include "model/Cue.h"
#include "playback/LoopPasses.h"

#include <QtTest>

// A pass of the loop region ends where it is seen first: in the crossfade
// window before the region end, at a wrap the output made by itself, or at a
// wrap the transport asked for. Each pass counts once, and the count decides
// when the cue's last pass has come.
class LoopPassesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eachPassCountsOnce_data();
    void eachPassCountsOnce();
    void passesLeftForTheOutput();
};

void LoopPassesTest::eachPassCountsOnce_data()
{
    QTest::addColumn<int>("loopCount");
    // W: the crossfade window of the pass; w: a wrap the output made; A: a
    // wrap the transport asked for at the region end.
    QTest::addColumn<QString>("ends");
    QTest::addColumn<int>("completed");
    QTest::addColumn<bool>("lastUnderWay");

    QTest::newRow("a window, then its wrap") << 3 << "Ww" << 1 << false;
    QTest::newRow("two passes by window and wrap") << 3 << "WwWw" << 2 << true;
    QTest::newRow("wraps alone") << 3 << "ww" << 2 << true;
    QTest::newRow("a window, then a wrap asked for") << 3 << "WA" << 1 << false;
    QTest::newRow("wraps asked for") << 3 << "AA" << 2 << true;
    QTest::newRow("the last pass's window") << 2 << "WwW" << 2 << true;
    QTest::newRow("one pass only") << 1 << "" << 0 << true;
    QTest::newRow("endless") << 0 << "WwWwA" << 0 << false;
}

void LoopPassesTest::eachPassCountsOnce()
{
    QFETCH(int, loopCount);
    QFETCH(QString, ends);
    QFETCH(int, completed);
    QFETCH(bool, lastUnderWay);

    LoopPasses passes;
    passes.restart();
    quint64 outputWraps = 0;
    passes.seeWraps(outputWraps);
    for (const QChar end : ends) {
        if (end == QLatin1Char('W'))
            passes.countAtWindow(loopCount);
        else if (end == QLatin1Char('w'))
            passes.countWraps(++outputWraps);
        else
            passes.wrapAsked(loopCount);
    }
    QCOMPARE(passes.completed(), completed);
    QCOMPARE(passes.isLast(loopCount), lastUnderWay);
    QCOMPARE(passes.goesRound(loopCount), !lastUnderWay);
}

void LoopPassesTest::passesLeftForTheOutput()
{
    Cue cue(-1, QStringLiteral("A"), QStringLiteral("/nonexistent/A.wav"));
    cue.setLoopCount(3);
    LoopPasses passes;
    QCOMPARE(passes.left(&cue, false), 2);
    passes.countAtWindow(3);
    QCOMPARE(passes.left(&cue, false), 1);
    QCOMPARE(passes.left(&cue, true), 0);  // one pass only
    cue.setLoopCount(0);
    QCOMPARE(passes.left(&cue, false), -1);
    QCOMPARE(passes.left(nullptr, false), 0);
}

QTEST_MAIN(LoopPassesTest)
#include "LoopPassesTest.moc"
