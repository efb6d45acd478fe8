// Press to sound at the loudspeaker, as the operator gets it: the real
// program in its window on an X server, F5 pressed through the X server
// (sent by this process with XTEST, the clock read just before the press
// goes out), until the cue is heard at its level at the null sink's monitor
// of a private PulseAudio server (parec, read sample by sample): the first
// 5 ms block within 3 dB of the tone's steady level
// (MonitorRecorder::atLevel); a start that fades in is heard when it has
// come up, not at its first faint sample, which is printed beside it. Escape stops
// the cue between presses. The first press comes after 3 s of idle, as the
// first cue of a show does (a Shift tap before that idle has given the X
// server's keyboard over to the XTEST device, see below). The baseline, in
// the same run, is the same work done the plain way: PlainKeyPlayer, a
// running player process with a bare X window and a PulseAudio stream open
// (one 512-frame period of latency), the same tone already in memory, sent
// the same presses. For comparison, paplay of the same file from the start of
// its process (a whole new player started, connected and played).
//   tests/support/run-in-xvfb.sh build/bench/KeyToSoundBench [presses] [path to corvelle]
#include "BenchPulse.h"
#include "XTestKeyboard.h"
#include "app/Startup.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "model/PlaylistGroup.h"
#include "playback/AudioOutputDevice.h"
#include "settings/SettingsKeys.h"
#include "platform/HeapPolicy.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <X11/keysym.h>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void waitMs(int ms)
{
    QThread::msleep(ulong(ms));
}

constexpr double kTargetMs = AudioOutputDevice::kPeriodFrames * 1000.0 / AudioOutputDevice::kSampleRate + 2.0;

// F5, then Escape once the sound is heard at its level, presses times, after
// 3 s of idle (the first press apart): each press as heard, or empty when a
// press was not heard.
std::vector<BenchPulse::Heard> pressF5(XTestKeyboard& keyboard, const BenchPulse::MonitorRecorder& recorder,
                                       int presses, const char* who)
{
    waitMs(3000);  // the operator looks at the window a while before the first cue
    std::vector<BenchPulse::Heard> times;
    for (int i = 0; i < presses; ++i) {
        const double t0 = BenchPulse::nowNs();
        keyboard.tap(XK_F5);
        const BenchPulse::Heard heard = BenchPulse::heardAfter(recorder, t0, 700);
        keyboard.tap(XK_Escape);
        waitMs(500 + (i * 37) % 100);  // silence again, at any phase of the output
        if (heard.atLevelMs < 0) {
            std::fprintf(stderr, "%s, press %d: not heard at its level at the monitor\n", who, i + 1);
            return {};
        }
        times.push_back(heard);
    }
    return times;
}

std::vector<double> atLevel(const std::vector<BenchPulse::Heard>& heard)
{
    std::vector<double> ms;
    for (const BenchPulse::Heard& h : heard)
        ms.push_back(h.atLevelMs);
    return ms;
}

std::vector<double> firstSound(const std::vector<BenchPulse::Heard>& heard)
{
    std::vector<double> ms;
    for (const BenchPulse::Heard& h : heard)
        ms.push_back(h.firstSoundMs);
    return ms;
}

int storePlaylist(const QString& file, qint64 durationMs)
{
    PlaylistGroup group;
    group.name = QStringLiteral("bench");
    int sortOrder = 0;
    DatabaseManager* db = DatabaseManager::instance();
    db->getNextGroupSortOrder(sortOrder);
    if (!db->insertPlaylistGroup(group, sortOrder))
        return -1;
    Cue cue(-1, QStringLiteral("tone"), file);
    cue.setDuration(durationMs);
    cue.setLoopRange(0, durationMs, true);
    cue.setWaveform(QList<float>(Cue::kWaveformTargetPoints, 0.5f));
    if (!cue.saveToDatabase(true) || !db->insertPlaylistSong(group.id, cue.id(), 0))
        return -1;
    return group.id;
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
    const int presses = argc > 1 ? std::max(3, QString::fromLocal8Bit(argv[1]).toInt()) : 20;
    const QString program = argc > 2 ? QString::fromLocal8Bit(argv[2])
                                     : QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + "/../app/corvelle";
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (qgetenv("SDL_AUDIODRIVER") == "dummy" || qgetenv("SDL_AUDIODRIVER") == "disk")
        qunsetenv("SDL_AUDIODRIVER");

    BenchPulse::Server server;
    if (!server.start(dir.path(), QStringLiteral("key_bench"))) {
        std::fprintf(stderr, "the private PulseAudio server did not start\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    Startup::setApplicationNames();
    const QString file = dir.filePath("tone.wav");
    if (!BenchPulse::writeSine(file, 30) || !DatabaseManager::instance()->initialize(QString())) {
        std::fprintf(stderr, "the test file or the database could not be made\n");
        return 1;
    }
    const int playlist = storePlaylist(file, 30000);
    DatabaseManager::instance()->close();
    {
        QSettings settings;
        settings.setValue(SettingsKeys::kLastSelectedPlaylistId, playlist);
        settings.setValue(SettingsKeys::kMainVolume, 100);
    }

    BenchPulse::MonitorRecorder recorder;
    recorder.start(QStringLiteral("key_bench"));
    QProcess corvelle;
    corvelle.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    corvelle.start(program, {});
    if (!corvelle.waitForStarted(5000)) {
        std::fprintf(stderr, "%s did not start\n", qPrintable(program));
        return 1;
    }
    if (!XTestKeyboard::focusWindow(QStringLiteral("Corvelle"))) {
        std::fprintf(stderr, "the window did not show\n");
        return 1;
    }
    XTestKeyboard keyboard;
    if (!keyboard.open()) {
        std::fprintf(stderr, "the X server has no XTEST extension\n");
        return 1;
    }
    // The X server hands the keyboard over to the XTEST device at its first
    // key: a keymap change that every client reloads before that key (some
    // 4-9 ms here), which an operator's own keyboard, the one the server
    // heard last, does not cause. A Shift tap makes that change now.
    keyboard.tap(XK_Shift_L);
    std::vector<BenchPulse::Heard> keyPresses = pressF5(keyboard, recorder, presses, "Corvelle");
    corvelle.terminate();
    if (!corvelle.waitForFinished(5000))
        corvelle.kill();
    if (keyPresses.empty())
        return 1;
    const BenchPulse::Heard firstCue = keyPresses.front();
    keyPresses.erase(keyPresses.begin());
    const std::vector<double> keys = atLevel(keyPresses);

    // The plain way: a running player process answering the same keys.
    const QString raw = dir.filePath("tone.f32");
    if (BenchPulse::runMs("ffmpeg", {"-v", "error", "-i", file, "-f", "f32le", "-ac", "2", "-ar", "44100", "-y", raw})
        < 0) {
        std::fprintf(stderr, "ffmpeg could not convert the tone\n");
        return 1;
    }
    QProcess plain;
    plain.start(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + "/PlainKeyPlayer", {raw});
    if (!plain.waitForReadyRead(10000) || !plain.readAllStandardOutput().startsWith("ready")
        || !XTestKeyboard::focusWindow(QStringLiteral("PlainKeyPlayer"))) {
        std::fprintf(stderr, "the plain player did not start\n");
        return 1;
    }
    keyboard.tap(XK_Shift_L);
    std::vector<BenchPulse::Heard> plainPresses = pressF5(keyboard, recorder, presses, "PlainKeyPlayer");
    plain.terminate();
    if (!plain.waitForFinished(5000))
        plain.kill();
    if (plainPresses.empty())
        return 1;
    const double plainFirst = plainPresses.front().atLevelMs;
    plainPresses.erase(plainPresses.begin());
    const std::vector<double> plainKeys = atLevel(plainPresses);

    std::vector<double> paplay;
    for (int i = 0; i < presses; ++i) {
        QProcess player;
        const double t0 = BenchPulse::nowNs();
        player.start("paplay", {file});
        const double ms = BenchPulse::heardAfter(recorder, t0, 700).atLevelMs;
        player.kill();
        player.waitForFinished(2000);
        waitMs(500 + (i * 37) % 100);
        if (ms < 0) {
            std::fprintf(stderr, "paplay %d: no sound at the monitor\n", i + 1);
            return 1;
        }
        paplay.push_back(ms);
    }
    recorder.stop();

    auto line = [](const char* what, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        std::printf("  %-44s min %6.2f  median %6.2f  max %6.2f ms  (%zu runs)\n", what, v.front(), v[v.size() / 2],
                    v.back(), v.size());
    };
    std::printf("Press to sound at the sink's monitor (private PulseAudio server, null sink), %s\n",
                qPrintable(QFileInfo(program).fileName()));
    line("F5 through the X server (XTEST), at level:", keys);
    line("  of it, its first sound (~-80 dBFS):", firstSound(keyPresses));
    line("plain player process, F5 (baseline):", plainKeys);
    line("paplay, from its process start (comparison):", paplay);
    std::printf("press-to-sound first cue of the show, heard at its level: %.2f ms (target ≤ %.1f ms, one device "
                "period + 2 ms; first sound after %.2f ms; baseline, plain player's first press: %.2f ms)\n",
                firstCue.atLevelMs, kTargetMs, firstCue.firstSoundMs, plainFirst);
    std::printf("press-to-sound heard at its level: median %.2f ms, max %.2f ms (target ≤ %.1f ms, one device period + "
                "2 ms; baseline, plain player process: median %.2f ms, max %.2f ms)\n",
                median(keys), *std::max_element(keys.begin(), keys.end()), kTargetMs, median(plainKeys),
                *std::max_element(plainKeys.begin(), plainKeys.end()));
    std::printf("paplay to sound at its level (comparison, a new process): median %.2f ms, max %.2f ms\n",
                median(paplay), *std::max_element(paplay.begin(), paplay.end()));
    return 0;
}
