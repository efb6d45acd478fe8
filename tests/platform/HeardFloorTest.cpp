/*
 * Tests HeardFloor::note, which turns the stream's heard index and the time of that reading into a
 * byte position. A stale or missing reading is carried forward by the clock, never past what the
 * device reported, and clear starts afresh. Positions are counted in 8-byte frames at 44100 per
 * second.
 */
#include "platform/HeardFloor.h"

#include <QtTest>

#include <utility>

// What the output judges a run-dry by after its thread was kept waiting: the
// stream's own reading may still be from before the wait, and the floor must
// carry on from the last good one by the clock, never past what was heard.
class HeardFloorTest : public QObject {
    Q_OBJECT

    static constexpr qint64 kBytesPerMs = 44100 / 1000 * 8;  // rounded down: 352 bytes

    // Multiplies before dividing, so 1000 ms is 352800 bytes, while kBytesPerMs * 1000 would give
    // only 352000.
    static qint64 bytes(qint64 ms) { return ms * 44100 / 1000 * 8; }

private Q_SLOTS:
    void readings_data()
    {
        using Readings = QList<std::pair<qint64, qint64>>;  // (index heard in ms of sound or -1, when in ms)
        QTest::addColumn<Readings>("readings");
        QTest::addColumn<bool>("clearedBeforeTheLast");
        QTest::addColumn<qint64>("expectedMs");
        QTest::addColumn<qint64>("toleranceMs");
        QTest::newRow("a fresh reading is taken as it is") << Readings{{1000, 0}, {1100, 100}} << false
                                                            << qint64(1100) << qint64(0);
        // In these rows each 700 ms of clock without a fresh reading adds 693 ms to the last good
        // one: 1693, then 2386.
        QTest::newRow("a reading still from before a 700 ms wait") << Readings{{1000, 0}, {1000, 700}} << false
                                                                    << qint64(1693) << qint64(1);
        QTest::newRow("no reading to be had after the wait") << Readings{{1000, 0}, {-1, 700}} << false
                                                              << qint64(1693) << qint64(1);
        QTest::newRow("a stale reading after two waits") << Readings{{1000, 0}, {1000, 700}, {1000, 1400}} << false
                                                          << qint64(2386) << qint64(2);
        // The device reported 9900 ms after 10000 ms of clock, and the floor stays at what was
        // heard.
        QTest::newRow("never past what the device heard, 1 % slow") << Readings{{0, 0}, {9900, 10000}} << false
                                                                     << qint64(9900) << qint64(0);
        // The second reading is dated earlier than the first, so nothing is carried forward and
        // 1000 ms stands.
        QTest::newRow("a clock that went back carries nothing") << Readings{{1000, 500}, {900, 400}} << false
                                                                 << qint64(1000) << qint64(0);
        QTest::newRow("after a rest the reading begins anew") << Readings{{5000, 0}, {200, 3000}} << true
                                                               << qint64(200) << qint64(0);
        QTest::newRow("no reading at all") << Readings{{-1, 0}} << false << qint64(-1) << qint64(0);
    }
    void readings()
    {
        using Readings = QList<std::pair<qint64, qint64>>;
        QFETCH(Readings, readings);
        QFETCH(bool, clearedBeforeTheLast);
        QFETCH(qint64, expectedMs);
        QFETCH(qint64, toleranceMs);
        HeardFloor floor;
        qint64 heard = -1;
        for (int i = 0; i < readings.size(); ++i) {
            if (clearedBeforeTheLast && i == readings.size() - 1)
                floor.clear();
            // -1 passes through as "no reading"; the time is scaled by 1000 before note sees it.
            const qint64 index = readings[i].first < 0 ? -1 : bytes(readings[i].first);
            heard = floor.note(index, readings[i].second * 1000);
            QVERIFY(heard < 0 || heard % 8 == 0);  // whole frames
        }
        if (expectedMs < 0) {
            QCOMPARE(heard, qint64(-1));
            return;
        }
        // The allowed error is toleranceMs in kBytesPerMs units plus one 8-byte frame for
        // rounding.
        QVERIFY2(std::abs(heard - bytes(expectedMs)) <= toleranceMs * kBytesPerMs + 8,
                 qPrintable(QString("heard %1 ms, expected %2 ms").arg(double(heard) / kBytesPerMs).arg(expectedMs)));
    }
};

QTEST_APPLESS_MAIN(HeardFloorTest)
#include "HeardFloorTest.moc"
