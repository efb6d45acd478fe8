#include "platform/PulseAudioOutput.h"
#include "support/MonitorTap.h"
#include "support/PulseTestServer.h"
#include "support/ServerHoleWitness.h"
#include "support/TestTiming.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kRate = MonitorTap::kRate;

// A sine that the output renders while it is meant to sound; its render on
// the output's own thread can be made to wait, as a thread that gets no
// core for a while does (the output's lock held meanwhile).
struct Source {
    std::atomic<bool> sounding{true};
    std::atomic<int> holdMs{0};
    std::atomic<qint64> outputThread{0};
    std::atomic<bool> held{false};
    quint64 position = 0;
    std::atomic<quint64> contentFrames{0};

    static void render(void* self, float* out, int frames)
    {
        auto* source = static_cast<Source*>(self);
        if (source->holdMs.load() > 0 && qint64(gettid()) == source->outputThread.load()) {
            source->held = true;
            QThread::msleep(source->holdMs.exchange(0));
        }
        if (!source->sounding.load()) {
            std::fill(out, out + qint64(frames) * 2, 0.0f);
            return;
        }
        for (int i = 0; i < frames; ++i)
            out[2 * i] = out[2 * i + 1] = 0.3f * float(std::sin(2 * M_PI * 440.0 * double(source->position + quint64(i)) / kRate));
        source->position += quint64(frames);
        source->contentFrames += quint64(frames);
    }
    static bool active(void* self) { return static_cast<Source*>(self)->sounding.load(); }
    static quint64 content(void* self) { return static_cast<Source*>(self)->contentFrames.load(); }
    static quint64 where(void* self) { return static_cast<Source*>(self)->position; }
};

// A constant level while it is meant to sound, every frame of it content.
struct Level {
    static constexpr float kLevel = 0.25f;
    std::atomic<bool> sounding{false};

    static void render(void* self, float* out, int frames)
    {
        std::fill(out, out + qint64(frames) * 2, static_cast<Level*>(self)->sounding.load() ? kLevel : 0.0f);
    }
    static bool active(void* self) { return static_cast<Level*>(self)->sounding.load(); }
};

// Ends the test program when a call it watches does not return: a call that
// writes without end holds the output's lock, and nothing else of the test
// could run (nor end) after it.
class CallWatch {
public:
    explicit CallWatch(int limitMs)
        : m_thread([this, limitMs] {
            std::unique_lock lock(m_mutex);
            while (!m_done) {
                if (m_watching && std::chrono::steady_clock::now() - m_since > std::chrono::milliseconds(limitMs)) {
                    std::fprintf(stderr, "FAIL!  : %s did not return within %d ms\n", m_what, limitMs);
                    std::fflush(stderr);
                    std::_Exit(1);
                }
                m_changed.wait_for(lock, std::chrono::milliseconds(100));
            }
        })
    {
    }
    ~CallWatch()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    // How long call took (ms).
    template <typename Call>
    qint64 time(const char* what, Call&& call)
    {
        {
            std::lock_guard lock(m_mutex);
            m_what = what;
            m_since = std::chrono::steady_clock::now();
            m_watching = true;
        }
        QElapsedTimer timer;
        timer.start();
        call();
        const qint64 took = timer.elapsed();
        std::lock_guard lock(m_mutex);
        m_watching = false;
        return took;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const char* m_what = "";
    std::chrono::steady_clock::time_point m_since;
    bool m_watching = false;
    bool m_done = false;
    std::thread m_thread;
};

}  // namespace

// The output's thread is kept from running for longer than the queue lasts
// (a machine loaded beyond its cores) while a caller cuts: the stream runs
// dry, rests, and is started and cut again and again, as an operator's
// presses do. Each call must be over in a moment, and the last start be
// heard: the stream's timing after such a wait is not to be taken as it
// comes (on PipeWire libpulse's time of the stream
// came back below zero, wrapped to some 10^13 bytes ahead, and a cut wrote
// silence from the sane time that followed up to there, without end).
class OutputAfterRunningDryTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_fifo;
    // A plain player on a pipe sink of the same group, with the output's
    // short queue: a try whose silence it had too is made again.
    ServerHoleWitness m_witness;

    static constexpr int kShortQueueMs = 150;

    HeardTry holdAndHear(int holdMs, int holds);

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_fifo = m_dir.filePath("dry_pipe.fifo");
        QVERIFY(PulseTestServer::loadPipeSink({"dry_pipe", "DryPipe", ServerHoleWitness::kGroup}, m_fifo) >= 0);
    }

    void cleanupTestCase() { m_witness.stop(); }

    // A queue that has not run dry is not taken for dry: the sound runs on
    // without a hole. Where it runs short it is judged by the server's
    // answer (a short queue that PipeWire's graph reads a pipe sink's block
    // of 2048 frames at a time holds less than a block after each read);
    // the output's thread kept waiting for less than the queue lasts sends
    // its next writes at once all the same, and they land in time. Heard at
    // a pipe sink, which cannot take back what it has rendered.
    void queueNotRunDryRunsOn_data()
    {
        QTest::addColumn<int>("holdMs");
        QTest::addColumn<int>("holds");
        QTest::newRow("the output's thread held 40 ms, four times") << 40 << 4;
    }
    void queueNotRunDryRunsOn()
    {
        QFETCH(int, holdMs);
        QFETCH(int, holds);
        QString error;
        QVERIFY2(m_witness.start(&error, ServerHoleWitness::Heard::Pipe,
                                 {kShortQueueMs, PulseAudioOutput::kRequestMs, false}),
                 qPrintable(error));
        const QStringList failures = firstHeldOf(1, [&] { return holdAndHear(holdMs, holds); });
        m_witness.stop();
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join("; ")));
    }

    void callsStayShortAfterRunningDry()
    {
        constexpr int kRounds = 3;
        constexpr int kHoldMs = 5000;
        constexpr int kPresses = 60;
        const int callLimitMs = 1000 * TestTiming::kSlowdown;
        CallWatch watch(20000);
        Source source;
        PulseAudioOutput output;
        QString error;
        QVERIFY2(output.open(QString(), &Source::render, &Source::active, &Source::content, &source, &error,
                             &Source::where),
                 qPrintable(error));
        MonitorTap tap;
        QVERIFY(tap.start("corvelle_test"));
        QVERIFY(output.start(&error));
        QTRY_VERIFY_WITH_TIMEOUT(tap.soundedWithin(100), 8000 * TestTiming::kSlowdown);
        QTRY_VERIFY(output.renderThreadId() != 0);
        source.outputThread = output.renderThreadId();
        for (int round = 0; round < kRounds; ++round) {
            source.sounding = true;
            QVERIFY(output.start(&error));
            QTest::qWait(1000);
            source.held = false;
            source.holdMs = kHoldMs;
            QTRY_VERIFY(source.held.load());  // the output's thread is held in its render
            source.sounding = false;
            const qint64 heldCut = watch.time("cut()", [&] { output.cut(220); });
            QVERIFY2(heldCut < kHoldMs + callLimitMs, qPrintable(QString("the cut took %1 ms").arg(heldCut)));
            for (int press = 0; press < kPresses; ++press) {
                const bool start = press % 2 == 0;
                source.sounding = start;
                const qint64 took = start ? watch.time("start()", [&] { QVERIFY(output.start(&error)); })
                                          : watch.time("cut()", [&] { output.cut(220); });
                const QString what = QString("round %1, %2 %3: took %4 ms")
                                         .arg(round)
                                         .arg(start ? "start" : "cut")
                                         .arg(press)
                                         .arg(took);
                QVERIFY2(took < callLimitMs, qPrintable(what));
                QTest::qWait(50);
            }
        }
        // Heard again after the last start.
        source.sounding = true;
        const qint64 startedAt = MonitorTap::nowMs();
        QVERIFY(output.start(&error));
        QTRY_VERIFY_WITH_TIMEOUT(tap.firstSound(tap.frameAt(startedAt)) >= 0, 3000 * TestTiming::kSlowdown);
        tap.stop();
        output.close();
    }
};

HeardTry OutputAfterRunningDryTest::holdAndHear(int holdMs, int holds)
{
    qputenv("CORVELLE_OUTPUT_BUFFER_MS", QByteArray::number(kShortQueueMs));
    Level level;
    PulseAudioOutput output;
    QString error;
    const bool opened = output.open("DryPipe", &Level::render, &Level::active, nullptr, &level, &error);
    qunsetenv("CORVELLE_OUTPUT_BUFFER_MS");
    if (!opened)
        return {error};
    MonitorTap tap;
    if (!tap.startPipe(m_fifo))
        return {QStringLiteral("the pipe could not be read")};
    QTest::qWait(300);
    level.sounding = true;
    if (!output.start(&error))
        return {error};
    if (!QTest::qWaitFor([&] { return tap.soundedWithin(100); }, 8000 * TestTiming::kSlowdown))
        return {QStringLiteral("nothing was heard")};
    QTest::qWait(1000);
    for (int i = 0; i < holds; ++i) {
        output.lock();
        QThread::msleep(holdMs);
        output.unlock();
        QTest::qWait(250);
    }
    // 1.5 s more heard: the sink's frames come late on a loaded machine.
    const qint64 until = MonitorTap::nowMs() + 1500;
    QTest::qWait(1500);
    (void)QTest::qWaitFor([&] { return tap.caughtUpTo(until); }, 10000 * TestTiming::kSlowdown);
    output.close();
    tap.stop();
    const qint64 first = tap.firstSound(0);
    if (first < 0)
        return {QStringLiteral("nothing was heard")};
    const MonitorTap::Silence silence = tap.silenceIn(first, tap.frameAt(until));
    if (silence.frames == 0)
        return {};
    const QString heard = QString("%1 ms of silence, from %2 ms after the first sound")
                              .arg(silence.frames * 1000 / kRate)
                              .arg((silence.first - first) * 1000 / kRate);
    // Every silence heard, each where the witness lost frames too, spoils the try.
    QString note;
    const bool server = m_witness.explainsSilenceIn(tap, first, tap.frameAt(until), &note);
    return {note.isEmpty() ? heard : heard + " (silence of " + note + ")", server};
}

QTEST_GUILESS_MAIN(OutputAfterRunningDryTest)
#include "OutputAfterRunningDryTest.moc"
