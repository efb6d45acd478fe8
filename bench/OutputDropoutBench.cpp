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
// With "show" a short show plays instead of the one cue (about 52 s; the
// seconds are not used): five MP3 cues, each a sine of its own frequency so
// that the monitor tells which one sounds, through the program's sequencer
// (CueManager in the custom list-loop mode) as the operator's keys reach it:
// Next with crossfade off (a cut), a fading pause and its resume, Next with a
// 3 s crossfade, a cue looping its region twice and handing over back to
// back, one handing over by crossfade at its region's end, and stop. It
// plays first on the quiet machine (the baseline), then the same under the
// load. Counted: holes (silence over 2 ms where sound is meant), clicks (a
// change of slope between consecutive samples far beyond the tones' own),
// and how long after it was asked (or due) each change was heard. Under
// overload the monitor's reader or the server's sink is at times kept off
// the cores for hundreds of ms; what they then bring comes in one burst and
// is stamped when it came: a change heard across such a hold-up is told as
// not timed, and left out of the latest figure.
//   OutputDropoutBench [seconds] [overload] [show]
//
// The cue is not decoded ahead: its first sound waits for the decoder, as a
// cue played before it could be decoded does. FFmpeg's libraries are loaded
// before, as the program loads them once its window is shown (under
// overload, loading them alone took up to a second).
#include "BenchAudio.h"
#include "BenchPulse.h"
#include "BenchRun.h"
#include "audiofile/FfmpegLibrary.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "playback/AudioEngine.h"
#include "playback/CueManager.h"
#include "playback/PlaybackEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>
#include <unistd.h>

namespace {

// The load the output is measured under: one busy loop per core, or with
// "overload" more work than the machine has cores.
class MachineLoad {
public:
    // What was started, for the figures' heading.
    QString start(bool overload, const QString& dir, int pinnedCores)
    {
        // The machine's cores, not the ones this process may use.
        const int cores = int(sysconf(_SC_NPROCESSORS_ONLN));
        if (overload) {
            m_overload.start(dir, cores);
            return QString("on %1 of %2 cores, with %3").arg(pinnedCores).arg(cores).arg(m_overload.description());
        }
        m_busy.start(cores);
        return QString("one busy loop on each of %1 cores").arg(cores);
    }
    void stop()
    {
        m_busy.stop();
        m_overload.stop();
    }

private:
    BenchPulse::BusyLoad m_busy;
    BenchPulse::Overload m_overload;
};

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

// --- the show ---

struct ToneCue {
    const char* name;
    int hz;
    qint64 loopStartMs;
    qint64 loopEndMs;  // 0: the whole file
    int loopCount;
};
// Multiples of 100 Hz: a whole number of periods in every 10 ms window, so
// that each tone's level there is its own. C loops 1–9 s twice, D plays
// 0–8 s once.
constexpr ToneCue kShowCues[] = {{"A", 300, 0, 0, 1},
                                 {"B", 500, 0, 0, 1},
                                 {"C", 700, 1000, 9000, 2},
                                 {"D", 900, 0, 8000, 1},
                                 {"E", 1100, 0, 0, 1}};
constexpr int kShowCueSeconds = 30;
constexpr float kToneLevel = 0.5f;
constexpr double kCrossfadeNs = 3000e6;
constexpr double kPauseFadeNs = 1000e6;
constexpr double kMs = 1e6;

// When (steady clock, ns) the operator's calls were made.
struct ShowCalls {
    double start = 0;
    double cut = 0;
    double pause = 0;
    double resume = 0;
    double crossfade = 0;
    double stop = 0;
};

// The operator's show, as the keys reach the sequencer (Next, play/pause,
// Esc) and the settings window the crossfade switch.
ShowCalls playShow(AudioEngine& transport, CueManager& manager, const QList<Cue*>& cues)
{
    ShowCalls at;
    transport.clearPreloadCache();  // every run decodes its cues as the first one did
    transport.setCrossfadeEnabled(false);
    manager.setPlaylist(cues);
    QElapsedTimer clock;
    auto until = [&](qint64 ms) { BenchRun::idleFor(int(std::max<qint64>(0, ms - clock.elapsed()))); };
    clock.start();
    at.start = BenchPulse::nowNs();
    manager.playPlaylist();  // A
    until(6000);
    at.cut = BenchPulse::nowNs();
    manager.playNext();  // B, at once
    until(12000);
    at.pause = BenchPulse::nowNs();
    manager.pausePlaylist();  // B fades out over 1 s
    until(15000);
    at.resume = BenchPulse::nowNs();
    manager.playPlaylist();  // and in again
    until(21000);
    transport.setCrossfadeEnabled(true);
    at.crossfade = BenchPulse::nowNs();
    manager.playNext();  // C over 3 s
    until(25000);
    // C's passes end without a fade, and D follows it back to back (37 s).
    transport.setCrossfadeEnabled(false);
    until(39000);
    // D hands over to E by crossfade at its region's end (42–45 s).
    transport.setCrossfadeEnabled(true);
    until(50000);
    at.stop = BenchPulse::nowNs();
    manager.stopPlaylist();
    until(52000);
    return at;
}

struct ShowHeard {
    int holes = 0;
    double longestHoleMs = 0.0;
    QString holesAt;
    int clicks = 0;
    QString clicksAt;
    // The first start, from an idle output with nothing decoded (KeyToSoundBench
    // and GoToSoundBench time starts): told, not among the changes.
    double firstStartMs = -1.0;
    // How long after it was asked (or due) each change was heard, ms.
    std::vector<std::pair<QString, double>> changes;
    double latestMs = 0.0;
    // Changes whose sound reached the monitor only after a hold-up of the
    // measuring chain (see MonitorRecorder::longestArrivalWaitMs): their
    // time is not known, and they are left out of latestMs.
    int untimed = 0;
    double longestHoldUpMs = 0.0;
    QString missing;
};

ShowHeard analyseShow(const BenchPulse::MonitorRecorder& recorder, const ShowCalls& at)
{
    constexpr int kWindow = BenchPulse::MonitorRecorder::kRate / 100;  // 10 ms
    constexpr int kStep = kWindow / 2;
    constexpr float kHeard = 0.02f * kToneLevel;  // a tone at this level sounds
    constexpr float kGone = 0.002f * kToneLevel;  // and below this it no longer does
    constexpr double kRate = BenchPulse::MonitorRecorder::kRate;
    ShowHeard result;
    const qint64 from = recorder.frameAt(at.start);
    const qint64 to = recorder.frameAt(at.stop + 1000 * kMs);
    const std::vector<float> samples = recorder.leftChannel(from, to);
    std::vector<std::vector<float>> levels;
    for (const ToneCue& cue : kShowCues)
        levels.push_back(BenchPulse::toneLevels(samples, cue.hz, kWindow, kStep));
    const qint64 windows = qint64(levels.front().size());
    auto windowAt = [&](double ns) { return std::clamp<qint64>((recorder.frameAt(ns) - from) / kStep, 0, windows); };
    auto timeOf = [&](qint64 w) { return recorder.frameTimeNs(from + w * kStep + kWindow / 2); };
    auto firstAbove = [&](int cue, double fromNs, float level) {
        for (qint64 w = windowAt(fromNs); w < windows; ++w)
            if (levels[size_t(cue)][size_t(w)] > level)
                return w;
        return qint64(-1);
    };
    auto firstBelow = [&](int cue, double fromNs, float level) {
        for (qint64 w = windowAt(fromNs); w < windows; ++w)
            if (levels[size_t(cue)][size_t(w)] < level)
                return w;
        return qint64(-1);
    };
    // Where the cue coming in grows louder than the one going: a crossfade's
    // halfway point.
    auto crossing = [&](int out, int in, double fromNs) {
        for (qint64 w = windowAt(fromNs); w < windows; ++w)
            if (levels[size_t(in)][size_t(w)] > kHeard && levels[size_t(in)][size_t(w)] >= levels[size_t(out)][size_t(w)])
                return w;
        return qint64(-1);
    };
    // The time a change was heard, and how long after dueNs that was.
    // A change counts as timed when the monitor's frames came in without a
    // hold-up from before it was due to where it was heard: after one, the
    // frames that waited are stamped with the time they came, late by up to
    // the wait, however early they sounded.
    constexpr double kHoldUpMs = 100.0;
    bool lastHeldUp = false;
    auto heard = [&](const QString& what, qint64 w, double dueNs) {
        if (w < 0) {
            result.missing += " " + what + ";";
            return -1.0;
        }
        const double ns = timeOf(w);
        const double held = recorder.longestArrivalWaitMs(std::min(dueNs, ns) - 100 * kMs, ns);
        lastHeldUp = held >= kHoldUpMs;
        if (lastHeldUp) {
            ++result.untimed;
            result.longestHoldUpMs = std::max(result.longestHoldUpMs, held);
            result.changes.push_back({what + QString(" (monitor held up %1 ms: not timed)").arg(held, 0, 'f', 0),
                                      (ns - dueNs) / kMs});
            return ns;
        }
        result.changes.push_back({what, (ns - dueNs) / kMs});
        result.latestMs = std::max(result.latestMs, (ns - dueNs) / kMs);
        return ns;
    };
    if (const qint64 w = firstAbove(0, at.start, kHeard); w >= 0)
        result.firstStartMs = (timeOf(w) - at.start) / kMs;
    else
        result.missing += " play: A;";
    heard("Next, crossfade off: B heard", firstAbove(1, at.cut, kHeard), at.cut);
    // B's start ramp reaches into A's windows a little (0.4 % of the tone's
    // level): A counts as gone below the level a tone counts as heard.
    heard("Next, crossfade off: A below 2 %", firstBelow(0, at.cut, kHeard), at.cut);
    heard("fading pause: silent (after its 1 s)", firstBelow(1, at.pause, kGone), at.pause + kPauseFadeNs);
    heard("resume: B heard", firstAbove(1, at.resume, kHeard), at.resume);
    const double halfway = heard("Next, crossfade 3 s: halfway (after its 1.5 s)", crossing(1, 2, at.crossfade),
                                 at.crossfade + kCrossfadeNs / 2);
    double dHeard = -1.0;
    if (halfway > 0) {
        // C came in from its loop start when the crossfade began; its two
        // passes over its region end where D begins.
        const ToneCue& c = kShowCues[2];
        const double due = halfway - kCrossfadeNs / 2 + 2.0 * double(c.loopEndMs - c.loopStartMs) * kMs;
        dHeard = heard("C's end (2 passes): D back to back, after due", firstAbove(3, due - 2000 * kMs, kHeard), due);
    }
    if (dHeard > 0) {
        // Due after where D was heard: a D heard late is not counted twice.
        // Where that time is not known, E is not timed either.
        const bool dUntimed = lastHeldUp;
        const double due = dHeard + double(kShowCues[3].loopEndMs) * kMs - kCrossfadeNs / 2;
        const double eHeard = heard("D's end: crossfade to E, halfway after due", crossing(3, 4, due - 2000 * kMs), due);
        if (dUntimed && eHeard > 0 && !lastHeldUp) {
            result.changes.back().first += QStringLiteral(" (after D's, not timed)");
            ++result.untimed;
            result.latestMs = 0.0;
            for (const auto& [what, late] : result.changes)
                if (!what.contains(QLatin1String("not timed")))
                    result.latestMs = std::max(result.latestMs, late);
        }
    }
    heard("stop (Esc): silent", firstBelow(4, at.stop, kGone), at.stop);

    // Holes: from the first sound to the stop, but for the pause's silence
    // (which ends where the resume is heard).
    const qint64 first = recorder.firstSound(from, to);
    const qint64 stopFrame = recorder.frameAt(at.stop);
    const qint64 resumeFrame = recorder.frameAt(at.resume);
    const qint64 resumed = recorder.firstSound(resumeFrame, to);
    if (first < 0)
        return result;
    for (const auto& gap : recorder.gaps(first, stopFrame, 2.0)) {
        if (gap.start >= recorder.frameAt(at.pause) && gap.start <= resumeFrame && gap.start + gap.frames == resumed)
            continue;
        const double ms = double(gap.frames) * 1000.0 / kRate;
        ++result.holes;
        result.longestHoleMs = std::max(result.longestHoleMs, ms);
        result.holesAt += QString(" %1 s (%2 ms)").arg(double(gap.start - first) / kRate, 0, 'f', 2).arg(ms, 0, 'f', 1);
    }
    // Clicks: a bend four times the highest tone's own at its full level.
    const double omega = 2.0 * M_PI * kShowCues[std::size(kShowCues) - 1].hz / kRate;
    const float threshold = float(4.0 * kToneLevel * omega * omega);
    const qint64 clickEnd = std::min<qint64>(qint64(samples.size()), recorder.frameAt(at.stop + 200 * kMs) - from);
    const std::vector<float> heardPart(samples.begin() + (first - from), samples.begin() + std::max(first - from, clickEnd));
    for (qint64 frame : BenchPulse::clicks(heardPart, threshold, kWindow)) {
        ++result.clicks;
        if (result.clicks <= 12)
            result.clicksAt += QString(" %1 s").arg(double(frame) / kRate, 0, 'f', 3);
    }
    return result;
}

void printShow(const char* what, const ShowHeard& heard)
{
    std::printf("  %s: %d holes over 2 ms, longest %.1f ms; %d clicks\n", what, heard.holes, heard.longestHoleMs,
                heard.clicks);
    if (heard.holes > 0)
        std::printf("    holes at (after the first sound):%s\n", qPrintable(heard.holesAt));
    if (heard.clicks > 0)
        std::printf("    clicks at (after the first sound):%s\n", qPrintable(heard.clicksAt));
    std::printf("    %-52s %7.1f ms\n", "(first start, not counted) play: A heard", heard.firstStartMs);
    for (const auto& [change, ms] : heard.changes)
        std::printf("    %-52s %7.1f ms\n", qPrintable(change), ms);
    if (!heard.missing.isEmpty())
        std::printf("    not heard:%s\n", qPrintable(heard.missing));
    if (heard.untimed > 0)
        std::printf("    %d changes not timed: the monitor's frames came in after a hold-up of up to %.0f ms (its "
                    "reader or the server's sink kept off the cores)\n",
                    heard.untimed, heard.longestHoldUpMs);
}

// The show mode's run: quiet first, then under the load.
int runShow(const QTemporaryDir& dir, bool overload, int pinnedCores)
{
    FfmpegLibrary::functions();
    QList<Cue*> cues;
    AudioEngine transport;
    CueManager manager(&transport);
    QStringList hz;
    for (const ToneCue& tone : kShowCues) {
        const QString path = dir.filePath(QString("cue-%1.mp3").arg(tone.name));
        Cue* cue = BenchAudio::makeToneMp3(path, tone.hz, kShowCueSeconds, kToneLevel) ? manager.createCue(path) : nullptr;
        if (!cue) {
            std::fprintf(stderr, "the MP3 cue %s could not be made (ffmpeg with libmp3lame?)\n", tone.name);
            return 1;
        }
        manager.resolveCueDuration(cue);
        cue->setVolumeA(100);  // with the main volume at 100: the file's own level
        cue->setLoopCount(tone.loopCount);
        if (tone.loopEndMs > 0)
            cue->setLoopRange(tone.loopStartMs, tone.loopEndMs, false);
        cue->saveToDatabase(false);
        cues.append(cue);
        hz << QString::number(tone.hz);
    }
    manager.setMainVolume(100);
    manager.setPlayMode(CueManager::CustomListLoop);
    transport.setCrossfadeDuration(int(kCrossfadeNs / 1e9));
    transport.setPauseFadeEnabled(true);
    transport.setPauseFadeDuration(int(kPauseFadeNs / kMs));
    transport.setOutputDevice(QStringLiteral("Default"));
    auto* engine = transport.findChild<PlaybackEngine*>();
    BenchPulse::MonitorRecorder recorder;
    if (!engine || !recorder.start(QStringLiteral("dropout_bench"))) {
        std::fprintf(stderr, "the recorder did not start\n");
        return 1;
    }
    BenchRun::idleFor(1500);
    std::printf("Output: %s (buffer %d ms); a show of %d MP3 cues (sines of %s Hz, %d s each): Next with crossfade "
                "off, a fading pause and resume, Next with a 3 s crossfade, a loop of 2 passes handing over back to "
                "back, a hand-over by crossfade, stop\n",
                qPrintable(engine->outputLibrary()), engine->outputBufferMs(), int(cues.size()),
                qPrintable(hz.join(", ")), kShowCueSeconds);
    std::fflush(stdout);
    const ShowCalls quietCalls = playShow(transport, manager, cues);

    MachineLoad load;
    const QString what = load.start(overload, dir.path(), pinnedCores);
    BenchRun::idleFor(overload ? 5000 : 1500);
    const ShowCalls loadedCalls = playShow(transport, manager, cues);
    const int granted = engine->outputGrantedBufferMs();
    load.stop();
    BenchRun::idleFor(500);
    recorder.stop();

    const ShowHeard quiet = analyseShow(recorder, quietCalls);
    const ShowHeard loaded = analyseShow(recorder, loadedCalls);
    std::printf("  queue: asked %d ms, granted %d ms; load: %s\n", engine->outputBufferMs(), granted, qPrintable(what));
    printShow("quiet machine (baseline)", quiet);
    printShow(overload ? "under overload" : "under full load", loaded);
    if (!quiet.missing.isEmpty() || !loaded.missing.isEmpty()) {
        std::fprintf(stderr, "a change of the show was not heard at all (see above)\n");
        return 1;
    }
    const char* name = overload ? "in a show under overload" : "in a show under full load";
    std::printf("holes %s: %d (target ≤ 0)\n", name, loaded.holes);
    std::printf("holes %s, quiet baseline: %d\n", name, quiet.holes);
    std::printf("longest hole %s: %.1f ms (target ≤ 0 ms)\n", name, loaded.longestHoleMs);
    std::printf("longest hole %s, quiet baseline: %.1f ms\n", name, quiet.longestHoleMs);
    std::printf("clicks %s: %d (target ≤ 0)\n", name, loaded.clicks);
    std::printf("clicks %s, quiet baseline: %d\n", name, quiet.clicks);
    std::printf("latest change heard after asked %s: %.0f ms (target ≤ 60 ms)\n", name, loaded.latestMs);
    std::printf("latest change heard after asked %s, quiet baseline: %.0f ms\n", name, quiet.latestMs);
    std::printf("changes not timed %s (monitor held up): %d\n", name, loaded.untimed);
    std::printf("changes not timed %s (monitor held up), quiet baseline: %d\n", name, quiet.untimed);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(5, QString::fromLocal8Bit(argv[1]).toInt()) : 60;
    bool overload = false;
    bool show = false;
    for (int i = 2; i < argc; ++i) {
        overload = overload || QByteArray(argv[i]) == "overload";
        show = show || QByteArray(argv[i]) == "show";
    }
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
    if (show) {
        if (!DatabaseManager::instance()->initialize(dir.filePath("bench.db"))) {
            std::fprintf(stderr, "the database could not be made\n");
            return 1;
        }
        return runShow(dir, overload, kPinnedCores);
    }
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
    MachineLoad load;
    const QString what = load.start(overload, dir.path(), kPinnedCores);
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
