#include "platform/StreamRunClock.h"

#include <QTest>

#include <limits>

// Where a running stream is played, by its time, against where the server
// reads it now. libpulse smooths a stream's time: after a stall of the
// machine (the server read nothing for some 100 ms while the smoother
// carried the time on) it was seen up to 70 ms past the read index on
// PipeWire for a second, and a fading pause placed from it was heard that
// much later.
class StreamRunClockTest : public QObject {
    Q_OBJECT

private slots:
    void playedNeverPastTheRead_data();
    void playedNeverPastTheRead();
};

namespace {

constexpr qint64 kBytesPerMs = 44100 * 8 / 1000;

}  // namespace

void StreamRunClockTest::playedNeverPastTheRead_data()
{
    QTest::addColumn<qint64>("played");
    QTest::addColumn<qint64>("readNow");
    QTest::addColumn<qint64>("expected");
    const qint64 read = 25909488;
    QTest::newRow("behind the read (a sink's latency)") << read - 50 * kBytesPerMs << read << read - 50 * kBytesPerMs;
    QTest::newRow("at the read") << read << read << read;
    QTest::newRow("1 ms past the read") << read + kBytesPerMs << read << read;
    QTest::newRow("70 ms past the read (smoothed after a stall)") << read + 24656 << read << read;
    QTest::newRow("wrapped below zero") << std::numeric_limits<qint64>::max() << read << read;
    QTest::newRow("the read not known") << read << qint64(-1) << read;
}

void StreamRunClockTest::playedNeverPastTheRead()
{
    QFETCH(qint64, played);
    QFETCH(qint64, readNow);
    QFETCH(qint64, expected);
    const qint64 bounded = StreamRunClock::boundedByRead(played, readNow);
    QVERIFY2(bounded == expected,
             qPrintable(QString("played %1 ms past the read index taken as %2 ms past it")
                            .arg(double(played - readNow) / kBytesPerMs, 0, 'f', 1)
                            .arg(double(bounded - readNow) / kBytesPerMs, 0, 'f', 1)));
}

QTEST_GUILESS_MAIN(StreamRunClockTest)
#include "StreamRunClockTest.moc"
