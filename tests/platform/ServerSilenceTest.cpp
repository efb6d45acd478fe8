#include "platform/ServerSilence.h"

#include <QtTest>

// What the stall check goes by: the server's silence counts only while the
// thread that listens for it runs on time; a thread kept waiting says nothing
// about the server.
class ServerSilenceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void silence_data()
    {
        // Ticks every 10 ms from 0; each row says how late one tick ran (ms)
        // and whether the server gave a sign just before it.
        QTest::addColumn<QList<qint64>>("lateness");  // per tick, ms
        QTest::addColumn<QList<int>>("signs");        // ticks after a sign
        QTest::addColumn<QList<int>>("deaf");         // ticks while not listening
        QTest::addColumn<qint64>("expectedMs");
        const QList<qint64> onTime(201, 0);
        QTest::newRow("a server silent for 2 s") << onTime << QList<int>{} << QList<int>{} << qint64(2000);
        QTest::newRow("a sign starts the count again") << onTime << QList<int>{150} << QList<int>{} << qint64(500);
        QTest::newRow("no count while its sink plays out")
            << onTime << QList<int>{} << QList<int>{100} << qint64(1000);
        QList<qint64> held = onTime;
        held[100] = 2600;  // the thread itself got no core for 2.6 s
        QTest::newRow("a thread kept waiting adds nothing") << held << QList<int>{} << QList<int>{} << qint64(1990);
        QList<qint64> late = onTime;
        for (int i = 1; i < late.size(); i += 2)
            late[i] = 40;  // late, but running: 200 ticks take 6 s
        QTest::newRow("a thread a little late still listens") << late << QList<int>{} << QList<int>{} << qint64(6000);
    }

    void silence()
    {
        QFETCH(QList<qint64>, lateness);
        QFETCH(QList<int>, signs);
        QFETCH(QList<int>, deaf);
        QFETCH(qint64, expectedMs);
        ServerSilence silence;
        qint64 due = 0;
        qint64 now = 0;
        for (int i = 0; i < lateness.size(); ++i) {
            now = due + lateness[i] * 1000;
            if (signs.contains(i))
                silence.noteSign();
            silence.tick(due, now, !deaf.contains(i));
            due = now + 10 * 1000;
        }
        QCOMPARE(silence.silentUs() / 1000, expectedMs);
        silence.clear();
        QCOMPARE(silence.silentUs(), qint64(0));
    }
};

QTEST_GUILESS_MAIN(ServerSilenceTest)
#include "ServerSilenceTest.moc"
