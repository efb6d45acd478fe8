#include "model/Cue.h"
#include "playback/AudioEngine.h"
#include "playback/PlaybackEngine.h"
#include "support/ChannelWatch.h"
#include "support/FrameSearch.h"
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
#include <memory>
#include <utility>

namespace {

constexpr int kRate = MonitorTap::kRate;
constexpr double kTone = 441.0;
constexpr float kLevel = 0.5f;
const double kOmega = 2.0 * M_PI * kTone / kRate;
const QString kSink = QStringLiteral("gui_held");
// How long the window's thread is kept busy right before the moment.
constexpr int kHoldMs = 450;
// The thread is held this long (kHoldMs, or 0 for the figure without).
int g_holdMs = kHoldMs;

qint64 msFrames(qint64 ms)
{
    return ms * kRate / 1000;
}

qint64 framesMs(qint64 frames)
{
    return frames * 1000 / kRate;
}

// channel: 0 left, 1 right.
void addTone(QVector<float>& samples, qint64 fromMs, qint64 toMs, int channel)
{
    for (qint64 f = msFrames(fromMs); f < msFrames(toMs); ++f)
        samples[f * 2 + channel] = kLevel * float(std::sin(kOmega * double(f)));
}

QVector<float> silence(qint64 ms)
{
    return QVector<float>(msFrames(ms) * 2, 0.0f);
}

// The level of the sine on a channel around frame n (RMS over 10 ms, as a peak).
float levelNear(const MonitorTap& tap, int channel, qint64 n)
{
    double sum = 0.0;
    const qint64 span = msFrames(10);
    for (qint64 i = n; i < n + span; ++i) {
        const float v = channel == 0 ? tap.left(i) : tap.right(i);
        sum += double(v) * v;
    }
    return float(std::sqrt(2.0 * sum / double(span)));
}

}  // namespace

// What was decided while the window's thread was free is heard at its frame
// however long that thread is then kept busy: the thread is held for
// kHoldMs right before the moment (a cue's end followed by the next, with
// crossfade on and off; a pre-wait ending; a loop's repeat; a fading pause
// ending; the A/B volume moving; a crossfade's hand-over), and the moment is
// read at a null sink's monitor of the test's sound server. The cue going
// out sounds on the left, the one coming in on the right.
class GuiThreadHeldHeardTest : public QObject {
    Q_OBJECT

private:
    struct Take : MonitoredTake {
        explicit Take(const ServerHoleWitness& w) : MonitoredTake(w, "GuiHeld", 1) {}
        // The window's thread is kept busy once the cue heard reaches ms.
        bool holdAtPosition(qint64 ms)
        {
            if (!QTest::qWaitFor([&] { return transport.getPosition() >= ms; }, 10000 * TestTiming::kSlowdown))
                return false;
            QThread::msleep(g_holdMs);
            return true;
        }
    };

    QTemporaryDir m_dir;
    ServerHoleWitness m_witness;
    QString m_left4;     // 4 s on the left
    QString m_right4;    // 4 s on the right
    QString m_looped;    // 1 s on the right, then 3 s on the left
    QString m_left20;    // 20 s on the left
    QString m_right20;   // 20 s on the right

    HeardTry heldOnce(const QString& moment);

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void decidedSoundKeepsItsFrame_data();
    void decidedSoundKeepsItsFrame();
};

void GuiThreadHeldHeardTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("SDL_AUDIODRIVER", "pulseaudio");
    QVERIFY(PulseTestServer::loadSink({kSink, "GuiHeld", ServerHoleWitness::kGroup}) >= 0);
    QString error;
    QVERIFY2(m_witness.start(&error), qPrintable(error));
    const auto f32 = TestAudio::SampleFormat::Float32;
    auto write = [&](const QString& name, qint64 ms, const std::function<void(QVector<float>&)>& fill) {
        QVector<float> samples = silence(ms);
        fill(samples);
        const QString path = m_dir.filePath(name);
        return TestAudio::writeWav(path, samples, kRate, 2, f32) ? path : QString();
    };
    m_left4 = write("left4.wav", 4000, [](QVector<float>& s) { addTone(s, 0, 4000, 0); });
    m_right4 = write("right4.wav", 4000, [](QVector<float>& s) { addTone(s, 0, 4000, 1); });
    m_looped = write("looped.wav", 4000, [](QVector<float>& s) {
        addTone(s, 0, 1000, 1);
        addTone(s, 1000, 4000, 0);
    });
    m_left20 = write("left20.wav", 20000, [](QVector<float>& s) { addTone(s, 0, 20000, 0); });
    m_right20 = write("right20.wav", 20000, [](QVector<float>& s) { addTone(s, 0, 20000, 1); });
    for (const QString& path : {m_left4, m_right4, m_looped, m_left20, m_right20})
        QVERIFY(!path.isEmpty());
}

void GuiThreadHeldHeardTest::cleanupTestCase()
{
    m_witness.stop();
}

void GuiThreadHeldHeardTest::decidedSoundKeepsItsFrame_data()
{
    QTest::addColumn<QString>("moment");
    QTest::addColumn<int>("holdMs");
    // Each row: where the thread is held, and what must be heard at its
    // frame. Measured against a press, the output's own latency is in the
    // figure: the same moment without the thread held shows it.
    QTest::newRow("the next cue after the end, crossfade off") << "follow" << kHoldMs;
    QTest::newRow("the next cue after the end, crossfade on") << "follow crossfade" << kHoldMs;
    QTest::newRow("a pre-wait ending, the thread free") << "pre-wait" << 0;
    QTest::newRow("a pre-wait ending") << "pre-wait" << kHoldMs;
    QTest::newRow("a loop's repeat, crossfade off") << "repeat" << kHoldMs;
    QTest::newRow("a loop's repeat, crossfade on") << "repeat crossfade" << kHoldMs;
    QTest::newRow("the last pass fading out, crossfade on") << "last pass" << kHoldMs;
    QTest::newRow("a fading pause ending, the thread free") << "pause fade" << 0;
    QTest::newRow("a fading pause ending") << "pause fade" << kHoldMs;
    QTest::newRow("the A/B volume moving") << "volume switch" << kHoldMs;
    QTest::newRow("a crossfade's hand-over") << "handover" << kHoldMs;
}

HeardTry GuiThreadHeldHeardTest::heldOnce(const QString& moment)
{
    Take take(m_witness);
    AudioEngine& transport = take.transport;
    MonitorTap& tap = take.tap;
    TRY_CHECK2(tap.start(kSink), "the monitor could not be read");
    QTest::qWait(300);
    const qint64 from = tap.frames();
    // How late the moment was heard (ms), against where it was decided.
    qint64 lateMs = 0;
    QString what;
    // A 4 s cue played on its own, the thread held from 2.9 s on, then
    // heard until the monitor holds what is read (its frames come late on
    // a loaded machine); a failure's reason, else empty.
    auto playHeldBeforeItsEnd = [&](Cue* cue, const std::function<bool()>& heard) -> QString {
        transport.autoAdvance = false;
        if (!transport.play(cue, false))
            return QStringLiteral("the cue did not start");
        if (!take.holdAtPosition(2900))
            return QStringLiteral("the cue did not play");
        (void)QTest::qWaitFor(heard, 10000 * TestTiming::kSlowdown);
        transport.stop();
        tap.stop();
        return {};
    };

    if (moment == "follow" || moment == "follow crossfade") {
        // The play order: the next cue is played when the first one ends.
        const bool crossfade = moment == "follow crossfade";
        transport.setCrossfadeEnabled(crossfade);
        Cue* first = take.cue(1, m_left4, 4000);
        Cue* next = take.cue(2, m_right4, 4000);
        bool followed = false;
        connect(&transport, &AudioEngine::playbackFinished, &take.owner, [&] {
            if (!std::exchange(followed, true))
                transport.play(next, true);
        });
        TRY_CHECK2(transport.play(first, true), "the first cue did not start");
        // Without crossfade the next cue comes in at the end; with it the
        // fade (1 s) begins a second before the end.
        const qint64 decided = crossfade ? 3000 : 4000;
        TRY_CHECK2(take.holdAtPosition(decided - 100 - (crossfade ? 0 : 300)), "the first cue did not play");
        TRY_CHECK2(QTest::qWaitFor([&] { return transport.getCurrentCue() == next; }, 10000 * TestTiming::kSlowdown),
                   "the next cue was not heard");
        ChannelWatch nextHeard(tap, 1, from);
        (void)QTest::qWaitFor([&] { return nextHeard.first() >= 0; }, 10000 * TestTiming::kSlowdown);
        transport.stop();
        tap.stop();
        const qint64 onset = take.firstSoundOn(0, from);
        const qint64 nextOnset = take.firstSoundOn(1, from);
        TRY_CHECK2(onset >= 0 && nextOnset >= 0, "a cue was not heard");
        lateMs = framesMs(nextOnset - onset - msFrames(decided));
        what = "the next cue came in";
    } else if (moment == "pre-wait") {
        // The output has played before (the show is under way): a cue, stopped.
        TRY_CHECK2(transport.play(take.cue(2, m_right4, 4000), true), "the first cue did not start");
        TRY_CHECK2(QTest::qWaitFor([&] { return tap.soundedWithin(50) && transport.getPosition() > 500; },
                                   10000 * TestTiming::kSlowdown),
                   "the first cue was not heard");
        transport.stop();
        QTest::qWait(500);
        Cue* cue = take.cue(1, m_left20, 20000);
        cue->setPreWait(1000);
        const qint64 pressed = MonitorTap::nowMs();
        TRY_CHECK2(transport.play(cue, false), "the cue did not start");
        QTest::qWait(900);
        QThread::msleep(g_holdMs);
        TRY_CHECK2(QTest::qWaitFor([&] { return take.firstSoundOn(0, from) >= 0; }, 5000 * TestTiming::kSlowdown),
                   "the cue was not heard");
        transport.stop();
        tap.stop();
        // Against the press: the output's own latency is in it.
        lateMs = tap.arrivalMs(take.firstSoundOn(0, from)) - pressed - 1000;
        what = "the cue came in after its pre-wait";
    } else if (moment == "repeat" || moment == "repeat crossfade") {
        transport.setCrossfadeEnabled(moment == "repeat crossfade");
        Cue* cue = take.cue(1, m_looped, 4000);
        cue->setLoopCount(2);
        // Until the loop start is heard back, 1.5 s or more after it began.
        ChannelWatch loopStart(tap, 1, from);
        std::unique_ptr<ChannelWatch> loopStartBack;
        const QString played = playHeldBeforeItsEnd(cue, [&] {
            if (!loopStartBack && loopStart.first() >= 0)
                loopStartBack = std::make_unique<ChannelWatch>(tap, 1, loopStart.first() + msFrames(1500));
            return loopStartBack && loopStartBack->first() >= 0;
        });
        TRY_CHECK2(played.isEmpty(), played);
        const qint64 onset = take.firstSoundOn(1, from);
        TRY_CHECK2(onset >= 0, "the cue was not heard");
        // Its loop start (on the right) comes back at the region end, or
        // fading in over the pass's last second.
        const qint64 back = take.firstSoundOn(1, onset + msFrames(1500));
        TRY_CHECK2(back >= 0, "the loop start did not come back");
        const qint64 decided = moment == "repeat" ? 4000 : 3000;
        lateMs = framesMs(back - onset - msFrames(decided));
        what = "the loop start came back";
    } else if (moment == "last pass") {
        transport.setCrossfadeEnabled(true);
        Cue* cue = take.cue(1, m_left4, 4000);
        // The fade takes the last second: half way in the level is down.
        ChannelWatch cueHeard(tap, 0, from);
        FrameSearch fall(tap, [&](qint64 n) { return levelNear(tap, 0, n) < 0.9f * kLevel; }, msFrames(1), msFrames(10));
        auto lookForFall = [&] { return fall.lookFrom(cueHeard.first() < 0 ? -1 : cueHeard.first() + msFrames(2500)); };
        const QString played = playHeldBeforeItsEnd(cue, lookForFall);
        TRY_CHECK2(played.isEmpty(), played);
        const qint64 onset = take.firstSoundOn(0, from);
        TRY_CHECK2(onset >= 0, "the cue was not heard");
        lookForFall();
        const qint64 down = fall.found();
        TRY_CHECK2(down >= 0, "the cue never fell");
        // 0.9 of the level is reached some 200 ms into a smooth fade.
        lateMs = framesMs(down - onset - msFrames(3000)) - 200;
        what = "the last pass faded";
    } else if (moment == "pause fade") {
        transport.setPauseFadeEnabled(true);
        transport.setPauseFadeDuration(1000);
        Cue* cue = take.cue(1, m_left20, 20000);
        TRY_CHECK2(transport.play(cue, true), "the cue did not start");
        TRY_CHECK2(QTest::qWaitFor([&] { return tap.soundedWithin(50) && transport.getPosition() > 1000; },
                                   10000 * TestTiming::kSlowdown),
                   "the cue was not heard");
        const qint64 pressed = MonitorTap::nowMs();
        transport.pause();
        QTest::qWait(900);
        QThread::msleep(g_holdMs);
        QTest::qWait(800);
        // The fade heard to its end.
        ChannelWatch cueHeard(tap, 0, from);
        (void)QTest::qWaitFor([&] { return cueHeard.endedAfterSound(300); }, 10000 * TestTiming::kSlowdown);
        tap.stop();
        const qint64 last = take.lastSoundOn(0, from);
        lateMs = tap.arrivalMs(last) - pressed - 1000;
        what = "the fading pause fell silent";
        // The loudest sample heard while the thread is held past the fade's end.
        float held = 0.0f;
        for (qint64 n = tap.frameAt(pressed + 1150); n >= 0 && n < tap.frameAt(pressed + 900 + g_holdMs); ++n)
            held = std::max(held, std::fabs(tap.left(n)));
        if (g_holdMs > 0)
            qInfo().noquote() << moment << ": heard during the hold at"
                              << (held > 0.0f ? QString::number(20.0 * std::log10(held), 'f', 1) + " dBFS" : "silence");
        transport.stop();
    } else if (moment == "volume switch") {
        Cue* cue = take.cue(1, m_left20, 20000);
        cue->setVolumeB(50);
        transport.setCueVolumeRampMs(1000);
        TRY_CHECK2(transport.play(cue, true), "the cue did not start");
        TRY_CHECK2(QTest::qWaitFor([&] { return tap.soundedWithin(50) && transport.getPosition() > 1000; },
                                   10000 * TestTiming::kSlowdown),
                   "the cue was not heard");
        const qint64 pressed = MonitorTap::nowMs();
        transport.rampCueVolume(50);
        QTest::qWait(900);
        QThread::msleep(g_holdMs);
        // (50/100)^1.5 of the level, reached where the move ends: waited
        // for in the monitor's frames, which come late on a loaded machine.
        const float target = kLevel * float(std::pow(0.5, 1.5));
        FrameSearch arrival(tap, [&](qint64 n) { return levelNear(tap, 0, n) <= target * 1.02f; }, msFrames(1),
                            msFrames(10));
        (void)QTest::qWaitFor([&] { return arrival.lookFrom(tap.frameAt(pressed)); }, 10000 * TestTiming::kSlowdown);
        transport.stop();
        tap.stop();
        const qint64 reached = arrival.found();
        TRY_CHECK2(reached >= 0, "the volume never arrived");
        lateMs = tap.arrivalMs(reached) - pressed - 1000;
        what = "the volume arrived";
    } else if (moment == "handover") {
        transport.setCrossfadeEnabled(true);
        Cue* first = take.cue(1, m_left20, 20000);
        Cue* next = take.cue(2, m_right20, 20000);
        TRY_CHECK2(transport.play(first, true), "the first cue did not start");
        TRY_CHECK2(QTest::qWaitFor([&] { return tap.soundedWithin(50) && transport.getPosition() > 1000; },
                                   10000 * TestTiming::kSlowdown),
                   "the first cue was not heard");
        const qint64 pressed = MonitorTap::nowMs();
        TRY_CHECK2(transport.play(next, true), "the next cue did not start");
        QTest::qWait(900);
        QThread::msleep(g_holdMs);
        QTest::qWait(800);
        // The first cue heard to its end and the next one heard.
        ChannelWatch firstHeard(tap, 0, from);
        ChannelWatch nextHeard(tap, 1, from);
        (void)QTest::qWaitFor([&] { return firstHeard.endedAfterSound(300) && nextHeard.first() >= 0; },
                              10000 * TestTiming::kSlowdown);
        transport.stop();
        tap.stop();
        const qint64 last = take.lastSoundOn(0, from);
        const qint64 nextOnset = take.firstSoundOn(1, tap.frameAt(pressed));
        TRY_CHECK2(nextOnset >= 0, "the next cue was not heard");
        // The first cue is gone one fade after the next one came in.
        lateMs = framesMs(last - nextOnset) - 1000;
        what = "the first cue fell silent";
    }
    qInfo().noquote() << moment << ":" << what << lateMs << "ms after its decided moment, the window's thread held"
                      << g_holdMs << "ms before it";
    // The output's latency stands in the figures measured against a press.
    TRY_CHECK2(std::abs(lateMs) <= 120, QString("%1: %2 %3 ms late").arg(moment, what).arg(lateMs));
    return {};
}

void GuiThreadHeldHeardTest::decidedSoundKeepsItsFrame()
{
    QFETCH(QString, moment);
    QFETCH(int, holdMs);
    g_holdMs = holdMs;
    const QStringList failures = firstHeldOf(3, [&] { return heldOnce(moment); });
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join("; ")));
}

QTEST_GUILESS_MAIN(GuiThreadHeldHeardTest)
#include "GuiThreadHeldHeardTest.moc"
