#include "waveform/AudibleStart.h"

#include <QtTest>



// Where a stream's sound begins, as the waveform parser checks its quiet
// first points against it.
class AudibleStartTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reachesBefore_data();
    void reachesBefore();
};

void AudibleStartTest::reachesBefore_data()
{
    QTest::addColumn<QList<float>>("samples");
    QTest::addColumn<float>("level");
    QTest::addColumn<qint64>("frame");
    QTest::addColumn<bool>("reached");

    const QList<float> quietThenLoud{0.0f, 0.0f, 0.0f, 0.0f, 0.5f, 1.0f};
    QTest::newRow("silence before the sound") << quietThenLoud << 0.001f << qint64(4) << false;
    QTest::newRow("the first loud frame") << quietThenLoud << 0.001f << qint64(5) << true;
    QTest::newRow("nothing before frame 0") << quietThenLoud << 0.0f << qint64(0) << false;
    // A slow rise marks each doubling only: the frame where it reaches twice
    // the level is always found; a sample between level and twice it may be.
    const QList<float> rise{0.001f, 0.0015f, 0.0019f, 0.004f, 0.5f};
    QTest::newRow("twice the level is found") << rise << 0.002f << qint64(4) << true;
    QTest::newRow("below the level is never reported") << rise << 0.003f << qint64(3) << false;
    QTest::newRow("empty stream") << QList<float>{} << 0.001f << qint64(10) << false;
}

void AudibleStartTest::reachesBefore()
{
    QFETCH(QList<float>, samples);
    QFETCH(float, level);
    QFETCH(qint64, frame);
    QFETCH(bool, reached);
    // In two chunks, as a decoder delivers them.
    AudibleStart start;
    const qsizetype half = samples.size() / 2;
    start.add(samples.constData(), half);
    start.add(samples.constData() + half, samples.size() - half);
    QCOMPARE(start.reachesBefore(level, frame), reached);
}

QTEST_GUILESS_MAIN(AudibleStartTest)
#include "AudibleStartTest.moc"
