// Press to sound through the main window, as the operator gets it: from a
// real click on the play button (a left button press and release sent
// through the X server with XTEST, the pointer on the button, the clock read
// just before the press goes out) until the cue is heard at its level at the
// monitor of a private PulseAudio server's null sink (parec, read sample by
// sample): the first 5 ms block within 3 dB of the cue's steady level
// (MonitorRecorder::atLevel), the output the program opens there as on a
// show machine. Beside each, its first faint sample, and when the callback
// rendered its first block with sound.
//   0. the first cue of the show: the window has been up for 3 s, the
//      cue is preloaded, nothing has played yet;
//   1. a cue whose file the preload cache holds, on an open output;
//   2. a 10-minute MP3 that nothing has decoded yet, its pages dropped from
//      the page cache before each start (as after a reboot or a day of other
//      files): it is read from the disk.
// Baselines, measured in the same run: the transport's own start of the same
// cue (AudioEngine::play) without the window; and the same work the plain
// way, a plain PulseAudio player (PlainPulsePlayer, a running stream asking
// for one 512-frame period of latency) given the file from memory, or for
// the cold start the decoder opened on the dropped file and 2205 frames
// decoded first, the rest decoded behind them as it plays (PlainColdStart).
// The files are white noise, whose level is steady from one 5 ms block to
// the next.
//   tests/support/run-in-xvfb.sh build/bench/PressToSoundBench
#include "BenchAudio.h"
#include "BenchPulse.h"
#include "BenchRun.h"
#include "BenchShow.h"
#include "PlainColdStart.h"
#include "support/PlainPulsePlayer.h"
#include "XTestPointer.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "playback/AudioEngine.h"
#include "playback/AudioOutputDevice.h"
#include "playback/CueManager.h"
#include "playback/PlaybackEngine.h"
#include "settings/SettingsKeys.h"
#include "platform/HeapPolicy.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeView>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr double kPeriodMs = AudioOutputDevice::kPeriodFrames * 1000.0 / AudioOutputDevice::kSampleRate;

constexpr double kColdTargetMs = 20.0;
// What the plain cold start plays at most: long enough to be heard at its
// level, which takes half a second of steady sound after its onset.
constexpr qint64 kPlainColdFrames = 2 * PlainPulsePlayer::kRate;

}  // namespace

int main(int argc, char** argv)
{
    // The heap as the program sets it in main().
    HeapPolicy::shareArenas();
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "needs an X server: run it through tests/support/run-in-xvfb.sh\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QTemporaryDir dir;
    BenchShow::useWindowEnvironment(dir);
    // The output is the one the program opens on a show machine: PulseAudio.
    if (qgetenv("SDL_AUDIODRIVER") == "dummy" || qgetenv("SDL_AUDIODRIVER") == "disk")
        qunsetenv("SDL_AUDIODRIVER");
    const QString sink = QStringLiteral("press_bench");
    BenchPulse::Server server;
    if (!server.start(dir.path(), sink)) {
        std::fprintf(stderr, "the private PulseAudio server did not start\n");
        return 1;
    }
    QApplication app(argc, argv);
    Startup::setApplicationNames();
    Startup::limitGlobalThreadPool();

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
    if (!DatabaseManager::instance()->initialize(dir.filePath("bench.db"))) {
        std::fprintf(stderr, "database could not be opened\n");
        return 1;
    }
    const int shortList = BenchShow::storePlaylist(QStringLiteral("preloaded"), {shortFile}, 30000);
    const int longList = BenchShow::storePlaylist(QStringLiteral("cold"), {longFile}, 600000);
    {
        QSettings settings;
        settings.setValue(SettingsKeys::kLastSelectedPlaylistId, shortList);
        settings.setValue(SettingsKeys::kMainVolume, 100);
    }
    BenchPulse::MonitorRecorder recorder;
    if (!recorder.start(sink)) {
        std::fprintf(stderr, "parec could not record the sink's monitor\n");
        return 1;
    }

    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }
    auto* play = window.findChild<QPushButton*>(QStringLiteral("playPasueButton"));
    auto* stop = window.findChild<QPushButton*>(QStringLiteral("stopButton"));
    auto* tree = window.findChild<QTreeView*>(QStringLiteral("playlistGroup"));
    auto* table = window.findChild<QTableView*>(QStringLiteral("trackList"));
    AudioEngine* transport = AudioEngine::instance();
    auto* engine = transport->findChild<PlaybackEngine*>();
    if (!play || !stop || !tree || !table || !engine) {
        std::fprintf(stderr, "the window's controls were not found\n");
        return 1;
    }
    const auto peak = [engine] { return engine->getPeakLevel(); };
    XTestPointer pointer;
    if (!pointer.open()) {
        std::fprintf(stderr, "the X server has no XTEST extension\n");
        return 1;
    }
    window.raise();
    window.activateWindow();
    BenchRun::idleFor(300);
    const QPoint onPlay = play->mapToGlobal(play->rect().center());
    pointer.moveTo(onPlay.x(), onPlay.y());
    BenchRun::idleFor(100);
    const auto clickPlay = [&] { pointer.click(); };

    // The shown playlist's file is decoded ahead, the output opens, and the
    // operator looks at the window a while before the first press.
    if (!BenchRun::waitFor([&] { return table->model()->rowCount() == 1 && engine->isCached(shortFile)
                                        && !engine->isOpeningDevice(); },
                           10000)) {
        std::fprintf(stderr, "the short file was not preloaded\n");
        return 1;
    }
    BenchRun::idleFor(3000);
    const BenchPulse::Start firstCue =
        BenchPulse::timeStart(recorder, peak, clickPlay);
    if (firstCue.heardMs < 0.0) {
        std::fprintf(stderr, "No sound at the sink's monitor.\n");
        return 1;
    }
    std::printf("Output on the private PulseAudio server; Qt platform: %s\n",
                qPrintable(QGuiApplication::platformName()));

    Cue* shortCue = CueManager::instance()->getCue(CueManager::instance()->getPlaylistCueIds(shortList).value(0));
    Cue* longCue = CueManager::instance()->getCue(CueManager::instance()->getPlaylistCueIds(longList).value(0));
    QRandomGenerator rng(7);
    auto settle = [&] {
        BenchPulse::waitForSilence(recorder, 60, 3000);
        BenchRun::idleFor(20 + int(rng.bounded(12)));  // any phase of the output
    };
    std::vector<double> resident;
    auto stopAndSettle = [&](bool dropCache) {
        QTest::mouseClick(stop, Qt::LeftButton);
        if (dropCache) {
            engine->clearPreloadCache();
            resident.push_back(BenchAudio::dropFromPageCache(longFile));
        }
        settle();
    };

    std::vector<BenchPulse::Start> preloadedWindow;
    std::vector<BenchPulse::Start> preloadedTransport;
    for (int run = 0; run < 30; ++run) {
        stopAndSettle(false);
        preloadedWindow.push_back(
            BenchPulse::timeStart(recorder, peak, clickPlay));
        stopAndSettle(false);
        preloadedTransport.push_back(
            BenchPulse::timeStart(recorder, peak, [&] { transport->play(shortCue, true, 0); }));
    }

    // The cold file's playlist: shown once (which decodes it ahead), then
    // every start finds the cache empty.
    stopAndSettle(false);
    BenchShow::clickTreeRow(tree, longList);
    if (!BenchRun::waitFor([&] { return engine->isCached(longFile); }, 20000)) {
        std::fprintf(stderr, "the long file was not preloaded\n");
        return 1;
    }
    std::vector<BenchPulse::Start> coldWindow;
    std::vector<BenchPulse::Start> coldTransport;
    for (int run = 0; run < 15; ++run) {
        stopAndSettle(true);
        coldWindow.push_back(BenchPulse::timeStart(recorder, peak, clickPlay));
        BenchRun::idleFor(200);
        stopAndSettle(true);
        coldTransport.push_back(BenchPulse::timeStart(recorder, peak, [&] { transport->play(longCue, true, 0); }));
        BenchRun::idleFor(200);
    }
    stopAndSettle(false);

    // The plain way, on the same server once the program's stream is quiet.
    PlainPulsePlayer plain;
    QString error;
    std::vector<float> shortSamples;
    if (!BenchAudio::decodeWhole(shortFile, shortSamples) || !plain.open(&error)) {
        std::fprintf(stderr, "the plain player could not start: %s\n", qPrintable(error));
        return 1;
    }
    BenchRun::idleFor(500);
    std::vector<BenchPulse::Start> plainPreloaded;
    std::vector<BenchPulse::Start> plainCold;
    for (int run = 0; run < 30; ++run) {
        plain.stop();
        settle();
        plainPreloaded.push_back(BenchPulse::timeStart(recorder, {}, [&] {
            plain.play(shortSamples.data(), qint64(shortSamples.size() / 2));
        }));
    }
    PlainColdStart coldStart(plain, kPlainColdFrames);
    for (int run = 0; run < 15; ++run) {
        coldStart.stop();
        settle();
        BenchAudio::dropFromPageCache(longFile);
        plainCold.push_back(BenchPulse::timeStart(recorder, {}, [&] { coldStart.start(longFile, 2205); }));
    }
    coldStart.stop();
    plain.close();
    recorder.stop();

    for (const auto* runs : {&preloadedWindow, &preloadedTransport, &coldWindow, &coldTransport, &plainPreloaded,
                             &plainCold}) {
        for (const BenchPulse::Start& start : *runs) {
            if (start.heardMs < 0.0) {
                std::fprintf(stderr, "a start was not heard within 3 s\n");
                return 1;
            }
        }
    }
    using BenchPulse::firstSoundMs;
    using BenchPulse::heardMs;
    using BenchPulse::renderedMs;
    std::printf("Press to sound (click on the play button through the X server until heard at its level at the "
                "null sink's monitor):\n");
    BenchRun::printRuns("preloaded cue, click, heard at its level:", heardMs(preloadedWindow), 46);
    BenchRun::printRuns("  of it, its first sound (~-80 dBFS):", firstSoundMs(preloadedWindow), 46);
    BenchRun::printRuns("  of it, until the callback rendered it:", renderedMs(preloadedWindow), 46);
    BenchRun::printRuns("preloaded cue, transport alone (baseline):", heardMs(preloadedTransport), 46);
    BenchRun::printRuns("preloaded, plain player (baseline):", heardMs(plainPreloaded), 46);
    BenchRun::printRuns("10-minute MP3 not decoded, click, at level:", heardMs(coldWindow), 46);
    BenchRun::printRuns("  of it, its first sound (~-80 dBFS):", firstSoundMs(coldWindow), 46);
    BenchRun::printRuns("  of it, until the callback rendered it:", renderedMs(coldWindow), 46);
    BenchRun::printRuns("10-minute MP3 not decoded, transport alone:", heardMs(coldTransport), 46);
    BenchRun::printRuns("open + 2205 frames, fed on, plain (baseline):", heardMs(plainCold), 46);
    const double residentShare = BenchRun::median(resident);
    std::printf("the 10-minute MP3 before each cold start: %.0f %% of its pages in the page cache (%s)\n",
                residentShare * 100.0,
                residentShare < 0.05 ? "dropped: cold starts read from the disk (or the disk's own cache)"
                                     : "the kernel kept them: these cold starts are warm ones");
    std::printf("press-to-sound first cue of the show, heard at its level: %.2f ms (target ≤ %.1f ms, one device "
                "period + 2 ms; first sound after %.2f ms, rendered after %.2f ms; baseline, plain PulseAudio "
                "player's first start: %.2f ms)\n",
                firstCue.heardMs, kPeriodMs + 2.0, firstCue.firstSoundMs, firstCue.renderedMs,
                plainPreloaded.front().heardMs);
    std::printf("press-to-sound preloaded, heard at its level: %.2f ms (target ≤ %.1f ms, one device period + 2 ms; baseline, plain "
                "PulseAudio player: %.2f ms)\n",
                BenchRun::median(heardMs(preloadedWindow)), kPeriodMs + 2.0, BenchRun::median(heardMs(plainPreloaded)));
    std::printf("press-to-sound preloaded over the transport alone: %.2f ms\n",
                BenchRun::median(heardMs(preloadedWindow)) - BenchRun::median(heardMs(preloadedTransport)));
    std::printf("press-to-sound cold 10-minute MP3, heard at its level: %.2f ms (target ≤ %.0f ms; baseline, plain decoder start and "
                "player: %.2f ms)\n",
                BenchRun::median(heardMs(coldWindow)), kColdTargetMs, BenchRun::median(heardMs(plainCold)));
    std::printf("press-to-sound cold over the transport alone: %.2f ms\n",
                BenchRun::median(heardMs(coldWindow)) - BenchRun::median(heardMs(coldTransport)));
    return 0;
}
