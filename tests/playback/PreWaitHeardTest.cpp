#include "model/Cue.h"
#include "playback/AudioEngine.h"
#include "playback/PlaybackEngine.h"
#include "support/MonitorTap.h"
#include "support/MonitoredTake.h"
#include "support/PulseTestServer.h"
#include "support/ServerHoleWitness.h"
#include "support/TestAudio.h"
#include "support/TestTiming.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>
#include <utility>

namespace {

constexpr int kRate = MonitorTap::kRate;
const double kOmega = 2.0 * M_PI * 441.0 / kRate;
const QString kSink = QStringLiteral("pre_wait");
constexpr qint64 kPreWaitMs = 1000;
// How far from its frame a moment may be heard: the output's own latency
// is in figures taken against a press.
constexpr qint64 kToleranceMs = 120;

qint64 framesMs(qint64 frames)
{
    return frames * 1000 / kRate;
}

qint64 msFrames(qint64 ms)
{
    return ms * kRate / 1000;
}

}  // namespace

// What the operator does with a cue waiting out its pre-wait, heard at a
// null sink's monitor: Esc leaves it silent, Next plays the next cue at
// once, a pause holds it silent and a resume starts it at once; with
// crossfades on it waits the same; the position shown stays at its start
// until it sounds; the play order's next cue waits out its pre-wait after
// the end of the one before. The cue with the pre-wait sounds on the left,
// any other on the right.
class PreWaitHeardTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    ServerHoleWitness m_witness;
    QString m_left20;   // 20 s on the left
    QString m_right20;  // 20 s on the right
    QString m_right4;   // 4 s on the right

    HeardTry once(const QString& way);

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void operatorDuringPreWait_data();
    void operatorDuringPreWait();
};

void PreWaitHeardTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("SDL_AUDIODRIVER", "pulseaudio");
    QVERIFY(PulseTestServer::loadSink({kSink, "PreWait", ServerHoleWitness::kGroup}) >= 0);
    QString error;
    QVERIFY2(m_witness.start(&error), qPrintable(error));
    auto write = [&](const QString& name, qint64 ms, int channel) {
        QVector<float> samples(ms * kRate / 1000 * 2, 0.0f);
        for (qint64 f = 0; f < ms * kRate / 1000; ++f)
            samples[f * 2 + channel] = 0.5f * float(std::sin(kOmega * double(f)));
        const QString path = m_dir.filePath(name);
        return TestAudio::writeWav(path, samples, kRate, 2, TestAudio::SampleFormat::Float32) ? path : QString();
    };
    m_left20 = write("left20.wav", 20000, 0);
    m_right20 = write("right20.wav", 20000, 1);
    m_right4 = write("right4.wav", 4000, 1);
    for (const QString& path : {m_left20, m_right20, m_right4})
        QVERIFY(!path.isEmpty());
}

void PreWaitHeardTest::cleanupTestCase()
{
    m_witness.stop();
}

void PreWaitHeardTest::operatorDuringPreWait_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("Esc during the pre-wait") << "esc";
    QTest::newRow("Next during the pre-wait") << "next";
    QTest::newRow("pause during the pre-wait, then resume") << "pause";
    QTest::newRow("a fading pause during the pre-wait") << "pause fade";
    QTest::newRow("crossfade on") << "crossfade";
    QTest::newRow("the position shown during the pre-wait") << "position";
    QTest::newRow("the play order follows into a cue with a pre-wait") << "follow";
}

HeardTry PreWaitHeardTest::once(const QString& way)
{
    MonitoredTake take(m_witness, "PreWait", 1);
    AudioEngine& transport = take.transport;
    MonitorTap& tap = take.tap;
    TRY_CHECK2(tap.start(kSink), "the monitor could not be read");
    QTest::qWait(300);
    // The output has played before (the show is under way): a cue, stopped.
    TRY_CHECK2(transport.play(take.cue(4, m_right4, 4000), true), "the first cue did not start");
    TRY_CHECK2(QTest::qWaitFor([&] { return tap.soundedWithin(50) && transport.getPosition() > 500; },
                               10000 * TestTiming::kSlowdown),
               "the first cue was not heard");
    transport.stop();
    QTest::qWait(500);
    const qint64 from = tap.frames();
    Cue* waiting = take.cue(1, m_left20, 20000);
    waiting->setPreWait(int(kPreWaitMs));
    // How late the moment was heard (ms), where it is timed.
    qint64 lateMs = 0;
    QString what;

    if (way == "follow") {
        // The custom play order: the next cue (with its pre-wait) is played
        // when the one before ends.
        Cue* first = take.cue(2, m_right4, 4000);
        transport.autoAdvance = true;
        bool followed = false;
        connect(&transport, &AudioEngine::playbackFinished, &take.owner, [&] {
            if (!std::exchange(followed, true))
                transport.play(waiting, false);
        });
        TRY_CHECK2(transport.play(first, false), "the first cue did not start");
        TRY_CHECK2(QTest::qWaitFor([&] { return take.firstSoundOn(0, from) >= 0; }, 10000 * TestTiming::kSlowdown),
                   "the cue after the pre-wait was not heard");
        QTest::qWait(300);
        transport.stop();
        tap.stop();
        const qint64 end = take.lastSoundOn(1, from);
        const qint64 onset = take.firstSoundOn(0, from);
        TRY_CHECK2(end >= 0 && onset >= 0, "a cue was not heard");
        lateMs = framesMs(onset - end) - kPreWaitMs;
        what = "the cue came in after the end and its pre-wait";
    } else {
        if (way == "crossfade")
            transport.setCrossfadeEnabled(true);
        if (way == "pause fade") {
            transport.setPauseFadeEnabled(true);
            transport.setPauseFadeDuration(300);
        }
        const qint64 pressed = MonitorTap::nowMs();
        TRY_CHECK2(transport.play(waiting, false), "the cue did not start");
        TRY_CHECK2(transport.isPreWaitActive() && transport.getState() == AudioEngine::Playing,
                   "the cue does not wait out its pre-wait");
        if (way == "position") {
            // Shown at its start, not playing on, until it sounds.
            for (int i = 0; i < 8; ++i) {
                QTest::qWait(100);
                TRY_CHECK2(transport.getCurrentPosition() == 0,
                           QString("the position shown moved to %1 ms during the pre-wait")
                               .arg(transport.getCurrentPosition()));
            }
        }
        if (way == "esc" || way == "next" || way.startsWith("pause")) {
            QTest::qWait(int(kPreWaitMs) / 2);
            const qint64 acted = MonitorTap::nowMs();
            if (way == "esc") {
                transport.stop();
            } else if (way == "next") {
                TRY_CHECK2(transport.play(take.cue(3, m_right20, 20000), false), "the next cue did not start");
            } else {
                transport.pause();
            }
            QTest::qWait(int(kPreWaitMs) * 2);
            if (way.startsWith("pause")) {
                TRY_CHECK2(transport.getState() == AudioEngine::Paused, "the transport did not pause");
                TRY_CHECK2(take.firstSoundOn(0, from) < 0, "the paused cue was heard");
                const qint64 resumed = MonitorTap::nowMs();
                transport.resume();
                TRY_CHECK2(QTest::qWaitFor([&] { return take.firstSoundOn(0, from) >= 0; },
                                           5000 * TestTiming::kSlowdown),
                           "the cue was not heard after the resume");
                QTest::qWait(300);
                transport.stop();
                tap.stop();
                // A resume starts the cue at once; the rest of its pre-wait
                // is not waited out.
                lateMs = tap.arrivalMs(take.firstSoundOn(0, from)) - resumed;
                what = "the cue came in after the resume";
            } else {
                // Until the monitor holds as many frames as that time took
                // to play, where the pre-wait's end and the next cue lie:
                // its frames come late on a loaded machine.
                const qint64 played = msFrames(kPreWaitMs / 2 + kPreWaitMs * 2);
                (void)QTest::qWaitFor([&] { return tap.frames() >= from + played; }, 10000 * TestTiming::kSlowdown);
                transport.stop();
                tap.stop();
                const qint64 heard = take.firstSoundOn(0, from);
                TRY_CHECK2(heard < 0, QString("the cue with the pre-wait was heard %1 ms after the press")
                                          .arg(tap.arrivalMs(heard) - acted));
                if (way == "next") {
                    const qint64 next = take.firstSoundOn(1, from);
                    TRY_CHECK2(next >= 0, "the next cue was not heard");
                    lateMs = tap.arrivalMs(next) - acted;
                    what = "the next cue came in";
                } else {
                    what = "nothing was heard after Esc";
                }
            }
        } else {
            TRY_CHECK2(QTest::qWaitFor([&] { return take.firstSoundOn(0, from) >= 0; }, 5000 * TestTiming::kSlowdown),
                       "the cue was not heard");
            // Once it sounds, the position shown moves on.
            TRY_CHECK2(QTest::qWaitFor([&] { return transport.getCurrentPosition() > 100; },
                                       5000 * TestTiming::kSlowdown),
                       "the position shown did not move on once the cue sounded");
            transport.stop();
            tap.stop();
            lateMs = tap.arrivalMs(take.firstSoundOn(0, from)) - pressed - kPreWaitMs;
            what = "the cue came in after its pre-wait";
        }
    }
    qInfo().noquote() << way << ":" << what << lateMs << "ms";
    TRY_CHECK2(std::abs(lateMs) <= kToleranceMs, QString("%1: %2 %3 ms late").arg(way, what).arg(lateMs));
    return {};
}

void PreWaitHeardTest::operatorDuringPreWait()
{
    QFETCH(QString, way);
    const QStringList failures = firstHeldOf(3, [&] { return once(way); });
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join("; ")));
}

QTEST_GUILESS_MAIN(PreWaitHeardTest)
#include "PreWaitHeardTest.moc"
