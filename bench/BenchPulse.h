#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;

// What the output benchmarks need around them: a private PulseAudio server
// whose only output is a null sink, a recording of that sink's monitor read
// sample by sample with the time each sample was played, and a busy loop on
// every core.
namespace BenchPulse {

// Its own server in dir; this process and every program it starts talk to it.
class Server {
public:
    ~Server() { stop(); }
    bool start(const QString& dir, const QString& sinkName);
    void stop();

private:
    pid_t m_pid = 0;
};

// parec of the sink's monitor, float samples, read on a thread of its own.
class MonitorRecorder {
public:
    static constexpr int kRate = 44100;
    ~MonitorRecorder() { stop(); }
    bool start(const QString& sinkName);
    // Reads the FIFO of a pipe sink (PulseTestServer::loadPipeSink) instead:
    // every frame the sink renders, at the pace of a sound card. A monitor
    // loses what its sink plays for a moment after a stream changes the
    // sink's latency, and parec's short latency sets the pace of a PipeWire
    // graph; a pipe sink does neither. Its frames are timed by the sink's
    // blocks (Stamps::SinkBlocks).
    bool startPipe(const QString& fifoPath);
    void stop();

    qint64 frames() const;
    // CPU time (ms) of the thread that reads the monitor: the measuring
    // apparatus, to be taken out of this process's CPU time. 0 when stopped.
    double readerCpuMs() const;
    // How a frame's time is read (frameTimeNs). Arrival: the arrival of the
    // chunk that brought it. SinkBlocks: that arrival, less the play time of
    // the frames after it in its chunk beyond the last block (a block: the
    // median chunk around it, what a sink keeping to its clock writes at a
    // time). A read that brings several blocks at once comes after a wait of
    // the sink's thread or of the reader, and each block before the last
    // was due a block's time before the next: stamped with the arrival, the
    // frames of a wait of 80 ms came up to 80 ms late however early they
    // were played.
    enum class Stamps { Arrival, SinkBlocks };
    // Steady-clock time (ns) at which the frame came out of the monitor, read
    // as the recorder reads it (Arrival, SinkBlocks from a pipe) or as
    // asked. Not a running count of frames from one origin: a sink that
    // rewinds to take in new audio at once sends the rewound span to its
    // monitor twice, and the count runs ahead of the clock. Nor the arrival
    // taken back by all the frames after it: a sink renders a little ahead
    // of its clock, and the frames of its last block are not out yet.
    double frameTimeNs(qint64 frame) const { return frameTimeNs(frame, m_stamps); }
    double frameTimeNs(qint64 frame, Stamps stamps) const;
    Stamps stamps() const { return m_stamps; }
    // The first frame of the first chunk that arrived at or after timeNs.
    qint64 frameAt(double timeNs) const;
    // The longest wait (ms) between two chunks that arrived from fromNs to
    // toNs. The monitor's reader and the server's sink share the loaded
    // cores: where one of them was held off, the frames of the wait arrive
    // together after it, and each is stamped late by up to that wait.
    double longestArrivalWaitMs(double fromNs, double toNs) const;
    // First frame at or after from with sound on it (|sample| > threshold), or -1.
    qint64 firstSound(qint64 from, qint64 to = -1) const;
    qint64 lastSound(qint64 from, qint64 to) const;
    // Where a sound that begins at onset is heard at its level: the first
    // frame of the first kLevelBlockMs block (blocks start every ms from
    // onset on) whose level (RMS) lies within kLevelToleranceDb of the
    // sound's steady level, the RMS of the span kSteadyFromMs..kSteadyToMs
    // after onset. -2 while the recording has not reached that span's end,
    // -1 when no block before it is at that level or the span is silent.
    static constexpr double kLevelBlockMs = 5.0;
    static constexpr double kLevelToleranceDb = 3.0;
    static constexpr double kSteadyFromMs = 300.0;
    static constexpr double kSteadyToMs = 500.0;
    qint64 atLevel(qint64 onset) const;
    struct Gap {
        qint64 start;
        qint64 frames;
    };
    // Runs of silence longer than minMs between from and to.
    std::vector<Gap> gaps(qint64 from, qint64 to, double minMs) const;
    // The left channel's samples of frames [from, to).
    std::vector<float> leftChannel(qint64 from, qint64 to) const;

private:
    void readLoop(int fd, bool fifo);
    // The median size (frames) of the chunks around the one at index
    // (mutex held).
    qint64 blockFramesAround(size_t index) const;
    bool silentAt(qint64 frame) const;

    pid_t m_pid = 0;
    int m_fd = -1;
    std::atomic<bool> m_stopReading{false};
    std::thread m_reader;
    clockid_t m_readerClock{};  // the reader's CPU clock, while it runs
    bool m_haveReaderClock = false;
    Stamps m_stamps = Stamps::Arrival;
    mutable std::mutex m_mutex;
    std::vector<float> m_left;  // the left channel is enough to hear a gap
    struct Chunk {
        qint64 end;  // one past its last frame
        double arrivalNs;
    };
    std::vector<Chunk> m_chunks;
};

// Watches the server for playback streams (sink inputs) being made: when
// a program's output opened, told by the server. Its own connection and
// thread.
class StreamWatcher {
public:
    ~StreamWatcher() { stop(); }
    bool start();
    void stop();
    // Steady-clock time (ns, nowNs) of the first stream made at or after
    // fromNs, or -1 when none was.
    double firstStreamAfter(double fromNs) const;

private:
    static void onState(pa_context* context, void* self);
    static void onEvent(pa_context* context, int type, uint32_t index, void* self);

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    mutable std::mutex m_mutex;
    std::vector<double> m_made;
};

// One process spinning on every core until stop().
class BusyLoad {
public:
    ~BusyLoad() { stop(); }
    void start(int processes);
    void stop();

private:
    std::vector<pid_t> m_pids;
};

// More work than the machine has cores, on every core: a busy loop on each,
// stress-ng on CPU, memory and disk (when installed), and a parallel
// compile (g++ on a heavy source, twice as many jobs as cores, over and
// over). None of it is bound to the cores the caller pinned itself to.
class Overload {
public:
    ~Overload() { stop(); }
    // dir: where the compile's source and stress-ng's files go.
    void start(const QString& dir, int cores);
    void stop();
    // What runs, for the benchmark's header line.
    QString description() const { return m_description; }

private:
    BusyLoad m_busy;
    std::vector<pid_t> m_pids;
    QString m_description;
};

// Binds the calling thread, and every thread and process it starts from
// now on, to the first cores. False when the system refused.
bool pinToFirstCores(int cores);

// Steady-clock now, in ns (the clock the recorder maps samples to).
double nowNs();
// Runs a program, waits for it, returns its wall time in ms (-1 on failure).
double runMs(const QString& program, const QStringList& args);
// Writes seconds of a sine (440 Hz unless given) at half scale as 16-bit
// stereo WAV.
bool writeSine(const QString& path, double seconds, double hz = 440.0);

// A start as heard at the monitor, in ms from the moment it was asked for:
// when the operator hears the cue at its level (MonitorRecorder::atLevel),
// and the first sample with any sound on it (above about -80 dBFS), which
// a start that fades in reaches long before. -1 when not heard.
struct Heard {
    double atLevelMs = -1.0;
    double firstSoundMs = -1.0;
};
// The sound that follows t0Ns (nowNs) at the monitor, polling (with the
// calling thread's events delivered) until its level is known: the sound
// must go on for MonitorRecorder::kSteadyToMs. A start not heard within
// timeoutMs is -1 in both.
Heard heardAfter(const MonitorRecorder& recorder, double t0Ns, int timeoutMs);
// The same, looked at once the recording has gone far enough, without
// waiting or delivering events.
Heard heardIn(const MonitorRecorder& recorder, double t0Ns);
Heard heardIn(const MonitorRecorder& recorder, double t0Ns, MonitorRecorder::Stamps stamps);
// A start timed at the monitor: heard at its level (heardMs), its first
// sound, and beside them when the program's callback rendered its first
// block with sound (-1 when not seen).
struct Start {
    double heardMs = -1.0;
    double firstSoundMs = -1.0;
    double renderedMs = -1.0;
};
// Runs start() and waits up to timeoutMs for its sound at the monitor;
// renderedPeak, when given, is polled from a thread of its own until it
// rises above 0 (the program's rendered level).
Start timeStart(const MonitorRecorder& recorder, const std::function<float()>& renderedPeak,
                const std::function<void()>& start, int timeoutMs = 3000);
// The heard times of starts (at their level), their first sounds, and the
// rendered times that were seen.
std::vector<double> heardMs(const std::vector<Start>& starts);
std::vector<double> firstSoundMs(const std::vector<Start>& starts);
std::vector<double> renderedMs(const std::vector<Start>& starts);
// What a tone is doing in a recording: its level (amplitude) in windows of
// windowFrames, one every stepFrames (Goertzel; a tone at a whole number of
// periods per window adds nothing to another's level).
std::vector<float> toneLevels(const std::vector<float>& samples, double hz, int windowFrames, int stepFrames);
// Clicks: frames where the slope between consecutive samples changes by more
// than threshold (a step or a corner a tone's own curve never makes); those
// within minGapFrames of the one before count once.
std::vector<qint64> clicks(const std::vector<float>& samples, float threshold, qint64 minGapFrames);

// Waits until the monitor has been silent for quietMs: the sound of the last
// start has played out. False when it was not within timeoutMs.
bool waitForSilence(const MonitorRecorder& recorder, int quietMs, int timeoutMs);

}  // namespace BenchPulse
