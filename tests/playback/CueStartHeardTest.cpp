#include "audiofile/PcmDecoding.h"
#include "model/Cue.h"
#include "playback/AudioEngine.h"
#include "playback/PlaybackEngine.h"
#include "playback/PlaybackRenderer.h"
#include "platform/PulseAudioOutput.h"
#include "support/ChannelWatch.h"
#include "support/MonitorTap.h"
#include "support/PositionCode.h"
#include "support/PulseTestServer.h"
#include "support/ServerHoleWitness.h"
#include "support/TestAudio.h"
#include "support/TestTiming.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kRate = MonitorTap::kRate;
constexpr qint64 kCueMs = 4000;
constexpr float kCode = PositionCode::kCode;

// How far into the start's ramp in from silence the sample at f lies, told
// by the gain heard (1: the first one that sounds; the ramp's frame 0 is
// silent).
qint64 rampFrame(const MonitorTap& tap, qint64 f)
{
    return std::llround(double(tap.right(f)) / kCode * double(PlaybackRenderer::kDeclickFrames));
}

}  // namespace

// A cue starts where it is set: its first frames are heard, not skipped,
// whatever the start finds (an idle output, a cue still being decoded,
// another cue sounding, a pause). Heard at a pipe sink of a private
// PulseAudio server, which writes every frame it renders, at a sound card's
// pace, into a FIFO; unlike a sound card's driver (or a null sink) it cannot
// take back what it has rendered, like a Bluetooth sink or a sound server
// that mixes ahead, so a write that lands behind the point the server has
// read up to is lost rather than mixed in late. A plain player on a pipe
// sink of the same group (ServerHoleWitness) tells the server's own losses
// from the output's.
class CueStartHeardTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_codeFile;
    QString m_otherFile;
    QString m_fifo;
    MonitorTap m_tap;
    ServerHoleWitness m_witness;

    // One start of the given way; empty when its first frames were heard,
    // else what was, and *serverHole whether the witness lost frames there
    // too.
    QString tryStart(const QString& way, int depthMs, int spanMs, bool* serverHole);

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void firstFramesAreHeard_data();
    void firstFramesAreHeard();
};

void CueStartHeardTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("SDL_AUDIODRIVER", "pulseaudio");  // the output takes the server, not SDL's dummy driver
    m_codeFile = m_dir.filePath("code.wav");
    QVERIFY(TestAudio::writeWav(m_codeFile, PositionCode::samples(kCueMs * kRate / 1000), kRate, 2,
                                TestAudio::SampleFormat::Float32));
    // The cue sounding before a switch: on the left only, so the right
    // channel shows the started cue alone.
    QVector<float> other(kCueMs * kRate / 1000 * 2, 0.0f);
    for (qint64 f = 0; f < kCueMs * kRate / 1000; ++f)
        other[f * 2] = 0.3f;
    m_otherFile = m_dir.filePath("other.wav");
    QVERIFY(TestAudio::writeWav(m_otherFile, other, kRate, 2, TestAudio::SampleFormat::Float32));
    m_fifo = m_dir.filePath("start_pipe.fifo");
    QVERIFY(PulseTestServer::loadPipeSink({"start_pipe", "StartPipe", ServerHoleWitness::kGroup}, m_fifo) >= 0);
    QVERIFY(m_tap.startPipe(m_fifo));
}

void CueStartHeardTest::cleanupTestCase()
{
    m_witness.stop();
    m_tap.stop();
}

void CueStartHeardTest::firstFramesAreHeard_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("depthMs");
    // How long after its first 10 ms the frames heard are checked to run on.
    QTest::addColumn<int>("spanMs");
    for (const int depth : {150, 1000}) {
        const QString at = QString(", queue %1 ms").arg(depth);
        // The file is decoded after the start has been asked for: the start
        // finds nothing to play yet.
        QTest::newRow(qPrintable("idle output, cue being decoded" + at)) << "idle, decoding" << depth << 45;
        QTest::newRow(qPrintable("idle output, cue decoded ahead" + at)) << "idle, decoded" << depth << 45;
        QTest::newRow(qPrintable("first cue after the output opened" + at)) << "first" << depth << 45;
        QTest::newRow(qPrintable("a cue started while another sounds" + at)) << "switch" << depth << 45;
        QTest::newRow(qPrintable("a cue decoded ahead started while another sounds" + at)) << "switch, decoded"
                                                                                          << depth << 45;
        // What a cart tile does: the cue that plays is stopped, then the
        // tile's own cue started.
        QTest::newRow(qPrintable("a cue started right after a stop" + at)) << "stop, start" << depth << 45;
        QTest::newRow(qPrintable("resume after a pause" + at)) << "resume" << depth << 45;
        QTest::newRow(qPrintable("after its pre-wait" + at)) << "pre-wait" << depth << 45;
        // A queue written short of a read of the graph, early in a run, has
        // not run dry: nothing is skipped.
        QTest::newRow(qPrintable("idle output, cue decoded ahead, its first half second" + at)) << "idle, decoded"
                                                                                           << depth << 500;
    }
}

QString CueStartHeardTest::tryStart(const QString& way, int depthMs, int spanMs, bool* serverHole)
{
    *serverHole = false;
    qputenv("CORVELLE_OUTPUT_BUFFER_MS", QByteArray::number(depthMs));
    auto* engine = new PlaybackEngine();
    // A decode that takes a little while to open the file, as a real one
    // does for a file not read before.
    engine->setDecodeFunction([](const QString& path, PcmBuffer& out) {
        QThread::msleep(20);
        decodeFileToBuffer(path, out);
    });
    AudioEngine transport(engine);
    transport.setOutputDevice("StartPipe");
    transport.setMainVolume(100);
    transport.setCrossfadeEnabled(false);
    transport.setPauseFadeEnabled(false);
    if (!QTest::qWaitFor([&] { return !engine->isOpeningDevice(); }, 10000 * TestTiming::kSlowdown))
        return QStringLiteral("the output did not open");
    Cue cue(1, "code", m_codeFile);
    cue.setDuration(kCueMs);
    cue.setVolumeA(100);
    Cue other(2, "other", m_otherFile);
    other.setDuration(kCueMs);
    other.setVolumeA(100);
    if (way == "idle, decoded" || way == "switch, decoded") {
        engine->preloadCues({&cue});
        if (!QTest::qWaitFor([&] { return engine->isCached(m_codeFile); }, 10000 * TestTiming::kSlowdown))
            return QStringLiteral("the cue was not decoded ahead");
    }
    if (way != "first")
        QTest::qWait(1500);  // idle: the output has rested (corked) by now

    qint64 from = 0;  // the tap frame from which the start is looked for
    qint64 lastBefore = -1;  // resume: the last frame heard before the pause
    if (way.startsWith("switch") || way == "stop, start") {
        if (!transport.play(&other, true))
            return QStringLiteral("the other cue did not start");
        QTest::qWait(700);
        if (way == "stop, start")
            transport.stop();
    } else if (way == "resume") {
        const qint64 playedFrom = m_tap.frames();
        if (!transport.play(&cue, true))
            return QStringLiteral("the cue did not start");
        QTest::qWait(700);
        transport.pause();
        QTest::qWait(600);
        // The pause heard to its end (300 ms of silence after it, or silence
        // and then no more frames): the sink's frames reach the tap late on
        // a loaded machine, and a resume looked for before they came would
        // find the cue's sound before the pause.
        ChannelWatch cueHeard(m_tap, 1, playedFrom);
        if (!QTest::qWaitFor([&] { return cueHeard.endedAfterSound(300); }, 10000 * TestTiming::kSlowdown))
            return QStringLiteral("the pause was not heard to its end");
        const qint64 upTo = m_tap.frames();
        for (qint64 f = upTo - 1; f >= 0 && lastBefore < 0; --f)
            lastBefore = PositionCode::frameHeard(m_tap, f);
        if (lastBefore < 0)
            return QStringLiteral("the cue was not heard before the pause");
        from = upTo;
    } else if (way == "pre-wait") {
        cue.setPreWait(300);
    }
    if (way != "resume")
        from = m_tap.frames();
    if (way == "resume")
        transport.resume();
    else if (!transport.play(&cue, way != "pre-wait"))
        return QStringLiteral("the cue did not start");
    // Its first 100 ms heard (a loaded machine may take a while).
    qint64 onset = -1;
    qint64 scanned = from;
    auto heardAWhile = [&] {
        for (const qint64 end = m_tap.frames(); scanned < end && onset < 0; ++scanned)
            if (m_tap.right(scanned) != 0.0f)
                onset = scanned;
        return onset >= 0 && m_tap.frames() > onset + kRate / 10 + qint64(spanMs) * kRate / 1000;
    };
    const bool heardInTime = QTest::qWaitFor(heardAWhile, 5000 * TestTiming::kSlowdown);
    transport.stop();
    QTest::qWait(100);
    // The stop heard before the next try looks for its own start: the
    // sink's frames reach the tap late on a loaded machine.
    if (onset >= 0) {
        ChannelWatch tryHeard(m_tap, 1, onset);
        (void)QTest::qWaitFor([&] { return tryHeard.endedAfterSound(300); }, 10000 * TestTiming::kSlowdown);
    }
    if (!heardInTime)
        return onset < 0 ? QString("the cue was not heard (%1 frames from the start read at the sink)")
                               .arg(m_tap.frames() - from)
                         : QString("the cue was not heard for %1 ms").arg(100 + spanMs);
    const qint64 into = rampFrame(m_tap, onset);
    // The frames heard run on one by one from there (the switch's last
    // frames of the other cue may still sound on the left for a few ms).
    const qint64 check = onset + 400;
    const qint64 first = PositionCode::frameHeard(m_tap, check) - 400;
    for (qint64 f = check, end = check + qint64(spanMs) * kRate / 1000; f < end; ++f) {
        if (PositionCode::frameHeard(m_tap, f) == first + (f - onset))
            continue;
        const QString skip =
            QString("frames heard skip: %1 after %2").arg(PositionCode::frameHeard(m_tap, f)).arg(PositionCode::frameHeard(m_tap, f - 1));
        // A block the graph lost, or silence where the server let the queue
        // run dry, reached the witness too; the silence is judged up to where
        // the sound came back (every silence until then).
        const HeardTry judged = m_witness.judgeSkip(m_tap, skip, f, std::min(m_tap.frames(), end + kRate / 2));
        *serverHole = judged.serverHole;
        return judged.failure;
    }
    const QString heard = way == "resume" ? QString("resumed at frame %1 after %2, %3 frames into its ramp")
                                                .arg(first)
                                                .arg(lastBefore)
                                                .arg(into)
                                          : QString("first heard frame %1 at %2 of its level")
                                                .arg(first)
                                                .arg(double(m_tap.right(onset)) / kCode);
    qInfo().noquote() << way << depthMs << "ms:" << heard;
    // A cue started at the beginning of its audio is heard as recorded from
    // its first frame, at its full level. A resume goes on inside the
    // audio, ramped in: the ramp's frame 0 is silent, its frame 1 the first
    // that sounds. (Where a resume goes on from is the pause's concern, and
    // PulseOutputEdgesTest's: a cut that a loaded machine takes in late
    // leaves it behind what was heard.)
    if (way == "resume" ? into != 1 : (first != 0 || m_tap.right(onset) != kCode))
        return heard;
    return {};
}

void CueStartHeardTest::firstFramesAreHeard()
{
    QFETCH(QString, way);
    QFETCH(int, depthMs);
    QFETCH(int, spanMs);
    // A start on a resting output writes where the server reads next: every
    // try must be heard from its first frame. Where sound is still queued
    // (a switch, a start right after a stop) the start is written a little
    // ahead of the point being played, which a server kept from running for
    // longer than that on a machine loaded beyond its cores has read past
    // (the output's overload concern): one try of three heard whole shows
    // it, and a start written behind the point read never is.
    // A try spoilt by the server's own losses (the witness lost frames
    // there too) is made again, up to six for each try counted.
    const bool running = way.startsWith("switch") || way == "stop, start";
    QString error;
    QVERIFY2(m_witness.start(&error, ServerHoleWitness::Heard::Pipe, {depthMs, PulseAudioOutput::kRequestMs, false}),
             qPrintable(error));
    const auto once = [&]() -> HeardTry {
        bool serverHole = false;
        const QString failure = tryStart(way, depthMs, spanMs, &serverHole);
        return {failure, serverHole};
    };
    QStringList failures;
    if (running) {
        failures = firstHeldOf(3, once);
    } else {
        for (int i = 0; i < 3; ++i)
            failures << firstHeldOf(1, once);
    }
    qunsetenv("CORVELLE_OUTPUT_BUFFER_MS");
    if (!failures.isEmpty())
        QFAIL(qPrintable(failures.join(QStringLiteral("; "))));
}

QTEST_GUILESS_MAIN(CueStartHeardTest)
#include "CueStartHeardTest.moc"
