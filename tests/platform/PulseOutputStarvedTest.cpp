#include "platform/PulseAudioOutput.h"
#include "support/MonitorTap.h"
#include "support/PlainPressBaseline.h"
#include "support/ServerHoleWitness.h"
#include "support/TestTiming.h"

#include <QProcess>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = MonitorTap::kRate;
constexpr float kLevel = 0.25f;
const QString kSink = QStringLiteral("starved_float");

// A source that plays a constant at a gain and can go back to where it
// stood before any piece it rendered, as the playback renderer does.
struct Source {
    std::atomic<float> gain{1.0f};
    quint64 position = 0;
    std::vector<quint64> marks;
    // The next render on another thread than this one (the output's own)
    // waits first, as a thread that gets no core for a while does.
    std::thread::id caller;
    std::atomic<bool> stallOnce{false};
    std::atomic<int> stallMs{300};
    // Waiting for its data (a decoder still at work): silence, no content.
    std::atomic<bool> waiting{false};
    // Stopped, as the player stops rendering a cue before cutting it off.
    std::atomic<bool> stopped{false};
    std::atomic<quint64> contentFrames{0};

    static void render(void* self, float* out, int frames)
    {
        auto* source = static_cast<Source*>(self);
        if (source->stallOnce.load() && std::this_thread::get_id() != source->caller) {
            source->stallOnce = false;
            QThread::msleep(source->stallMs.load());
        }
        if (source->waiting.load() || source->stopped.load()) {
            std::fill(out, out + qint64(frames) * 2, 0.0f);
            return;
        }
        const float level = kLevel * source->gain.load();
        std::fill(out, out + qint64(frames) * 2, level);
        source->position += quint64(frames);
        source->contentFrames += quint64(frames);
    }
    static quint64 where(void* self) { return static_cast<Source*>(self)->position; }
    static quint64 content(void* self) { return static_cast<Source*>(self)->contentFrames.load(); }
    // Data for ten seconds once it comes.
    static quint64 ready(void* self) { return static_cast<Source*>(self)->waiting.load() ? 0 : 10 * kRate; }
    static quint64 mark(void* self)
    {
        auto* source = static_cast<Source*>(self);
        source->marks.push_back(source->position);
        return source->marks.size() - 1;
    }
    static bool canRewind(void* self, quint64 id) { return id < static_cast<Source*>(self)->marks.size(); }
    static bool rewind(void* self, quint64 id)
    {
        auto* source = static_cast<Source*>(self);
        if (id >= source->marks.size())
            return false;
        source->position = source->marks[id];
        source->marks.resize(id);
        return true;
    }
};

// Another output playing silence keeps the sink running with a short
// latency of its own, as a sink that has been playing does: what a test's
// output queues is what is heard next.
struct SinkKeeper {
    Source quiet;
    PulseAudioOutput output;

    bool start(QString* error)
    {
        quiet.gain = 0.0f;
        if (!output.open("StarvedFloat", &Source::render, nullptr, nullptr, &quiet, error) || !output.start(error))
            return false;
        QTest::qWait(1000);
        return true;
    }
};

}  // namespace

// Fails the try with why unless cond holds; where the tap heard silence
// between frames from and to that the server's own holes explain (see
// ServerHoleWitness), the try is made again.
#define TRY_HEARD(cond, why, from, to)                                                                        \
    do {                                                                                                      \
        if (!(cond))                                                                                          \
            return failed(tap, QString(why), (from), (to));                                                   \
    } while (false)
#define TRY_CHECK(cond, why)                                                                                  \
    do {                                                                                                      \
        if (!(cond))                                                                                          \
            return HeardTry{QString(why), false};                                                             \
    } while (false)

// The output's own thread may not get to run for a while on a machine
// loaded beyond its cores. After a start, and after what is queued was
// rendered again for a change, what the server plays must not hang on it
// for longer than the queue is deep: the caller writes the whole queue.
// The output's thread is held off here for 300 ms in its first render after
// the start or the change; the queue is made deep (1 s asked, about half of
// it granted) as the measuring knob does.
class PulseOutputStarvedTest : public QObject {
    Q_OBJECT

private:
    ServerHoleWitness m_witness;

    HeardTry failed(const MonitorTap& tap, const QString& why, qint64 from, qint64 to) const
    {
        if (to <= from)
            return {why, false};
        // Silence heard there, else frames skipped at the middle of the place.
        return m_witness.judge(tap, why, from, to, (from + to) / 2);
    }
    // One try, made again where the server's own holes spoilt it.
    static void check(const std::function<HeardTry()>& once)
    {
        const QStringList failures = firstHeldOf(1, once);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join("; ")));
    }

    // Until the tap holds the first 500 ms of the sound heard from t0 on,
    // which silenceInTheFirstHalfSecond reads: its frames come late on a
    // loaded machine.
    static void waitForTheFirstHalfSecond(const MonitorTap& tap, qint64 t0)
    {
        (void)QTest::qWaitFor(
            [&] {
                const qint64 from = tap.frameAt(t0);
                const qint64 first = from < tap.frames() ? tap.firstSound(from) : -1;
                return first >= 0 && first + kRate / 2 < tap.frames();
            },
            10000 * TestTiming::kSlowdown);
    }

    // Empty when the sound heard from t0 on ran unbroken for its first
    // 500 ms; else what broke it.
    HeardTry silenceInTheFirstHalfSecond(const MonitorTap& tap, qint64 t0) const
    {
        const qint64 first = tap.firstSound(tap.frameAt(t0));
        TRY_CHECK(first >= 0, "nothing was heard");
        const qint64 end = first + kRate / 2;
        TRY_CHECK(end < tap.frames(), "the sound was not heard for 500 ms");
        const MonitorTap::Silence silence = tap.silenceIn(first, end);
        qInfo() << "silent frames in the first 500 ms:" << silence.frames;
        TRY_HEARD(silence.frames == 0,
                  QString("%1 ms of silence, from %2 ms after the first sound")
                      .arg(silence.frames * 1000 / kRate)
                      .arg((silence.first - first) * 1000 / kRate),
                  first, end + kRate / 10);
        return {};
    }

    // The first frame heard from t0 on that is no longer the source's level
    // (-1: none).
    static qint64 firstOffLevel(const MonitorTap& tap, qint64 t0)
    {
        for (qint64 f = tap.frameAt(t0); f >= 0 && f < tap.frames(); ++f) {
            if (std::abs(tap.right(f) - kLevel) > 1e-4f)
                return f;
        }
        return -1;
    }

    // An output that is told what of the source's output is content, and
    // what it has ready.
    static bool openTellingContent(PulseAudioOutput& output, Source& source, QString* error)
    {
        if (!output.open("StarvedFloat", &Source::render, nullptr, &Source::content, &source, error, &Source::where))
            return false;
        output.setRewinder({&Source::mark, &Source::rewind, &Source::canRewind, nullptr, &Source::ready});
        return true;
    }

    // The output's thread gets no core for ms, as on a machine loaded beyond
    // its cores: nothing it was sent meanwhile reaches the server.
    static void holdOffTheThread(PulseAudioOutput& output, int ms)
    {
        output.lock();
        QThread::msleep(ms);
        output.unlock();
    }

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("CORVELLE_OUTPUT_BUFFER_MS", "1000");
        qputenv("PULSE_SINK", kSink.toUtf8());  // the plain player's
        QProcess load;
        load.start("pactl", {"load-module", "module-null-sink", "sink_name=" + kSink, "format=float32le",
                             "rate=44100", "channels=2",
                             "sink_properties='device.description=StarvedFloat node.group=" + ServerHoleWitness::kGroup + "'"});
        QVERIFY(load.waitForFinished(10000) && load.exitCode() == 0);
        QString error;
        QVERIFY2(m_witness.start(&error), qPrintable(error));
    }

    void cleanupTestCase() { m_witness.stop(); }

    // A start: the sound runs on unbroken while the output's thread is held
    // off for 300 ms.
    void startHoldsWhileTheThreadWaits()
    {
        check([&]() -> HeardTry {
            SinkKeeper keeper;
            QString error;
            TRY_CHECK(keeper.start(&error), error);

            Source source;
            PulseAudioOutput output;
            TRY_CHECK(output.open("StarvedFloat", &Source::render, nullptr, nullptr, &source, &error, &Source::where),
                     error);
            output.setRewinder({&Source::mark, &Source::rewind, &Source::canRewind, nullptr});
            TRY_CHECK(output.grantedBufferMs() >= 400, "output.grantedBufferMs() >= 400");
            MonitorTap tap;
            TRY_CHECK(tap.start(kSink), "tap.start(kSink)");
            QTest::qWait(300);
            const qint64 t0 = MonitorTap::nowMs();
            source.caller = std::this_thread::get_id();
            source.stallOnce = true;
            TRY_CHECK(output.start(&error), "output.start(&error)");
            QTest::qWait(1100);
            waitForTheFirstHalfSecond(tap, t0);
            output.close();
            keeper.output.close();
            tap.stop();

            return silenceInTheFirstHalfSecond(tap, t0);
        });
    }

    // Sound that comes after a wait (a decoder still at work when the start
    // was asked for): it runs on unbroken while the output's thread is held
    // off for 300 ms right after it first wrote some of it, never the
    // silence queued while the source waited.
    void resumedSoundHoldsWhileTheThreadWaits()
    {
        check([&]() -> HeardTry {
            SinkKeeper keeper;
            QString error;
            TRY_CHECK(keeper.start(&error), error);

            Source source;
            source.waiting = true;
            PulseAudioOutput output;
            TRY_CHECK(openTellingContent(output, source, &error), error);
            MonitorTap tap;
            TRY_CHECK(tap.start(kSink), "tap.start(kSink)");
            QTest::qWait(300);
            TRY_CHECK(output.start(&error), "output.start(&error)");
            QTest::qWait(300);
            const qint64 t0 = MonitorTap::nowMs();
            source.waiting = false;
            // The output's thread takes the first of it in within a few ms, then
            // gets no core for a while.
            QElapsedTimer waited;
            waited.start();
            while (source.contentFrames.load() == 0 && waited.elapsed() < 2000) {
            }
            holdOffTheThread(output, 300);
            QTest::qWait(800);
            waitForTheFirstHalfSecond(tap, t0);
            output.close();
            keeper.output.close();
            tap.stop();

            return silenceInTheFirstHalfSecond(tap, t0);
        });
    }

    // A change rendered into what is queued: the changed sound runs on while
    // the output's thread is held off, never the sound from before it.
    void rewriteHoldsWhileTheThreadWaits()
    {
        check([&]() -> HeardTry {
            Source source;
            PulseAudioOutput output;
            QString error;
            TRY_CHECK(output.open("StarvedFloat", &Source::render, nullptr, nullptr, &source, &error, &Source::where),
                     error);
            output.setRewinder({&Source::mark, &Source::rewind, &Source::canRewind, nullptr});
            MonitorTap tap;
            TRY_CHECK(tap.start(kSink), "tap.start(kSink)");
            TRY_CHECK(output.start(&error), "output.start(&error)");
            QTest::qWait(1500);
            // A machine loaded beyond its cores may have let the queue run dry
            // meanwhile, and nothing queued is there to be rendered again (the
            // output's overload concern, not this one): the change is then made
            // a little later, once the queue is full again.
            qint64 t0 = 0;
            bool rewound = false;
            for (int i = 0; i < 10 && !rewound; ++i) {
                if (i > 0)
                    QTest::qWait(100);
                t0 = MonitorTap::nowMs();
                output.lock();
                rewound = output.rewind();
                if (rewound) {
                    source.gain = 0.5f;
                    source.caller = std::this_thread::get_id();
                    source.stallOnce = true;
                    output.refill();
                }
                output.unlock();
            }
            auto firstChanged = [&] {
                for (qint64 f = tap.frameAt(t0); f < tap.frames(); ++f) {
                    if (std::abs(tap.right(f) - 0.5f * kLevel) < 1e-4f)
                        return f;
                }
                return qint64(-1);
            };
            // The tap's own reads may come late on a loaded machine: what is
            // checked is the change's first 500 ms, once the tap holds them.
            QTest::qWait(1000);
            (void)QTest::qWaitFor(
                [&] {
                    const qint64 changed = firstChanged();
                    return changed >= 0 && changed + kRate / 2 < tap.frames();
                },
                4000);
            const int grantedMs = output.grantedBufferMs();
            output.close();
            tap.stop();
            TRY_CHECK(rewound, "rewound");

            const qint64 changed = firstChanged();
            TRY_CHECK(changed >= 0, "the change was not heard");
            // Counted in frames played, not by the clock: a server that stalls
            // delays the change and the sound before it alike. The sound
            // queued before the change must not have played on to its end
            // (a quarter of the queue left for the tap's own late reads,
            // which count frames heard before the ask as after it).
            const qint64 playedBeforeMs = (changed - tap.frameAt(t0)) * 1000 / kRate;
            qInfo() << "the change was first heard" << tap.arrivalMs(changed) - t0 << "ms after it was asked,"
                    << playedBeforeMs << "ms of the sound before it played after the ask";
            TRY_CHECK(playedBeforeMs < grantedMs * 3 / 4,
                      QString("%1 ms of the sound queued before the change played after it was asked (queue %2 ms)")
                          .arg(playedBeforeMs)
                          .arg(grantedMs));
            const qint64 end = changed + kRate / 2;
            TRY_CHECK(end < tap.frames(), "end < tap.frames()");
            for (qint64 f = changed; f < end; ++f) {
                const float right = tap.right(f);
                TRY_HEARD(std::abs(right - 0.5f * kLevel) < 1e-4f,
                          QString("%1 heard %2 ms after the change was first heard")
                              .arg(right == 0.0f ? "silence" : "the sound from before the change")
                              .arg((f - changed) * 1000 / kRate),
                          f - kRate / 20, f + kRate / 10);
            }
            return {};
        });
    }

    // The output's thread held off for longer than the queue lasts: the
    // stream runs dry, and the server plays on without it. The sound that
    // comes back must come in over a ramp, never in one step from silence to
    // the full level (a click). Long: 700 ms against about 510 ms granted by
    // PulseAudio, or 200 ms longer than the queue where a server grants more
    // (PipeWire's, 814 ms). As long as the queue: as long as what was queued
    // ahead of the sample being played, so that the server has read past
    // the last write (by its own latency, or less than a block it reads at
    // once) though the sample being played has only just reached it. Kept
    // waiting again: long, and then held another 300 ms while it renders the
    // sound that comes back, which must still land beyond where the server
    // reads by the time it is sent. Kept waiting in its render: let go with
    // some of the queue left, the thread is then held while it renders the
    // sound that goes on (the first of a long fill where little was left),
    // and the queue runs out meanwhile, long before the render ends or
    // about as it ends (where the stream may not run dry at all, and must
    // then go on without a break).
    void soundAfterRunningDryComesBackOverARamp_data()
    {
        QTest::addColumn<int>("pastQueueMs");
        QTest::addColumn<int>("renderHeldMs");
        QTest::addColumn<bool>("mustRunDry");
        QTest::newRow("long") << 200 << 0 << true;
        QTest::newRow("as long as the queue") << 0 << 0 << true;
        QTest::newRow("kept waiting again while it renders") << 200 << 300 << true;
        QTest::newRow("kept waiting in its render, the queue nearly out") << -15 << 300 << true;
        QTest::newRow("kept waiting in its render until about the queue's end") << -100 << 100 << false;
    }
    void soundAfterRunningDryComesBackOverARamp()
    {
        QFETCH(int, pastQueueMs);
        QFETCH(int, renderHeldMs);
        QFETCH(bool, mustRunDry);
        check([&]() -> HeardTry {
            // A loaded machine may keep the server waiting with the thread, and
            // the stream then does not run dry: such a try says nothing and is
            // made again.
            for (int attempt = 1; attempt <= 3; ++attempt) {
                // A sink that was idle would play out seconds it held before
                // the stream is read, and the hold would then fall anywhere.
                SinkKeeper keeper;
                QString error;
                TRY_CHECK(keeper.start(&error), error);
                Source source;
                PulseAudioOutput output;
                TRY_CHECK(openTellingContent(output, source, &error), error);
                MonitorTap tap;
                TRY_CHECK(tap.start(kSink), "tap.start(kSink)");
                TRY_CHECK(output.start(&error), "output.start(&error)");
                QTest::qWait(1500);
                const int holdMs = pastQueueMs >= 100 ? std::max(700, output.grantedBufferMs() + pastQueueMs)
                                                      : output.queuedAheadMs() + pastQueueMs;
                const qint64 t0 = MonitorTap::nowMs();
                output.lock();
                QThread::msleep(holdMs);
                if (renderHeldMs > 0) {
                    source.caller = std::this_thread::get_id();
                    source.stallMs = renderHeldMs;
                    source.stallOnce = true;
                }
                output.unlock();
                // Heard until 800 ms after the thread was let go: on a loaded
                // machine the sound comes back further on.
                const int listenMs = holdMs + renderHeldMs + 800;
                QTest::qWait(listenMs + 300 - holdMs);
                output.close();
                keeper.output.close();
                tap.stop();
                const qint64 end = tap.frameAt(t0 + listenMs);
                qint64 silent = -1;
                for (qint64 f = tap.frameAt(t0); f < end && silent < 0; ++f) {
                    if (tap.right(f) == 0.0f)
                        silent = f;
                }
                if (silent < 0 && !mustRunDry) {
                    qInfo() << "the stream did not run dry";
                    for (qint64 f = tap.frameAt(t0); f < end; ++f)
                        TRY_CHECK(std::abs(tap.right(f) - kLevel) < 1e-4f,
                                  QString("the sound went on at %1 %2 ms after the thread was let go")
                                      .arg(tap.right(f))
                                      .arg(tap.arrivalMs(f) - t0 - holdMs));
                    return {};
                }
                if (silent < 0) {
                    qInfo() << "try" << attempt << ": the stream did not run dry";
                    continue;
                }
                const qint64 back = tap.firstSound(silent, end);
                TRY_CHECK(back >= 0, "the sound did not come back");
                qInfo() << "silent for" << (back - silent) * 1000 / kRate << "ms";
                float step = 0.0f;
                qint64 stepAt = back;
                for (qint64 f = back; f < std::min(end, back + kRate / 50); ++f) {
                    const float change = std::abs(tap.right(f) - tap.right(f - 1));
                    if (change > step) {
                        step = change;
                        stepAt = f;
                    }
                }
                // (A silence the server made of its own is no run-dry.)
                TRY_HEARD(step <= kLevel / 20,
                          QString("the sound came back from %1 to %2 in one frame")
                              .arg(tap.right(stepAt - 1))
                              .arg(tap.right(stepAt)),
                          silent - 1, back + 1);
                TRY_CHECK(std::abs(tap.right(back + kRate / 50) - kLevel) < 1e-4f, "the sound did not come back whole");
                return {};
            }
            return HeardTry{QStringLiteral("the stream did not run dry in three tries"), false};
        });
    }

    // A hiccup of the machine (the output's thread held off once for 150 ms)
    // does not hold back a cut made after it: the cut is placed on that
    // thread once it runs, and only how late the server takes a write in
    // counts. Made 6 s or 1.5 s later, it is heard within 100 ms, or within
    // 30 ms of the plain player's press where a busy machine holds that back
    // too, not 150 ms later as a cut reckoning with the hiccup would be. A
    // loaded machine may hold the server up meanwhile, which is rightly
    // reckoned with: the better of two tries counts, the fault fails both.
    void cutAfterOneHiccupIsHeardAtOnce_data()
    {
        QTest::addColumn<int>("afterMs");
        QTest::newRow("6 s after") << 6000;
        QTest::newRow("1.5 s after") << 1500;
    }
    void cutAfterOneHiccupIsHeardAtOnce()
    {
        QFETCH(int, afterMs);
        const QStringList failures = firstHeldOf(2, [&]() -> HeardTry {
            SinkKeeper keeper;
            QString error;
            TRY_CHECK(keeper.start(&error), error);

            MonitorTap tap;
            TRY_CHECK(tap.start(kSink), "tap.start(kSink)");
            const qint64 plainLate = plainPressLateMs(tap);
            TRY_CHECK(plainLate >= 0, "the plain player was not heard");
            Source source;
            PulseAudioOutput output;
            TRY_CHECK(openTellingContent(output, source, &error), error);
            TRY_CHECK(output.start(&error), "output.start(&error)");
            QTest::qWait(1000);
            holdOffTheThread(output, 150);
            QTest::qWait(afterMs);
            const qint64 t0 = MonitorTap::nowMs();
            source.stopped = true;
            output.cut(220);
            QTest::qWait(700);
            output.close();
            keeper.output.close();
            tap.stop();

            const qint64 fall = firstOffLevel(tap, t0);
            TRY_CHECK(fall > 0, "the sound did not stop");
            const qint64 heardMs = tap.arrivalMs(fall) - t0;
            const qint64 boundMs = std::max<qint64>(100, plainLate + 30);
            qInfo() << "the cut was heard" << heardMs << "ms after it was asked; the plain player's press"
                    << plainLate << "ms";
            TRY_HEARD(heardMs <= boundMs,
                      QString("the cut was heard %1 ms after it was asked (the plain player's press: %2 ms)")
                          .arg(heardMs)
                          .arg(plainLate),
                      tap.frameAt(t0), fall);
            return {};
        });
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join("; ")));
    }

    // A cue started over another without crossfade: the cut, told that a
    // start follows (as the player's start over a sounding cue tells it),
    // then the start, the caller spending some ms between the two (a loaded
    // machine's GUI thread). The new sound follows the old one's fall at
    // once: no silence between them. (A cut told nothing follows is placed
    // at once, and a start placed later goes beyond what PipeWire's graph
    // has read by then: the silence between them is as long as the graph
    // read on meanwhile, the caller's ms and the output thread's wait for a
    // core, less the fall.) The new sound is negative, which the fall never
    // is.
    void startRightAfterACutFollowsItsFall()
    {
        check([&]() -> HeardTry {
            SinkKeeper keeper;
            QString error;
            TRY_CHECK(keeper.start(&error), error);

            Source source;
            PulseAudioOutput output;
            TRY_CHECK(openTellingContent(output, source, &error), error);
            MonitorTap tap;
            TRY_CHECK(tap.start(kSink), "tap.start(kSink)");
            TRY_CHECK(output.start(&error), "output.start(&error)");
            QTest::qWait(1000);
            const qint64 t0 = MonitorTap::nowMs();
            source.stopped = true;
            output.cut(220, CutPlacement::Following::Start);
            QThread::msleep(10);
            source.gain = -1.0f;
            source.stopped = false;
            TRY_CHECK(output.start(&error), "output.start(&error) after the cut");
            QTest::qWait(700);
            output.close();
            keeper.output.close();
            tap.stop();

            const qint64 fall = firstOffLevel(tap, t0);
            TRY_CHECK(fall > 0, "the first sound did not stop");
            qint64 next = -1;
            for (qint64 f = fall; f < tap.frames() && next < 0; ++f) {
                if (tap.right(f) < 0.0f)
                    next = f;
            }
            TRY_CHECK(next > 0, "the new sound was not heard");
            const qint64 silent = tap.silenceIn(fall, next).frames;
            qInfo() << "the new sound came" << tap.arrivalMs(next) - t0 << "ms after the cut was asked;" << silent
                    << "frames of silence before it";
            TRY_HEARD(silent <= 4 * kRate / 1000,
                      QString("%1 ms of silence between the old sound's fall and the new sound")
                          .arg(double(silent) * 1000.0 / kRate),
                      fall, next);
            return {};
        });
    }

    // A cut (a stop, a new cue without crossfade) while the output's thread
    // keeps getting no core for a while: the write lands late, and it must
    // still be heard falling to silence over its ramp, never in one step
    // from the full level (a click).
    // Held after three hiccups of 80 ms (writes reckoned late), or on a
    // machine that ran in time until then (a cut placed the usual margin
    // ahead), or for longer than any margin a cut is placed ahead by.
    void cutLandingLateFallsOverItsRamp_data()
    {
        QTest::addColumn<int>("hiccups");
        QTest::addColumn<int>("holdMs");
        QTest::newRow("held 80 ms after hiccups") << 3 << 80;
        QTest::newRow("held 80 ms, in time before") << 0 << 80;
        QTest::newRow("held 300 ms") << 3 << 300;
    }
    void cutLandingLateFallsOverItsRamp()
    {
        QFETCH(int, hiccups);
        QFETCH(int, holdMs);
        check([&]() -> HeardTry {
            SinkKeeper keeper;
            QString error;
            TRY_CHECK(keeper.start(&error), error);

            Source source;
            PulseAudioOutput output;
            TRY_CHECK(openTellingContent(output, source, &error), error);
            MonitorTap tap;
            TRY_CHECK(tap.start(kSink), "tap.start(kSink)");
            TRY_CHECK(output.start(&error), "output.start(&error)");
            QTest::qWait(1000);
            for (int i = 0; i < hiccups; ++i) {
                holdOffTheThread(output, 80);
                QTest::qWait(250);
            }
            // The cut is asked for while the thread is held off: nothing it
            // writes is sent before the hold ends.
            output.lock();
            const qint64 t0 = MonitorTap::nowMs();
            source.stopped = true;
            constexpr qint64 kRamp = 220;
            output.cut(kRamp);
            QThread::msleep(holdMs);
            output.unlock();
            QTest::qWait(700);
            output.close();
            keeper.output.close();
            tap.stop();

            const qint64 fall = firstOffLevel(tap, t0);
            TRY_CHECK(fall > 0, "the sound did not stop");
            qint64 silent = -1;
            float step = 0.0f;
            qint64 stepAt = fall;
            for (qint64 f = fall; f < tap.frames() && silent < 0; ++f) {
                const float change = std::abs(tap.right(f) - tap.right(f - 1));
                if (change > step) {
                    step = change;
                    stepAt = f;
                }
                if (tap.right(f) == 0.0f)
                    silent = f;
            }
            qInfo() << "the cut was heard" << tap.arrivalMs(fall) - t0 << "ms after it was asked; largest step"
                    << step << "; cuts landed late by the server's answer:" << output.lateCuts();
            TRY_CHECK(silent >= 0, "the sound did not fall to silence");
            TRY_HEARD(step <= kLevel / 20,
                      QString("the sound fell from %1 to %2 in one frame, %3 ms after the cut was asked")
                          .arg(tap.right(stepAt - 1))
                          .arg(tap.right(stepAt))
                          .arg(tap.arrivalMs(stepAt) - t0),
                      stepAt - kRate / 20, stepAt + kRate / 20);
            for (qint64 f = silent; f < std::min(tap.frames(), silent + kRate / 4); ++f)
                TRY_CHECK(tap.right(f) == 0.0f, "sound came back after the cut");
            return {};
        });
    }
};

QTEST_GUILESS_MAIN(PulseOutputStarvedTest)
#include "PulseOutputStarvedTest.moc"
