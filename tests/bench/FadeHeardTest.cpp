#include "bench/BenchPulse.h"
#include "bench/FadeHeard.h"
#include "bench/PhaseRecording.h"
#include "FifoSink.h"

#include <QTest>

#include <time.h>

#include <cmath>
#include <functional>
#include <vector>

// When a sink's recording says a fade began to be heard. A pipe sink keeps
// to its clock, a block at a time; a stalled server (a loaded machine's)
// plays nothing of any sink for a while and then goes on from where it
// stopped, every sound after it that much later. A stall while a fade runs
// came after the fade began: it must not count as lateness of the fade, as
// it would not for a sound that changes at once; one before it must. An
// idle sink (a paused program's) plays nothing until the resume's fade in
// begins.
class FadeHeardTest : public QObject {
    Q_OBJECT

private slots:
    void fadeHeardWhereItBegan_data();
    void fadeHeardWhereItBegan();
    void crossingHeardWhereTheTonesCross_data();
    void crossingHeardWhereTheTonesCross();
};

namespace {

constexpr int kRate = BenchPulse::MonitorRecorder::kRate;
constexpr int kBlockFrames = 512;
constexpr int kHz = 500;
constexpr float kLevel = 0.5f;
constexpr int kFadeFrames = kRate;  // 1 s, down to a hundredth
// The fade begins early in a block (the sink's blocks are timed as wholes).
constexpr int kBeforeFrames = 44 * kBlockFrames + 16;
constexpr int kAfterFrames = kRate * 3 / 2;
constexpr double kMs = 1e6;

double nowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

void sleepUntil(double ns)
{
    timespec at{};
    at.tv_sec = time_t(ns / 1e9);
    at.tv_nsec = long(ns - double(at.tv_sec) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
}

// One block of the sink's sound from frame on, the same on both channels,
// written to the sink.
bool writeBlock(FifoSink& sink, std::vector<float>& block, qint64 frame, const std::function<float(qint64)>& sampleAt)
{
    for (int i = 0; i < kBlockFrames; ++i) {
        const float sample = sampleAt(frame + i);
        block[size_t(2 * i)] = sample;
        block[size_t(2 * i + 1)] = sample;
    }
    return sink.write(block);
}

// Once the recorder has every block of the total frames written.
bool endRecording(BenchPulse::MonitorRecorder& recorder, FifoSink& sink, qint64 total)
{
    const qint64 blocks = (total + kBlockFrames - 1) / kBlockFrames * kBlockFrames;
    const bool whole = QTest::qWaitFor([&] { return recorder.frames() == blocks; }, 5000);
    recorder.stop();
    sink.close();
    return whole;
}

}  // namespace

void FadeHeardTest::fadeHeardWhereItBegan_data()
{
    // Where the server stalls, in ms of audio from the fade's first frame
    // (below 0: before it), and for how long; the press comes 20 ms before
    // the fade would have begun without the stall. Falling to a hundredth
    // of the level, or rising from it (a resume, the sink idle before it
    // and the press halfway through that).
    QTest::addColumn<int>("stallAtMs");
    QTest::addColumn<int>("stallMs");
    QTest::addColumn<bool>("rising");
    // A second stall of 100 ms this far into the fade; -1: none.
    QTest::addColumn<int>("againAtMs");
    QTest::newRow("no stall") << 0 << 0 << false << -1;
    QTest::newRow("100 ms stall before the fade") << -10 << 100 << false << -1;
    QTest::newRow("100 ms stall 100 ms into the fade") << 100 << 100 << false << -1;
    QTest::newRow("100 ms stall 300 ms into the fade") << 300 << 100 << false << -1;
    QTest::newRow("resume, the sink idle 1 s before it") << 0 << 1000 << true << -1;
    QTest::newRow("resume, idle before it, 100 ms stall 300 ms into it") << 0 << 1000 << true << 300;
}

void FadeHeardTest::fadeHeardWhereItBegan()
{
    QFETCH(int, stallAtMs);
    QFETCH(int, stallMs);
    QFETCH(bool, rising);
    QFETCH(int, againAtMs);
    FifoSink sink;
    QVERIFY(sink.open());
    BenchPulse::MonitorRecorder recorder;
    QVERIFY(recorder.startPipe(sink.path()));

    // The sink plays a block at a time on its clock: the tone, from the
    // fade's first frame on falling evenly to a hundredth of its level over
    // a second, then held there.
    const qint64 fadeFrom = kBeforeFrames;
    const qint64 stallFrom = stallMs > 0 ? fadeFrom + qint64(stallAtMs) * kRate / 1000 : -1;
    const qint64 secondStallFrom = againAtMs >= 0 ? fadeFrom + qint64(againAtMs) * kRate / 1000 : -1;
    const qint64 total = kBeforeFrames + kAfterFrames;
    std::vector<float> block(size_t(kBlockFrames) * 2);
    const double startNs = nowNs();
    double dueNs = startNs;
    double pressNs = 0.0;
    double fadeWrittenNs = 0.0;
    bool stalled = false;
    bool stalledAgain = false;
    for (qint64 frame = 0; frame < total; frame += kBlockFrames) {
        if (!stalled && stallFrom >= 0 && frame + kBlockFrames > stallFrom) {
            stalled = true;
            if (rising)
                pressNs = nowNs() + stallMs * kMs / 2;
            dueNs += stallMs * kMs;
        }
        if (!stalledAgain && secondStallFrom >= 0 && frame + kBlockFrames > secondStallFrom) {
            stalledAgain = true;
            dueNs += 100 * kMs;
        }
        sleepUntil(dueNs);
        if (pressNs == 0.0 && frame + kBlockFrames > fadeFrom - qint64(20) * kRate / 1000)
            pressNs = startNs + double(fadeFrom - 20 * kRate / 1000) * 1e9 / kRate;
        QVERIFY(writeBlock(sink, block, frame, [&](qint64 f) {
            const double into = double(std::clamp<qint64>(f - fadeFrom, 0, kFadeFrames)) / kFadeFrames;
            const double fallen = f < fadeFrom ? 0.0 : 0.99 * (rising ? 1.0 - into : into);
            const float gain = kLevel * float(1.0 - fallen);
            return gain * float(std::sin(2.0 * M_PI * kHz * double(f) / kRate));
        }));
        if (fadeWrittenNs == 0.0 && frame + kBlockFrames > fadeFrom)
            fadeWrittenNs = nowNs();
        dueNs += double(kBlockFrames) * 1e9 / kRate;
    }
    QVERIFY2(endRecording(recorder, sink, total), "the recorder did not get every block");

    const PhaseRecording recording(recorder, startNs, nowNs());
    const float before = recording.level(kHz, pressNs, -150, -20);
    QVERIFY(std::fabs(before - kLevel) < 0.01f);
    const std::vector<float>& levels = recording.levels(kHz);
    const FadeHeard fade(recording, 1.0);
    const qint64 middle = fade.middle(pressNs, [&](qint64 w) {
        return rising ? levels[size_t(w)] >= kLevel / 2 : levels[size_t(w)] < before / 2;
    });
    QVERIFY(middle >= 0);
    const double beganNs = fade.beganNs(middle, 500 * kMs, pressNs);
    // Heard when its first frame came out of the sink: the stall before it
    // counts, the one during it does not.
    const double offMs = (beganNs - fadeWrittenNs) / kMs;
    QVERIFY2(std::fabs(offMs) < 15.0,
             qPrintable(QString("the fade was read as begun %1 ms after the press, %2 ms after it was played")
                            .arg((beganNs - pressNs) / kMs, 0, 'f', 1)
                            .arg(offMs, 0, 'f', 1)));
}

void FadeHeardTest::crossingHeardWhereTheTonesCross_data()
{
    // A 3 s equal-power crossfade from one tone to another, its middle
    // where the incoming tone, against its own level after the fade, grows
    // louder than the outgoing one against its level before, as the show's
    // benchmark reads a crossfade. A server's glitch plays something else
    // for a while: a hole (silence, clicks at its edges) or a burst of
    // broadband noise, at glitchAtMs of audio from the fade's first frame
    // for glitchMs. The press comes lateMs before the fade's first frame.
    QTest::addColumn<QString>("glitch");  // "", "hole", "noise"
    QTest::addColumn<int>("glitchAtMs");
    QTest::addColumn<int>("glitchMs");
    QTest::addColumn<int>("lateMs");
    QTest::newRow("no glitch") << QString() << 0 << 0 << 20;
    QTest::newRow("40 ms hole 900 ms before the middle") << QString("hole") << 600 << 40 << 20;
    QTest::newRow("40 ms of noise 900 ms before the middle") << QString("noise") << 600 << 40 << 20;
    QTest::newRow("40 ms hole over the middle") << QString("hole") << 1480 << 40 << 20;
    QTest::newRow("the fade 300 ms late, a hole before its middle") << QString("hole") << 600 << 40 << 320;
}

void FadeHeardTest::crossingHeardWhereTheTonesCross()
{
    QFETCH(QString, glitch);
    QFETCH(int, glitchAtMs);
    QFETCH(int, glitchMs);
    QFETCH(int, lateMs);
    constexpr int kOutHz = 500;
    constexpr int kInHz = 600;
    constexpr int kCrossfadeFrames = 3 * kRate;
    constexpr qint64 kFadeFrom = 60 * kBlockFrames + 16;
    const qint64 total = kFadeFrom + kCrossfadeFrames + kRate * 3 / 4;
    const qint64 glitchFrom = glitch.isEmpty() ? total : kFadeFrom + qint64(glitchAtMs) * kRate / 1000;
    const qint64 glitchTo = glitch.isEmpty() ? total : glitchFrom + qint64(glitchMs) * kRate / 1000;
    FifoSink sink;
    QVERIFY(sink.open());
    BenchPulse::MonitorRecorder recorder;
    QVERIFY(recorder.startPipe(sink.path()));

    std::vector<float> block(size_t(kBlockFrames) * 2);
    quint32 noise = 12345;
    const double startNs = nowNs();
    double dueNs = startNs;
    double pressNs = 0.0;
    double fadeWrittenNs = 0.0;
    for (qint64 frame = 0; frame < total; frame += kBlockFrames) {
        sleepUntil(dueNs);
        if (pressNs == 0.0 && frame + kBlockFrames > kFadeFrom - qint64(lateMs) * kRate / 1000)
            pressNs = startNs + double(kFadeFrom - qint64(lateMs) * kRate / 1000) * 1e9 / kRate;
        QVERIFY(writeBlock(sink, block, frame, [&](qint64 f) {
            const double t = double(std::clamp<qint64>(f - kFadeFrom, 0, kCrossfadeFrames)) / kCrossfadeFrames;
            if (f >= glitchFrom && f < glitchTo) {
                noise = noise * 1664525u + 1013904223u;
                return glitch == "noise" ? kLevel * (float(noise >> 8) / float(1 << 24) * 2.0f - 1.0f) : 0.0f;
            }
            const double phase = 2.0 * M_PI * double(f) / kRate;
            return float(kLevel * (std::cos(t * M_PI / 2) * std::sin(kOutHz * phase)
                                   + std::sin(t * M_PI / 2) * std::sin(kInHz * phase)));
        }));
        if (fadeWrittenNs == 0.0 && frame + kBlockFrames > kFadeFrom)
            fadeWrittenNs = nowNs();
        dueNs += double(kBlockFrames) * 1e9 / kRate;
    }
    QVERIFY2(endRecording(recorder, sink, total), "the recorder did not get every block");

    const PhaseRecording recording(recorder, startNs, nowNs());
    QCOMPARE(recording.from(), qint64(0));
    const float outLevel = recording.level(kOutHz, pressNs, -150, -20);
    const float inLevel = recording.level(kInHz, pressNs, 3300 + lateMs, 3600 + lateMs);
    QVERIFY(std::fabs(outLevel - kLevel) < 0.01f);
    QVERIFY(std::fabs(inLevel - kLevel) < 0.01f);
    const std::vector<float>& outLevels = recording.levels(kOutHz);
    const std::vector<float>& inLevels = recording.levels(kInHz);
    const FadeHeard fade(recording, 1.0);
    const qint64 middle = fade.middle(pressNs, [&](qint64 w) {
        return inLevels[size_t(w)] / inLevel >= outLevels[size_t(w)] / outLevel;
    });
    QVERIFY(middle >= 0);
    // Read no earlier than the tones cross, and later only by a glitch
    // over the crossing, which hides it: to the middle of the first window
    // after it.
    const qint64 crossing = kFadeFrom + kCrossfadeFrames / 2;
    const double offMs = double(recording.windowFrame(middle) - crossing) * 1000.0 / kRate;
    const double hiddenMs = glitchFrom <= crossing && crossing < glitchTo
        ? double(glitchTo - crossing + PhaseRecording::kWindow) * 1000.0 / kRate
        : 0.0;
    QVERIFY2(offMs > -6.0 && offMs < hiddenMs + 6.0,
             qPrintable(QString("the crossing was read %1 ms of audio from where the tones cross").arg(offMs, 0, 'f', 1)));
    // A fade that comes late is read late.
    const double beganNs = fade.beganNs(middle, double(kCrossfadeFrames / 2) * 1e9 / kRate, pressNs);
    const double beganOffMs = (beganNs - fadeWrittenNs) / kMs;
    QVERIFY2(std::fabs(beganOffMs) < 15.0 + hiddenMs,
             qPrintable(QString("the fade was read as begun %1 ms after the press, %2 ms after it was played")
                            .arg((beganNs - pressNs) / kMs, 0, 'f', 1)
                            .arg(beganOffMs, 0, 'f', 1)));
}

QTEST_GUILESS_MAIN(FadeHeardTest)
#include "FadeHeardTest.moc"
