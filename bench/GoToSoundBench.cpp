// Time from the transport's start of a cue (load, seek, play) until it is
// heard at its level at the loudspeaker: the first 5 ms block within 3 dB
// of the cue's steady level at the monitor of a private PulseAudio server's
// null sink (parec, read sample by sample; MonitorRecorder::atLevel), the
// output the program opens there as it would on a show machine. A start
// that fades in is heard when it has come up, not at its first faint
// sample; that first sample is printed beside it. The files are white noise,
// whose level is steady from one 5 ms block to the next.
//   1. a cue that is in the preload cache, on an output that is open;
//   2. a 10-minute MP3 that nothing has decoded yet.
// Each start goes through AudioEngine::play, as the play order starts cues,
// and the decodes each cold start causes are counted: one file, one decode.
// Beside each, when the callback rendered its first block with sound (what
// this bench timed before; the output's own part is the rest).
// Same-run baselines, the same work the plain way: a plain PulseAudio player
// (PlainPulsePlayer: a running stream asking for one 512-frame period of
// latency) playing the same file, already in memory; and for the cold start
// that player given the file's first 2205 frames (what the callback waits
// for) just opened and decoded, the rest decoded behind them as it plays
// (PlainColdStart). Before every cold start the file's pages are dropped
// from the page cache (POSIX_FADV_DONTNEED) and what stayed resident is
// reported (mincore): when the kernel keeps them, the start is a warm one
// and the bench says so.
#include "BenchAudio.h"
#include "BenchPulse.h"
#include "BenchRun.h"
#include "PlainColdStart.h"
#include "support/PlainPulsePlayer.h"
#include "audiofile/PcmBuffer.h"
#include "audiofile/PcmDecoding.h"
#include "model/Cue.h"
#include "playback/AudioEngine.h"
#include "playback/AudioOutputDevice.h"
#include "playback/PlaybackEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr double kPeriodMs = AudioOutputDevice::kPeriodFrames * 1000.0 / AudioOutputDevice::kSampleRate;
constexpr double kColdTargetMs = 20.0;
constexpr int kHeardWithinMs = 3000;
// What the plain cold start plays at most: long enough to be heard at its
// level, which takes half a second of steady sound after its onset.
constexpr qint64 kPlainColdFrames = 2 * PlainPulsePlayer::kRate;

}  // namespace

int main(int argc, char** argv)
{
    // The output is the one the program opens on a show machine: PulseAudio.
    if (qgetenv("SDL_AUDIODRIVER") == "dummy" || qgetenv("SDL_AUDIODRIVER") == "disk")
        qunsetenv("SDL_AUDIODRIVER");
    QTemporaryDir dir;
    const QString sink = QStringLiteral("goto_bench");
    BenchPulse::Server server;
    if (!server.start(dir.path(), sink)) {
        std::fprintf(stderr, "the private PulseAudio server did not start\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    const QString shortFile = dir.filePath("short.flac");
    const QString longFile = dir.filePath("ten-minutes.mp3");
    std::printf("Making test files...\n");
    std::fflush(stdout);
    if (!BenchAudio::makeNoiseFile(shortFile, 30, {"-c:a", "flac"}, QStringLiteral("white"))
        || !BenchAudio::makeNoiseFile(longFile, 600, {"-c:a", "libmp3lame", "-b:a", "192k"},
                                     QStringLiteral("white"))) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    BenchPulse::MonitorRecorder recorder;
    if (!recorder.start(sink)) {
        std::fprintf(stderr, "parec could not record the sink's monitor\n");
        return 1;
    }

    Cue preloaded(1, "short", shortFile);
    preloaded.setDuration(30000);
    preloaded.clearDirty();
    Cue longCue(2, "long", longFile);
    longCue.setDuration(600000);
    longCue.clearDirty();

    auto* engine = new PlaybackEngine();
    std::atomic<int> longDecodes{0};
    engine->setDecodeFunction([&longDecodes, longFile](const QString& path, PcmBuffer& out) {
        if (path == longFile)
            ++longDecodes;
        decodeFileToBuffer(path, out);
    });
    auto* transport = new AudioEngine(engine);
    const auto peak = [engine] { return engine->getPeakLevel(); };
    transport->setMainVolume(100);
    QElapsedTimer openTimer;
    openTimer.start();
    // The output opens on a thread of its own; the program does it at
    // start-up, long before the first cue.
    const bool loaded = engine->loadCue(&preloaded);
    if (!loaded || !BenchRun::waitFor([&] { return !engine->isOpeningDevice(); }, 10000)) {
        std::fprintf(stderr, "No audio output could be opened on the private PulseAudio server.\n");
        return 1;
    }
    const double openMs = double(openTimer.nsecsElapsed()) / 1e6;
    // A new stream's first start can wait for the sink (up to 2 s of a null
    // sink's queue): the program's first start after it opened.
    const BenchPulse::Start first = BenchPulse::timeStart(recorder, peak, [&] { transport->play(&preloaded, true, 0); });
    if (first.heardMs < 0.0) {
        std::fprintf(stderr, "No sound at the sink's monitor.\n");
        return 1;
    }
    std::printf("Output on the private PulseAudio server: opening it took %.1f ms, the first start after it was "
                "heard at its level %.1f ms later\n",
                openMs, first.heardMs);

    QRandomGenerator rng(7);
    auto settle = [&] {
        BenchPulse::waitForSilence(recorder, 60, 3000);
        BenchRun::idleFor(20 + int(rng.bounded(12)));  // any phase of the output
    };
    std::vector<BenchPulse::Start> cached;
    for (int run = 0; run < 30; ++run) {
        transport->stop();  // the complete data goes back to the cache
        settle();
        if (!engine->isCached(shortFile)) {
            std::fprintf(stderr, "short file not cached\n");
            return 1;
        }
        cached.push_back(BenchPulse::timeStart(recorder, peak, [&] { transport->play(&preloaded, true, 0); }));
    }
    const int colds = 15;
    std::vector<double> resident;
    std::vector<BenchPulse::Start> undecoded;
    for (int run = 0; run < colds; ++run) {
        transport->stop();
        engine->clearPreloadCache();
        settle();
        resident.push_back(BenchAudio::dropFromPageCache(longFile));
        undecoded.push_back(BenchPulse::timeStart(recorder, peak, [&] { transport->play(&longCue, true, 0); }));
        BenchRun::idleFor(200);  // a second decode of the file would have started by now
    }
    transport->stop();
    BenchRun::idleFor(100);
    delete transport;  // the program's output closes: the plain player has the sink alone
    for (const std::vector<BenchPulse::Start>* runs : {&cached, &undecoded}) {
        for (const BenchPulse::Start& s : *runs) {
            if (s.heardMs < 0.0) {
                std::fprintf(stderr, "a start was not heard within %d ms\n", kHeardWithinMs);
                return 1;
            }
        }
    }

    // Baselines, the plain way, in the same run.
    PlainPulsePlayer plain;
    QString error;
    std::vector<float> shortSamples;
    if (!BenchAudio::decodeWhole(shortFile, shortSamples) || !plain.open(&error)) {
        std::fprintf(stderr, "the plain player could not start: %s\n", qPrintable(error));
        return 1;
    }
    BenchRun::idleFor(500);
    std::vector<BenchPulse::Start> plainCached;
    for (int run = 0; run < 30; ++run) {
        plain.stop();
        settle();
        plainCached.push_back(BenchPulse::timeStart(recorder, {}, [&] {
            plain.play(shortSamples.data(), qint64(shortSamples.size() / 2));
        }));
    }
    std::vector<BenchPulse::Start> plainCold;
    PlainColdStart coldStart(plain, kPlainColdFrames);
    for (int run = 0; run < colds; ++run) {
        coldStart.stop();
        settle();
        BenchAudio::dropFromPageCache(longFile);
        plainCold.push_back(BenchPulse::timeStart(recorder, {}, [&] { coldStart.start(longFile, 2205); }));
    }
    coldStart.stop();
    plain.close();
    recorder.stop();
    for (const std::vector<BenchPulse::Start>* runs : {&plainCached, &plainCold}) {
        for (const BenchPulse::Start& s : *runs) {
            if (s.heardMs < 0.0) {
                std::fprintf(stderr, "a plain start was not heard within %d ms\n", kHeardWithinMs);
                return 1;
            }
        }
    }
    const double residentShare = BenchRun::median(resident);

    std::printf("Go-to-sound (AudioEngine::play until heard at its level at the null sink's monitor):\n");
    BenchRun::printRuns("preloaded cue, heard at its level:", BenchPulse::heardMs(cached), 46);
    BenchRun::printRuns("  of it, its first sound (~-80 dBFS):", BenchPulse::firstSoundMs(cached), 46);
    BenchRun::printRuns("  of it, until the callback rendered it:", BenchPulse::renderedMs(cached), 46);
    BenchRun::printRuns("10-minute MP3, not decoded yet, at level:", BenchPulse::heardMs(undecoded), 46);
    BenchRun::printRuns("  of it, its first sound (~-80 dBFS):", BenchPulse::firstSoundMs(undecoded), 46);
    BenchRun::printRuns("  of it, until the callback rendered it:", BenchPulse::renderedMs(undecoded), 46);
    BenchRun::printRuns("baseline, plain player, file in memory:", BenchPulse::heardMs(plainCached), 46);
    BenchRun::printRuns("baseline, plain, open + 2205 frames, fed on:", BenchPulse::heardMs(plainCold), 46);
    std::printf("the 10-minute MP3 before each cold start: %.0f %% of its pages in the page cache (%s)\n",
                residentShare * 100.0,
                residentShare < 0.05 ? "dropped: cold starts read from the disk (or the disk's own cache)"
                                     : "the kernel kept them: these cold starts are warm ones");
    std::printf("go-to-sound preloaded, heard at its level: %.2f ms (target ≤ %.1f ms, one device period; baseline, plain PulseAudio "
                "player: %.2f ms)\n",
                BenchRun::median(BenchPulse::heardMs(cached)), kPeriodMs, BenchRun::median(BenchPulse::heardMs(plainCached)));
    std::printf("go-to-sound cold 10-minute MP3, heard at its level: %.2f ms (target ≤ %.0f ms; baseline, plain decoder start and "
                "player: %.2f ms)\n",
                BenchRun::median(BenchPulse::heardMs(undecoded)), kColdTargetMs, BenchRun::median(BenchPulse::heardMs(plainCold)));
    std::printf("decodes per cold start: %.2f (target ≤ 1)\n", double(longDecodes.load()) / colds);
    return 0;
}
