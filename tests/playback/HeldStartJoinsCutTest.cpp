#include "model/Cue.h"
#include "playback/AudioEngine.h"
#include "playback/PlaybackEngine.h"
#include "support/ChannelWatch.h"
#include "support/MonitorTap.h"
#include "support/StallingDecode.h"
#include "support/PulseTestServer.h"
#include "support/TestAudio.h"
#include "support/TestTiming.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {

constexpr int kRate = MonitorTap::kRate;
constexpr qint64 kCueMs = 3000;
const QString kSink = QStringLiteral("held_start");

QVector<float> constantOn(int channel, float level)
{
    QVector<float> samples(kCueMs * kRate / 1000 * 2, 0.0f);
    for (qint64 f = 0; f < kCueMs * kRate / 1000; ++f)
        samples[f * 2 + channel] = level;
    return samples;
}

}  // namespace

// A cue started over a sounding one (Next without a crossfade, a cart
// tile): the cut of the old cue and the start of the new one are asked for
// one after the other on the window's thread. Kept from running between
// the two (a machine busy beyond its cores), that thread must not leave the
// old cue's fall heard alone and the new cue a wait later: the new cue
// follows the fall at once, however long the wait. Heard at a null sink's
// monitor on a private server; the old cue is on the left, the new one on
// the right.
class HeldStartJoinsCutTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_oldFile;
    QString m_newFile;

private Q_SLOTS:
    void initTestCase();
    void newCueFollowsTheFall_data();
    void newCueFollowsTheFall();
};

void HeldStartJoinsCutTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("SDL_AUDIODRIVER", "pulseaudio");
    m_oldFile = m_dir.filePath("old.wav");
    m_newFile = m_dir.filePath("new.wav");
    QVERIFY(TestAudio::writeWav(m_oldFile, constantOn(0, 0.3f), kRate, 2, TestAudio::SampleFormat::Float32));
    QVERIFY(TestAudio::writeWav(m_newFile, constantOn(1, 0.5f), kRate, 2, TestAudio::SampleFormat::Float32));
    QVERIFY(PulseTestServer::loadSink({kSink, "HeldStart"}) >= 0);
}

void HeldStartJoinsCutTest::newCueFollowsTheFall_data()
{
    QTest::addColumn<int>("heldMs");  // the window's thread kept between the cut and the start
    // The old cue started while its decoder was still at work, held for a
    // while after its first 8192 frames (a busy machine's decoding thread):
    // its first write holds little sound, and a sink that had queued ahead
    // before the start (a null sink no stream asked for a short latency)
    // plays that out first and asks for nothing meanwhile.
    QTest::addColumn<int>("oldDecoderHeldMs");
    QTest::newRow("not held") << 0 << 0;
    QTest::newRow("held 60 ms") << 60 << 0;
    QTest::newRow("held 150 ms") << 150 << 0;
    QTest::newRow("not held, the old cue's decoder held 300 ms") << 0 << 300;
    QTest::newRow("held 60 ms, the old cue's decoder held 300 ms") << 60 << 300;
    QTest::newRow("held 150 ms, the old cue's decoder held 300 ms") << 150 << 300;
}

void HeldStartJoinsCutTest::newCueFollowsTheFall()
{
    QFETCH(int, heldMs);
    QFETCH(int, oldDecoderHeldMs);
    auto* engine = new PlaybackEngine();
    if (oldDecoderHeldMs > 0)
        engine->setDecodeFunction(stallingDecode(8192, oldDecoderHeldMs));
    AudioEngine transport(engine);
    transport.setOutputDevice("HeldStart");
    transport.setMainVolume(100);
    transport.setCrossfadeEnabled(false);
    QVERIFY(QTest::qWaitFor([&] { return !engine->isOpeningDevice(); }, 10000 * TestTiming::kSlowdown));
    Cue oldCue(1, "old", m_oldFile);
    oldCue.setDuration(kCueMs);
    oldCue.setVolumeA(100);
    Cue newCue(2, "new", m_newFile);
    newCue.setDuration(kCueMs);
    newCue.setVolumeA(100);
    engine->preloadCues({&newCue});
    QVERIFY(QTest::qWaitFor([&] { return engine->isCached(m_newFile); }, 10000 * TestTiming::kSlowdown));

    MonitorTap tap;
    QVERIFY(tap.start(kSink));
    QVERIFY(transport.play(&oldCue, true));
    QVERIFY(QTest::qWaitFor([&] { return tap.soundedWithin(50); }, 5000 * TestTiming::kSlowdown));
    QTest::qWait(500);

    // What a start over a sounding cue does (AudioEngine::startCue), the
    // thread held between its cut and its start.
    const qint64 from = tap.frames();
    QVERIFY(engine->loadCue(&newCue));
    engine->seek(0);
    engine->cutOutput(CutPlacement::Following::Start);
    QThread::msleep(heldMs);
    engine->playAfter(0);
    // Until the new cue is heard: the monitor's frames come late on a
    // loaded machine, and the switch is read in them, not by the clock.
    ChannelWatch newCueHeard(tap, 1, from);
    (void)QTest::qWaitFor([&] { return newCueHeard.first() >= 0; }, 10000 * TestTiming::kSlowdown);
    transport.stop();
    QTest::qWait(100);
    tap.stop();
    const qint64 newHeard = newCueHeard.first();
    QVERIFY2(newHeard >= 0, "the new cue was not heard");
    qint64 oldLast = -1;
    for (qint64 i = from; i < newHeard; ++i) {
        if (tap.left(i) != 0.0f)
            oldLast = i;
    }
    QVERIFY2(oldLast >= 0, "the old cue was not heard up to the switch");
    const double gapMs = double(newHeard - oldLast - 1) * 1000.0 / kRate;
    qInfo() << "the new cue came" << gapMs << "ms after the old one's fall ended";
    QVERIFY2(gapMs <= 5.0, qPrintable(QString("%1 ms of silence between the cues").arg(gapMs)));
}

QTEST_GUILESS_MAIN(HeldStartJoinsCutTest)
#include "HeldStartJoinsCutTest.moc"
