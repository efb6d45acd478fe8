/*
 * Checks WriteLateness, which is fed delays together with the time each was seen and then asked
 * what delay to reckon with at a later time. Each row of longestRecentDelay_data lists notes in
 * milliseconds, and the test scales them to microseconds before calling note and recentUs. The
 * expected values encode the rule. A delay that comes back within the window counts in full. One
 * seen once counts in full for about a second and then halves each second: 160 ms gives 80 two
 * seconds on and 20 four seconds on. Nothing counts once the window has passed.
 */
#include "platform/WriteLateness.h"

#include <QtTest>

#include <utility>

// What a start or a cut reckons with: a delay that came back in the last
// seconds in full, one seen once for a moment and then less and less, so
// that a hiccup seconds ago does not leave every press late; nothing once
// the machine has been quiet for the window.
class WriteLatenessTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void longestRecentDelay_data()
    {
        using Notes = QList<std::pair<qint64, qint64>>;  // (delay, when), ms
        QTest::addColumn<Notes>("notes");
        QTest::addColumn<qint64>("askedAtMs");
        QTest::addColumn<qint64>("expectedMs");
        QTest::newRow("nothing noted") << Notes{} << qint64(5000) << qint64(0);
        QTest::newRow("the longest of one second") << Notes{{30, 1000}, {120, 1500}, {8, 1900}} << qint64(1950)
                                                   << qint64(120);
        QTest::newRow("seen once, in full the next second") << Notes{{120, 1500}} << qint64(2900) << qint64(120);
        QTest::newRow("seen once, half two seconds on") << Notes{{160, 1000}} << qint64(3000) << qint64(80);
        QTest::newRow("seen once, an eighth four seconds on") << Notes{{160, 1000}, {2, 4500}} << qint64(5000)
                                                              << qint64(20);
        QTest::newRow("twice in one second is once") << Notes{{160, 1000}, {150, 1500}} << qint64(5000)
                                                     << qint64(20);
        // 1995 and 2010 fall on either side of a second boundary, yet they are expected to count
        // as one delay, decayed from 160 to 10 by 6000.
        QTest::newRow("one wait told on both sides of a second is once") << Notes{{160, 1995}, {160, 2010}}
                                                                         << qint64(6000) << qint64(10);
        QTest::newRow("a wait begun after the last one ended is another") << Notes{{160, 1500}, {100, 2150}}
                                                                          << qint64(6000) << qint64(100);
        QTest::newRow("came back: in full across the window") << Notes{{150, 1000}, {120, 4000}, {3, 8000}}
                                                              << qint64(9900) << qint64(120);
        QTest::newRow("came back, the longest just seen") << Notes{{120, 1000}, {150, 4000}} << qint64(4500)
                                                         << qint64(150);
        QTest::newRow("seen 11 s ago, forgotten") << Notes{{150, 1000}} << qint64(12000) << qint64(0);
        // By 11300 the 150 ms note is expected to be dropped, so only the fresh 5 ms note counts.
        QTest::newRow("a slot used again after the window") << Notes{{150, 1500}, {5, 11200}} << qint64(11300)
                                                           << qint64(5);
        // A negative delay, as a clock stepping back would give, is expected to add nothing.
        QTest::newRow("a clock that went back counts nothing") << Notes{{-3, 1000}} << qint64(1000) << qint64(0);
    }
    void longestRecentDelay()
    {
        using Notes = QList<std::pair<qint64, qint64>>;
        QFETCH(Notes, notes);
        QFETCH(qint64, askedAtMs);
        QFETCH(qint64, expectedMs);
        WriteLateness lateness;
        // Notes go in the listed order, so rows can test how an earlier note shapes a later one.
        for (const auto& [delay, when] : notes)
            lateness.note(delay * 1000, when * 1000);
        QCOMPARE(lateness.recentUs(askedAtMs * 1000), expectedMs * 1000);
    }
};

QTEST_GUILESS_MAIN(WriteLatenessTest)
#include "WriteLatenessTest.moc"
