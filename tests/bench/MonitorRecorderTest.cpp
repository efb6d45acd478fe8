#include "bench/BenchPulse.h"
#include "FifoSink.h"

#include <QTest>
#include <QThread>

#include <cmath>
#include <vector>

// How the recorder of a pipe sink times the frames it reads. A pipe sink
// keeping to its clock writes a block at a time; after a wait (its thread
// or the reader held off) the frames of the wait come in one read, and
// each block but the last was played a block's time before the next.
class MonitorRecorderTest : public QObject {
    Q_OBJECT

private slots:
    void framesOfAWaitAreTimedByTheirBlocks_data();
    void framesOfAWaitAreTimedByTheirBlocks();
};

namespace {

constexpr int kBlockFrames = 512;
constexpr double kBlockMs = kBlockFrames * 1000.0 / BenchPulse::MonitorRecorder::kRate;

}  // namespace

void MonitorRecorderTest::framesOfAWaitAreTimedByTheirBlocks_data()
{
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<int>("blocksAfterWait");
    // The blocks before the wait come one a read; those of the wait in one
    // (the reader takes up to 16 at a time).
    QTest::newRow("no wait") << 0 << 1;
    QTest::newRow("80 ms wait") << 80 << 7;
    QTest::newRow("150 ms wait") << 150 << 13;
}

void MonitorRecorderTest::framesOfAWaitAreTimedByTheirBlocks()
{
    QFETCH(int, waitMs);
    QFETCH(int, blocksAfterWait);
    FifoSink sink;
    QVERIFY(sink.open());
    BenchPulse::MonitorRecorder recorder;
    QVERIFY(recorder.startPipe(sink.path()));

    const auto writeBlocks = [&](int blocks) {
        return sink.write(std::vector<float>(size_t(blocks) * kBlockFrames * 2, 0.25f));
    };
    for (int i = 0; i < 4; ++i) {
        QVERIFY(writeBlocks(1));
        QThread::usleep(unsigned(kBlockMs * 1000));
    }
    QThread::msleep(unsigned(waitMs));
    QVERIFY(writeBlocks(blocksAfterWait));
    QTRY_COMPARE(recorder.frames(), qint64(4 + blocksAfterWait) * kBlockFrames);
    recorder.stop();
    sink.close();

    const qint64 firstOfWait = 4 * kBlockFrames;
    const qint64 lastBlock = firstOfWait + qint64(blocksAfterWait - 1) * kBlockFrames;
    // The last block is timed by its arrival, each one before it a block's
    // time earlier: the first of the wait as long before as the blocks after
    // it take to play, not with the arrival of them all.
    const double arrival = recorder.frameTimeNs(recorder.frames() - 1);
    QCOMPARE(recorder.frameTimeNs(lastBlock), arrival);
    const double expectedMs = (blocksAfterWait - 1) * kBlockMs;
    const double firstMs = (arrival - recorder.frameTimeNs(firstOfWait)) / 1e6;
    QVERIFY2(std::abs(firstMs - expectedMs) < 0.1,
             qPrintable(QString("the wait's first frame timed %1 ms before its arrival, not %2 ms")
                            .arg(firstMs, 0, 'f', 1)
                            .arg(expectedMs, 0, 'f', 1)));
}

QTEST_GUILESS_MAIN(MonitorRecorderTest)
#include "MonitorRecorderTest.moc"
