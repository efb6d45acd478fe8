// A main-volume change to the new level at the loudspeaker: a cue plays (a
// 440 Hz tone) through the program's transport and output into a null sink
// of a private PulseAudio server; the main volume is changed between 100 and
// 40, and the time from the change to the first 5 ms at the sink's monitor
// (parec, sample by sample) whose peak is within 10 % of the new level is
// taken. The baseline, in the same run: a plain PulseAudio player
// (PlainPulsePlayer: a running stream asking for one 512-frame period of
// latency) playing the same tone, whose gain changes from its next write on.
//   VolumeToSoundBench [changes]   (default 20)
#include "BenchPulse.h"
#include "BenchRun.h"
#include "PlainPulsePlayer.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "playback/AudioEngine.h"
#include "playback/PlaybackEngine.h"

#include <QCoreApplication>
#include <QTemporaryDir>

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

}  // namespace

int main(int argc, char** argv)
{
    const int changes = argc > 1 ? std::max(4, QString::fromLocal8Bit(argv[1]).toInt()) : 20;
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
    if (qgetenv("SDL_AUDIODRIVER") == "dummy" || qgetenv("SDL_AUDIODRIVER") == "disk")
        qunsetenv("SDL_AUDIODRIVER");
    BenchPulse::Server server;
    if (!server.start(dir.path(), QStringLiteral("volume_bench"))) {
        std::fprintf(stderr, "the private PulseAudio server did not start\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    const QString file = dir.filePath("tone.wav");
    const int seconds = changes + 10;
    if (!BenchPulse::writeSine(file, seconds) || !DatabaseManager::instance()->initialize(dir.filePath("bench.db"))) {
        std::fprintf(stderr, "the test file or the database could not be made\n");
        return 1;
    }
    BenchPulse::MonitorRecorder recorder;
    if (!recorder.start(QStringLiteral("volume_bench"))) {
        std::fprintf(stderr, "the recorder did not start\n");
        return 1;
    }
    auto leftChannel = [&recorder](qint64 from, qint64 to) { return recorder.leftChannel(from, to); };
    auto ratioOf = [](int from, int to) { return std::pow(double(to) / double(from), 1.5); };

    // The program.
    std::vector<double> program;
    {
        AudioEngine transport;
        transport.setOutputDevice(QStringLiteral("Default"));
        transport.setMainVolume(100);
        Cue cue(-1, QStringLiteral("tone"), file);
        cue.setDuration(qint64(seconds) * 1000);
        cue.setVolumeA(100);
        cue.saveToDatabase(true);
        transport.play(&cue, true, 0);
        BenchRun::idleFor(2500);
        int volume = 100;
        for (int i = 0; i < changes; ++i) {
            const int next = volume == 100 ? 40 : 100;
            BenchRun::idleFor(400 + (i * 37) % 100);
            const double t0 = BenchPulse::nowNs();
            transport.setMainVolume(next);
            BenchRun::idleFor(600);
            const double ms = toNewLevel(recorder, t0, ratioOf(volume, next), leftChannel);
            if (ms < 0) {
                std::fprintf(stderr, "program, change %d: the new level was not heard\n", i + 1);
                return 1;
            }
            program.push_back(ms);
            volume = next;
        }
        transport.stop();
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

    BenchRun::printRuns("program, main volume 100 <-> 40:", program);
    BenchRun::printRuns("plain player, the same gain (baseline):", plain);
    std::printf("main volume to the new level at the monitor: median %.2f ms, max %.2f ms (target ≤ %.0f ms; "
                "baseline, plain player: median %.2f ms, max %.2f ms)\n",
                BenchRun::median(program), *std::max_element(program.begin(), program.end()), kTargetMs,
                BenchRun::median(plain), *std::max_element(plain.begin(), plain.end()));
    return 0;
}
