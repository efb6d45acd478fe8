#include "model/Cue.h"
#include "playback/AudioEngine.h"
#include "support/LogCapture.h"
#include "support/MonitorTap.h"
#include "support/PulseTestServer.h"
#include "support/ServerHoleWitness.h"
#include "support/TestAudio.h"
#include "support/TestTiming.h"
#include "support/ThreadHolder.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sched.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The kernel's ids of libpulse's mainloop threads in this process.
QList<pid_t> mainloopThreads()
{
    return ThreadHolder::threadsNamed(getpid(), "threaded-ml");
}

const QString kSink = QStringLiteral("late_output");

// The longest run of exact zeros in what the monitor heard in [from, to).
qint64 longestSilence(const MonitorTap& tap, qint64 from, qint64 to)
{
    qint64 longest = 0;
    qint64 run = 0;
    for (qint64 f = from; f < to; ++f) {
        run = tap.left(f) == 0.0f && tap.right(f) == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

}  // namespace

// A busy machine keeps a thread of the player waiting for longer than the
// stall limit (2 s) while the server plays on what it was sent: the output is
// late, not stalled. Reopening it would throw away what is queued and make
// the very gap it is meant to end. Here the queue is made deeper than the
// wait, so nothing at all may be lost: the sound at the sink's monitor runs
// on unbroken, nothing is reopened, nothing is announced. Silence that the
// server itself made (a plain player in the same cycles lost frames at the
// same moment, see ServerHoleWitness) spoils a try rather than failing it.
class LateOutputThreadTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_file;
    ServerHoleWitness m_witness;
    QList<pid_t> m_witnessThreads;  // the witness's own mainloop, not the output's

    QList<pid_t> outputThreads() const
    {
        QList<pid_t> ids = mainloopThreads();
        for (pid_t id : m_witnessThreads)
            ids.removeAll(id);
        return ids;
    }

    HeardTry holdOnce(bool outputThread)
    {
        constexpr int kHoldMs = 2600;
        HeardTry outcome;
        auto fail = [&](const QString& why) {
            outcome.failure = why;
            return outcome;
        };
        AudioEngine transport;
        transport.setOutputDevice("LateOutput");
        QSignalSpy notices(&transport, &AudioEngine::outputStatusChanged);
        Cue cue(1, "tone", m_file);
        cue.setDuration(30000);
        MonitorTap tap;
        if (!tap.start(kSink))
            return fail("the monitor could not be read");
        if (!transport.play(&cue, true))
            return fail("the cue did not start");
        // Heard, and the whole queue taken in by the server (the output's
        // thread sends it on as the server reads).
        if (!QTest::qWaitFor([&] { return tap.soundedWithin(100); }, 8000 * TestTiming::kSlowdown))
            return fail("the cue was not heard");
        QTest::qWait(1500);
        LogCapture log;
        const QList<pid_t> threads = outputThreads();
        if (threads.size() != 1)
            return fail(QString("%1 output mainloop threads").arg(threads.size()));
        const qint64 heldFrom = MonitorTap::nowMs();
        if (outputThread) {
            const pid_t holder = ThreadHolder::hold(threads.first(), kHoldMs);
            if (holder <= 0)
                return fail("the output's thread could not be held");
            QTest::qWait(kHoldMs + 200);
            if (waitpid(holder, nullptr, 0) != holder)
                return fail("the holder did not end");
        } else {
            QThread::msleep(kHoldMs);
        }
        QTest::qWait(1500);
        const qint64 heldTo = MonitorTap::nowMs();
        tap.stop();
        transport.stop();

        if (log.count("Device stuck detected") != 0)
            return fail("the output was taken for stuck");
        if (notices.count() != 0)
            return fail(QString("%1 output notices").arg(notices.count()));
        // The same stream, never reopened.
        if (outputThreads() != threads)
            return fail("the output was reopened");
        const qint64 from = tap.frameAt(heldFrom);
        const qint64 to = tap.frameAt(heldTo);
        const qint64 silence = longestSilence(tap, from, to);
        if (silence >= MonitorTap::kRate / 100) {
            QString where;
            outcome.serverHole = m_witness.explainsSilenceIn(tap, from, to, &where);
            return fail(QString("%1 ms of silence at the monitor (%2)").arg(silence * 1000 / MonitorTap::kRate).arg(where));
        }
        return outcome;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("CORVELLE_OUTPUT_BUFFER_MS", "8000");
        // The output takes the server, not SDL's dummy driver.
        qputenv("SDL_AUDIODRIVER", "pulseaudio");
        QVERIFY(PulseTestServer::loadSink({kSink, "LateOutput", ServerHoleWitness::kGroup}) >= 0);
        QString error;
        QVERIFY2(m_witness.start(&error), qPrintable(error));
        m_witnessThreads = mainloopThreads();
        m_file = m_dir.filePath("tone.wav");
        TestAudio::WavSpec spec;
        spec.seconds = 30.0;
        spec.amplitude = 0.3;
        QVERIFY(TestAudio::writeWav(m_file, spec));
    }

    void cleanupTestCase() { m_witness.stop(); }

    // Where this process may run a thread at real-time priority, the
    // output's thread does: a busy machine then keeps it waiting no longer
    // than the sound server's own threads.
    void outputThreadRunsRealtimeWhereThisProcessMay()
    {
        int policy = -1;
        std::thread probe([&] {
            sched_param param{};
            param.sched_priority = 1;
            policy = sched_setscheduler(0, SCHED_RR, &param);
        });
        probe.join();
        if (policy != 0)
            QSKIP("this process may not run a thread at real-time priority");
        AudioEngine transport;
        transport.setOutputDevice("LateOutput");
        Cue cue(1, "tone", m_file);
        cue.setDuration(30000);
        QVERIFY(transport.play(&cue, true));
        QTRY_COMPARE_WITH_TIMEOUT(outputThreads().size(), 1, 8000 * TestTiming::kSlowdown);
        QTRY_COMPARE_WITH_TIMEOUT(sched_getscheduler(outputThreads().first()) & ~SCHED_RESET_ON_FORK, SCHED_RR,
                                  8000 * TestTiming::kSlowdown);
        transport.stop();
    }

    void heldPastTheStallLimit_data()
    {
        QTest::addColumn<bool>("outputThread");
        QTest::newRow("the output's thread") << true;
        QTest::newRow("the GUI thread") << false;
    }

    void heldPastTheStallLimit()
    {
        QFETCH(bool, outputThread);
        const QStringList failures = firstHeldOf(1, [&] { return holdOnce(outputThread); });
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join("; ")));
    }
};

QTEST_GUILESS_MAIN(LateOutputThreadTest)
#include "LateOutputThreadTest.moc"
