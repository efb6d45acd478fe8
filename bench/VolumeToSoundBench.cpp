// A main-volume change to the new level at the loudspeaker, as the operator
// makes it: a cue (a 440 Hz tone) plays in the main window, on an X server
// (xcb, under Xvfb), through the program's output into a null sink of a
// private PulseAudio server; the main volume bar in the window's status bar
// is dragged between 100 and 40 with the mouse through the X server (XTEST:
// the button pressed on the bar's handle, the pointer moved, the clock read
// just before the move goes out, the button released), and the time from
// the move to the first 5 ms at the sink's monitor (parec, sample by sample)
// whose peak is within 10 % of the new level is taken. The baseline, in the
// same run: a plain PulseAudio player (PlainPulsePlayer: a running stream
// asking for one 512-frame period of latency) playing the same tone, whose
// gain changes from its next write on.
//   tests/support/run-in-xvfb.sh build/bench/VolumeToSoundBench [changes]   (default 20)
#include "BenchPulse.h"
#include "BenchRun.h"
#include "BenchShow.h"
#include "support/PlainPulsePlayer.h"
#include "XTestPointer.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "model/DatabaseManager.h"
#include "playback/AudioEngine.h"
#include "playback/PlaybackEngine.h"
#include "settings/SettingsKeys.h"
#include "platform/HeapPolicy.h"
#include "waveform/LevelMeterScrollBar.h"

#include <QApplication>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kRate = BenchPulse::MonitorRecorder::kRate;
constexpr qint64 kWindow = kRate / 200;  // 5 ms: two periods of the tone
constexpr double kTargetMs = 30.0;

// Peak of the left channel over [from, from + kWindow).
float peakAt(qint64 from, const std::vector<float>& left)
{
    float peak = 0.0f;
    for (qint64 f = from; f < from + kWindow && f < qint64(left.size()); ++f)
        peak = std::max(peak, std::fabs(left[size_t(f)]));
    return peak;
}

// ms from t0 to the first window at the new level (within 10 %), or -1.
double toNewLevel(const BenchPulse::MonitorRecorder& recorder, double t0, double ratio,
                  const std::function<std::vector<float>(qint64, qint64)>& leftChannel)
{
    const qint64 at = recorder.frameAt(t0);
    const qint64 end = recorder.frames();
    if (at < kRate / 10 || end <= at)
        return -1.0;
    const std::vector<float> left = leftChannel(at - kRate / 10, end);
    float before = 0.0f;
    for (qint64 f = 0; f < kRate / 10; ++f)
        before = std::max(before, std::fabs(left[size_t(f)]));
    const float wanted = float(before * ratio);
    for (qint64 f = kRate / 10; f + kWindow <= qint64(left.size()); f += kWindow / 5) {
        if (std::fabs(peakAt(f, left) - wanted) <= 0.1f * wanted)
            return (recorder.frameTimeNs(at - kRate / 10 + f) - t0) / 1e6;
    }
    return -1.0;
}

// Where the bar draws its pill handle (its own geometry, not the style's
// scroll-bar handle), in the bar's coordinates: a press inside it grabs the
// handle, a press beside it jumps the value there.
int handleLeft(const LevelMeterScrollBar* bar)
{
    const int usable = bar->width() - LevelMeterScrollBar::kHandleWidth;
    return int(double(usable) * double(bar->value() - bar->minimum()) / double(bar->maximum() - bar->minimum()));
}

// Where on the screen the handle's centre is.
QPoint handleCentre(const LevelMeterScrollBar* bar)
{
    return bar->mapToGlobal(QPoint(handleLeft(bar) + LevelMeterScrollBar::kHandleWidth / 2, bar->height() / 2));
}

// How far along the bar the pointer moves, the handle held by its centre,
// to take the bar from its value to value: to the first pixel that gives it.
int dragDistance(const LevelMeterScrollBar* bar, int value)
{
    const int usable = bar->width() - LevelMeterScrollBar::kHandleWidth;
    const int left =
        int(std::ceil(double(usable) * double(value - bar->minimum()) / double(bar->maximum() - bar->minimum())));
    return left - handleLeft(bar);
}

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
    const int changes = argc > 1 ? std::max(4, QString::fromLocal8Bit(argv[1]).toInt()) : 20;
    QTemporaryDir dir;
    BenchShow::useWindowEnvironment(dir);
    if (qgetenv("SDL_AUDIODRIVER") == "dummy" || qgetenv("SDL_AUDIODRIVER") == "disk")
        qunsetenv("SDL_AUDIODRIVER");
    BenchPulse::Server server;
    if (!server.start(dir.path(), QStringLiteral("volume_bench"))) {
        std::fprintf(stderr, "the private PulseAudio server did not start\n");
        return 1;
    }
    QApplication app(argc, argv);
    Startup::setApplicationNames();
    Startup::limitGlobalThreadPool();
    const QString file = dir.filePath("tone.wav");
    const int seconds = changes * 2 + 20;
    if (!BenchPulse::writeSine(file, seconds) || !DatabaseManager::instance()->initialize(dir.filePath("bench.db"))) {
        std::fprintf(stderr, "the test file or the database could not be made\n");
        return 1;
    }
    const int playlist = BenchShow::storePlaylist(QStringLiteral("tone"), {file}, qint64(seconds) * 1000);
    {
        QSettings settings;
        settings.setValue(SettingsKeys::kLastSelectedPlaylistId, playlist);
        settings.setValue(SettingsKeys::kMainVolume, 100);
    }
    BenchPulse::MonitorRecorder recorder;
    if (!recorder.start(QStringLiteral("volume_bench"))) {
        std::fprintf(stderr, "the recorder did not start\n");
        return 1;
    }
    auto leftChannel = [&recorder](qint64 from, qint64 to) { return recorder.leftChannel(from, to); };
    auto ratioOf = [](int from, int to) { return std::pow(double(to) / double(from), 1.5); };
    XTestPointer pointer;
    if (!pointer.open()) {
        std::fprintf(stderr, "the X server has no XTEST extension\n");
        return 1;
    }

    // The program, in its window.
    std::vector<double> program;
    {
        MainWindow window;
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            std::fprintf(stderr, "the window was not shown\n");
            return 1;
        }
        window.raise();
        window.activateWindow();
        auto* play = window.findChild<QPushButton*>(QStringLiteral("playPasueButton"));
        auto* table = window.findChild<QTableView*>(QStringLiteral("trackList"));
        auto* bar = window.findChild<LevelMeterScrollBar*>();
        auto* engine = AudioEngine::instance()->findChild<PlaybackEngine*>();
        if (!play || !table || !bar || !engine) {
            std::fprintf(stderr, "the window's controls were not found\n");
            return 1;
        }
        if (!BenchRun::waitFor([&] { return table->model()->rowCount() == 1 && engine->isCached(file)
                                            && !engine->isOpeningDevice(); },
                               10000)) {
            std::fprintf(stderr, "the tone was not preloaded\n");
            return 1;
        }
        QTest::mouseClick(play, Qt::LeftButton);
        BenchRun::idleFor(2500);
        int volume = bar->value();
        if (volume != 100) {
            std::fprintf(stderr, "the main volume did not start at 100 but at %d\n", volume);
            return 1;
        }
        for (int i = 0; i < changes; ++i) {
            const int next = i % 2 == 0 ? 40 : 100;
            BenchRun::idleFor(400 + (i * 37) % 100);
            const QPoint from = handleCentre(bar);
            const int distance = dragDistance(bar, next);
            pointer.moveTo(from.x(), from.y());
            BenchRun::idleFor(20);
            pointer.press();
            BenchRun::idleFor(60);
            if (bar->value() != volume) {
                std::fprintf(stderr, "program, change %d: the press moved the bar to %d: it missed the handle\n", i + 1,
                             bar->value());
                return 1;
            }
            const QPoint to = from + QPoint(distance, 0);
            const double t0 = BenchPulse::nowNs();
            pointer.moveTo(to.x(), to.y());
            BenchRun::idleFor(60);
            pointer.release();
            BenchRun::idleFor(540);
            const int reached = bar->value();
            if (reached != next) {
                std::fprintf(stderr, "program, change %d: the drag took the bar to %d, not %d\n", i + 1, reached,
                             next);
                return 1;
            }
            const double ms = toNewLevel(recorder, t0, ratioOf(volume, reached), leftChannel);
            if (ms < 0) {
                std::fprintf(stderr, "program, change %d: the new level was not heard\n", i + 1);
                return 1;
            }
            program.push_back(ms);
            volume = reached;
        }
        AudioEngine::instance()->stop();
        BenchRun::idleFor(300);
    }
    BenchRun::idleFor(1000);

    // The plain way.
    std::vector<double> plain;
    {
        std::vector<float> tone(size_t(seconds) * kRate * 2);
        for (size_t f = 0; f < tone.size() / 2; ++f)
            tone[f * 2] = tone[f * 2 + 1] = float(0.5 * std::sin(2.0 * M_PI * 440.0 * double(f) / kRate));
        PlainPulsePlayer player;
        QString error;
        if (!player.open(&error)) {
            std::fprintf(stderr, "the plain player did not open: %s\n", qPrintable(error));
            return 1;
        }
        player.play(tone.data(), qint64(tone.size() / 2));
        BenchRun::idleFor(2500);
        int volume = 100;
        for (int i = 0; i < changes; ++i) {
            const int next = volume == 100 ? 40 : 100;
            BenchRun::idleFor(400 + (i * 37) % 100);
            const double t0 = BenchPulse::nowNs();
            player.setGain(float(std::pow(next / 100.0, 1.5)));
            BenchRun::idleFor(600);
            const double ms = toNewLevel(recorder, t0, ratioOf(volume, next), leftChannel);
            if (ms < 0) {
                std::fprintf(stderr, "plain player, change %d: the new level was not heard\n", i + 1);
                return 1;
            }
            plain.push_back(ms);
            volume = next;
        }
        player.stop();
    }
    recorder.stop();

    BenchRun::printRuns("program, main volume bar dragged 100 <-> 40:", program);
    BenchRun::printRuns("plain player, the same gain (baseline):", plain);
    std::printf("main volume bar dragged to the new level at the monitor: median %.2f ms, max %.2f ms (target ≤ %.0f ms; "
                "baseline, plain player: median %.2f ms, max %.2f ms)\n",
                BenchRun::median(program), *std::max_element(program.begin(), program.end()), kTargetMs,
                BenchRun::median(plain), *std::max_element(plain.begin(), plain.end()));
    return 0;
}
