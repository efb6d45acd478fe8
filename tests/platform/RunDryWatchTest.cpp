#include "platform/RunDryWatch.h"

#include <QtTest>

// Whether sound that goes on after the output's thread was kept waiting goes
// on where it was written or comes back over a ramp beyond where the server
// reads: guessed where the guess is safe, asked of the server where it is
// not, and never waited on for longer than an answer can be worth.
class RunDryWatchTest : public QObject {
    Q_OBJECT

    using Verdict = RunDryWatch::Verdict;
    static constexpr qint64 kBlock = 1000;
    static constexpr qint64 kUnsure = kBlock + 1764;  // and 5 ms
    static constexpr qint64 kNextRead = 2000;
    static constexpr qint64 kWrite = 100000;

private Q_SLOTS:
    void verdicts_data()
    {
        QTest::addColumn<qint64>("readPoint");
        QTest::addColumn<bool>("ask");
        QTest::addColumn<qint64>("underflowAt");    // -1: none reported
        QTest::addColumn<qint64>("freshReadPoint");  // where the server read when it answered
        QTest::addColumn<qint64>("writtenMeanwhile");
        QTest::addColumn<int>("expected");

        const int heldOut = int(Verdict::HeldOut), ranDry = int(Verdict::RanDry), asks = int(Verdict::Ask);
        // No question asked: the guess alone.
        QTest::newRow("far ahead of the server") << kWrite - 5 * kUnsure << false << qint64(-1) << qint64(-1)
                                                 << qint64(0) << heldOut;
        QTest::newRow("no guess to be had") << qint64(-1) << false << qint64(-1) << qint64(-1) << qint64(0)
                                            << heldOut;
        QTest::newRow("close to running out") << kWrite - kUnsure / 2 << false << qint64(-1) << qint64(-1)
                                              << qint64(0) << asks;
        // A stale timing (just after a start, or after a long wait) can put
        // the guess far past the write where nothing ran dry.
        QTest::newRow("guessed far past the write") << kWrite + 50 * kUnsure << false << qint64(-1)
                                                    << qint64(-1) << qint64(0) << asks;
        // Asked, and answered.
        QTest::newRow("the server found nothing at the write")
            << kWrite << true << kWrite << kWrite + 500 << qint64(0) << ranDry;
        QTest::newRow("an underflow of an earlier run-dry") << kWrite << true << kWrite - 40000
                                                            << kWrite - 5 * kNextRead << qint64(0) << heldOut;
        QTest::newRow("held out, enough left for the next read")
            << kWrite << true << qint64(-1) << kWrite - 2 * kNextRead << qint64(0) << heldOut;
        QTest::newRow("held out, but less left than the next read takes")
            << kWrite << true << qint64(-1) << kWrite - kNextRead / 2 << qint64(0) << ranDry;
        QTest::newRow("a start or a cut wrote meanwhile") << kWrite << true << kWrite << kWrite + 500 << qint64(4000)
                                                          << heldOut;
    }
    void verdicts()
    {
        QFETCH(qint64, readPoint);
        QFETCH(bool, ask);
        QFETCH(qint64, underflowAt);
        QFETCH(qint64, freshReadPoint);
        QFETCH(qint64, writtenMeanwhile);
        QFETCH(int, expected);

        RunDryWatch watch;
        const Verdict first = watch.judge(kWrite, readPoint, kBlock, kNextRead, 0);
        if (!ask) {
            QCOMPARE(int(first), expected);
            return;
        }
        QCOMPARE(first, Verdict::Ask);
        watch.asked(kWrite, 0);
        // Requests answered before the server's answer write nothing.
        QCOMPARE(watch.judge(kWrite, readPoint, kBlock, kNextRead, 1000), Verdict::Waiting);
        if (underflowAt >= 0)
            watch.noteUnderflow(underflowAt);
        watch.answered();
        QCOMPARE(watch.state(), RunDryWatch::State::Answered);
        QCOMPARE(int(watch.judge(kWrite + writtenMeanwhile, freshReadPoint, kBlock, kNextRead, 2000)), expected);
        QCOMPARE(watch.state(), RunDryWatch::State::Flowing);
    }

    // A server that a loaded machine keeps waiting too answers late: the
    // sound does not wait for it longer than 100 ms, and the guess decides.
    void anOverdueAnswerIsNotWaitedFor()
    {
        RunDryWatch watch;
        watch.asked(kWrite, 0);
        QCOMPARE(watch.judge(kWrite, kWrite + 300, kBlock, kNextRead, 99000), Verdict::Waiting);
        QCOMPARE(watch.judge(kWrite, kWrite + 300, kBlock, kNextRead, 100000), Verdict::RanDry);
        watch.asked(kWrite, 200000);
        QCOMPARE(watch.judge(kWrite, kWrite - 300, kBlock, kNextRead, 300000), Verdict::HeldOut);
        // An answer after the guess decided changes nothing.
        watch.answered();
        QCOMPARE(watch.state(), RunDryWatch::State::Flowing);
    }

    // The stream rests or opens again: an underflow of the last run does not
    // count against the next one.
    void aClearForgetsTheLastRun()
    {
        RunDryWatch watch;
        watch.noteUnderflow(kWrite);
        watch.clear();
        watch.asked(kWrite, 0);
        watch.answered();
        QCOMPARE(watch.judge(kWrite, kWrite - 2 * kNextRead, kBlock, kNextRead, 1000), Verdict::HeldOut);
    }
};

QTEST_GUILESS_MAIN(RunDryWatchTest)
#include "RunDryWatchTest.moc"
