#include "model/Cue.h"
#include "playback/AudioEngine.h"
#include "playback/PlaybackEngine.h"
#include "support/ChannelWatch.h"
#include "support/MonitorTap.h"
#include "support/PositionCode.h"
#include "support/PulseTestServer.h"
#include "support/TestAudio.h"
#include "support/TestTiming.h"
#include "support/ThreadHolder.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kRate = MonitorTap::kRate;
constexpr qint64 kCueMs = 20000;
constexpr int kPauseFadeMs = 1000;

qint64 msFrames(qint64 ms)
{
    return ms * kRate / 1000;
}

// The cue's last frame heard in [from, to), or -1.
qint64 lastFrameHeard(const MonitorTap& tap, qint64 from, qint64 to)
{
    const qint64 last = tap.lastSound(from, to);
    return last < 0 ? -1 : PositionCode::frameHeard(tap, last);
}

// From 600 ms into a pause's fade of 1 s: the output's thread held 900 ms,
// and from 650 ms the server's threads that read the streams held 1.5 s.
// The output's thread comes back with the fade written out, the clock past
// its end and the server not yet on; the server then has the fade's last
// 350 ms still to play. (otherThreads: this process's mainloops that are
// not the output's.)
void holdThroughFadeEnd(const QList<pid_t>& otherThreads)
{
    QList<pid_t> output = ThreadHolder::threadsNamed(getpid(), "threaded-ml");
    for (pid_t other : otherThreads)
        output.removeAll(other);
    const QList<pid_t> server = ThreadHolder::serverReadingThreads();
    QVERIFY2(output.size() == 1, qPrintable(QString("%1 output mainloop threads").arg(output.size())));
    QVERIFY2(!server.isEmpty(), "the server's reading threads were not found");
    QTest::qWait(600);
    QList<pid_t> holders{ThreadHolder::hold(output.first(), 900)};
    QTest::qWait(50);
    for (pid_t thread : server)
        holders << ThreadHolder::hold(thread, 1500);
    QTest::qWait(1600);
    for (pid_t holder : holders)
        QVERIFY2(holder > 0 && waitpid(holder, nullptr, 0) == holder, "a thread could not be held");
}

// Waits until the monitor has held a second of silence after the last sound
// since from: the pause heard to its end, however far the monitor's reads
// or the server ran behind on a loaded machine. False when it did not come.
bool waitForRest(const MonitorTap& tap, qint64 from)
{
    ChannelWatch code(tap, 1, from);  // the code's channel sounds while the cue does
    return QTest::qWaitFor([&] { return code.restedFor(1000); }, 10000 * TestTiming::kSlowdown);
}

// The window's thread kept from a core right after the output started, as
// on a machine loaded beyond its cores: what the transport does after the
// start comes that much later.
class HeldAfterStart : public PlaybackEngine {
public:
    int holdMs = 0;  // 0: not held
    void play() override
    {
        PlaybackEngine::play();
        if (holdMs > 0)
            QThread::msleep(holdMs);
    }
};

}  // namespace

// What the transport does at once after it started a resting output (a
// resume after the stream went quiet) is heard at once: a fading resume
// rises from its first step at once, not after the sound queued ahead of
// the ear (half a second) at that step, nor as late as the thread came back
// after the start; a pause at once after a resume
// keeps the cue where it was. Heard at a null sink of a private PulseAudio
// server, which takes rewritten sound in at once, as a sound card's driver
// does.
class ResumeHeardTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_codeFile;
    MonitorTap m_tap;

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void fadingResumeRisesAtOnce_data();
    void fadingResumeRisesAtOnce();
    void pauseAtOnceAfterResumeKeepsThePlace();
};

void ResumeHeardTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("SDL_AUDIODRIVER", "pulseaudio");  // the output takes the server, not SDL's dummy driver
    m_codeFile = m_dir.filePath("code.wav");
    QVERIFY(TestAudio::writeWav(m_codeFile, PositionCode::samples(msFrames(kCueMs)), kRate, 2,
                                TestAudio::SampleFormat::Float32));
    QVERIFY(PulseTestServer::loadSink({"resume_sink", "ResumeSink"}) >= 0);
    QVERIFY(m_tap.start("resume_sink"));
}

void ResumeHeardTest::cleanupTestCase()
{
    m_tap.stop();
}

void ResumeHeardTest::fadingResumeRisesAtOnce_data()
{
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<bool>("heldThroughFade");
    QTest::newRow("thread free") << 0 << false;
    QTest::newRow("thread held 150 ms after the start") << 150 << false;
    // The output's thread and the server's kept from running through the
    // end of the pause's fade, as on a machine loaded beyond its cores: the
    // stream rests once the server has played the fade out, not when the
    // clock says it should have, or the rest of the fade waits in the
    // server and is heard after the resume.
    QTest::newRow("output and server held through the fade's end") << 0 << true;
}

void ResumeHeardTest::fadingResumeRisesAtOnce()
{
    QFETCH(int, holdMs);
    QFETCH(bool, heldThroughFade);
    const QList<pid_t> tapThreads = ThreadHolder::threadsNamed(getpid(), "threaded-ml");
    auto* engine = new HeldAfterStart();
    AudioEngine transport(engine);
    transport.setOutputDevice("ResumeSink");
    transport.setMainVolume(100);
    transport.setPauseFadeEnabled(true);
    transport.setPauseFadeDuration(kPauseFadeMs);
    Cue cue(1, "code", m_codeFile);
    cue.setDuration(kCueMs);
    cue.setVolumeA(100);
    QVERIFY(transport.play(&cue, true, 0));
    const qint64 started = m_tap.frames();
    QVERIFY(QTest::qWaitFor([&] { return m_tap.frames() > started + msFrames(1500); }, 10000 * TestTiming::kSlowdown));
    const qint64 pressedMs = MonitorTap::nowMs();
    transport.pause();
    if (heldThroughFade) {
        holdThroughFadeEnd(tapThreads);
        if (QTest::currentTestFailed())
            return;
    }
    QVERIFY(QTest::qWaitFor([&] { return transport.getState() == AudioEngine::Paused; }, 5000 * TestTiming::kSlowdown));
    QVERIFY2(waitForRest(m_tap, started), "the pause was not heard to its end");
    const qint64 fadeEnd = m_tap.lastSound(started, m_tap.frames());
    qInfo() << "the pause's fade heard to its end" << m_tap.arrivalMs(fadeEnd) - pressedMs
            << "ms after the press (by the monitor's arrivals)";
    const qint64 paused = lastFrameHeard(m_tap, started, m_tap.frames());
    QVERIFY2(paused > 0, "the cue was not heard before the pause");

    const qint64 from = m_tap.frames();
    engine->holdMs = holdMs;
    transport.resume();
    engine->holdMs = 0;
    // Until the monitor holds the cue's frame 1.6 s past the pause: on a
    // loaded machine the server may take its time starting the stream, and
    // the gains are read by the cue's own frames, not by the clock.
    const qint64 lastWanted = paused + msFrames(1600);
    const bool heardThrough = QTest::qWaitFor(
        [&] { return lastFrameHeard(m_tap, std::max(from, m_tap.frames() - msFrames(100)), m_tap.frames()) >= lastWanted; },
        10000 * TestTiming::kSlowdown);
    transport.stop();
    const qint64 onset = m_tap.firstSound(from);
    qInfo() << "resumed sound first heard" << (onset < 0 ? -1 : (onset - from) * 1000 / kRate)
            << "ms after the monitor's frame at the resume";
    QVERIFY2(heardThrough, "the resumed cue was not heard 1.6 s on within 10 s");
    // The gain heard (the code's right channel) where the cue has played so
    // long since the resume: by the cue's own frames, whatever the monitor
    // missed while the stream started.
    auto gainAfter = [&](qint64 ms) {
        for (qint64 f = from; f < m_tap.frames(); ++f) {
            if (PositionCode::frameHeard(m_tap, f) >= paused + msFrames(ms))
                return double(m_tap.right(f) / PositionCode::kCode);
        }
        return -1.0;
    };
    const double at100 = gainAfter(100);
    const double at250 = gainAfter(250);
    const double at500 = gainAfter(500);
    const double at1500 = gainAfter(1500);
    qInfo() << "gain heard 100, 250, 500, 1500 ms after the resume:" << at100 << at250 << at500 << at1500;
    // The fade rises from 1 % to the full gain over its 99 steps of 10 ms,
    // counted from the resume's first frame, however late the thread was.
    auto due = [](qint64 ms) { return 0.01 + 0.99 * double(std::min<qint64>(ms, 990)) / 990.0; };
    const bool onCourse = std::abs(at100 - due(100)) <= 0.05 && std::abs(at250 - due(250)) <= 0.05
        && std::abs(at500 - due(500)) <= 0.05 && at1500 >= 0.99;
    QVERIFY2(onCourse, qPrintable(QString("the fade in was heard at gains %1, %2, %3, %4 100, 250, 500 and 1500 ms "
                                          "after the resume (due %5, %6, %7, 1)")
                                      .arg(at100)
                                      .arg(at250)
                                      .arg(at500)
                                      .arg(at1500)
                                      .arg(due(100))
                                      .arg(due(250))
                                      .arg(due(500))));
}

void ResumeHeardTest::pauseAtOnceAfterResumeKeepsThePlace()
{
    AudioEngine transport(new PlaybackEngine());
    transport.setOutputDevice("ResumeSink");
    transport.setMainVolume(100);
    transport.setPauseFadeEnabled(false);
    Cue cue(1, "code", m_codeFile);
    cue.setDuration(kCueMs);
    cue.setVolumeA(100);
    QVERIFY(transport.play(&cue, true, 0));
    const qint64 started = m_tap.frames();
    QVERIFY(QTest::qWaitFor([&] { return m_tap.frames() > started + msFrames(3000); }, 10000 * TestTiming::kSlowdown));
    transport.pause();
    QVERIFY2(waitForRest(m_tap, started), "the pause was not heard to its end");
    const qint64 paused = lastFrameHeard(m_tap, started, m_tap.frames());
    QVERIFY2(paused > msFrames(2000), "the cue was not heard before the pause");

    // Play and pause again in one go (a double press).
    transport.resume();
    const qint64 again = m_tap.frames();
    transport.pause();
    QVERIFY2(waitForRest(m_tap, again), "the second pause was not heard to its end");
    const qint64 from = m_tap.frames();
    transport.resume();
    QVERIFY(QTest::qWaitFor([&] { return m_tap.frames() > from + msFrames(1000); }, 10000 * TestTiming::kSlowdown));
    transport.stop();
    const qint64 onset = m_tap.firstSound(from);
    QVERIFY2(onset >= 0, "the resumed cue was not heard");
    const qint64 resumedAt = PositionCode::frameHeard(m_tap, onset + msFrames(200)) - msFrames(200);
    qInfo() << "paused at" << paused * 1000 / kRate << "ms, resumed at" << resumedAt * 1000 / kRate << "ms";
    QVERIFY2(std::abs(resumedAt - paused) <= msFrames(100),
             qPrintable(QString("paused at %1 ms, resumed at %2 ms").arg(paused * 1000 / kRate).arg(resumedAt * 1000 / kRate)));
}

QTEST_GUILESS_MAIN(ResumeHeardTest)
#include "ResumeHeardTest.moc"
