#include "model/Cue.h"
#include "playback/AudioEngine.h"
#include "playback/CrossfadeCurve.h"
#include "support/MonitorTap.h"
#include "support/PositionCode.h"
#include "support/ServerHoleWitness.h"
#include "support/TestAudio.h"
#include "support/TestTiming.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace {

constexpr int kRate = MonitorTap::kRate;
constexpr qint64 kCueMs = 30000;
const QString kSink = QStringLiteral("heard_float");

}  // namespace

// Every change of what is to be heard while a cue sounds reaches the
// loudspeaker at once, not after what the output holds queued ahead of it:
// measured at a float null sink's monitor on a private server, from the
// moment the transport is asked to the first sample that carries the change.
class ChangesHeardAtOnceTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_file;
    ServerHoleWitness m_witness;
    // The last try heard the server's own holes where it looked for the
    // change (see ServerHoleWitness).
    bool m_serverHole = false;

    // Notes whether what the tap heard between frames from and to (the
    // change looked for there) was spoilt by the server's own holes: silence
    // there, or, where the change was not heard (ms -1), frames skipped at
    // `at`, that a plain player in the same cycles lost too. Returns ms.
    qint64 judged(const MonitorTap& tap, qint64 from, qint64 to, qint64 at, qint64 ms)
    {
        QString where;
        m_serverHole = m_witness.explainsSilenceIn(tap, from, to, &where)
            || (where.isEmpty() && ms < 0 && m_witness.explainsFrame(tap, at, &where));
        if (!where.isEmpty())
            qInfo().noquote() << "heard around the change:" << where;
        return ms;
    }

    // The transport on the float sink at full main volume, with a linear
    // 2 s crossfade when asked for.
    static void setUpTransport(AudioEngine& transport, bool crossfade)
    {
        transport.setOutputDevice("HeardFloat");
        transport.setMainVolume(100);
        transport.setCrossfadeEnabled(crossfade);
        transport.setCrossfadeDuration(2);
        transport.setCrossfadeCurve(int(CrossfadeCurve::Linear));
    }

    // Plays the cue, makes the change and returns how many ms later the
    // monitor got its first sample; -1 with *why when it was not heard.
    qint64 tryChange(const QString& change, QString* why)
    {
        AudioEngine transport;
        setUpTransport(transport, change == "crossfade start");
        transport.setPauseFadeEnabled(change == "fading pause");
        transport.setPauseFadeDuration(1000);
        transport.setCueVolumeRampMs(1000);
        MonitorTap tap;
        if (!tap.start(kSink)) {
            *why = "the monitor could not be read";
            return -1;
        }
        Cue cue(1, "code", m_file);
        cue.setDuration(kCueMs);
        cue.setVolumeA(100);
        cue.setVolumeEnvelope({0, kCueMs}, {0.5, 0.5});  // off until the change
        // The same file as another cue: a crossfade into it needs no decode.
        Cue other(2, "other", m_file);
        other.setDuration(kCueMs);
        other.setVolumeA(100);
        if (!transport.play(&cue, true)) {
            *why = "the cue did not start";
            return -1;
        }
        if (!QTest::qWaitFor([&] { return transport.getPosition() > 2500 && tap.soundedWithin(50); },
                             10000 * TestTiming::kSlowdown)) {
            *why = "the cue was not heard";
            return -1;
        }
        QTest::qWait(200);

        const qint64 t0 = MonitorTap::nowMs();
        const qint64 before = tap.frameAt(t0) - 1;
        const float level = tap.right(before);
        // What the change is heard as, at monitor frame f. A dropout of a
        // busy machine (silence, frames skipped) is none of them.
        std::function<bool(qint64)> heard;
        auto quieter = [&](qint64 f) { return tap.right(f) > 0.0f && tap.right(f) < 0.998f * level; };
        auto steps = [&](qint64 f, qint64 low, qint64 high) {
            for (qint64 k = f; k < f + 3; ++k) {
                const qint64 a = PositionCode::frameHeard(tap, k - 1);
                const qint64 b = PositionCode::frameHeard(tap, k);
                if (a < 0 || b < 0 || b - a < low || b - a > high)
                    return false;
            }
            return true;
        };
        if (change == "main volume") {
            transport.setMainVolume(50);
            heard = quieter;
        } else if (change == "cue volume") {
            transport.setCueVolume(50);
            heard = quieter;
        } else if (change == "A/B switch") {
            transport.rampCueVolume(50);  // a move over 1 s from the level heard
            heard = quieter;
        } else if (change == "volume envelope") {
            cue.setEnvelopeEnabled(true);
            heard = quieter;
        } else if (change == "fading pause") {
            transport.pause();
            heard = quieter;
        } else if (change == "seek") {
            transport.seek(25000);
            // The jump is blended from the last sample: the frames heard run
            // towards 25 s by hundreds or thousands a sample.
            heard = [&](qint64 f) { return steps(f, 50, 20000); };
        } else {
            if (!transport.play(&other, true)) {
                *why = "the crossfade did not start";
                return -1;
            }
            // The other cue comes in from its start, linearly: the frame
            // heard, a blend of both, runs backwards.
            heard = [&](qint64 f) { return steps(f, -5000, 0); };
        }
        QTest::qWait(600);
        transport.stop();
        QTest::qWait(100);
        tap.stop();

        for (qint64 f = before + 1; f + 3 < tap.frames(); ++f) {
            if (heard(f))
                return judged(tap, before + 1, f + 1, f, tap.arrivalMs(f) - t0);
        }
        *why = "the change was not heard within 600 ms";
        return judged(tap, before + 1, tap.frames(), tap.frames() - 1, -1);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("SDL_AUDIODRIVER", "pulseaudio");  // the output takes the server, not SDL's dummy driver
        // A float sink: the monitor hears the output's samples as they are.
        QProcess load;
        load.start("pactl", {"load-module", "module-null-sink", "sink_name=" + kSink, "format=float32le",
                             "rate=44100", "channels=2",
                             "sink_properties='device.description=HeardFloat node.group=" + ServerHoleWitness::kGroup + "'"});
        QVERIFY(load.waitForFinished(10000) && load.exitCode() == 0);
        QString error;
        QVERIFY2(m_witness.start(&error), qPrintable(error));
        m_file = m_dir.filePath("code.wav");
        QVERIFY(TestAudio::writeWav(m_file, PositionCode::samples(kCueMs * kRate / 1000), kRate, 2,
                                    TestAudio::SampleFormat::Float32));
    }

    void heardAtOnce_data()
    {
        QTest::addColumn<QString>("change");
        for (const char* change :
             {"main volume", "cue volume", "A/B switch", "volume envelope", "seek", "fading pause", "crossfade start"})
            QTest::newRow(change) << QString::fromLatin1(change);
    }

    // Within 40 ms (the monitor's own reading adds up to 10 ms of it). A
    // machine busy beyond its cores may delay one try; the best of three
    // counts, while a change that waits for the queue is late every time.
    void heardAtOnce()
    {
        QFETCH(QString, change);
        checkHeardAtOnce(change, [&](QString* why) { return tryChange(change, why); });
    }

    void heardAtOnceBeforeAnEdge_data()
    {
        QTest::addColumn<QString>("edge");
        QTest::newRow("a loop seam") << "loop seam";
        QTest::newRow("the end of the cue") << "end";
    }

    // With the output's queue made deep (1 s), a change made shortly before
    // a loop seam or the cue's end, which then lie in what is queued, is
    // heard at once all the same: what was rendered past them is rendered
    // again, the wrap or the end with it.
    void heardAtOnceBeforeAnEdge()
    {
        QFETCH(QString, edge);
        qputenv("CORVELLE_OUTPUT_BUFFER_MS", "1000");
        auto restore = qScopeGuard([] { qunsetenv("CORVELLE_OUTPUT_BUFFER_MS"); });
        checkHeardAtOnce("main volume before " + edge, [&](QString* why) { return tryBeforeEdge(edge, why); });
    }

    // With the output's queue made deep (1 s), a change made in the last
    // part of a crossfade, when its hand-over to the incoming cue already
    // lies in what is queued, is heard at once all the same: the hand-over
    // is rendered again with the change in it.
    void heardAtOnceBeforeAHandover_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("main volume") << "main volume";
        // Aimed at the cue coming in: it takes over and jumps at once.
        QTest::newRow("seek") << "seek";
    }

    void heardAtOnceBeforeAHandover()
    {
        qputenv("CORVELLE_OUTPUT_BUFFER_MS", "1000");
        auto restore = qScopeGuard([] { qunsetenv("CORVELLE_OUTPUT_BUFFER_MS"); });
        QFETCH(QString, change);
        checkHeardAtOnce(change + " before a hand-over", [&](QString* why) { return tryBeforeHandover(change, why); });
    }

    // With the output's queue made deep (1 s), the operator's switch to
    // another cue while the next one is lined up to follow the playing cue
    // back to back (too short for a fade) crossfades at once: the hand-over
    // lined up is taken back from where the output renders again.
    void switchHeardAtOnceWhileAHandoverIsLinedUp()
    {
        qputenv("CORVELLE_OUTPUT_BUFFER_MS", "1000");
        auto restore = qScopeGuard([] { qunsetenv("CORVELLE_OUTPUT_BUFFER_MS"); });
        checkHeardAtOnce("a switch while a hand-over is lined up",
                         [&](QString* why) { return trySwitchWhileLinedUp(why); });
    }

    // With the output's queue made deep (1 s), the operator's switch to
    // playing each cue to its end, made shortly before a loop seam of an
    // endless loop, ends the cue at that seam: the wrap already queued
    // behind it is rendered again as the end.
    void lastPassChosenBeforeASeam()
    {
        qputenv("CORVELLE_OUTPUT_BUFFER_MS", "1000");
        auto restore = qScopeGuard([] { qunsetenv("CORVELLE_OUTPUT_BUFFER_MS"); });
        QStringList failures;
        for (int i = 0; i < 3; ++i) {
            const QString why = tryLastPassBeforeSeam();
            if (why.isEmpty())
                return;
            failures.append(why);
        }
        QFAIL(qPrintable(failures.join("; ")));
    }

private:
    // The play mode switched to "to the end" 300 ms (as heard) before the
    // seam of a 4 s loop region; empty when the cue ended there.
    QString tryLastPassBeforeSeam()
    {
        constexpr qint64 kRegionMs = 4000;
        constexpr qint64 kRegionFrames = kRegionMs * kRate / 1000;
        AudioEngine transport;
        setUpTransport(transport, false);
        MonitorTap tap;
        if (!tap.start(kSink))
            return "the monitor could not be read";
        Cue cue(1, "code", m_file);
        cue.setDuration(kCueMs);
        cue.setVolumeA(100);
        cue.setLoopRange(0, kRegionMs, true);
        cue.setLoopCount(0);
        if (!transport.play(&cue, false))
            return "the cue did not start";
        if (!QTest::qWaitFor([&] { return transport.getPosition() >= kRegionMs - 300 && tap.soundedWithin(50); },
                             10000 * TestTiming::kSlowdown))
            return "the cue was not heard before the seam";
        const qint64 t0 = MonitorTap::nowMs();
        if (transport.getPosition() >= kRegionMs - 150)
            return "the switch came too late to tell";
        transport.followPlayMode(true, false);
        QTest::qWait(900);
        transport.stop();
        QTest::qWait(100);
        tap.stop();
        // After the switch: the pass runs to the seam and nothing of the
        // loop's start follows.
        qint64 last = -1;
        for (qint64 f = tap.frameAt(t0); f < tap.frames(); ++f) {
            const qint64 frame = PositionCode::frameHeard(tap, f);
            if (frame < 0)
                continue;
            // The frames heard turn back (through the seam's blend).
            if (frame < last - kRate / 2)
                return QString("another pass was heard %1 ms after the switch").arg(tap.arrivalMs(f) - t0);
            last = std::max(last, frame);
        }
        if (last < kRegionFrames - 441)
            return QString("the pass ended at frame %1, not at the seam").arg(last);
        qInfo() << "the last pass ended at frame" << last << "of" << kRegionFrames;
        return {};
    }

    // A 6 s region crossfading (2 s) into a cue of 2.5 s: too short for the
    // fade, so it is lined up to follow at the region end. While it is, the
    // transport is asked for a third cue, long enough for a fade: how many ms
    // later the fade into it was first heard.
    qint64 trySwitchWhileLinedUp(QString* why)
    {
        constexpr qint64 kRegionMs = 6000;
        AudioEngine transport;
        setUpTransport(transport, true);
        MonitorTap tap;
        if (!tap.start(kSink)) {
            *why = "the monitor could not be read";
            return -1;
        }
        Cue cue(1, "code", m_file);
        cue.setDuration(kCueMs);
        cue.setVolumeA(100);
        cue.setLoopRange(0, kRegionMs, true);
        cue.setLoopCount(1);
        Cue shortCue(2, "short", m_file);
        shortCue.setDuration(2500);
        shortCue.setVolumeA(100);
        Cue other(3, "other", m_file);
        other.setDuration(kCueMs);
        other.setVolumeA(100);
        // As the list does at the end of a cue.
        bool linedUp = false;
        connect(&transport, &AudioEngine::playbackFinished, &transport, [&] {
            if (!std::exchange(linedUp, true))
                transport.play(&shortCue, true);
        });
        if (!transport.play(&cue, true)) {
            *why = "the cue did not start";
            return -1;
        }
        if (!QTest::qWaitFor([&] { return transport.unheardCue() == &shortCue && tap.soundedWithin(50); },
                             10000 * TestTiming::kSlowdown)) {
            *why = "the short cue was not lined up";
            return -1;
        }
        QTest::qWait(200);
        if (transport.getPosition() > kRegionMs - 1200) {
            *why = "the switch came too late to tell";
            return -1;
        }
        const qint64 t0 = MonitorTap::nowMs();
        const qint64 before = tap.frameAt(t0) - 1;
        if (!transport.play(&other, true)) {
            *why = "the crossfade did not start";
            return -1;
        }
        QTest::qWait(900);
        transport.stop();
        QTest::qWait(100);
        tap.stop();
        // The other cue comes in from its start, linearly: the frame heard, a
        // blend of both, runs backwards.
        for (qint64 f = before + 1; f + 3 < tap.frames(); ++f) {
            bool steps = true;
            for (qint64 k = f; k < f + 3 && steps; ++k) {
                const qint64 a = PositionCode::frameHeard(tap, k - 1);
                const qint64 b = PositionCode::frameHeard(tap, k);
                steps = a >= 0 && b >= 0 && b - a >= -5000 && b - a <= 0;
            }
            if (steps)
                return judged(tap, before + 1, f + 1, f, tap.arrivalMs(f) - t0);
        }
        *why = "the crossfade was not heard within 900 ms";
        return judged(tap, before + 1, tap.frames(), tap.frames() - 1, -1);
    }

    // The main volume halved, or a seek to 25 s, 300 ms (as heard) before
    // the end of a 2 s crossfade into the same file: linear, so the level
    // holds across it.
    qint64 tryBeforeHandover(const QString& change, QString* why)
    {
        AudioEngine transport;
        setUpTransport(transport, true);
        MonitorTap tap;
        if (!tap.start(kSink)) {
            *why = "the monitor could not be read";
            return -1;
        }
        Cue cue(1, "code", m_file);
        cue.setDuration(kCueMs);
        cue.setVolumeA(100);
        Cue other(2, "other", m_file);
        other.setDuration(kCueMs);
        other.setVolumeA(100);
        if (!transport.play(&cue, true)) {
            *why = "the cue did not start";
            return -1;
        }
        if (!QTest::qWaitFor([&] { return transport.getPosition() > 2500 && tap.soundedWithin(50); },
                             10000 * TestTiming::kSlowdown)) {
            *why = "the cue was not heard";
            return -1;
        }
        // The crossfade is heard at once (heardAtOnce checks it).
        const qint64 started = MonitorTap::nowMs();
        if (!transport.play(&other, true)) {
            *why = "the crossfade did not start";
            return -1;
        }
        // Well into the crossfade.
        QTest::qWait(int(std::max<qint64>(0, started + 1700 - MonitorTap::nowMs())));
        if (change == "main volume")
            return halveMainVolumeAndHear(transport, tap, 900, "within 900 ms", why);
        const qint64 t0 = MonitorTap::nowMs();
        const qint64 before = tap.frameAt(t0) - 1;
        transport.seek(25000);
        QTest::qWait(900);
        transport.stop();
        QTest::qWait(100);
        tap.stop();
        // The jump is blended from the last sample: the frames heard run
        // towards 25 s by hundreds or thousands a sample.
        const qint64 target = 25000 * kRate / 1000;
        for (qint64 f = before + 1; f + 3 < tap.frames(); ++f) {
            bool steps = true;
            for (qint64 k = f; k < f + 3 && steps; ++k) {
                const qint64 a = PositionCode::frameHeard(tap, k - 1);
                const qint64 b = PositionCode::frameHeard(tap, k);
                steps = a >= 0 && b >= 0 && b - a >= 50 && b - a <= 20000;
            }
            if (!steps)
                continue;
            // The cue that came in is the one that jumped, and plays on there.
            // (past the jump's blend)
            const qint64 after = f + kRate / 4;
            if (after >= tap.frames() || std::abs(PositionCode::frameHeard(tap, after) - target - (after - f)) > 441) {
                *why = QString("after the jump frame %1 was heard, not near %2")
                           .arg(after < tap.frames() ? PositionCode::frameHeard(tap, after) : -1)
                           .arg(target + (after - f));
                // Frames lost once the blend had ended, the count running on
                // by one a frame, are judged where they were lost.
                const qint64 end = std::min(after, tap.frames() - 1);
                qint64 lost = end;
                bool running = false;
                for (qint64 k = f + 1; k <= end; ++k) {
                    const bool byOne = PositionCode::frameHeard(tap, k) == PositionCode::frameHeard(tap, k - 1) + 1;
                    if (running && !byOne) {
                        lost = k;
                        break;
                    }
                    running = running || byOne;
                }
                return judged(tap, f, std::min(after + 1, tap.frames()), lost, -1);
            }
            return judged(tap, before + 1, f + 1, f, tap.arrivalMs(f) - t0);
        }
        *why = "the seek was not heard within 900 ms";
        return judged(tap, before + 1, tap.frames(), tap.frames() - 1, -1);
    }

    // Halves the main volume now and listens for listenMs: how long after the
    // change the right channel was first heard quieter and still sounding
    // 10 ms later (not an end's own fall), or -1 with why.
    qint64 halveMainVolumeAndHear(AudioEngine& transport, MonitorTap& tap, int listenMs, const QString& notHeard,
                                         QString* why)
    {
        const qint64 t0 = MonitorTap::nowMs();
        const qint64 before = tap.frameAt(t0) - 1;
        const float level = tap.right(before);
        transport.setMainVolume(50);
        QTest::qWait(listenMs);
        transport.stop();
        QTest::qWait(100);
        tap.stop();
        if (level <= 0.0f) {
            *why = "nothing was heard when the change was made";
            return -1;
        }
        for (qint64 f = before + 1; f + 441 < tap.frames(); ++f) {
            if (tap.right(f) > 0.0f && tap.right(f) < 0.998f * level && tap.right(f + 441) > 0.0f)
                return judged(tap, before + 1, f + 1, f, tap.arrivalMs(f) - t0);
        }
        *why = "the change was not heard " + notHeard;
        return judged(tap, before + 1, tap.frames(), tap.frames() - 1, -1);
    }

    // Up to three tries, until one is heard within 40 ms; each returns how
    // long after the change it was heard, or -1 with why. A try that the
    // server's own holes spoilt is made again, up to six such.
    void checkHeardAtOnce(const QString& what, const std::function<qint64(QString*)>& tryOnce)
    {
        QList<qint64> tries;
        int spoilt = 0;
        for (int i = 0; i < 3; ++i) {
            QString why;
            m_serverHole = false;
            const qint64 ms = tryOnce(&why);
            if ((ms < 0 || ms > 40 * TestTiming::kSlowdown) && m_serverHole && spoilt < 6) {
                ++spoilt;
                --i;
                qInfo().noquote() << what << "try spoilt by the server (a plain player lost frames there too):"
                                  << (ms < 0 ? why : QString("heard after %1 ms").arg(ms));
                continue;
            }
            QVERIFY2(ms >= 0, qPrintable(why));
            tries.append(ms);
            if (ms <= 40 * TestTiming::kSlowdown)
                break;
        }
        qInfo() << what << "heard after" << tries << "ms";
        QVERIFY2(tries.last() <= 40 * TestTiming::kSlowdown,
                 qPrintable(QString("%1 heard %2 ms after it was made").arg(what).arg(tries.last())));
    }

    // The main volume halved 300 ms (as heard) before the edge of a 4 s
    // loop region: endless passes for a seam, the last pass for the end.
    qint64 tryBeforeEdge(const QString& edge, QString* why)
    {
        constexpr qint64 kRegionMs = 4000;
        AudioEngine transport;
        setUpTransport(transport, false);
        MonitorTap tap;
        if (!tap.start(kSink)) {
            *why = "the monitor could not be read";
            return -1;
        }
        Cue cue(1, "code", m_file);
        cue.setDuration(kCueMs);
        cue.setVolumeA(100);
        cue.setLoopRange(0, kRegionMs, true);
        cue.setLoopCount(edge == "end" ? 1 : 0);
        if (!transport.play(&cue, edge == "end")) {
            *why = "the cue did not start";
            return -1;
        }
        if (!QTest::qWaitFor([&] { return transport.getPosition() >= kRegionMs - 300 && tap.soundedWithin(50); },
                             10000 * TestTiming::kSlowdown)) {
            *why = "the cue was not heard before the edge";
            return -1;
        }
        return halveMainVolumeAndHear(transport, tap, 600, "before the " + edge + " or within 600 ms", why);
    }
};

QTEST_GUILESS_MAIN(ChangesHeardAtOnceTest)
#include "ChangesHeardAtOnceTest.moc"
