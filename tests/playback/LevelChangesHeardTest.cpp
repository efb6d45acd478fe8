#include "model/Cue.h"
#include "playback/AudioEngine.h"
#include "playback/PlaybackEngine.h"
#include "playback/PlaybackRenderer.h"
#include "support/ChannelWatch.h"
#include "support/MonitorTap.h"
#include "support/MonitoredTake.h"
#include "support/PulseTestServer.h"
#include "support/ServerHoleWitness.h"
#include "support/TestAudio.h"
#include "support/TestTiming.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cmath>
#include <functional>
#include <utility>

namespace {

constexpr int kRate = MonitorTap::kRate;
constexpr double kTone = 441.0;  // a whole number of cycles in every 100 ms
constexpr float kLevel = 0.5f;
const double kOmega = 2.0 * M_PI * kTone / kRate;
const QString kSink = QStringLiteral("level_changes");

qint64 msFrames(qint64 ms)
{
    return ms * kRate / 1000;
}

// A sine whose phase runs on from startFrame: cues cut from one tone join
// into it again when played back to back. channel: 0 left, 1 right, 2 both.
QVector<float> tone(qint64 startFrame, qint64 frames, int channel = 2, double phase = 0.0)
{
    QVector<float> samples(frames * 2, 0.0f);
    for (qint64 f = 0; f < frames; ++f) {
        const float v = kLevel * float(std::sin(kOmega * double(startFrame + f) + phase));
        if (channel != 1)
            samples[f * 2] = v;
        if (channel != 0)
            samples[f * 2 + 1] = v;
    }
    return samples;
}

using Samples = std::function<float(qint64)>;

// What of a sine is not a sine: x[n] - 2 cos(w) x[n-1] + x[n-2] is 0 for a
// sine of any level and phase, and tiny while the level moves smoothly; a
// step of the level (a click, zipper noise) stands out of it.
float residual(const Samples& x, qint64 n)
{
    return std::fabs(x(n) - float(2.0 * std::cos(kOmega)) * x(n - 1) + x(n - 2));
}

// The level of a sine at n, from three samples: x[n]^2 - x[n-1] x[n+1] is
// level^2 sin^2(w).
float levelAt(const Samples& x, qint64 n)
{
    const double q = double(x(n)) * x(n) - double(x(n - 1)) * x(n + 1);
    return float(std::sqrt(std::max(q, 0.0)) / std::sin(kOmega));
}

}  // namespace

// As TRY_HEARD (MonitoredTake.h), for a fault at one frame, also where
// frames were skipped there.
#define TRY_AT(cond, why, at)                                                                                 \
    do {                                                                                                      \
        if (!(cond))                                                                                          \
            return take.failed(QString(why), (at) - msFrames(50), (at) + msFrames(50), (at));                 \
    } while (false)

// Every change of a level the output applies moves smoothly and is heard at
// once, and every cue is heard as recorded from its first frame: a steady
// tone whose phase runs on (a step of its level shows against the ideal
// sine), and one tone cut into cues that are played back to back (a join
// is heard as the tone going on), read at a float null sink's monitor of
// the test's sound server.
class LevelChangesHeardTest : public QObject {
    Q_OBJECT

private:
    struct Take : MonitoredTake {
        explicit Take(const ServerHoleWitness& w) : MonitoredTake(w, "LevelChanges", 3) {}
    };

    QTemporaryDir m_dir;
    ServerHoleWitness m_witness;
    QString m_tone;       // 20 s, both channels
    QString m_leftTone;   // 20 s, left only
    QString m_rightTone;  // 20 s, right only, at its first frame at its peak
    QString m_head;       // the tone's first 2.5 s ...
    QString m_tail;       // ... and the 5 s that follow

    HeardTry changeOnce(const QString& change);
    HeardTry followOnce(bool crossfade);
    HeardTry startOnce();
    HeardTry switchOnce();
    static void retried(const std::function<HeardTry()>& once)
    {
        // A machine loaded beyond its cores may drop out of a try (the
        // output's concern): the best of three counts.
        const QStringList failures = firstHeldOf(3, once);
        if (!failures.isEmpty())
            QFAIL(qPrintable(failures.join("; ")));
    }

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void levelChangesMoveSmoothly_data();
    void levelChangesMoveSmoothly();
    void cueStartedAtItsBeginningKeepsItsAttack();
    void backToBackCuesJoinWithoutADip_data();
    void backToBackCuesJoinWithoutADip();
    void switchWithoutCrossfadeLeavesNoHole();
};

void LevelChangesHeardTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("SDL_AUDIODRIVER", "pulseaudio");
    QVERIFY(PulseTestServer::loadSink({kSink, "LevelChanges", ServerHoleWitness::kGroup}) >= 0);
    QString error;
    QVERIFY2(m_witness.start(&error), qPrintable(error));
    const auto f32 = TestAudio::SampleFormat::Float32;
    m_tone = m_dir.filePath("tone.wav");
    m_leftTone = m_dir.filePath("left.wav");
    m_rightTone = m_dir.filePath("right.wav");
    m_head = m_dir.filePath("head.wav");
    m_tail = m_dir.filePath("tail.wav");
    QVERIFY(TestAudio::writeWav(m_tone, tone(0, msFrames(20000)), kRate, 2, f32));
    QVERIFY(TestAudio::writeWav(m_leftTone, tone(0, msFrames(20000), 0), kRate, 2, f32));
    QVERIFY(TestAudio::writeWav(m_rightTone, tone(0, msFrames(20000), 1, M_PI / 2), kRate, 2, f32));
    QVERIFY(TestAudio::writeWav(m_head, tone(0, msFrames(2500)), kRate, 2, f32));
    QVERIFY(TestAudio::writeWav(m_tail, tone(msFrames(2500), msFrames(5000)), kRate, 2, f32));
}

void LevelChangesHeardTest::cleanupTestCase()
{
    m_witness.stop();
}

void LevelChangesHeardTest::levelChangesMoveSmoothly_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("main volume set") << "main volume";
    QTest::newRow("main volume dragged") << "main volume drag";
    QTest::newRow("volume envelope switched on and off") << "envelope";
    QTest::newRow("pan envelope switched on and off") << "pan";
    QTest::newRow("fade switched on and off") << "fades";
    // Measured while the cue plays at the provisional -6 dB; the window
    // applies the cue's volume again meanwhile (its row, its bars).
    QTest::newRow("loudness gain arriving") << "loudness";
    // The same while a 3 s crossfade brings the cue in.
    QTest::newRow("loudness gain arriving during a crossfade") << "loudness in mix";
    QTest::newRow("main volume set during a crossfade") << "main volume in mix";
}

HeardTry LevelChangesHeardTest::changeOnce(const QString& change)
{
    Take take(m_witness);
    AudioEngine& transport = take.transport;
    MonitorTap& tap = take.tap;
    TRY_CHECK2(tap.start(kSink), "the monitor could not be read");
    Cue* cue = take.cue(1, m_tone, 20000);
    // A flat envelope at a quarter, a pan all to the left, fades that hold
    // the middle of the cue at half: each changes the level by itself.
    cue->setVolumeEnvelope({0, 20000}, {0.25, 0.25});
    cue->setPanEnvelope({0, 20000}, {-1.0, -1.0});
    cue->setFadeDurations(20000, 0);
    const bool inMix = change.endsWith("in mix");
    if (change.startsWith("loudness"))
        transport.setLufsGain(-6.0);
    TRY_CHECK2(transport.play(cue, true), "the cue did not start");
    TRY_CHECK2(QTest::qWaitFor([&] { return tap.soundedWithin(50) && transport.getPosition() > 1500; },
                               10000 * TestTiming::kSlowdown),
               "the cue was not heard");
    QTest::qWait(300);
    if (inMix) {
        // Another cue of the same tone comes in over 3 s: the sum of the
        // two is the tone again, its level moving smoothly with the fade.
        transport.setCrossfadeEnabled(true);
        TRY_CHECK2(transport.play(take.cue(2, m_tone, 20000), true), "the second cue did not start");
        TRY_CHECK2(transport.isCrossfading(), "no crossfade");
        QTest::qWait(700);
    }

    // Each change, and when it was made.
    QList<qint64> madeAt;
    auto made = [&] { madeAt.append(MonitorTap::nowMs()); };
    if (change == "main volume") {
        for (int volume : {40, 90, 30}) {
            made();
            transport.setMainVolume(volume);
            QTest::qWait(300);
        }
    } else if (change == "main volume drag") {
        // A drag: 20 steps of about 0.4 dB, one every 25 ms.
        made();
        for (int volume = 97; volume >= 40; volume -= 3) {
            transport.setMainVolume(volume);
            QTest::qWait(25);
        }
        QTest::qWait(300);
    } else if (change == "envelope" || change == "pan" || change == "fades") {
        for (bool on : {true, false, true, false}) {
            made();
            if (change == "envelope")
                cue->setEnvelopeEnabled(on);
            else if (change == "pan")
                cue->setPanEnvelopeEnabled(on);
            else
                cue->setFadeEnabled(on);
            QTest::qWait(300);
        }
    } else if (change == "loudness") {
        made();
        transport.setLufsGain(2.0);
        QTest::qWait(100);
        transport.setCueVolume(100);
        QTest::qWait(800);
    } else if (change == "loudness in mix") {
        made();
        transport.setLufsGain(2.0);
        QTest::qWait(800);
    } else if (change == "main volume in mix") {
        for (int volume : {40, 90}) {
            made();
            transport.setMainVolume(volume);
            QTest::qWait(300);
        }
    }
    TRY_CHECK2(!inMix || transport.isCrossfading(), "the crossfade ended before the changes were heard");
    const qint64 endMs = MonitorTap::nowMs();
    // Until the monitor holds what came up to now and the 300 ms after the
    // last change that are looked at: its frames come late on a loaded
    // machine.
    (void)QTest::qWaitFor(
        [&] { return tap.caughtUpTo(endMs) && tap.frameAt(madeAt.last()) + msFrames(310) < tap.frames(); },
        10000 * TestTiming::kSlowdown);
    transport.stop();
    tap.stop();

    const Samples left = [&](qint64 n) { return tap.left(n); };
    const Samples right = [&](qint64 n) { return tap.right(n); };
    const qint64 first = tap.frameAt(madeAt.first() - 200);
    const qint64 last = tap.frameAt(endMs);
    for (qint64 n = first; n < last; ++n)
        TRY_HEARD(tap.left(n) != 0.0f || tap.left(n + 1) != 0.0f, "the tone broke off", n - msFrames(50),
                  n + msFrames(100));
    // Steady, the residual is float rounding; a move over a few ms leaves
    // some thousandths at its corners; a step leaves a good part of the level.
    float worst = 0.0f;
    qint64 worstAt = first;
    for (qint64 n = first; n < last; ++n) {
        const float r = std::max(residual(left, n), residual(right, n));
        if (r > worst) {
            worst = r;
            worstAt = n;
        }
    }
    float steady = 0.0f;
    for (qint64 n = first; n < tap.frameAt(madeAt.first()); ++n)
        steady = std::max(steady, std::max(residual(left, n), residual(right, n)));
    // Heard at once: the level has moved 25 ms after the change (the
    // monitor's own reading adds up to about 10 ms).
    QList<qint64> heardAfter;
    QList<qint64> heardAt;  // the frame, or where the search ended
    for (const qint64 at : std::as_const(madeAt)) {
        const qint64 from = tap.frameAt(at);
        const float beforeLeft = levelAt(left, from - 10);
        const float beforeRight = levelAt(right, from - 10);
        const float before = std::max(beforeLeft, beforeRight);
        qint64 moved = -1;
        for (qint64 n = from; n < from + msFrames(300) && moved < 0; ++n) {
            if (std::fabs(levelAt(left, n) - beforeLeft) > 0.02f * before
                || std::fabs(levelAt(right, n) - beforeRight) > 0.02f * before)
                moved = n;
        }
        heardAfter.append(moved < 0 ? -1 : tap.arrivalMs(moved) - at);
        heardAt.append(moved < 0 ? from + msFrames(300) : moved);
    }
    qInfo().noquote() << change << ": largest residual" << worst << "at"
                      << (tap.arrivalMs(worstAt) - madeAt.first()) << "ms; steady" << steady
                      << "; heard after (ms)" << heardAfter;
    TRY_AT(worst <= 0.005f,
           QString("%1: a step of %2 against the ideal sine %3 ms after the first change")
               .arg(change)
               .arg(worst)
               .arg(tap.arrivalMs(worstAt) - madeAt.first()),
           worstAt);
    // (During a mix the level moves by itself: when a change is heard is
    // not told apart there.)
    for (qsizetype i = 0; i < heardAfter.size(); ++i)
        TRY_HEARD(inMix || (heardAfter[i] >= 0 && heardAfter[i] <= 40),
                  QString("%1: heard %2 ms after the change").arg(change).arg(heardAfter[i]),
                  tap.frameAt(madeAt[i]) - msFrames(10), heardAt[i]);
    return {};
}

void LevelChangesHeardTest::levelChangesMoveSmoothly()
{
    QFETCH(QString, change);
    retried([&] { return changeOnce(change); });
}

HeardTry LevelChangesHeardTest::startOnce()
{
    Take take(m_witness);
    AudioEngine& transport = take.transport;
    MonitorTap& tap = take.tap;
    TRY_CHECK2(tap.start(kSink), "the monitor could not be read");
    // Its first frame at the peak of the wave: an attack.
    Cue* cue = take.cue(1, m_rightTone, 20000);
    QTest::qWait(300);
    const qint64 from = tap.frames();
    TRY_CHECK2(transport.play(cue, true), "the cue did not start");
    qint64 onset = -1;
    TRY_CHECK2(QTest::qWaitFor(
                   [&] {
                       onset = take.firstSoundOn(1, from);
                       return onset >= 0 && tap.frames() > onset + msFrames(100);
                   },
                   10000 * TestTiming::kSlowdown),
               "the cue was not heard");
    transport.stop();
    tap.stop();
    // The first 10 ms as the file has them: level for level, within 0.5 dB.
    // (Which frame of the file the first one heard is, for the log: the
    // monitor may miss the first few after the stream starts.)
    const QVector<float> file = tone(0, msFrames(10), 1, M_PI / 2);
    qint64 frameAtOnset = 0;
    float closest = 1.0f;
    for (qint64 k = 0; k < 100; ++k) {
        float error = 0.0f;
        for (qint64 i = 0; i < 20; ++i)
            error += std::fabs(tap.right(onset + i) - kLevel * float(std::sin(kOmega * double(k + i) + M_PI / 2)));
        if (error < closest) {
            closest = error;
            frameAtOnset = k;
        }
    }
    double heard = 0.0;
    double recorded = 0.0;
    for (qint64 i = 0; i < msFrames(10); ++i) {
        heard += double(tap.right(onset + i)) * tap.right(onset + i);
        recorded += double(file[i * 2 + 1]) * file[i * 2 + 1];
    }
    const double db = 10.0 * std::log10(heard / recorded);
    qInfo() << "first 10 ms heard at" << db << "dB of the file; the first frame heard is the file's frame"
            << frameAtOnset << "at" << tap.right(onset);
    TRY_HEARD(std::fabs(db) <= 0.5, QString("the first 10 ms were heard at %1 dB of the file").arg(db), onset,
              onset + msFrames(60));
    return {};
}

void LevelChangesHeardTest::cueStartedAtItsBeginningKeepsItsAttack()
{
    retried([&] { return startOnce(); });
}

void LevelChangesHeardTest::backToBackCuesJoinWithoutADip_data()
{
    QTest::addColumn<bool>("crossfade");
    QTest::newRow("crossfade off") << false;
    // The first cue (2.5 s) is too short for a 3 s crossfade: refused, it
    // hands over as without one.
    QTest::newRow("crossfade on, the first cue too short for it") << true;
}

HeardTry LevelChangesHeardTest::followOnce(bool crossfade)
{
    Take take(m_witness);
    AudioEngine& transport = take.transport;
    MonitorTap& tap = take.tap;
    transport.setCrossfadeEnabled(crossfade);
    TRY_CHECK2(tap.start(kSink), "the monitor could not be read");
    Cue* head = take.cue(1, m_head, 2500);
    Cue* tail = take.cue(2, m_tail, 5000);
    // As the play order does: the next cue is played when the first ends.
    bool followed = false;
    connect(&transport, &AudioEngine::playbackFinished, &take.owner, [&] {
        if (!std::exchange(followed, true))
            transport.play(tail, true);
    });
    QTest::qWait(300);
    const qint64 from = tap.frames();
    TRY_CHECK2(transport.play(head, true), "the first cue did not start");
    TRY_CHECK2(QTest::qWaitFor([&] { return followed && transport.getCurrentCue() == tail
                                            && transport.getPosition() > 1500; },
                               10000 * TestTiming::kSlowdown),
               "the second cue was not heard");
    // Until the monitor holds the second past the join that is read: its
    // frames come late on a loaded machine.
    ChannelWatch heard(tap, 0, from);
    (void)QTest::qWaitFor([&] { return heard.first() >= 0 && tap.frames() > heard.first() + msFrames(3500) + 1; },
                          10000 * TestTiming::kSlowdown);
    transport.stop();
    tap.stop();
    const Samples left = [&](qint64 n) { return tap.left(n); };
    const qint64 onset = take.firstSoundOn(0, from);
    TRY_CHECK2(onset >= 0, "the first cue was not heard");
    // The join lies 2.5 s in: from 1 s in to 1 s past it the tone goes on
    // at its level, not a sample missing, not a dip.
    const qint64 join = onset + msFrames(2500);
    qint64 zeros = 0;
    qint64 longestZeros = 0;
    qint64 zerosAt = 0;
    float lowest = kLevel;
    qint64 lowestAt = 0;
    float worst = 0.0f;
    qint64 worstAt = 0;
    for (qint64 n = onset + msFrames(1000); n < join + msFrames(1000); ++n) {
        zeros = tap.left(n) == 0.0f ? zeros + 1 : 0;
        if (zeros > longestZeros) {
            longestZeros = zeros;
            zerosAt = n - zeros + 1;
        }
        const float level = levelAt(left, n);
        if (level < lowest) {
            lowest = level;
            lowestAt = n;
        }
        if (residual(left, n) > worst) {
            worst = residual(left, n);
            worstAt = n;
        }
    }
    const double dipDb = 20.0 * std::log10(std::max(lowest, 1e-6f) / kLevel);
    qInfo() << (crossfade ? "crossfade on:" : "crossfade off:") << "lowest level" << dipDb << "dB"
            << (lowestAt - join) * 1000 / kRate << "ms from the join; longest run of zeros" << longestZeros
            << "frames; largest residual" << worst;
    TRY_HEARD(longestZeros <= 1,
              QString("%1 frames of silence %2 ms from the join").arg(longestZeros).arg((zerosAt - join) * 1000 / kRate),
              zerosAt - msFrames(10), zerosAt + longestZeros + msFrames(10));
    TRY_AT(dipDb >= -0.5,
           QString("the level dipped to %1 dB %2 ms from the join").arg(dipDb).arg((lowestAt - join) * 1000 / kRate),
           lowestAt);
    TRY_AT(worst <= 0.005f,
           QString("a step of %1 against the ideal sine %2 ms from the join").arg(worst).arg((worstAt - join) * 1000 / kRate),
           worstAt);
    return {};
}

void LevelChangesHeardTest::backToBackCuesJoinWithoutADip()
{
    QFETCH(bool, crossfade);
    retried([&] { return followOnce(crossfade); });
}

HeardTry LevelChangesHeardTest::switchOnce()
{
    Take take(m_witness);
    AudioEngine& transport = take.transport;
    MonitorTap& tap = take.tap;
    TRY_CHECK2(tap.start(kSink), "the monitor could not be read");
    Cue* a = take.cue(1, m_leftTone, 20000);
    Cue* b = take.cue(2, m_rightTone, 20000);
    // What the window does as a cue starts (its loudness gain, its row and
    // waveform) takes a while on the GUI thread.
    connect(&transport, &AudioEngine::cueStarting, &take.owner, [] { QThread::msleep(20); });
    TRY_CHECK2(transport.play(a, true), "the first cue did not start");
    TRY_CHECK2(QTest::qWaitFor([&] { return tap.soundedWithin(50) && transport.getPosition() > 1500; },
                               10000 * TestTiming::kSlowdown),
               "the first cue was not heard");
    const qint64 pressed = tap.frames();
    const qint64 pressedMs = MonitorTap::nowMs();
    // The operator's Next with crossfade off: b over a, at once.
    TRY_CHECK2(transport.play(b, true), "the second cue did not start");
    QTest::qWait(500);
    // Until the monitor holds the second cue's first 100 ms, which are
    // read: its frames come late on a loaded machine.
    ChannelWatch nextWatch(tap, 1, pressed);
    (void)QTest::qWaitFor([&] { return nextWatch.first() >= 0 && tap.frames() > nextWatch.first() + msFrames(100); },
                          10000 * TestTiming::kSlowdown);
    transport.stop();
    tap.stop();
    const qint64 nextHeard = take.firstSoundOn(1, pressed);
    TRY_CHECK2(nextHeard >= 0, "the second cue was not heard");
    qint64 lastOld = -1;
    for (qint64 n = pressed; n < nextHeard + msFrames(100); ++n)
        if (tap.left(n) != 0.0f)
            lastOld = n;
    TRY_CHECK2(lastOld >= 0, "the first cue's end was not heard");
    const double gapMs = double(nextHeard - lastOld - 1) * 1000.0 / kRate;
    qInfo() << "the second cue came in" << tap.arrivalMs(nextHeard) - pressedMs << "ms after the switch and"
            << gapMs << "ms after the first fell silent";
    TRY_HEARD(gapMs <= 5.0, QString("%1 ms of silence between the cues").arg(gapMs), lastOld - msFrames(50),
              nextHeard + msFrames(50));
    return {};
}

void LevelChangesHeardTest::switchWithoutCrossfadeLeavesNoHole()
{
    retried([&] { return switchOnce(); });
}

QTEST_GUILESS_MAIN(LevelChangesHeardTest)
#include "LevelChangesHeardTest.moc"
