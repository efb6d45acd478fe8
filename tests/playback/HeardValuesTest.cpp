#include "model/Cue.h"
#include "playback/AudioEngine.h"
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

    // The playhead (and so the remaining time and the loop check) tells the
    // frame being heard.
    void positionIsTheFrameHeard()
    {
        AudioEngine transport;
        setUp(transport);
        MonitorTap tap;
        QVERIFY(tap.start(kSink));
        Cue cue(1, "long", m_long);
        cue.setDuration(20000);
        cue.setVolumeA(100);
        QVERIFY(transport.play(&cue, true));
        QVERIFY(QTest::qWaitFor([&] { return tap.soundedWithin(50) && transport.getPosition() > 3000; },
                                15000 * TestTiming::kSlowdown));
        QList<QPair<qint64, qint64>> asked;  // (when, position told)
        for (int i = 0; i < 50; ++i) {
            asked.append({MonitorTap::nowMs(), transport.getPosition()});
            QTest::qWait(20);
        }
        QTest::qWait(100);
        transport.stop();
        tap.stop();
        QList<qint64> ahead;
        for (const auto& [when, told] : asked) {
            const qint64 frame = frameHeard(tap, tap.frameAt(when));
            QVERIFY2(frame >= 0, "the cue was not heard then");
            ahead.append(told - frame * 1000 / kRate);
        }
        std::sort(ahead.begin(), ahead.end());
        qInfo() << "position told ahead of the frame heard (ms):" << ahead.first() << ahead.at(ahead.size() / 2)
                << ahead.last();
        QVERIFY2(ahead.first() >= -kLateMs && ahead.last() <= kEarlyMs + 30,
                 qPrintable(QString("told %1..%2 ms ahead of what was heard").arg(ahead.first()).arg(ahead.last())));
    }

    // The level meter falls when the sound does.
    void levelFollowsTheSound()
    {
        AudioEngine transport;
        setUp(transport);
        MonitorTap tap;
        QVERIFY(tap.start(kSink));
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
        QVERIFY(transport.play(&cue, true));
        QVERIFY(QTest::qWaitFor([&] { return fellAt >= 0; }, 15000 * TestTiming::kSlowdown));
        QTest::qWait(kQueueMs + 500);
        transport.stop();
        tap.stop();
        const qint64 last = tap.lastSound(0);
        QVERIFY(last >= 0);
        const qint64 lastHeardAt = tap.arrivalMs(last);
        qInfo() << "level fell" << fellAt - lastHeardAt << "ms after the last sound heard";
        QVERIFY2(fellAt >= lastHeardAt - kEarlyMs && fellAt <= lastHeardAt + kLateMs,
                 qPrintable(QString("the level fell %1 ms after the last sound").arg(fellAt - lastHeardAt)));
    }

    // The end of a cue is told when its last frame is heard, and a cue
    // started on it (the operator's Next) cuts nothing of it.
    void endToldWhenHeard()
    {
        AudioEngine transport;
        setUp(transport);
        MonitorTap tap;
        QVERIFY(tap.start(kSink));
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
        QVERIFY(transport.play(&cue, false));
        QVERIFY(QTest::qWaitFor([&] { return endedAt >= 0; }, 15000 * TestTiming::kSlowdown));
        QVERIFY(QTest::qWaitFor([&] { return tap.soundedWithin(20) && tap.right(tap.frames() - 1) > 0.4f; },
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
        QVERIFY2(lastFrame >= kShortFrames - 1,
                 qPrintable(QString("the cue was cut %1 frames before its end").arg(kShortFrames - 1 - lastFrame)));
        QVERIFY2(endedAt >= lastAt - kEarlyMs && endedAt <= lastAt + kLateMs,
                 qPrintable(QString("the end was told %1 ms after the last frame heard").arg(endedAt - lastAt)));
    }

    // A pass of the loop region is counted when its seam is heard.
    void passCountedWhenHeard()
    {
        AudioEngine transport;
        setUp(transport);
        MonitorTap tap;
        QVERIFY(tap.start(kSink));
        Cue cue(5, "looped", m_short);
        cue.setDuration(kShortFrames * 1000 / kRate);
        cue.setVolumeA(100);
        cue.setLoopCount(2);
        QVERIFY(transport.play(&cue, false));
        qint64 countedAt = -1;
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (transport.loopCounter >= 1 && countedAt < 0)
                    countedAt = MonitorTap::nowMs();
                return countedAt >= 0;
            },
            15000 * TestTiming::kSlowdown));
        QTest::qWait(kQueueMs + 300);
        transport.stop();
        tap.stop();
        qint64 seamAt = -1;
        qint64 previous = -1;
        for (qint64 f = 0; f < tap.frames(); ++f) {
            const qint64 frame = frameHeard(tap, f);
            if (frame < 0)
                continue;
            // The seam is blended over a few ms: the frames heard turn back.
            if (previous > kRate && frame < previous - 100) {
                seamAt = tap.arrivalMs(f);
                break;
            }
            previous = frame;
        }
        QVERIFY2(seamAt >= 0, "no seam was heard");
        qInfo() << "pass counted" << countedAt - seamAt << "ms after its seam was heard";
        QVERIFY2(countedAt >= seamAt - kEarlyMs && countedAt <= seamAt + kLateMs,
                 qPrintable(QString("the pass was counted %1 ms after its seam").arg(countedAt - seamAt)));
    }

};

QTEST_GUILESS_MAIN(HeardValuesTest)
#include "HeardValuesTest.moc"
