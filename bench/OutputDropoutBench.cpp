// Dropouts at the loudspeaker under full CPU load. A cue plays for 60 s
// through the program's transport and output into a null sink of a private
// PulseAudio server, with one busy loop per core; the sink's monitor is
// recorded with parec and read sample by sample, and every silent run longer
// than 2 ms between the first and the last sound counts as a gap. The
// baseline, in the same run under the same load: paplay of the same file
// (PulseAudio's own player, with its 2 s buffer).
//
// With "overload" the machine gets more work than it has cores (a busy loop
// on each, stress-ng on CPU, memory and disk when installed, a parallel
// compile), and this program, its sound server and paplay are bound to the
// first two cores, as on a show laptop that also runs a browser, a video
// and a backup.
//   OutputDropoutBench [seconds] [overload]   (default 60)
// CORVELLE_AUDIO_OUTPUT=sdl measures the SDL output instead of libpulse.
//
// The cue is not decoded ahead: its first sound waits for the decoder, as a
// cue played before it could be decoded does. FFmpeg's libraries are loaded
// before, as the program loads them once its window is shown (under
// overload, loading them alone took up to a second).
#include "BenchPulse.h"
#include "BenchRun.h"
#include "audiofile/FfmpegLibrary.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "playback/AudioEngine.h"
#include "playback/PlaybackEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <unistd.h>

namespace {

struct Segment {
    int gaps = 0;
    double longestMs = 0.0;
    double totalMs = 0.0;
    double soundMs = 0.0;
    double firstSoundMs = 0.0;  // from the start asked for to the first sound
    QString where;  // each gap: its start after the first sound, and its length
};

Segment analyse(const BenchPulse::MonitorRecorder& recorder, double fromNs, double toNs)
{
    Segment result;
    const qint64 from = recorder.frameAt(fromNs);
    const qint64 to = recorder.frameAt(toNs);
    const qint64 first = recorder.firstSound(from, to);
    const qint64 last = first < 0 ? -1 : recorder.lastSound(first, to);
    if (first < 0 || last <= first)
        return {-1, 0, 0, 0, 0};
    result.soundMs = double(last - first) * 1000.0 / BenchPulse::MonitorRecorder::kRate;
    result.firstSoundMs = (recorder.frameTimeNs(first) - fromNs) / 1e6;
    for (const auto& gap : recorder.gaps(first, last, 2.0)) {
        const double ms = double(gap.frames) * 1000.0 / BenchPulse::MonitorRecorder::kRate;
        ++result.gaps;
        result.where += QString(" %1 s (%2 ms)")
                            .arg(double(gap.start - first) / BenchPulse::MonitorRecorder::kRate, 0, 'f', 2)
                            .arg(ms, 0, 'f', 1);
        result.longestMs = std::max(result.longestMs, ms);
        result.totalMs += ms;
    }
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(5, QString::fromLocal8Bit(argv[1]).toInt()) : 60;
    const bool overload = argc > 2 && QByteArray(argv[2]) == "overload";
    constexpr int kPinnedCores = 2;
    // Before anything starts: the server, this program's threads and
    // paplay all inherit the binding.
    if (overload && !BenchPulse::pinToFirstCores(kPinnedCores)) {
        std::fprintf(stderr, "could not bind to %d cores\n", kPinnedCores);
        return 1;
    }
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
    if (qgetenv("SDL_AUDIODRIVER") == "dummy" || qgetenv("SDL_AUDIODRIVER") == "disk")
        qunsetenv("SDL_AUDIODRIVER");

    BenchPulse::Server server;
    if (!server.start(dir.path(), QStringLiteral("dropout_bench"))) {
        std::fprintf(stderr, "the private PulseAudio server did not start\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    const QString file = dir.filePath("tone.wav");
    if (!BenchPulse::writeSine(file, seconds + 5) || !DatabaseManager::instance()->initialize(dir.filePath("bench.db"))) {
        std::fprintf(stderr, "the test file or the database could not be made\n");
        return 1;
    }
    Cue cue(-1, QStringLiteral("tone"), file);
    cue.setDuration(qint64(seconds + 5) * 1000);
    cue.setLoopRange(0, qint64(seconds + 5) * 1000, true);
    cue.saveToDatabase(true);

    FfmpegLibrary::functions();
    AudioEngine transport;
    transport.setMainVolume(100);
    transport.setOutputDevice(QStringLiteral("Default"));
    auto* engine = transport.findChild<PlaybackEngine*>();
    BenchPulse::MonitorRecorder recorder;
    if (!engine || !recorder.start(QStringLiteral("dropout_bench"))) {
        std::fprintf(stderr, "the recorder did not start\n");
        return 1;
    }
    // The machine's cores, not the two this process may use.
    const int cores = int(sysconf(_SC_NPROCESSORS_ONLN));
    BenchPulse::BusyLoad load;
    BenchPulse::Overload overloadWork;
    QString what;
    if (overload) {
        overloadWork.start(dir.path(), cores);
        what = QString("on %1 of %2 cores, with %3").arg(kPinnedCores).arg(cores).arg(overloadWork.description());
    } else {
        load.start(cores);
        what = QString("one busy loop on each of %1 cores").arg(cores);
    }
    BenchRun::idleFor(overload ? 5000 : 1500);

    std::printf("Output: %s (buffer %d ms); %d s of a 440 Hz tone; %s\n", qPrintable(engine->outputLibrary()),
                engine->outputBufferMs(), seconds, qPrintable(what));
    std::fflush(stdout);
    const double appStart = BenchPulse::nowNs();
    transport.play(&cue, true, 0);
    // What the server granted of the asked depth, and how far the queue
    // really ran ahead of the ear (a server may grant less).
    std::vector<int> ahead;
    QElapsedTimer playing;
    playing.start();
    while (playing.elapsed() < qint64(seconds) * 1000) {
        BenchRun::idleFor(250);
        const int ms = engine->outputQueuedAheadMs();
        if (ms >= 0)
            ahead.push_back(ms);
    }
    const int granted = engine->outputGrantedBufferMs();
    transport.stop();
    const double appEnd = BenchPulse::nowNs();
    BenchRun::idleFor(1500);

    const double paplayStart = BenchPulse::nowNs();
    QProcess paplay;
    paplay.start(QStringLiteral("paplay"), {file});
    BenchRun::idleFor(seconds * 1000);
    paplay.kill();
    paplay.waitForFinished(5000);
    const double paplayEnd = BenchPulse::nowNs();
    BenchRun::idleFor(1000);
    load.stop();
    overloadWork.stop();
    recorder.stop();

    const Segment mine = analyse(recorder, appStart, appEnd + 500e6);
    const Segment control = analyse(recorder, paplayStart, paplayEnd + 500e6);
    if (mine.gaps < 0 || control.gaps < 0) {
        std::fprintf(stderr, "no sound was recorded (program: %s, paplay: %s)\n", mine.gaps < 0 ? "none" : "ok",
                     control.gaps < 0 ? "none" : "ok");
        return 1;
    }
    std::sort(ahead.begin(), ahead.end());
    if (!ahead.empty())
        std::printf("  queue: asked %d ms, granted %d ms (tlength); queued ahead of the ear: min %d, median %d, max %d ms\n",
                    engine->outputBufferMs(), granted, ahead.front(), ahead[ahead.size() / 2], ahead.back());
    std::printf("  program: first sound %.0f ms after the play call, %.1f s of sound, %d gaps over 2 ms, longest %.1f "
                "ms, %.1f ms in all\n",
                mine.firstSoundMs, mine.soundMs / 1000.0, mine.gaps, mine.longestMs, mine.totalMs);
    if (mine.gaps > 0)
        std::printf("  program's gaps at:%s\n", qPrintable(mine.where));
    std::printf("  paplay (baseline): first sound %.0f ms after its process was started, %.1f s of sound, %d gaps "
                "over 2 ms, longest %.1f ms, %.1f ms in all\n",
                control.firstSoundMs, control.soundMs / 1000.0, control.gaps, control.longestMs, control.totalMs);
    const char* name = overload ? "dropouts under overload" : "dropouts under full load";
    std::printf("%s: %d gaps (target ≤ 0)\n", name, mine.gaps);
    std::printf("%s, paplay baseline: %d gaps\n", name, control.gaps);
    return 0;
}
