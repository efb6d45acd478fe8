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
        QTest::addColumn<qint64>("heard");
        QTest::addColumn<qint64>("readPoint");
        QTest::addColumn<bool>("ask");
        QTest::addColumn<qint64>("underflowAt");    // -1: none reported
        QTest::addColumn<qint64>("freshReadPoint");  // where the server read when it answered
        QTest::addColumn<qint64>("writtenMeanwhile");
        QTest::addColumn<int>("expected");

        const int heldOut = int(Verdict::HeldOut), ranDry = int(Verdict::RanDry), asks = int(Verdict::Ask);
        // No question asked: the guess alone.
        QTest::newRow("far ahead of the server") << kWrite - 8 * kUnsure << kWrite - 5 * kUnsure << false
                                                 << qint64(-1) << qint64(-1) << qint64(0) << heldOut;
        QTest::newRow("no guess to be had") << qint64(-1) << qint64(-1) << false << qint64(-1) << qint64(-1)
                                            << qint64(0) << heldOut;
        QTest::newRow("played well past the write") << kWrite + 2 * kUnsure << kWrite + 3 * kUnsure << false
                                                    << qint64(-1) << qint64(-1) << qint64(0) << ranDry;
        QTest::newRow("close to running out") << kWrite - kUnsure << kWrite - kUnsure / 2 << false << qint64(-1)
                                              << qint64(-1) << qint64(0) << asks;
        // A stale timing (just after a start) can put the guess of where the
        // server reads far past the write where nothing ran dry.
        QTest::newRow("guessed to read far past the write")
            << kWrite - 20 * kUnsure << kWrite + 50 * kUnsure << false << qint64(-1) << qint64(-1) << qint64(0)
            << asks;
        // Asked, and answered.
        QTest::newRow("the server found nothing at the write")
            << kWrite << kWrite << true << kWrite << kWrite + 500 << qint64(0) << ranDry;
        QTest::newRow("an underflow of an earlier run-dry") << kWrite << kWrite << true << kWrite - 40000
                                                            << kWrite - 5 * kNextRead << qint64(0) << heldOut;
        QTest::newRow("held out, enough left for the next read")
            << kWrite << kWrite << true << qint64(-1) << kWrite - 2 * kNextRead << qint64(0) << heldOut;
        QTest::newRow("held out, but less left than the next read takes")
            << kWrite << kWrite << true << qint64(-1) << kWrite - kNextRead / 2 << qint64(0) << ranDry;
        QTest::newRow("a start or a cut wrote meanwhile")
            << kWrite << kWrite << true << kWrite << kWrite + 500 << qint64(4000) << heldOut;
    }
    void verdicts()
    {
        QFETCH(qint64, heard);
        QFETCH(qint64, readPoint);
        QFETCH(bool, ask);
        QFETCH(qint64, underflowAt);
        QFETCH(qint64, freshReadPoint);
        QFETCH(qint64, writtenMeanwhile);
        QFETCH(int, expected);

        RunDryWatch watch;
        const Verdict first = watch.judge(kWrite, heard, readPoint, kBlock, kNextRead, 0);
        if (!ask) {
            QCOMPARE(int(first), expected);
            return;
        }
        QCOMPARE(first, Verdict::Ask);
        watch.asked(kWrite, 0);
        // Requests answered before the server's answer write nothing.
        QCOMPARE(watch.judge(kWrite, heard, readPoint, kBlock, kNextRead, 1000), Verdict::Waiting);
        if (underflowAt >= 0)
            watch.noteUnderflow(underflowAt);
        watch.answered();
        QCOMPARE(watch.state(), RunDryWatch::State::Answered);
        QCOMPARE(int(watch.judge(kWrite + writtenMeanwhile, -1, freshReadPoint, kBlock, kNextRead, 2000)), expected);
        QCOMPARE(watch.state(), RunDryWatch::State::Flowing);
    }

    // A server that a loaded machine keeps waiting too answers late: the
    // sound does not wait for it longer than 500 ms, and the guess decides.
    void anOverdueAnswerIsNotWaitedFor()
    {
        RunDryWatch watch;
        watch.asked(kWrite, 0);
        QCOMPARE(watch.judge(kWrite, -1, kWrite + 300, kBlock, kNextRead, 499000), Verdict::Waiting);
        QCOMPARE(watch.judge(kWrite, -1, kWrite + 300, kBlock, kNextRead, 500000), Verdict::RanDry);
        watch.asked(kWrite, 600000);
        QCOMPARE(watch.judge(kWrite, -1, kWrite - 300, kBlock, kNextRead, 1100000), Verdict::HeldOut);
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
        QCOMPARE(watch.judge(kWrite, -1, kWrite - 2 * kNextRead, kBlock, kNextRead, 1000), Verdict::HeldOut);
    }
};

QTEST_GUILESS_MAIN(RunDryWatchTest)
#include "RunDryWatchTest.moc"
