#include "model/Cue.h"
#include "playback/AudioEngine.h"
#include "playback/CrossfadeCurve.h"
#include "support/ChannelWatch.h"
#include "support/FrameSearch.h"
#include "support/MonitorTap.h"
#include "support/TestAudio.h"
#include "support/TestTiming.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kRate = MonitorTap::kRate;
// A cue whose left channel counts its frames ((frame + 1) / 2^21) and whose
// right channel holds a constant: left over right is the frame heard.
constexpr double kScale = 2097152.0;
constexpr float kCode = 0.25f;
const QString kSink = QStringLiteral("heard_values");
// The output made to hold this much ahead of the ear: whatever the
// transport reads that runs ahead of the sound runs this far ahead.
constexpr int kQueueMs = 2000;
// The monitor's own reading delays what it gets by up to about 10 ms, a
// piece of output is 6 ms, the transport looks every 50 ms.
constexpr qint64 kEarlyMs = 30;
constexpr qint64 kLateMs = 120;

QVector<float> positionCode(qint64 frames, qint64 silentFrames = 0)
{
    QVector<float> samples((frames + silentFrames) * 2, 0.0f);
    for (qint64 f = 0; f < frames; ++f) {
        samples[f * 2] = float(double(f + 1) / kScale);
        samples[f * 2 + 1] = kCode;
    }
    return samples;
}

// The frame of a coded cue heard at monitor frame f (-1: not that cue).
qint64 frameHeard(const MonitorTap& tap, qint64 f)
{
    const float left = tap.left(f);
    const float right = tap.right(f);
    if (left <= 0.0f || right <= 0.0f)
        return -1;
    return qint64(std::llround(double(left) / double(right) * kCode * kScale)) - 1;
}

}  // namespace

// What failed in one try (a try returns an empty string when it held).
#define TRY_CHECK(cond)                                                                                       \
    do {                                                                                                      \
        if (!(cond))                                                                                          \
            return QStringLiteral(#cond);                                                                     \
    } while (false)
#define TRY_CHECK2(cond, why)                                                                                 \
    do {                                                                                                      \
        if (!(cond))                                                                                          \
            return QString(why);                                                                              \
    } while (false)

// What the transport reads of a playing cue is what the loudspeaker plays,
// not what the output has rendered and still holds queued: the position,
// the level, the end of a cue and a loop pass, measured at a float null
// sink's monitor on a private server with the output's queue made deep.
class HeardValuesTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_long;
    QString m_short;
    QString m_toneThenSilence;
    QString m_other;
    static constexpr qint64 kShortFrames = 3 * kRate;
    static constexpr qint64 kLoudFrames = 3 * kRate;

    // A machine busy beyond its cores may hold the server, the monitor or
    // the transport up for a few hundred ms in one try; the best of three
    // counts, while a value told from what was rendered is off by the
    // queue every time.
    void retried(QString (HeardValuesTest::*once)())
    {
        QStringList failures;
        for (int i = 0; i < 3; ++i) {
            const QString why = (this->*once)();
            if (why.isEmpty())
                return;
            failures.append(why);
        }
        QFAIL(qPrintable(failures.join("; ")));
    }

    void setUp(AudioEngine& transport)
    {
        transport.setOutputDevice("HeardValues");
        transport.setMainVolume(100);
        transport.setPauseFadeEnabled(false);
        transport.setCrossfadeEnabled(false);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("SDL_AUDIODRIVER", "pulseaudio");
        qputenv("CORVELLE_OUTPUT_BUFFER_MS", QByteArray::number(kQueueMs));
        QProcess load;
        load.start("pactl", {"load-module", "module-null-sink", "sink_name=" + kSink, "format=float32le",
                             "rate=44100", "channels=2", "sink_properties=device.description=HeardValues"});
        QVERIFY(load.waitForFinished(10000) && load.exitCode() == 0);
        m_long = m_dir.filePath("long.wav");
        m_short = m_dir.filePath("short.wav");
        m_toneThenSilence = m_dir.filePath("loud-then-silent.wav");
        m_other = m_dir.filePath("other.wav");
        const auto f32 = TestAudio::SampleFormat::Float32;
        QVERIFY(TestAudio::writeWav(m_long, positionCode(20 * kRate), kRate, 2, f32));
        QVERIFY(TestAudio::writeWav(m_short, positionCode(kShortFrames), kRate, 2, f32));
        QVERIFY(TestAudio::writeWav(m_toneThenSilence, positionCode(kLoudFrames, 4 * kRate), kRate, 2, f32));
        QVector<float> other(5 * kRate * 2, 0.0f);
        for (qint64 f = 0; f < 5 * kRate; ++f)
            other[f * 2 + 1] = 0.5f;  // nothing on the left: told apart from the coded cues
        QVERIFY(TestAudio::writeWav(m_other, other, kRate, 2, f32));
    }

private:
    // The playhead (and so the remaining time and the loop check) tells the
    // frame being heard.
    QString positionIsTheFrameHeardOnce()
    {
        AudioEngine transport;
        setUp(transport);
        MonitorTap tap;
        TRY_CHECK(tap.start(kSink));
        Cue cue(1, "long", m_long);
        cue.setDuration(20000);
        cue.setVolumeA(100);
        TRY_CHECK(transport.play(&cue, true));
        TRY_CHECK(QTest::qWaitFor([&] { return tap.soundedWithin(50) && transport.getPosition() > 3000; },
                                15000 * TestTiming::kSlowdown));
        QList<QPair<qint64, qint64>> asked;  // (when, position told)
        for (int i = 0; i < 50; ++i) {
            asked.append({MonitorTap::nowMs(), transport.getPosition()});
            QTest::qWait(20);
        }
        QTest::qWait(100);
        // Until frames that came after the last ask are in: the monitor's
        // frames come late on a loaded machine.
        const qint64 lastAsked = asked.last().first;
        (void)QTest::qWaitFor([&] { return tap.caughtUpTo(lastAsked); }, 10000 * TestTiming::kSlowdown);
        transport.stop();
        tap.stop();
        QList<qint64> ahead;
        for (const auto& [when, told] : asked) {
            const qint64 frame = frameHeard(tap, tap.frameAt(when));
            TRY_CHECK2(frame >= 0, "the cue was not heard then");
            ahead.append(told - frame * 1000 / kRate);
        }
        std::sort(ahead.begin(), ahead.end());
        qInfo() << "position told ahead of the frame heard (ms):" << ahead.first() << ahead.at(ahead.size() / 2)
                << ahead.last();
        TRY_CHECK2(ahead.first() >= -kLateMs && ahead.last() <= kEarlyMs + 30,
                 qPrintable(QString("told %1..%2 ms ahead of what was heard").arg(ahead.first()).arg(ahead.last())));
        return {};
    }

    // The level meter falls when the sound does.
    QString levelFollowsTheSoundOnce()
    {
        AudioEngine transport;
        setUp(transport);
        MonitorTap tap;
        TRY_CHECK(tap.start(kSink));
        Cue cue(2, "loud then silent", m_toneThenSilence);
        cue.setDuration(7000);
        cue.setVolumeA(100);
        qint64 fellAt = -1;
        bool loud = false;
        connect(&transport, &AudioEngine::levelUpdated, this, [&](float level) {
            if (level > 0.1f)
                loud = true;
            else if (loud && level == 0.0f && fellAt < 0)
                fellAt = MonitorTap::nowMs();
        });
        TRY_CHECK(transport.play(&cue, true));
        TRY_CHECK(QTest::qWaitFor([&] { return fellAt >= 0; }, 15000 * TestTiming::kSlowdown));
        QTest::qWait(kQueueMs + 500);
        // The sound heard to its end.
        ChannelWatch heard(tap, 1, 0);
        (void)QTest::qWaitFor([&] { return heard.endedAfterSound(300); }, 10000 * TestTiming::kSlowdown);
        transport.stop();
        tap.stop();
        const qint64 last = tap.lastSound(0);
        TRY_CHECK(last >= 0);
        const qint64 lastHeardAt = tap.arrivalMs(last);
        qInfo() << "level fell" << fellAt - lastHeardAt << "ms after the last sound heard";
        TRY_CHECK2(fellAt >= lastHeardAt - kEarlyMs && fellAt <= lastHeardAt + kLateMs,
                 qPrintable(QString("the level fell %1 ms after the last sound").arg(fellAt - lastHeardAt)));
        return {};
    }

    // The end of a cue is told when its last frame is heard, and a cue
    // started on it (the operator's Next) cuts nothing of it.
    QString endToldWhenHeardOnce()
    {
        AudioEngine transport;
        setUp(transport);
        MonitorTap tap;
        TRY_CHECK(tap.start(kSink));
        Cue cue(3, "short", m_short);
        cue.setDuration(kShortFrames * 1000 / kRate);
        cue.setVolumeA(100);
        Cue other(4, "other", m_other);
        other.setDuration(5000);
        other.setVolumeA(100);
        qint64 endedAt = -1;
        connect(&transport, &AudioEngine::playbackFinished, this, [&] {
            if (endedAt >= 0)
                return;
            endedAt = MonitorTap::nowMs();
            transport.play(&other, true);
        });
        TRY_CHECK(transport.play(&cue, false));
        TRY_CHECK(QTest::qWaitFor([&] { return endedAt >= 0; }, 15000 * TestTiming::kSlowdown));
        TRY_CHECK(QTest::qWaitFor([&] { return tap.soundedWithin(20) && tap.right(tap.frames() - 1) > 0.4f; },
                                5000 * TestTiming::kSlowdown));
        QTest::qWait(300);
        transport.stop();
        tap.stop();
        qint64 lastFrame = -1;
        qint64 lastAt = -1;
        for (qint64 f = 0; f < tap.frames(); ++f) {
            const qint64 frame = frameHeard(tap, f);
            if (frame > lastFrame) {
                lastFrame = frame;
                lastAt = tap.arrivalMs(f);
            }
        }
        qInfo() << "last frame heard" << lastFrame << "of" << kShortFrames << "; the end told" << endedAt - lastAt
                << "ms after it";
        TRY_CHECK2(lastFrame >= kShortFrames - 1,
                 qPrintable(QString("the cue was cut %1 frames before its end").arg(kShortFrames - 1 - lastFrame)));
        TRY_CHECK2(endedAt >= lastAt - kEarlyMs && endedAt <= lastAt + kLateMs,
                 qPrintable(QString("the end was told %1 ms after the last frame heard").arg(endedAt - lastAt)));
        return {};
    }

    // A cue's last pass fading to silence (crossfade on, nothing to follow)
    // ends for the transport when the fade is heard to end.
    QString fadeToSilenceEndsWhenHeardOnce()
    {
        constexpr qint64 kRegionMs = 5000;
        AudioEngine transport;
        setUp(transport);
        transport.setCrossfadeEnabled(true);
        transport.setCrossfadeDuration(2);
        transport.setCrossfadeCurve(int(CrossfadeCurve::Linear));
        transport.autoAdvance = false;
        MonitorTap tap;
        TRY_CHECK(tap.start(kSink));
        Cue cue(7, "faded", m_long);
        cue.setDuration(20000);
        cue.setVolumeA(100);
        cue.setLoopRange(0, kRegionMs, true);
        cue.setLoopCount(1);
        qint64 stoppedAt = -1;
        connect(&transport, &AudioEngine::stateChanged, this, [&](AudioEngine::State state) {
            if (state == AudioEngine::Stopped && stoppedAt < 0)
                stoppedAt = MonitorTap::nowMs();
        });
        TRY_CHECK(transport.play(&cue, false));
        TRY_CHECK(QTest::qWaitFor([&] { return stoppedAt >= 0; }, 15000 * TestTiming::kSlowdown));
        QTest::qWait(1500);
        // The fade heard to its end.
        ChannelWatch heard(tap, 1, 0);
        (void)QTest::qWaitFor([&] { return heard.endedAfterSound(300); }, 10000 * TestTiming::kSlowdown);
        tap.stop();
        qint64 lastAt = -1;
        for (qint64 f = 0; f < tap.frames(); ++f) {
            if (tap.right(f) > 0.0f)
                lastAt = tap.arrivalMs(f);
        }
        TRY_CHECK2(lastAt >= 0, "nothing was heard");
        qInfo() << "the fade's end told" << stoppedAt - lastAt << "ms after its last sample was heard";
        TRY_CHECK2(stoppedAt >= lastAt - kEarlyMs && stoppedAt <= lastAt + kLateMs,
                   qPrintable(QString("the end was told %1 ms after the fade's last sample").arg(stoppedAt - lastAt)));
        return {};
    }

    // A pass of the loop region is counted when its seam is heard.
    QString passCountedWhenHeardOnce()
    {
        AudioEngine transport;
        setUp(transport);
        MonitorTap tap;
        TRY_CHECK(tap.start(kSink));
        Cue cue(5, "looped", m_short);
        cue.setDuration(kShortFrames * 1000 / kRate);
        cue.setVolumeA(100);
        cue.setLoopCount(2);
        TRY_CHECK(transport.play(&cue, false));
        qint64 countedAt = -1;
        TRY_CHECK(QTest::qWaitFor(
            [&] {
                if (transport.loopCounter() >= 1 && countedAt < 0)
                    countedAt = MonitorTap::nowMs();
                return countedAt >= 0;
            },
            15000 * TestTiming::kSlowdown));
        // The seam is blended over a few ms: the frames heard turn back.
        qint64 previous = -1;
        FrameSearch seam(tap, [&](qint64 f) {
            const qint64 frame = frameHeard(tap, f);
            if (frame < 0)
                return false;
            const bool turnedBack = previous > kRate && frame < previous - 100;
            previous = frame;
            return turnedBack;
        });
        QTest::qWait(kQueueMs + 300);
        // Until the seam is in: the monitor's frames come late on a loaded machine.
        (void)QTest::qWaitFor([&] { return seam.lookFrom(0); }, 10000 * TestTiming::kSlowdown);
        transport.stop();
        tap.stop();
        const qint64 seamAt = seam.found() < 0 ? -1 : tap.arrivalMs(seam.found());
        TRY_CHECK2(seamAt >= 0, "no seam was heard");
        qInfo() << "pass counted" << countedAt - seamAt << "ms after its seam was heard";
        TRY_CHECK2(countedAt >= seamAt - kEarlyMs && countedAt <= seamAt + kLateMs,
                 qPrintable(QString("the pass was counted %1 ms after its seam").arg(countedAt - seamAt)));
        return {};
    }

    // A pause with a fade is heard as one smooth move to silence, a resume
    // with a fade as one back up, and the cue goes on from the frame last
    // heard, not from what the output had rendered ahead at no gain.
    QString pauseFadeIsOneMoveOnce()
    {
        AudioEngine transport;
        setUp(transport);
        transport.setPauseFadeEnabled(true);
        transport.setPauseFadeDuration(1000);
        MonitorTap tap;
        TRY_CHECK(tap.start(kSink));
        Cue cue(6, "long", m_long);
        cue.setDuration(20000);
        cue.setVolumeA(100);
        TRY_CHECK(transport.play(&cue, true));
        TRY_CHECK(QTest::qWaitFor([&] { return tap.soundedWithin(50) && transport.getPosition() > 3000; },
                                15000 * TestTiming::kSlowdown));
        const qint64 pausedAt = MonitorTap::nowMs();
        transport.pause();
        TRY_CHECK(QTest::qWaitFor([&] { return transport.getState() == AudioEngine::Paused; },
                                5000 * TestTiming::kSlowdown));
        QTest::qWait(500);
        const qint64 resumedAt = MonitorTap::nowMs();
        transport.resume();
        QTest::qWait(1500);
        // Until 1.5 s of frames that came after the resume are in: the
        // monitor's frames come late on a loaded machine.
        (void)QTest::qWaitFor(
            [&] { return tap.caughtUpTo(resumedAt) && tap.frames() - tap.frameAt(resumedAt) >= kRate * 3 / 2; },
            10000 * TestTiming::kSlowdown);
        transport.stop();
        tap.stop();

        // The gain heard is the right channel over its code.
        const qint64 from = tap.frameAt(pausedAt) - kRate / 10;
        const qint64 resumed = tap.frameAt(resumedAt);
        // A 1 s move changes the gain by 1/44100 a frame, ten-ms steps by
        // 1/100 each; the server may take the move in a few ms late, which
        // is heard as one step where it lands.
        constexpr float kStep = 0.002f;
        int steps = 0;
        qint64 lastBeforePause = -1;
        qint64 firstAfterResume = -1;
        for (qint64 f = std::max<qint64>(from, 1); f < tap.frames(); ++f) {
            const float a = tap.right(f - 1);
            const float b = tap.right(f);
            if (a > 0.0f && b > 0.0f && std::abs(b - a) / kCode > kStep)
                ++steps;
            const qint64 frame = frameHeard(tap, f);
            if (frame >= 0 && f < resumed && tap.right(f) > 0.001f * kCode)
                lastBeforePause = frame;
            if (frame >= 0 && f >= resumed && firstAfterResume < 0 && tap.right(f) > 0.001f * kCode)
                firstAfterResume = frame;
        }
        qInfo() << "gain steps" << steps << "; last frame heard" << lastBeforePause
                << "first after the resume" << firstAfterResume;
        TRY_CHECK2(steps <= 2, qPrintable(QString("the gain stepped %1 times").arg(steps)));
        TRY_CHECK(lastBeforePause >= 0 && firstAfterResume >= 0);
        // What lay at no gain between them was never heard: a late timer on
        // a busy machine adds some, the output's queue would add its depth.
        const qint64 skippedMs = (firstAfterResume - lastBeforePause) * 1000 / kRate;
        TRY_CHECK2(skippedMs >= 0 && skippedMs <= 150,
                 qPrintable(QString("the resume went on %1 ms past the frame last heard").arg(skippedMs)));
        return {};
    }

    // A crossfade is told as it is heard: the incoming cue's position while
    // the mix sounds, and the mix's end when it is heard to end.
    QString crossfadeFollowsTheSoundOnce()
    {
        AudioEngine transport;
        setUp(transport);
        transport.setCrossfadeEnabled(true);
        transport.setCrossfadeDuration(2);
        transport.setCrossfadeCurve(int(CrossfadeCurve::Linear));
        MonitorTap tap;
        TRY_CHECK(tap.start(kSink));
        Cue from(7, "other", m_other);  // right only: the coded cue is read once it is alone
        from.setDuration(5000);
        from.setVolumeA(100);
        Cue into(8, "long", m_long);
        into.setDuration(20000);
        into.setVolumeA(100);
        TRY_CHECK(transport.play(&from, true));
        TRY_CHECK(QTest::qWaitFor([&] { return tap.soundedWithin(50) && transport.getPosition() > 1000; },
                                15000 * TestTiming::kSlowdown));
        TRY_CHECK(transport.play(&into, true));
        TRY_CHECK(transport.isCrossfading());
        QList<QPair<qint64, qint64>> asked;  // (when, the incoming cue's position told)
        qint64 endToldAt = -1;
        const qint64 startedAt = MonitorTap::nowMs();
        while (MonitorTap::nowMs() < startedAt + 3000) {
            if (transport.isCrossfading())
                asked.append({MonitorTap::nowMs(), transport.getCurrentPosition()});
            else if (endToldAt < 0)
                endToldAt = MonitorTap::nowMs();
            QTest::qWait(10);
        }
        // The mix is heard to end where the right channel settles on the
        // coded cue's constant; from there the coded cue's frame is read,
        // and it ran at one frame a frame before. Waited for 10 frames past
        // it: the monitor's frames come late on a loaded machine.
        FrameSearch mixEnd(
            tap, [&](qint64 f) { return std::abs(tap.right(f) - kCode) < 1e-4f && frameHeard(tap, f) >= 0; });
        (void)QTest::qWaitFor(
            [&] { return mixEnd.lookFrom(tap.frameAt(startedAt)) && mixEnd.found() + 10 < tap.frames(); },
            10000 * TestTiming::kSlowdown);
        transport.stop();
        tap.stop();
        const qint64 endHeard = mixEnd.found();
        TRY_CHECK2(endToldAt >= 0, "the crossfade was never told to end");
        TRY_CHECK2(endHeard >= 0, "the end of the mix was not heard");
        const qint64 endFrame = frameHeard(tap, endHeard + 10) - 10;
        QList<qint64> ahead;
        for (const auto& [when, told] : asked) {
            const qint64 f = tap.frameAt(when);
            if (f >= endHeard || when < startedAt + 200)
                continue;  // told after the mix was heard to end; its first moments
            ahead.append(told - (endFrame - (endHeard - f)) * 1000 / kRate);
        }
        TRY_CHECK2(ahead.size() > 20, "the incoming position was told too rarely");
        std::sort(ahead.begin(), ahead.end());
        const qint64 endLate = endToldAt - tap.arrivalMs(endHeard);
        qInfo() << "incoming position told ahead of the frame heard (ms):" << ahead.first()
                << ahead.at(ahead.size() / 2) << ahead.last() << "; the end told" << endLate << "ms after it was heard";
        TRY_CHECK2(ahead.first() >= -kLateMs && ahead.last() <= kEarlyMs + 30,
                 qPrintable(QString("incoming position told %1..%2 ms ahead of what was heard")
                                .arg(ahead.first())
                                .arg(ahead.last())));
        TRY_CHECK2(endLate >= -kEarlyMs && endLate <= kLateMs,
                 qPrintable(QString("the end of the mix was told %1 ms after it was heard").arg(endLate)));
        return {};
    }

private Q_SLOTS:
    void crossfadeFollowsTheSound() { retried(&HeardValuesTest::crossfadeFollowsTheSoundOnce); }
    void positionIsTheFrameHeard() { retried(&HeardValuesTest::positionIsTheFrameHeardOnce); }
    void levelFollowsTheSound() { retried(&HeardValuesTest::levelFollowsTheSoundOnce); }
    void endToldWhenHeard() { retried(&HeardValuesTest::endToldWhenHeardOnce); }
    void fadeToSilenceEndsWhenHeard() { retried(&HeardValuesTest::fadeToSilenceEndsWhenHeardOnce); }
    void passCountedWhenHeard() { retried(&HeardValuesTest::passCountedWhenHeardOnce); }
    void pauseFadeIsOneMove() { retried(&HeardValuesTest::pauseFadeIsOneMoveOnce); }
};

QTEST_GUILESS_MAIN(HeardValuesTest)
#include "HeardValuesTest.moc"
