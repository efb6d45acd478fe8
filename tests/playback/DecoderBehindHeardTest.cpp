#include "model/Cue.h"
#include "playback/AudioEngine.h"
#include "playback/PlaybackEngine.h"
#include "playback/PlaybackRenderer.h"
#include "support/MonitorTap.h"
#include "support/PositionCode.h"
#include "support/PulseTestServer.h"
#include "support/ServerHoleWitness.h"
#include "support/StallingDecode.h"
#include "support/TestAudio.h"
#include "support/TestTiming.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>


namespace {

constexpr int kRate = MonitorTap::kRate;
constexpr qint64 kCueMs = 4000;
constexpr qint64 kCheckedFrames = 2 * kRate;
// Long enough that its end is not near while a crossfade out of it is asked.
constexpr qint64 kSilentMs = 10000;

// The first frame heard from `from` on, -1 if none.
qint64 onsetFrom(const MonitorTap& tap, qint64 from)
{
    for (qint64 f = from; f < tap.frames(); ++f)
        if (tap.right(f) != 0.0f)
            return f;
    return -1;
}

// Where, from `first` on up to `end`, the frame heard does not follow the one
// before or is heard below minGain: empty if nowhere, else what was heard,
// and *at the frame.
QString firstSkip(const MonitorTap& tap, qint64 onset, qint64 first, qint64 end, float minGain, qint64* at)
{
    const qint64 firstFrame = PositionCode::frameHeard(tap, first);
    for (qint64 f = first; f < end; ++f) {
        const qint64 heard = PositionCode::frameHeard(tap, f);
        const float gain = tap.right(f) / PositionCode::kCode;
        if (heard != firstFrame + (f - first) || gain < minGain) {
            *at = f;
            return QString("%1 ms after the cue was first heard, frame %2 was heard at gain %3, after frame %4")
                .arg((f - onset) * 1000 / kRate)
                .arg(heard)
                .arg(double(gain), 0, 'f', 3)
                .arg(PositionCode::frameHeard(tap, f - 1));
        }
    }
    return {};
}

}  // namespace

// A decoder that falls behind for a while (its thread kept from running on a
// busy machine) but catches up before the sound queued at the output has
// played is not heard: the cue runs on frame after frame at its full level,
// with no silence and no fade in from nothing in the middle of it. Heard at a
// pipe sink of a private PulseAudio server, which writes every frame it
// renders into a FIFO. A plain player on a pipe sink of the same group
// (ServerHoleWitness) tells the server's own losses from the output's: a try
// spoilt by them is made again.
class DecoderBehindHeardTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_codeFile;
    QString m_silentFile;
    QString m_fifo;
    MonitorTap m_tap;
    ServerHoleWitness m_witness;

    // The skip heard at frame `at` (what firstSkip() found), and whether the
    // witness lost frames there too: silence up to where the sound came
    // back, else frames skipped.
    HeardTry skipped(const QString& skip, qint64 at, qint64 end) const;
    HeardTry playWhileBehind(int decodedMs, int stallMs, int startMs);
    HeardTry crossfadeIntoCueBehind();

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void catchingUpIsNotHeard_data();
    void catchingUpIsNotHeard();
    void crossfadeIntoCueBehindIsNotHeard();
};

void DecoderBehindHeardTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("SDL_AUDIODRIVER", "pulseaudio");  // the output takes the server, not SDL's dummy driver
    m_codeFile = m_dir.filePath("code.wav");
    QVERIFY(TestAudio::writeWav(m_codeFile, PositionCode::samples(kCueMs * kRate / 1000), kRate, 2,
                                TestAudio::SampleFormat::Float32));
    m_silentFile = m_dir.filePath("silent.wav");
    QVERIFY(TestAudio::writeWav(m_silentFile, QVector<float>(2 * kSilentMs * kRate / 1000, 0.0f), kRate, 2,
                                TestAudio::SampleFormat::Float32));
    m_fifo = m_dir.filePath("behind_pipe.fifo");
    QVERIFY(PulseTestServer::loadPipeSink({"behind_pipe", "BehindPipe", ServerHoleWitness::kGroup}, m_fifo) >= 0);
    QVERIFY(m_tap.startPipe(m_fifo));
    QString error;
    QVERIFY2(m_witness.start(&error, ServerHoleWitness::Heard::Pipe), qPrintable(error));
}

void DecoderBehindHeardTest::cleanupTestCase()
{
    m_witness.stop();
    m_tap.stop();
}

HeardTry DecoderBehindHeardTest::skipped(const QString& skip, qint64 at, qint64 end) const
{
    if (skip.isEmpty())
        return {};
    return m_witness.judgeSkip(m_tap, skip, at, std::min(m_tap.frames(), end + kRate / 2));
}

void DecoderBehindHeardTest::catchingUpIsNotHeard_data()
{
    // The decoder stops for a while once it has this much of the cue; the
    // output's queue (about 0.5 s) holds more than it is behind.
    QTest::addColumn<int>("decodedMs");
    QTest::addColumn<int>("stallMs");
    // Where the cue starts; a start from 0 is asked before anything is
    // decoded, one further in once the decoder has stopped (the start
    // finds less decoded than it would write at once).
    QTest::addColumn<int>("startMs");
    QTest::newRow("stops early, briefly") << 200 << 100 << 0;
    QTest::newRow("stops after 0.6 s for 0.3 s") << 600 << 300 << 0;
    QTest::newRow("stops after 1 s for 0.7 s") << 1000 << 700 << 0;
    QTest::newRow("started 0.4 s before where it stopped") << 1000 << 350 << 600;
}

void DecoderBehindHeardTest::catchingUpIsNotHeard()
{
    QFETCH(int, decodedMs);
    QFETCH(int, stallMs);
    QFETCH(int, startMs);
    const QStringList failures = firstHeldOf(1, [&] { return playWhileBehind(decodedMs, stallMs, startMs); });
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join("; ")));
}

HeardTry DecoderBehindHeardTest::playWhileBehind(int decodedMs, int stallMs, int startMs)
{
    auto* engine = new PlaybackEngine();
    engine->setDecodeFunction(stallingDecode(qint64(decodedMs) * kRate / 1000, stallMs));
    AudioEngine transport(engine);
    transport.setOutputDevice("BehindPipe");
    transport.setMainVolume(100);
    if (!QTest::qWaitFor([&] { return !engine->isOpeningDevice(); }, 10000 * TestTiming::kSlowdown))
        return {QStringLiteral("the output did not open")};
    Cue cue(1, "code", m_codeFile);
    cue.setDuration(kCueMs);
    cue.setVolumeA(100);
    if (startMs > 0) {
        // Decoded ahead as the next cue is, up to where the decoder stops.
        engine->preloadCues({&cue});
        QTest::qWait(100);
        if (engine->isCached(m_codeFile))
            return {QStringLiteral("the cue was decoded to its end before it started")};
    } else {
        QTest::qWait(1500);  // the output rests
    }

    const qint64 from = m_tap.frames();
    if (!transport.play(&cue, true, startMs))
        return {QStringLiteral("the cue did not start")};
    if (!QTest::qWaitFor([&] { return m_tap.frames() > from + kCheckedFrames + kRate; }, 10000 * TestTiming::kSlowdown))
        return {QStringLiteral("the sink's frames did not come")};
    transport.stop();
    const qint64 onset = onsetFrom(m_tap, from);
    if (onset < 0)
        return {QStringLiteral("the cue was not heard")};
    // Past the start's own fade in: every frame follows the one before, at
    // the cue's level.
    const qint64 first = onset + PlaybackRenderer::kDeclickFrames;
    qint64 at = -1;
    const QString skip = firstSkip(m_tap, onset, first, onset + kCheckedFrames, 0.99f, &at);
    return skipped(skip, at, onset + kCheckedFrames);
}

// A crossfade into a cue whose decoder stops soon after its first data: the
// rewrite of the queued sound that brings the cue in renders the whole
// queue at once, and the cue must not fall silent where its data ended
// then (and come back with a step once the decoder has gone on). The cue
// going out is silent, so that the coded cue coming in is heard alone.
void DecoderBehindHeardTest::crossfadeIntoCueBehindIsNotHeard()
{
    const QStringList failures = firstHeldOf(1, [&] { return crossfadeIntoCueBehind(); });
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join("; ")));
}

HeardTry DecoderBehindHeardTest::crossfadeIntoCueBehind()
{
    auto* engine = new PlaybackEngine();
    engine->setDecodeFunction(stallingDecode(qint64(200) * kRate / 1000, 700));
    AudioEngine transport(engine);
    transport.setOutputDevice("BehindPipe");
    transport.setMainVolume(100);
    transport.setCrossfadeEnabled(true);
    engine->crossfadeDurationMs = 3000;
    if (!QTest::qWaitFor([&] { return !engine->isOpeningDevice(); }, 10000 * TestTiming::kSlowdown))
        return {QStringLiteral("the output did not open")};
    Cue silent(1, "silent", m_silentFile);
    silent.setDuration(kSilentMs);
    silent.setVolumeA(100);
    Cue code(2, "code", m_codeFile);
    code.setDuration(kCueMs);
    code.setVolumeA(100);
    if (!transport.play(&silent, true, 0))
        return {QStringLiteral("the silent cue did not start")};
    QTest::qWait(1500);  // decoded to its end, and playing

    const qint64 from = m_tap.frames();
    if (!transport.play(&code, true, 0))
        return {QStringLiteral("the crossfade did not start")};
    if (!QTest::qWaitFor([&] { return m_tap.frames() > from + kCheckedFrames + kRate; }, 10000 * TestTiming::kSlowdown))
        return {QStringLiteral("the sink's frames did not come")};
    transport.stop();
    const qint64 onset = onsetFrom(m_tap, from);
    if (onset < 0)
        return {QStringLiteral("the incoming cue was not heard")};
    // Past its first 0.1 s, where the crossfade's gain is still too low to
    // read the frame from: every frame follows the one before.
    const qint64 first = onset + kRate / 10;
    qint64 at = -1;
    const QString skip = firstSkip(m_tap, onset, first, onset + kCheckedFrames, 0.0f, &at);
    return skipped(skip, at, onset + kCheckedFrames);
}

QTEST_GUILESS_MAIN(DecoderBehindHeardTest)
#include "DecoderBehindHeardTest.moc"
