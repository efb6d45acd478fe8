#include "platform/GraphReadAhead.h"

#include <QtTest>


// Where a resting stream's first sound goes when it runs again: one read of
// the graph beyond where the server reads on PipeWire, however far apart the
// timings that told the reads came; at once on PulseAudio.
class GraphReadAheadTest : public QObject {
    Q_OBJECT

    static constexpr qint64 kFrame = 2 * qint64(sizeof(float));

private Q_SLOTS:
    void restStartIsOneRead_data()
    {
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<QList<qint64>>("readIndexFrames");  // as the timings told them, in turn
        QTest::addColumn<qint64>("expectedFrames");

        const QByteArray pipeWire = "PulseAudio (on PipeWire 0.3.65)";
        QTest::newRow("PulseAudio") << QByteArray("pulseaudio") << QList<qint64>{0, 512, 1024} << qint64(0);
        QTest::newRow("no read seen yet") << pipeWire << QList<qint64>{0} << qint64(2048);
        QTest::newRow("a timing after each read") << pipeWire << QList<qint64>{0, 256, 512, 768} << qint64(256);
        // The last timing came three reads after the one before it: the
        // graph still reads 256 frames at once.
        QTest::newRow("the last timing three reads late")
            << pipeWire << QList<qint64>{0, 256, 768, 1024, 1792} << qint64(256);
        // A resting stream's timings tell no step.
        QTest::newRow("timings while it rested") << pipeWire << QList<qint64>{0, 512, 768, 768, 768} << qint64(256);
        // Another program that asked for shorter reads went: the graph now
        // reads more at once, and the start goes a whole such read beyond.
        QTest::newRow("the graph's reads grew")
            << pipeWire << QList<qint64>{0, 128, 256, 1280, 2304, 3328, 4352, 5376, 6400, 7424, 8448}
            << qint64(1024);
    }

    void restStartIsOneRead()
    {
        QFETCH(QByteArray, server);
        QFETCH(QList<qint64>, readIndexFrames);
        QFETCH(qint64, expectedFrames);

        GraphReadAhead graph;
        graph.reset(server.constData());
        for (const qint64 frames : readIndexFrames)
            graph.noteReadIndex(frames * kFrame);
        QCOMPARE(graph.restStartBytes() / kFrame, expectedFrames);
    }
};

QTEST_APPLESS_MAIN(GraphReadAheadTest)
#include "GraphReadAheadTest.moc"
