// A show on a busy machine, as the audience hears it, against the plain
// players on the same sound server in the same seconds.
//
// The real program (build/app/corvelle) runs in its window on an X server;
// this process is the operator: it presses the keys through the X server
// (XTEST) at seeded random moments while a playlist of twelve MP3 cues plays
// in list-loop mode with a 3 s crossfade (each cue a sine of its own
// frequency, 300 to 1400 Hz, so that the recording tells which one sounds):
// Down (next), Up (previous), Space (a fading pause, and Space again to
// resume), Tab (the A/B volume switch, 100 and 50) and Esc then F5 (stop,
// start again). The program plays into a float pipe sink of its own, which
// writes every frame it renders, at the pace of a sound card, into a FIFO
// read sample by sample. In the same seconds, on the same server, each into
// a pipe sink of its own read the same way:
//   - paplay (the plain player) plays a 1700 Hz tone the whole phase: the
//     baseline for holes, runs of exact zeros and clicks;
//   - a second paplay plays the same on a sink of its own: its faults at
//     none of the first one's moments are the plain way's own spread, what
//     the server drops for one sink and not for another;
//   - PlainKeyPlayer (a running plain player process with a bare X window and
//     a PulseAudio stream open) is sent F5 and Esc between the operator's
//     presses (XSendEvent to its window, the program keeping the focus),
//     playing a 2000 Hz tone: the baseline for press-to-heard.
// Each sink is checked to hold only its own tones.
//
// The show runs in phases, one per load, each added to the ones before:
//   quiet   nothing more;
//   busy    /work/shared/tools/busy-machine (three builds of this checkout
//           and stress-ng; CORVELLE_BUSY_MACHINE names another);
//   pinned  stress-ng --cpu 6 on the cores this process was started on,
//           which the program, the server and the plain players share;
//   crowd   24 more busy processes on all cores: stress-ng with 18 CPU,
//           4 memory and 2 disk workers.
// Counted per phase: holes (silence over 2 ms where sound is meant: not
// between a pause and its resume, nor between a stop and the next start),
// runs of exact zeros there (2 samples or more: an output that ran dry),
// clicks (a change of slope beyond four times the highest tone's own), each
// also counted apart when paplay's sink had none at that moment, against
// the second paplay's counted so (its tone plays the whole phase, the
// program's only where sound is meant); and how
// late after each press its change was heard: a start (F5) when heard at
// its level, a stop (Esc) when silent, a fade where it began: its middle
// found where the incoming cue of a crossfade (Down, Up) grows louder than
// the outgoing one, where a pause or a resume, or the A/B switch, is
// halfway, and its beginning that much audio before (1.5 s, 0.5 s, 1 s of
// its 2 s move), counted back in the sink's frames (see FadeHeard); the
// middle's own lateness, due that much audio after the press at the pace
// paplay's sink played over the phase, is printed beside it. The plain key
// player's F5 and Esc are timed the same way as the program's. A server that
// stalls (on this machine its host now and then takes the cores away for
// some 100 ms) shows as lateness of every sink, not as a hole: counted
// where a change began, only a stall before it counts, as it does for a
// change heard at once. A frame is
// heard when its sink played it: a read of a pipe that brings several of
// the sink's blocks (its thread or the reader was held off) has each block
// before the last timed a block's play time before the next, not by the
// read's arrival (see MonitorRecorder::Stamps); the lateness by the arrival
// alone is printed beside it, the plain key player's read the same way. A thread
// on the show's cores at the window thread's priority tells where the machine
// held them (CoreStallWitness): a press whose way they held 20 ms or more is
// marked, and the latest of the others printed beside the target. The load
// average is printed with each phase: other work on the machine counts.
//
// Usage, from the checkout's root, one run per server (about 9 minutes with
// the defaults), under the load lock, pinned to two cores:
//   flock /work/notes/load.lock taskset -c 0,1 tests/run-isolated.sh \
//     tests/support/with-pulseaudio.sh tests/support/run-in-xvfb.sh \
//     build/bench/ShowUnderLoadBench [phase seconds] [seed] [loads]
// and the same with tests/support/with-pipewire.sh. Defaults: 100 s per
// phase, seed 1, loads "quiet,busy,pinned,crowd" (any of them, in order).
// CORVELLE_SHOW_TRACE=<folder> keeps, per phase, the level of each sink's
// tones every 5 ms with the presses among them (<server>-<load>.tsv), the
// program's log (corvelle.log), and the stacks of its threads when it no
// longer answered at the end (corvelle-stacks.txt).
#include "BenchAudio.h"
#include "BenchPulse.h"
#include "BenchShow.h"
#include "CoreStallWitness.h"
#include "FadeHeard.h"
#include "PhaseRecording.h"
#include "ShowLoad.h"
#include "SinkFaults.h"
#include "XTestKeyboard.h"
#include "app/Startup.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "settings/SettingsKeys.h"
#include "support/PulseTestServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <cstdio>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <X11/keysym.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

namespace {

using BenchPulse::MonitorRecorder;

constexpr int kRate = MonitorRecorder::kRate;
constexpr int kCues = 12;
constexpr int kFirstCueHz = 300;  // cue i sounds at 300 + 100 i Hz
constexpr int kPaplayHz = 1700;
constexpr int kKeysHz = 2000;
constexpr float kLevel = 0.5f;
// Long enough that no cue ends on its own during a phase: the operator
// moves on (Next) before 30 s of any cue have played, which leaves room for
// the pause between phases.
constexpr int kCueSeconds = 90;
constexpr double kLongestCueNs = 30e9;
constexpr int kVolumeA = 100;
constexpr int kVolumeB = 50;
constexpr double kMs = 1e6;
constexpr double kCrossfadeNs = 3000 * kMs;
constexpr double kFadeNs = 1000 * kMs;       // the pause and resume fades
constexpr int kSwitchRampMs = 2000;          // the A/B switch's ramp
constexpr int kWindow = PhaseRecording::kWindow;
// A hold of the show's cores this long on a press's way counts as the
// machine's (the program's own switch takes a few ms).
constexpr double kHeldMs = 20.0;
constexpr float kForeign = 0.02f * kLevel;   // a tone at this level is there
const QString kProgramSink = QStringLiteral("show_program");
const QString kPaplaySink = QStringLiteral("show_paplay");
const QString kSecondPaplaySink = QStringLiteral("show_paplay2");
const QString kKeysSink = QStringLiteral("show_keys");

int cueHz(int cue)
{
    return kFirstCueHz + 100 * cue;
}

enum class Kind { Start, Next, Previous, Pause, Resume, VolumeSwitch, Stop };

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::Start: return "F5 (start)";
    case Kind::Next: return "Down (next, crossfade)";
    case Kind::Previous: return "Up (previous, crossfade)";
    case Kind::Pause: return "Space (pause, fading)";
    case Kind::Resume: return "Space (resume, fading)";
    case Kind::VolumeSwitch: return "Tab (A/B volume)";
    case Kind::Stop: return "Esc (stop)";
    }
    return "";
}

struct Press {
    Kind kind;
    double ns;
};

struct Phase {
    QString load;
    QString loadStarted;  // what was added for it
    QString loadAverageBefore;
    QString loadAverageAfter;
    double startNs = 0;
    double endNs = 0;
    std::vector<Press> presses;
    std::vector<Press> plainPresses;  // Start and Stop only
    double paplayStartNs = 0;
    double paplayEndNs = 0;
};

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(' ', 0, 2);
}

// The cores this process may run on, as taskset lists them ("0,1").
QString ownCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return {};
    QStringList cores;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &set))
            cores << QString::number(i);
    }
    return cores.join(',');
}

void widenToAllCores()
{
    cpu_set_t all;
    CPU_ZERO(&all);
    for (int i = 0; i < sysconf(_SC_NPROCESSORS_ONLN); ++i)
        CPU_SET(i, &all);
    sched_setaffinity(0, sizeof all, &all);
}

QString runText(const QString& program, const QStringList& args, int timeoutMs = 10000)
{
    QProcess process;
    process.start(program, args);
    process.waitForFinished(timeoutMs);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The operator: presses the program's keys through the X server at seeded
// random moments, and between them sends the plain key player its own.
class Operator {
public:
    Operator(XTestKeyboard& keyboard, unsigned long plainWindow, unsigned seed)
        : m_keyboard(keyboard), m_plainWindow(plainWindow), m_random(seed)
    {
    }

    // Plays a phase of the show for seconds, paplay beside it; the first
    // phase starts the show with F5.
    void play(Phase& phase, double seconds, bool first, const QString& paplayFile, const QString& showCores)
    {
        phase.startNs = BenchPulse::nowNs();
        const double endNs = phase.startNs + seconds * 1e9;
        QProcess paplay;
        QProcess secondPaplay;
        phase.paplayStartNs = BenchPulse::nowNs();
        for (auto [process, sink] : {std::pair{&paplay, kPaplaySink}, std::pair{&secondPaplay, kSecondPaplaySink}}) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("PULSE_SINK", sink);
            process->setProcessEnvironment(environment);
            process->start("taskset", {"-c", showCores, "paplay", "--device=" + sink, paplayFile});
        }
        double lastNs = BenchPulse::nowNs();
        if (first) {
            waitUntil(lastNs + 1500 * kMs);
            lastNs = press(phase, Kind::Start, XK_F5);
            m_cueStartedNs = lastNs;
        }
        for (;;) {
            const double gapNs = uniformNs(5000, 9000);
            const double atNs = lastNs + gapNs;
            // Room for the longest action (a pause and its resume) and for
            // its change to be heard.
            if (atNs + 6000 * kMs > endNs)
                break;
            const double plainNs = lastNs + gapNs / 2 - 400 * kMs;
            waitUntil(plainNs);
            pressPlain(phase, Kind::Start, XK_F5);
            waitUntil(plainNs + 800 * kMs);
            pressPlain(phase, Kind::Stop, XK_Escape);
            waitUntil(atNs);
            Kind action = nextAction();
            if (atNs - m_cueStartedNs > kLongestCueNs)
                action = Kind::Next;
            switch (action) {
            case Kind::Next:
            case Kind::Previous:
                lastNs = press(phase, action, action == Kind::Next ? XK_Down : XK_Up);
                m_cueStartedNs = lastNs;
                break;
            case Kind::Pause:
                press(phase, Kind::Pause, XK_space);
                waitUntil(BenchPulse::nowNs() + uniformNs(2000, 4000));
                lastNs = press(phase, Kind::Resume, XK_space);
                break;
            case Kind::Stop:
                press(phase, Kind::Stop, XK_Escape);
                waitUntil(BenchPulse::nowNs() + uniformNs(1500, 3000));
                lastNs = press(phase, Kind::Start, XK_F5);
                break;
            default:
                lastNs = press(phase, action, XK_Tab);
                break;
            }
        }
        waitUntil(endNs);
        for (QProcess* process : {&paplay, &secondPaplay}) {
            process->kill();
            process->waitForFinished(5000);
        }
        phase.paplayEndNs = BenchPulse::nowNs();
        phase.endNs = phase.paplayEndNs;
    }

private:
    // The five actions in a shuffled order, again and again.
    Kind nextAction()
    {
        if (m_bag.empty()) {
            m_bag = {Kind::Next, Kind::Previous, Kind::Pause, Kind::VolumeSwitch, Kind::Stop};
            std::shuffle(m_bag.begin(), m_bag.end(), m_random);
        }
        const Kind kind = m_bag.back();
        m_bag.pop_back();
        return kind;
    }

    double uniformNs(int fromMs, int toMs)
    {
        return std::uniform_int_distribution<int>(fromMs, toMs)(m_random) * kMs;
    }

    double press(Phase& phase, Kind kind, unsigned long keysym)
    {
        const double ns = BenchPulse::nowNs();
        m_keyboard.tap(keysym);
        phase.presses.push_back({kind, ns});
        return ns;
    }

    void pressPlain(Phase& phase, Kind kind, unsigned long keysym)
    {
        const double ns = BenchPulse::nowNs();
        m_keyboard.sendTo(m_plainWindow, keysym);
        phase.plainPresses.push_back({kind, ns});
    }

    static void waitUntil(double ns)
    {
        while (BenchPulse::nowNs() < ns) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            QThread::usleep(500);
        }
    }

    XTestKeyboard& m_keyboard;
    unsigned long m_plainWindow;
    std::mt19937 m_random;
    std::vector<Kind> m_bag;
    double m_cueStartedNs = 0;
};

using Span = PhaseRecording::Span;

std::vector<int> cueTones()
{
    std::vector<int> tones;
    for (int cue = 0; cue < kCues; ++cue)
        tones.push_back(cueHz(cue));
    return tones;
}

// The loudest of the cues from fromMs to toMs after the press at atNs, or
// -1 when none sounds.
int loudestCue(const PhaseRecording& recording, double atNs, double fromMs, double toMs)
{
    return recording.loudest(cueTones(), atNs, fromMs, toMs, kForeign);
}

// The press before frame, for telling where a fault fell.
QString afterPress(const PhaseRecording& recording, const std::vector<Press>& presses, qint64 frame)
{
    const double ns = recording.recorder().frameTimeNs(frame);
    const Press* before = nullptr;
    for (const Press& press : presses) {
        if (press.ns <= ns)
            before = &press;
    }
    if (!before)
        return QStringLiteral("before any press");
    return QString("%1 ms after %2").arg((ns - before->ns) / kMs, 0, 'f', 0).arg(kindName(before->kind));
}

// Where the program's sound is meant: from the first sound after a start
// (or the phase's start) to the next pause or stop.
std::vector<Span> programSpans(const PhaseRecording& recording, const std::vector<Press>& presses, bool first)
{
    const MonitorRecorder& recorder = recording.recorder();
    std::vector<Span> spans;
    qint64 from = first ? -1 : recording.from();
    for (const Press& press : presses) {
        const qint64 frame = std::clamp(recorder.frameAt(press.ns), recording.from(), recording.to());
        if ((press.kind == Kind::Pause || press.kind == Kind::Stop) && from >= 0) {
            spans.push_back({from, frame});
            from = -1;
        } else if ((press.kind == Kind::Resume || press.kind == Kind::Start) && from < 0) {
            from = recorder.firstSound(frame, recording.to());
        }
    }
    if (from >= 0)
        spans.push_back({from, recording.to()});
    return spans;
}

constexpr double kNotHeard = std::numeric_limits<double>::quiet_NaN();

struct PressHeard {
    Press press;
    double lateMs = kNotHeard;  // may be below 0: a fade heard early
    QString detail;
};

// A start, heard at its level.
double startHeardMs(const PhaseRecording& recording, double pressNs)
{
    const double ms = BenchPulse::heardIn(recording.recorder(), pressNs, recording.stamps()).atLevelMs;
    return ms < 0 ? kNotHeard : ms;
}

// Wall time per unit of audio the sink played over the phase: the slope of
// a least-squares fit of its frames against the clock, read every 100 ms.
double sinkPace(const MonitorRecorder& sink, double fromNs, double toNs)
{
    std::vector<double> t, f;
    for (double at = fromNs; at < toNs; at += 100 * kMs) {
        t.push_back(at);
        f.push_back(double(sink.frameAt(at)));
    }
    const double n = double(t.size());
    if (n < 10)
        return 1.0;
    const double tMean = std::accumulate(t.cbegin(), t.cend(), 0.0) / n;
    const double fMean = std::accumulate(f.cbegin(), f.cend(), 0.0) / n;
    double tf = 0.0, ff = 0.0;
    for (size_t i = 0; i < t.size(); ++i) {
        tf += (t[i] - tMean) * (f[i] - fMean);
        ff += (f[i] - fMean) * (f[i] - fMean);
    }
    return ff <= 0.0 ? 1.0 : tf / ff * kRate / 1e9;
}

// How late each of the program's presses was heard; wallPerAudio: the
// server's pace over the phase (sinkPace of paplay's sink, which plays all
// along on the same server).
std::vector<PressHeard> programPresses(const PhaseRecording& recording, const std::vector<Press>& presses,
                                       double wallPerAudio)
{
    std::vector<PressHeard> heard;
    int pausedCue = -1;
    float pausedLevel = 0.0f;
    for (const Press& press : presses) {
        PressHeard result{press, kNotHeard, QString()};
        const double p = press.ns;
        const int before = loudestCue(recording, p, -150, -20);
        const float beforeLevel = before < 0 ? 0.0f : recording.level(cueHz(before), p, -150, -20);
        // A fade is heard where it began (see FadeHeard); its middle's
        // lateness by the clock, at the server's pace over the phase (see
        // sinkPace), is told beside it.
        const FadeHeard fade(recording, wallPerAudio);
        double middleLateMs = kNotHeard;
        auto heardFrom = [&](const std::function<bool(qint64)>& crossed, double halfNs) {
            const qint64 middle = fade.middle(p, crossed);
            if (middle < 0)
                return kNotHeard;
            middleLateMs = fade.middleLateMs(middle, p, halfNs);
            return (fade.beganNs(middle, halfNs, p) - p) / kMs;
        };
        switch (press.kind) {
        case Kind::Start: {
            result.lateMs = startHeardMs(recording, p);
            // Which cue came, once it had come.
            const int cue = std::isnan(result.lateMs) ? -1 : loudestCue(recording, p + result.lateMs * kMs, 100, 300);
            result.detail = cue < 0 ? QString("nothing") : QString("%1 Hz").arg(cueHz(cue));
            break;
        }
        case Kind::Stop: {
            const double silent = recording.silentAfter(p);
            result.lateMs = silent < 0 ? kNotHeard : (silent - p) / kMs;
            break;
        }
        case Kind::Next:
        case Kind::Previous: {
            const int in = loudestCue(recording, p, 3300, 3600);
            result.detail = QString("%1 → %2 Hz").arg(before < 0 ? 0 : cueHz(before)).arg(in < 0 ? 0 : cueHz(in));
            const int expected = before < 0 ? -1 : (before + (press.kind == Kind::Next ? 1 : kCues - 1)) % kCues;
            if (in != expected)
                result.detail += QString(", expected %1 Hz").arg(expected < 0 ? 0 : cueHz(expected));
            if (before < 0 || in < 0 || in == before)
                break;
            const float inLevel = recording.level(cueHz(in), p, 3300, 3600);
            const std::vector<float>& outLevels = recording.levels(cueHz(before));
            const std::vector<float>& inLevels = recording.levels(cueHz(in));
            result.lateMs = heardFrom([&](qint64 w) { return inLevels[size_t(w)] / inLevel >= outLevels[size_t(w)] / beforeLevel; },
                                      kCrossfadeNs / 2);
            break;
        }
        case Kind::Pause: {
            pausedCue = before;
            pausedLevel = beforeLevel;
            if (before < 0)
                break;
            const std::vector<float>& levels = recording.levels(cueHz(before));
            result.lateMs = heardFrom([&](qint64 w) { return levels[size_t(w)] < beforeLevel / 2; }, kFadeNs / 2);
            break;
        }
        case Kind::Resume: {
            if (pausedCue < 0)
                break;
            const std::vector<float>& levels = recording.levels(cueHz(pausedCue));
            result.lateMs = heardFrom([&](qint64 w) { return levels[size_t(w)] >= pausedLevel / 2; }, kFadeNs / 2);
            break;
        }
        case Kind::VolumeSwitch: {
            if (before < 0)
                break;
            const float after = recording.level(cueHz(before), p, 2300, 2600);
            const bool down = after < beforeLevel;
            result.detail = QString("%1 → %2").arg(down ? "A" : "B").arg(down ? "B" : "A");
            if (std::fabs(after - beforeLevel) < 0.2f * beforeLevel)
                break;
            const float half = (after + beforeLevel) / 2;
            const std::vector<float>& levels = recording.levels(cueHz(before));
            // The output moves the gain evenly from one level to the other.
            result.lateMs = heardFrom([&](qint64 w) { return down ? levels[size_t(w)] <= half : levels[size_t(w)] >= half; },
                                      kSwitchRampMs * kMs / 2);
            break;
        }
        }
        if (!std::isnan(result.lateMs) && !std::isnan(middleLateMs))
            result.detail += QString("%1its middle %2 ms")
                                 .arg(result.detail.isEmpty() ? "" : ", ")
                                 .arg(middleLateMs, 0, 'f', 1);
        heard.push_back(result);
    }
    return heard;
}

std::vector<PressHeard> plainPresses(const PhaseRecording& recording, const std::vector<Press>& presses)
{
    std::vector<PressHeard> heard;
    for (const Press& press : presses) {
        const double silent = press.kind == Kind::Stop ? recording.silentAfter(press.ns) : -1.0;
        const double late = press.kind == Kind::Start ? startHeardMs(recording, press.ns)
            : silent < 0                              ? kNotHeard
                                                      : (silent - press.ns) / kMs;
        heard.push_back({press, late, QString()});
    }
    return heard;
}

struct Lateness {
    double median = -1.0;
    double latest = -1.0;
    int missed = 0;
    int count = 0;
};

Lateness summarise(const std::vector<PressHeard>& heard)
{
    Lateness result;
    std::vector<double> ms;
    for (const PressHeard& h : heard) {
        if (std::isnan(h.lateMs))
            ++result.missed;
        else
            ms.push_back(h.lateMs);
    }
    result.count = int(heard.size());
    if (!ms.empty()) {
        std::sort(ms.begin(), ms.end());
        result.median = ms[ms.size() / 2];
        result.latest = ms.back();
    }
    return result;
}

// Every 5 ms of the phase: the program's loudest cue and its level, and the
// plain players' levels, with the presses where they fell.
void writeTrace(const QString& path, const Phase& phase, const PhaseRecording& mine, const PhaseRecording& plain,
                const PhaseRecording& keyed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    QTextStream out(&file);
    out << "# seconds\tprogram Hz\tprogram level\tpaplay level\tplain key player level\n";
    std::vector<Press> marks = phase.presses;
    for (const Press& press : phase.plainPresses)
        marks.push_back({press.kind, press.ns});
    std::sort(marks.begin(), marks.end(), [](const Press& a, const Press& b) { return a.ns < b.ns; });
    auto mark = marks.begin();
    auto row = [&](const PhaseRecording& recording, qint64 w, int hz) -> float {
        return w < recording.windows() ? recording.levels(hz)[size_t(w)] : 0.0f;
    };
    for (qint64 w = 0; w < mine.windows(); ++w) {
        const double ns = mine.windowNs(w);
        for (; mark != marks.end() && mark->ns <= ns; ++mark) {
            const bool plainPress = std::any_of(phase.plainPresses.begin(), phase.plainPresses.end(),
                                                [&](const Press& p) { return p.ns == mark->ns; });
            out << "# " << QString::number((mark->ns - phase.startNs) / 1e9, 'f', 3) << " s: "
                << (plainPress ? "plain key player " : "") << kindName(mark->kind) << "\n";
        }
        int loudest = 0;
        for (int cue = 1; cue < kCues; ++cue) {
            if (row(mine, w, cueHz(cue)) > row(mine, w, cueHz(loudest)))
                loudest = cue;
        }
        out << QString::number((ns - phase.startNs) / 1e9, 'f', 3) << '\t' << cueHz(loudest) << '\t'
            << QString::number(row(mine, w, cueHz(loudest)), 'f', 4) << '\t'
            << QString::number(row(plain, plain.windowAt(ns), kPaplayHz), 'f', 4) << '\t'
            << QString::number(row(keyed, keyed.windowAt(ns), kKeysHz), 'f', 4) << '\n';
    }
}

// paplay's tone in its sink, from its first sound to 100 ms before it was
// stopped.
PhaseRecording::Faults paplayFaultsIn(const PhaseRecording& recording, const Phase& phase)
{
    const MonitorRecorder& sink = recording.recorder();
    const qint64 first = sink.firstSound(sink.frameAt(phase.paplayStartNs), recording.to());
    if (first < 0)
        return PhaseRecording::Faults{-1, 0, -1, -1, {}};
    const qint64 last = std::max<qint64>(first, sink.frameAt(phase.paplayEndNs) - kRate / 10);
    return SinkFaults::find(recording, {{first, last}}, kPaplayHz, kLevel);
}

// Analyses a phase and prints its figures; false when a sink held another's
// tones or a press was not heard.
bool report(const QString& server, const Phase& phase, bool first, const MonitorRecorder& program,
            const MonitorRecorder& paplay, const MonitorRecorder& secondPaplay, const MonitorRecorder& keys,
            const CoreStallWitness* witness)
{
    const PhaseRecording mine(program, phase.startNs, phase.endNs);
    const PhaseRecording plain(paplay, phase.startNs, phase.endNs);
    const PhaseRecording second(secondPaplay, phase.startNs, phase.endNs);
    const PhaseRecording keyed(keys, phase.startNs, phase.endNs);

    std::vector<int> notPaplay = cueTones();
    notPaplay.push_back(kKeysHz);
    std::vector<int> notKeys = cueTones();
    notKeys.push_back(kPaplayHz);
    const int foreign[4] = {mine.windowsWith({kPaplayHz, kKeysHz}, kForeign), plain.windowsWith(notPaplay, kForeign),
                            keyed.windowsWith(notKeys, kForeign), second.windowsWith(notPaplay, kForeign)};

    auto place = [&](const PhaseRecording& recording) {
        return [&phase, sink = &recording](qint64 frame) { return afterPress(*sink, phase.presses, frame); };
    };
    const PhaseRecording::Faults ourFaults =
        SinkFaults::find(mine, programSpans(mine, phase.presses, first), cueHz(kCues - 1), kLevel);
    const PhaseRecording::Faults paplayFaults = paplayFaultsIn(plain, phase);
    const PhaseRecording::Faults secondFaults = paplayFaultsIn(second, phase);
    const SinkFaults::Figures ours = SinkFaults::compare(mine, ourFaults, plain, paplayFaults, place(mine));
    const SinkFaults::Figures theirs = SinkFaults::compare(plain, paplayFaults, mine, ourFaults, place(plain));
    // The plain way's own spread: the same player on a sink of its own
    // against the first.
    const SinkFaults::Figures spread = SinkFaults::compare(second, secondFaults, plain, paplayFaults, place(second));
    if (const QString trace = qEnvironmentVariable("CORVELLE_SHOW_TRACE"); !trace.isEmpty())
        writeTrace(trace + "/" + server + "-" + phase.load + ".tsv", phase, mine, plain, keyed);
    const double pace = sinkPace(paplay, phase.paplayStartNs + 1e9, phase.paplayEndNs - 1e9);
    // A press is heard when the sink played its change: a frame that came
    // in a read of several blocks (a wait of the sink's thread or of its
    // reader) was played before it came (see MonitorRecorder::Stamps). The
    // plain key player's are read the same way; beside them, both read by
    // each frame's arrival alone.
    std::vector<PressHeard> ourPresses = programPresses(mine, phase.presses, pace);
    const std::vector<PressHeard> keyPresses = plainPresses(keyed, phase.plainPresses);
    const std::vector<PressHeard> ourByArrival = programPresses(
        PhaseRecording(program, phase.startNs, phase.endNs, PhaseRecording::Stamps::Arrival), phase.presses, pace);
    const std::vector<PressHeard> keyByArrival = plainPresses(
        PhaseRecording(keys, phase.startNs, phase.endNs, PhaseRecording::Stamps::Arrival), phase.plainPresses);
    for (size_t i = 0; i < ourPresses.size(); ++i) {
        const double arrival = ourByArrival[i].lateMs;
        if (!std::isnan(arrival) && !(std::fabs(arrival - ourPresses[i].lateMs) < 0.5))
            ourPresses[i].detail += QString("%1by arrival %2 ms")
                                        .arg(ourPresses[i].detail.isEmpty() ? "" : ", ")
                                        .arg(arrival, 0, 'f', 1);
    }
    // Where the show's cores held a thread like the window's from the press
    // to its change heard, the machine held the press (see CoreStallWitness).
    auto heldMs = [witness](const PressHeard& h) {
        const double lateMs = std::isnan(h.lateMs) ? 200.0 : std::max(h.lateMs, 0.0);
        return witness ? witness->longestWithin(h.press.ns, h.press.ns + (lateMs + 5.0) * kMs) : 0.0;
    };
    for (PressHeard& h : ourPresses) {
        if (const double held = heldMs(h); held >= kHeldMs)
            h.detail += QString("%1the show's cores held %2 ms meanwhile")
                            .arg(h.detail.isEmpty() ? "" : ", ")
                            .arg(held, 0, 'f', 0);
    }
    auto unheld = [&](const std::vector<PressHeard>& heard) {
        std::vector<PressHeard> kept;
        std::copy_if(heard.cbegin(), heard.cend(), std::back_inserter(kept),
                     [&](const PressHeard& h) { return heldMs(h) < kHeldMs; });
        return kept;
    };
    const Lateness ourLate = summarise(ourPresses);
    const Lateness keyLate = summarise(keyPresses);
    const Lateness ourUnheld = summarise(unheld(ourPresses));
    const Lateness keyUnheld = summarise(unheld(keyPresses));
    const Lateness ourArrivalLate = summarise(ourByArrival);
    const Lateness keyArrivalLate = summarise(keyByArrival);

    const QString name = server + ", " + phase.load;
    std::printf("%s%s: %.0f s, %d presses, %d plain key presses; load average %s at the start, %s at the end\n",
                qPrintable(name), qPrintable(phase.loadStarted.isEmpty() ? QString() : " (added: " + phase.loadStarted + ")"),
                (phase.endNs - phase.startNs) / 1e9, int(phase.presses.size()),
                int(phase.plainPresses.size()), qPrintable(phase.loadAverageBefore), qPrintable(phase.loadAverageAfter));
    std::printf("  sinks hold only their own tones: program %d, paplay %d, plain key player %d, second paplay %d windows "
                "of 10 ms with another's (target 0)\n",
                foreign[0], foreign[1], foreign[2], foreign[3]);
    // How far the server's feed of its sinks fell behind the clock: paplay's
    // sink plays the whole phase (the program's idles after a stop).
    auto sinkClock = [](const MonitorRecorder& sink, const PhaseRecording& part) {
        const qint64 last = std::max(part.from(), part.to() - 1);
        return QString("%1 s of audio in %2 s")
            .arg(double(last - part.from()) / kRate, 0, 'f', 2)
            .arg((sink.frameTimeNs(last) - sink.frameTimeNs(part.from())) / 1e9, 0, 'f', 2);
    };
    std::printf("  sink clock: paplay's sink played %s (fitted: %.1f ms of wall time per s of audio); the program's %s\n",
                qPrintable(sinkClock(paplay, plain)), pace * 1000.0, qPrintable(sinkClock(program, mine)));
    for (const QString& where : ours.where)
        std::printf("  program: %s\n", qPrintable(where));
    for (const QString& where : theirs.where)
        std::printf("  paplay: %s\n", qPrintable(where));
    for (const QString& where : spread.where)
        std::printf("  second paplay: %s\n", qPrintable(where));
    for (const PressHeard& h : ourPresses) {
        std::printf("  %7.2f s  %-26s %8s ms%s%s\n", (h.press.ns - phase.startNs) / 1e9, kindName(h.press.kind),
                    std::isnan(h.lateMs) ? "not heard" : qPrintable(QString::number(h.lateMs, 'f', 1)),
                    h.detail.isEmpty() ? "" : "  ", qPrintable(h.detail));
    }
    std::vector<PressHeard> keyStarts;
    std::vector<PressHeard> keyStops;
    for (const PressHeard& h : keyPresses)
        (h.press.kind == Kind::Start ? keyStarts : keyStops).push_back(h);
    const Lateness starts = summarise(keyStarts);
    const Lateness stops = summarise(keyStops);
    std::printf("  plain key player: F5 heard at its level median %.1f, latest %.1f ms; Esc silent median %.1f, latest "
                "%.1f ms (%d presses, %d not heard)\n",
                starts.median, starts.latest, stops.median, stops.latest, keyLate.count, keyLate.missed);

    const QByteArray nameText = name.toLocal8Bit();
    const char* n = nameText.constData();
    std::printf("holes over 2 ms, %s: %d, longest %.1f ms (target ≤ paplay's, 0 where it has 0)\n", n,
                ours.faults.holes, ours.faults.longestHoleMs);
    std::printf("holes over 2 ms, %s, paplay baseline: %d, longest %.1f ms\n", n, theirs.faults.holes,
                theirs.faults.longestHoleMs);
    // What the server drops for one sink and not another: the second
    // paplay's, at none of the first one's moments, is the plain way's.
    const char* spreadTarget = "the second paplay's at none of paplay's moments";
    std::printf("holes over 2 ms at none of paplay's moments, %s: %d (target ≤ %d, %s; paplay's at none of ours: %d)\n",
                n, ours.ownHoles, spread.ownHoles, spreadTarget, theirs.ownHoles);
    std::printf("holes over 2 ms, %s, second paplay on a sink of its own: %d, at none of paplay's moments %d\n", n,
                spread.faults.holes, spread.ownHoles);
    std::printf("zero runs, %s: %d (target ≤ paplay's, 0 where it has 0)\n", n, ours.faults.zeroRuns);
    std::printf("zero runs, %s, paplay baseline: %d\n", n, theirs.faults.zeroRuns);
    std::printf("zero runs at none of paplay's moments, %s: %d (target ≤ %d, %s; paplay's at none of ours: %d)\n", n,
                ours.ownZeroRuns, spread.ownZeroRuns, spreadTarget, theirs.ownZeroRuns);
    std::printf("zero runs, %s, second paplay on a sink of its own: %d, at none of paplay's moments %d\n", n,
                spread.faults.zeroRuns, spread.ownZeroRuns);
    std::printf("clicks, %s: %d (target ≤ paplay's, 0 where it has 0)\n", n, ours.faults.clicks);
    std::printf("clicks, %s, paplay baseline: %d\n", n, theirs.faults.clicks);
    std::printf("clicks at none of paplay's moments, %s: %d (target ≤ %d, %s; paplay's at none of ours: %d)\n", n,
                ours.ownClicks, spread.ownClicks, spreadTarget, theirs.ownClicks);
    std::printf("clicks, %s, second paplay on a sink of its own: %d, at none of paplay's moments %d\n", n,
                spread.faults.clicks, spread.ownClicks);
    std::printf("press to heard, latest of %d, %s: %.1f ms, median %.1f ms, %d not heard (target ≤ %.1f ms, the plain "
                "key player's latest + 30 ms)\n",
                ourLate.count, qPrintable(name), ourLate.latest, ourLate.median, ourLate.missed, keyLate.latest + 30.0);
    std::printf("press to heard, latest of %d, %s, plain key player baseline: %.1f ms, median %.1f ms, %d not heard\n",
                keyLate.count, qPrintable(name), keyLate.latest, keyLate.median, keyLate.missed);
    if (witness) {
        const std::vector<CoreStallWitness::Hold> holds =
            witness->holdsWithin(phase.startNs, phase.endNs, kHeldMs);
        double longest = 0.0;
        for (const CoreStallWitness::Hold& hold : holds)
            longest = std::max(longest, hold.ms());
        std::printf("press to heard where the show's cores never held a thread like the window's %.0f ms or more on "
                    "the way, latest of %d, %s: %.1f ms, median %.1f ms (plain key player's so counted: latest %.1f "
                    "ms of %d); such holds in the phase: %d, the longest %.1f ms\n",
                    kHeldMs, ourUnheld.count, qPrintable(name), ourUnheld.latest, ourUnheld.median, keyUnheld.latest,
                    keyUnheld.count, int(holds.size()), longest);
    }
    std::printf("press to heard by each frame's arrival alone, latest of %d, %s: %.1f ms, median %.1f ms (plain key "
                "player's so read: latest %.1f ms, median %.1f ms)\n",
                ourArrivalLate.count, qPrintable(name), ourArrivalLate.latest, ourArrivalLate.median,
                keyArrivalLate.latest, keyArrivalLate.median);
    std::fflush(stdout);
    return std::all_of(std::begin(foreign), std::end(foreign), [](int windows) { return windows == 0; })
        && ourLate.missed == 0 && keyLate.missed == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        std::fprintf(stderr, "needs an X server and a private sound server: see the usage at the top of "
                             "bench/ShowUnderLoadBench.cpp\n");
        return 1;
    }
    const int phaseSeconds = argc > 1 ? std::max(30, QString::fromLocal8Bit(argv[1]).toInt()) : 100;
    const unsigned seed = argc > 2 ? QString::fromLocal8Bit(argv[2]).toUInt() : 1u;
    const QStringList loads = (argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("quiet,busy,pinned,crowd"))
                                  .split(',', Qt::SkipEmptyParts);
    for (const QString& load : loads) {
        if (!QStringList{"quiet", "busy", "pinned", "crowd"}.contains(load)) {
            std::fprintf(stderr, "unknown load %s (quiet, busy, pinned, crowd)\n", qPrintable(load));
            return 1;
        }
    }
    const QString binDir = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath();
    const QString program = binDir + "/../app/corvelle";
    // The program, the server and the plain players share the cores this
    // process was started on; the measuring (parec) and the load do not.
    const QString showCores = ownCores();
    widenToAllCores();

    QTemporaryDir dir;
    BenchShow::usePrivateFolders(dir);
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("SDL_AUDIODRIVER");
    QCoreApplication app(argc, argv);
    Startup::setApplicationNames();
    const QString serverName = runText("pactl", {"info"}).contains("PipeWire") ? "PipeWire" : "PulseAudio";
    for (const QString& sink : {kProgramSink, kPaplaySink, kSecondPaplaySink, kKeysSink}) {
        if (PulseTestServer::loadPipeSink({sink, sink}, dir.filePath(sink + ".fifo")) < 0) {
            std::fprintf(stderr, "the pipe sink %s could not be made\n", qPrintable(sink));
            return 1;
        }
    }

    // The show's cues, the paplay tone and the plain key player's tone.
    QStringList files;
    for (int cue = 0; cue < kCues; ++cue) {
        files << dir.filePath(QString("cue-%1.mp3").arg(cueHz(cue)));
        if (!BenchAudio::makeToneMp3(files.back(), cueHz(cue), kCueSeconds, kLevel)) {
            std::fprintf(stderr, "the MP3 cue could not be made (ffmpeg with libmp3lame?)\n");
            return 1;
        }
    }
    const QString paplayFile = dir.filePath("paplay.wav");
    const QString keysWav = dir.filePath("keys.wav");
    const QString keysRaw = dir.filePath("keys.f32");
    if (!BenchPulse::writeSine(paplayFile, phaseSeconds + 10, kPaplayHz) || !BenchPulse::writeSine(keysWav, 3, kKeysHz)
        || BenchPulse::runMs("ffmpeg", {"-v", "error", "-i", keysWav, "-f", "f32le", "-ac", "2", "-ar", "44100", "-y", keysRaw})
               < 0) {
        std::fprintf(stderr, "the tones could not be made\n");
        return 1;
    }
    if (!DatabaseManager::instance()->initialize(QString())) {
        std::fprintf(stderr, "the database could not be made\n");
        return 1;
    }
    const int playlist = BenchShow::storePlaylist(QStringLiteral("show"), files, kCueSeconds * 1000, [](Cue& cue, int) {
        cue.setVolumeA(kVolumeA);
        cue.setVolumeB(kVolumeB);
    });
    DatabaseManager::instance()->close();
    if (playlist < 0) {
        std::fprintf(stderr, "the playlist could not be stored\n");
        return 1;
    }
    {
        QSettings settings;
        settings.setValue(SettingsKeys::kLastSelectedPlaylistId, playlist);
        settings.setValue(SettingsKeys::kMainVolume, 100);
        settings.setValue(SettingsKeys::kCrossfadeEnabled, true);
        settings.setValue(SettingsKeys::kCrossfadeDuration, int(kCrossfadeNs / 1e9));
        settings.setValue(SettingsKeys::kPauseFadeEnabled, true);
        settings.setValue(SettingsKeys::kPauseFadeDuration, int(kFadeNs / kMs));
        settings.setValue(SettingsKeys::kVolumeSwitchDuration, kSwitchRampMs / 1000);
    }

    MonitorRecorder programRecorder;
    MonitorRecorder paplayRecorder;
    MonitorRecorder secondPaplayRecorder;
    MonitorRecorder keysRecorder;
    if (!programRecorder.startPipe(dir.filePath(kProgramSink + ".fifo"))
        || !paplayRecorder.startPipe(dir.filePath(kPaplaySink + ".fifo"))
        || !secondPaplayRecorder.startPipe(dir.filePath(kSecondPaplaySink + ".fifo"))
        || !keysRecorder.startPipe(dir.filePath(kKeysSink + ".fifo"))) {
        std::fprintf(stderr, "the recorders did not start\n");
        return 1;
    }
    auto pinnedTo = [&](const QString& sink) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PULSE_SINK", sink);
        return environment;
    };
    QProcess corvelle;
    corvelle.setProcessEnvironment(pinnedTo(kProgramSink));
    corvelle.setStandardOutputFile(QProcess::nullDevice());
    if (const QString trace = qEnvironmentVariable("CORVELLE_SHOW_TRACE"); !trace.isEmpty()) {
        QDir().mkpath(trace);
        corvelle.setStandardErrorFile(trace + "/corvelle.log");
    } else {
        corvelle.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    corvelle.start("taskset", {"-c", showCores, program});
    QProcess plain;
    plain.setProcessEnvironment(pinnedTo(kKeysSink));
    plain.start("taskset", {"-c", showCores, binDir + "/PlainKeyPlayer", keysRaw});
    if (!plain.waitForReadyRead(20000)) {
        std::fprintf(stderr, "the plain key player did not start\n");
        return 1;
    }
    const QByteArray ready = plain.readAllStandardOutput().trimmed();
    const unsigned long plainWindow = ready.startsWith("ready ") ? ready.mid(6).toULong() : 0;
    XTestKeyboard keyboard;
    if (plainWindow == 0 || !XTestKeyboard::focusWindow(QStringLiteral("Corvelle")) || !keyboard.open()) {
        std::fprintf(stderr, "the program's window did not show, or the X server has no XTEST\n");
        return 1;
    }
    // The X server hands the keyboard over to the XTEST device at its first
    // key (a keymap change every client reloads); a Shift tap does it now.
    keyboard.tap(XK_Shift_L);
    QThread::msleep(3000);  // the operator looks at the window before the first cue

    std::printf("A show in the real window (%s), %s: twelve MP3 cues (sines of 300-1400 Hz) in list loop with a 3 s "
                "crossfade, keys by XTEST at seeded random moments (seed %u); program, server and plain players on "
                "cores %s; %d s per phase\n",
                qPrintable(QFileInfo(program).fileName()), qPrintable(serverName), seed, qPrintable(showCores),
                phaseSeconds);
    std::fflush(stdout);
    Operator show(keyboard, plainWindow, seed);
    CoreStallWitness witness;
    const bool witnessed = witness.start(showCores);
    if (!witnessed)
        std::printf("no thread could be placed on cores %s at nice -10: the holds of the show's cores are not told\n",
                    qPrintable(showCores));
    ShowLoad load;
    std::vector<Phase> phases;
    const int loadSeconds = int(loads.size()) * (phaseSeconds + 30);
    for (int i = 0; i < loads.size(); ++i) {
        Phase phase;
        phase.load = loads.at(i);
        if (phase.load != "quiet") {
            const QString what = load.add(phase.load, loadSeconds, showCores, CORVELLE_SOURCE_DIR, dir.path());
            if (what.isEmpty()) {
                std::fprintf(stderr, "the load %s did not start\n", qPrintable(phase.load));
                return 1;
            }
            phase.loadStarted = what;
            // The builds take a while to get from configuring to compiling.
            QThread::msleep(phase.load == "busy" ? 25000 : 5000);
        }
        phase.loadAverageBefore = loadAverage();
        show.play(phase, phaseSeconds, i == 0, paplayFile, showCores);
        phase.loadAverageAfter = loadAverage();
        phases.push_back(phase);
    }
    load.stop();
    witness.stop();
    QThread::msleep(500);
    programRecorder.stop();
    paplayRecorder.stop();
    secondPaplayRecorder.stop();
    keysRecorder.stop();
    plain.kill();
    plain.waitForFinished(5000);
    corvelle.terminate();
    const bool ended = corvelle.waitForFinished(10000);
    if (!ended) {
        // A program that no longer answers: where its threads stand.
        if (const QString trace = qEnvironmentVariable("CORVELLE_SHOW_TRACE"); !trace.isEmpty()) {
            QFile stacks(trace + "/corvelle-stacks.txt");
            if (stacks.open(QIODevice::WriteOnly))
                stacks.write(runText("gdb", {"-p", QString::number(corvelle.processId()), "-batch", "-ex",
                                             "thread apply all bt"},
                                     60000)
                                 .toUtf8());
        }
        corvelle.kill();
        corvelle.waitForFinished(5000);
    }

    bool clean = ended;
    if (!ended)
        std::printf("the program did not end within 10 s of SIGTERM: it no longer answered\n");
    for (size_t i = 0; i < phases.size(); ++i)
        clean = report(serverName, phases[i], i == 0, programRecorder, paplayRecorder, secondPaplayRecorder, keysRecorder,
                       witnessed ? &witness : nullptr)
            && clean;
    if (!clean)
        std::fprintf(stderr, "a sink held another's tones, or a press was not heard (see above)\n");
    return clean ? 0 : 1;
}
