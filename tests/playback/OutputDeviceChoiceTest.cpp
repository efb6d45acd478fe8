#include "model/Cue.h"
#include "playback/AudioEngine.h"
#include "playback/PlaybackEngine.h"
#include "support/ChannelWatch.h"
#include "support/MonitorTap.h"
#include "support/PulseTestServer.h"
#include "support/TestAudio.h"
#include "support/TestTiming.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

constexpr int kRate = MonitorTap::kRate;

// A cue whose left channel counts its frames ((frame + 1) / 2^21) and whose
// right channel holds a constant: their ratio is the frame heard, whatever
// gain or ramp the output applies.
constexpr double kRampScale = 2097152.0;
constexpr float kRampCode = 0.25f;

QVector<float> positionRamp(qint64 frames)
{
    QVector<float> samples(frames * 2);
    for (qint64 f = 0; f < frames; ++f) {
        samples[f * 2] = float(double(f + 1) / kRampScale);
        samples[f * 2 + 1] = kRampCode;
    }
    return samples;
}

// The cue frame heard in the monitor's frame f (-1: silence).
qint64 cueFrame(const MonitorTap& tap, qint64 f)
{
    if (tap.right(f) == 0.0f)
        return -1;
    return qint64(std::llround(double(tap.left(f)) / double(tap.right(f)) * double(kRampCode) * kRampScale)) - 1;
}

double framesToMs(qint64 frames)
{
    return double(frames) * 1000.0 / kRate;
}

const PulseTestServer::Sink kHall{"hall", "Hall"};
const PulseTestServer::Sink kProjector{"projector", "Projector"};

}  // namespace

// Two devices on a private sound server, a hall and a projector, each a
// null sink heard at its monitor. A device the operator chose keeps the
// sound whatever the system's default does, and when it goes away the cue
// waits for it, at its place, instead of sounding on the projector; a device
// switch moves the cue over where it is heard; after the server itself was
// away the cue goes on from the last frame heard.
class OutputDeviceChoiceTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    PulseTestServer m_server;
    QString m_file;

    std::unique_ptr<Cue> makeCue()
    {
        auto cue = std::make_unique<Cue>(1, "ramp", m_file);
        cue->setDuration(40000);
        cue->setVolumeA(100);
        return cue;
    }

    static bool soundsNow(const MonitorTap& tap) { return tap.soundedWithin(100); }

    void restartServer()
    {
        QVERIFY(m_server.start());
        QVERIFY(PulseTestServer::setDefaultSink(kHall.name));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_server.configure(m_dir.path(), {kHall, kProjector});
        m_file = m_dir.filePath("ramp.wav");
        QVERIFY(TestAudio::writeWav(m_file, positionRamp(40 * kRate), kRate, 2, TestAudio::SampleFormat::Float32));
    }

    void init() { restartServer(); }
    void cleanupTestCase() { m_server.kill(); }

    // The default changes while a cue sounds (a projector plugged in): a
    // chosen device keeps the sound, now and for the next cue; "Default"
    // follows the default. The list names the device that sounds.
    void defaultChanges_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("soundsOn");
        QTest::newRow("Hall chosen, also the default") << "Hall" << kHall.name;
        QTest::newRow("Default chosen") << "Default" << kProjector.name;
    }

    void defaultChanges()
    {
        QFETCH(QString, choice);
        QFETCH(QString, soundsOn);
        AudioEngine transport;
        transport.setMainVolume(100);
        QSignalSpy sounding(&transport, &AudioEngine::outputDeviceChanged);
        transport.setOutputDevice(choice);
        MonitorTap hall, projector;
        QVERIFY(hall.start(kHall.name) && projector.start(kProjector.name));
        auto cue = makeCue();
        QVERIFY(transport.play(cue.get(), true));
        QTRY_VERIFY_WITH_TIMEOUT(soundsNow(hall), 5000 * TestTiming::kSlowdown);
        QVERIFY(!sounding.isEmpty());
        QCOMPARE(sounding.last().at(0).toString(), choice);

        QVERIFY(PulseTestServer::setDefaultSink(kProjector.name));
        const qint64 changed = MonitorTap::nowMs();
        QTest::qWait(1500);
        const qint64 settled = MonitorTap::nowMs() - 500;
        MonitorTap& wanted = soundsOn == kHall.name ? hall : projector;
        MonitorTap& other = soundsOn == kHall.name ? projector : hall;
        // Until both monitors hold what came up to now: their frames come
        // late on a loaded machine.
        const qint64 looked = MonitorTap::nowMs();
        (void)QTest::qWaitFor([&] { return wanted.caughtUpTo(looked) && other.caughtUpTo(looked); },
                              10000 * TestTiming::kSlowdown);
        QVERIFY2(wanted.firstSound(wanted.frameAt(settled)) >= 0, "the cue is not heard where it should be");
        QVERIFY2(other.firstSound(other.frameAt(settled)) < 0, "the cue is heard on the other device");
        if (soundsOn == kHall.name)
            QVERIFY2(projector.firstSound(projector.frameAt(changed)) < 0, "the cue went to the new default");

        // The next cue sounds there too.
        transport.stop();
        QTest::qWait(300);
        const qint64 next = MonitorTap::nowMs();
        QVERIFY(transport.play(cue.get(), true));
        QTRY_VERIFY_WITH_TIMEOUT(soundsNow(wanted), 5000 * TestTiming::kSlowdown);
        QVERIFY2(other.firstSound(other.frameAt(next)) < 0, "the next cue is heard on the other device");
        transport.stop();
    }

    // The chosen device goes away mid-cue (unplugged) and comes back: the
    // output is lost, the cue waits at its place (the projector stays
    // silent), and it goes on on that device where it was heard last.
    void chosenDeviceGoesAndComesBack()
    {
        AudioEngine transport;
        transport.setMainVolume(100);
        transport.setOutputDevice("Hall");
        QSignalSpy notices(&transport, &AudioEngine::outputStatusChanged);
        MonitorTap hall, projector;
        QVERIFY(hall.start(kHall.name) && projector.start(kProjector.name));
        auto cue = makeCue();
        QVERIFY(transport.play(cue.get(), true));
        QTRY_VERIFY_WITH_TIMEOUT(transport.getPosition() > 1500 && soundsNow(hall), 5000 * TestTiming::kSlowdown);

        qInfo() << "position" << transport.getPosition() << "ms before the device went";
        const int module = PulseTestServer::sinkModule(kHall.name);
        QVERIFY(module >= 0);
        QVERIFY(PulseTestServer::unloadModule(module));
        const qint64 gone = MonitorTap::nowMs();
        hall.stop();
        const qint64 lastHeard = cueFrame(hall, hall.lastSound(0));
        QVERIFY(lastHeard > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!notices.isEmpty(), 3000);
        QCOMPARE(notices.first().at(1).toBool(), true);
        QTest::qWait(2000);
        qInfo() << "position" << transport.getPosition() << "ms while it is away";
        QVERIFY2(projector.firstSound(projector.frameAt(gone)) < 0, "the cue went on on the projector");
        QCOMPARE(transport.getState(), AudioEngine::Playing);
        QCOMPARE(transport.getCurrentCue(), cue.get());

        QVERIFY(PulseTestServer::loadSink(kHall) >= 0);
        QVERIFY(hall.start(kHall.name));
        QTRY_VERIFY_WITH_TIMEOUT(soundsNow(hall), 6000 * TestTiming::kSlowdown);
        const qint64 resumed = cueFrame(hall, hall.firstSound(0));
        const double offMs = framesToMs(resumed - lastHeard);
        qInfo() << "resumed" << offMs << "ms after the last frame heard";
        QVERIFY2(offMs > -120 && offMs < 30, qPrintable(QString("resumed %1 ms from the last frame heard").arg(offMs)));
        QTRY_COMPARE_WITH_TIMEOUT(notices.last().at(1).toBool(), false, 3000);
        QVERIFY(projector.firstSound(projector.frameAt(gone)) < 0);
        transport.stop();
    }

    // The operator moves the output to the other device mid-cue, three
    // times: the cue goes on where it was heard, after no more silence than
    // the new stream's start, and never starts over.
    void switchMidCue()
    {
        AudioEngine transport;
        transport.setMainVolume(100);
        transport.setOutputDevice("Hall");
        MonitorTap hall, projector;
        QVERIFY(hall.start(kHall.name) && projector.start(kProjector.name));
        auto cue = makeCue();
        QVERIFY(transport.play(cue.get(), true));
        QTRY_VERIFY_WITH_TIMEOUT(transport.getPosition() > 1500 && soundsNow(hall), 5000 * TestTiming::kSlowdown);

        MonitorTap* from = &hall;
        MonitorTap* to = &projector;
        for (int round = 0; round < 3; ++round) {
            const qint64 before = transport.getPosition();
            const qint64 switchedAt = MonitorTap::nowMs();
            transport.setOutputDevice(to == &hall ? "Hall" : "Projector");
            QTRY_VERIFY_WITH_TIMEOUT(soundsNow(*to), 3000 * TestTiming::kSlowdown);
            QTest::qWait(300);
            // The old device heard to its end: its monitor's frames come
            // late on a loaded machine.
            ChannelWatch oldHeard(*from, 1, from->frameAt(switchedAt - 1000));
            (void)QTest::qWaitFor([&] { return oldHeard.endedAfterSound(300); }, 10000 * TestTiming::kSlowdown);
            const qint64 lastOld = from->lastSound(from->frameAt(switchedAt - 1000));
            const qint64 firstNew = to->firstSound(to->frameAt(switchedAt));
            QVERIFY(lastOld >= 0 && firstNew >= 0);
            const qint64 silenceMs = to->arrivalMs(firstNew) - from->arrivalMs(lastOld);
            const double offMs = framesToMs(cueFrame(*to, firstNew) - cueFrame(*from, lastOld));
            qInfo() << "switch" << round << ": silence" << silenceMs << "ms, went on" << offMs
                    << "ms from the last frame heard";
            QVERIFY2(transport.getPosition() >= before, "the cue went back");
            QVERIFY2(offMs > -120 && offMs < 30, qPrintable(QString("went on %1 ms from the last frame heard").arg(offMs)));
            QVERIFY2(silenceMs <= 150 * TestTiming::kSlowdown, qPrintable(QString("%1 ms of silence").arg(silenceMs)));
            QVERIFY2(from->firstSound(from->frameAt(MonitorTap::nowMs() - 200)) < 0, "the old device still sounds");
            std::swap(from, to);
        }
        QCOMPARE(transport.getState(), AudioEngine::Playing);
        transport.stop();
    }

    // The sound server goes away mid-cue and comes back: the cue goes on
    // from the last frame heard, not from what the dead server had queued.
    void serverOutageResumesAtTheFrameHeard()
    {
        AudioEngine transport;
        transport.setMainVolume(100);
        transport.setOutputDevice("Default");
        MonitorTap hall;
        QVERIFY(hall.start(kHall.name));
        auto cue = makeCue();
        QVERIFY(transport.play(cue.get(), true));
        QTRY_VERIFY_WITH_TIMEOUT(transport.getPosition() > 1500 && soundsNow(hall), 5000 * TestTiming::kSlowdown);

        m_server.kill();
        hall.stop();
        const qint64 lastHeard = cueFrame(hall, hall.lastSound(0));
        QVERIFY(lastHeard > 0);
        QTRY_VERIFY_WITH_TIMEOUT(transport.hasOutputFailed(), 3000);
        QTest::qWait(1500);
        restartServer();
        QVERIFY(hall.start(kHall.name));
        QTRY_VERIFY_WITH_TIMEOUT(soundsNow(hall), 6000 * TestTiming::kSlowdown);
        const qint64 resumed = cueFrame(hall, hall.firstSound(0));
        const double offMs = framesToMs(resumed - lastHeard);
        qInfo() << "resumed" << offMs << "ms after the last frame heard";
        QVERIFY2(offMs > -120 && offMs < 30, qPrintable(QString("resumed %1 ms from the last frame heard").arg(offMs)));
        transport.stop();
    }
};

QTEST_GUILESS_MAIN(OutputDeviceChoiceTest)
#include "OutputDeviceChoiceTest.moc"
