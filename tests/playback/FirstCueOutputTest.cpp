#include "model/Cue.h"
#include "audiofile/PcmDecoding.h"
#include "playback/PlaybackEngine.h"
#include "support/MonitorTap.h"
#include "support/PlainPressBaseline.h"
#include "support/PlainPulsePlayer.h"
#include "support/PulseTestServer.h"
#include "support/TestAudio.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <vector>

// The first cue of a show, played into a private PulseAudio server's null
// sink. A PulseAudio stream only starts asking for blocks a second or more
// after it opens, so the output must already be open when the operator
// presses play for the first time.
class FirstCueOutputTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_file;

    static int sinkInputCount()
    {
        QProcess process;
        process.start("pactl", {"list", "short", "sink-inputs"});
        process.waitForFinished(5000);
        return int(QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).size());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("SDL_AUDIODRIVER", "pulseaudio");  // before any SDL initialisation in this process
        m_file = m_dir.filePath("tone.wav");
        TestAudio::WavSpec spec;
        spec.seconds = 2.0;
        QVERIFY(TestAudio::writeWav(m_file, spec));
    }

    void firstCueSoundsAtOnce()
    {
        PlaybackEngine engine;
        engine.setOutputDevice("Default");
        // The window decodes the selected cue ahead, so the first press
        // times the output alone, not the decoder's first load and decode.
        Cue cue(1, "tone", m_file);  // the cache takes stored cues only
        cue.setDuration(2000);
        engine.preloadCues({&cue});
        QTRY_VERIFY_WITH_TIMEOUT(engine.isCached(m_file), 20000);
        QTest::qWait(3000);  // the window has been up a while before the first cue

        QElapsedTimer timer;
        timer.start();
        QVERIFY(engine.loadCue(&cue));
        engine.play();
        while (engine.getPeakLevel() <= 0.0f && timer.elapsed() < 5000)
            QThread::usleep(200);
        const qint64 ms = timer.elapsed();
        engine.stop();
        qInfo() << "first cue sounded after" << ms << "ms";
        // A stream opened by the press takes 300 ms to a second here before
        // it asks for its first block; the open stream, corked while idle,
        // gives the first block within a few ms. The bound stays below the
        // first, with room for a loaded machine and a sanitizer build.
        QVERIFY2(ms < 290, qPrintable(QString::number(ms)));
    }

    // The same first cue, heard: at a pipe sink, which plays every frame it
    // is given at a sound card's pace, as late after the press as the plain
    // way (a stream kept running) plays a sound there, give or take 30 ms,
    // while another program's stream plays on (a desktop's; on PipeWire it
    // sets the graph's read to its short latency). There a stream never run
    // before went a whole default quantum (46 ms) of silence past the read
    // index, where later starts go one read of the graph.
    void firstCueHeardAsSoonAsThePlainWays()
    {
        MonitorTap tap;
        const QString fifo = m_dir.filePath("first.fifo");
        QVERIFY(PulseTestServer::loadPipeSink({"first_pipe", "FirstPipe"}, fifo) >= 0);
        QVERIFY(tap.startPipe(fifo));
        qputenv("PULSE_SINK", "first_pipe");
        const qint64 plainLate = plainPressLateMs(tap);
        PlainPulsePlayer otherProgram;  // silence
        QVERIFY(otherProgram.open(nullptr));
        qunsetenv("PULSE_SINK");
        QVERIFY2(plainLate >= 0, "the plain player was not heard");
        auto* engine = new PlaybackEngine();
        engine->setOutputDevice("FirstPipe");
        Cue cue(1, "tone", m_file);
        cue.setDuration(2000);
        engine->preloadCues({&cue});
        QTRY_VERIFY_WITH_TIMEOUT(!engine->isOpeningDevice() && engine->isCached(m_file), 20000);
        QTest::qWait(1500);  // the window has been up a while before the first cue

        const qint64 from = tap.frames();
        const qint64 pressedMs = MonitorTap::nowMs();
        QVERIFY(engine->loadCue(&cue));
        engine->play();
        QTRY_VERIFY_WITH_TIMEOUT(tap.firstSound(from) >= 0, 5000);
        const qint64 heardMs = tap.arrivalMs(tap.firstSound(from)) - pressedMs;
        engine->stop();
        delete engine;
        tap.stop();
        qInfo() << "first cue heard after" << heardMs << "ms, the plain player's sound after" << plainLate << "ms";
        QVERIFY2(heardMs <= plainLate + 30, qPrintable(QString("heard after %1 ms, the plain way after %2 ms")
                                                           .arg(heardMs)
                                                           .arg(plainLate)));
    }

    // A cue nothing has decoded yet: the output starts before the decoder
    // has its first frames (here it takes 10 ms to open the file), and the
    // sound follows them at once, not when the server next asks for data
    // (some 70 ms later for a stream that has just been written full).
    void coldCueSoundsAsSoonAsItIsDecoded_data()
    {
        QTest::addColumn<bool>("volumeChanged");
        QTest::newRow("started alone") << false;
        // The transport sets the cue's level right after the start, which
        // renders the queued sound again before anything is decoded.
        QTest::newRow("level set after the start") << true;
    }

    void coldCueSoundsAsSoonAsItIsDecoded()
    {
        QFETCH(bool, volumeChanged);
        PlaybackEngine engine;
        engine.setDecodeFunction([](const QString& path, PcmBuffer& out) {
            QThread::msleep(10);
            decodeFileToBuffer(path, out);
        });
        engine.setOutputDevice("Default");
        QTRY_VERIFY_WITH_TIMEOUT(!engine.isOpeningDevice(), 5000);
        Cue cue(1, "tone", m_file);
        cue.setDuration(2000);
        std::vector<qint64> times;
        for (int run = 0; run < 7; ++run) {
            engine.clearPreloadCache();
            QTest::qWait(150);
            QElapsedTimer timer;
            timer.start();
            QVERIFY(engine.loadCue(&cue));
            engine.play();
            if (volumeChanged)
                engine.setVolume(0.8f);
            while (engine.getPeakLevel() <= 0.0f && timer.elapsed() < 5000)
                QThread::usleep(200);
            times.push_back(timer.elapsed());
            engine.stop();
            engine.cutOutput();
        }
        std::sort(times.begin(), times.end());
        qInfo() << "cold cue rendered after" << times << "ms";
        // 10 ms of it are the decoder's. The best start is taken: a machine
        // busy with other work delays some of them by tens of ms, while
        // waiting for the server's request delays every one.
        QVERIFY2(times.front() < 45, qPrintable(QString::number(times.front())));
    }

    void outputIsOpenBeforeTheFirstCue()
    {
        QTRY_COMPARE_WITH_TIMEOUT(sinkInputCount(), 0, 5000);  // the previous case's engine is gone
        PlaybackEngine engine;
        QCOMPARE(sinkInputCount(), 0);
        engine.setOutputDevice("Default");  // what the window does at start-up
        QTRY_COMPARE_WITH_TIMEOUT(sinkInputCount(), 1, 5000);
    }
};

QTEST_GUILESS_MAIN(FirstCueOutputTest)
#include "FirstCueOutputTest.moc"
