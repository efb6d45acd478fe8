/*
 * Runs a private PulseAudio server with a null sink, records that sink's monitor on a reader
 * thread that stamps every read with its arrival time, and turns the recording into latencies:
 * when sound first appears after a moment t0, when it reaches its steady level, silent gaps, tone
 * levels and clicks. Server::start must come first, because the environment it sets is what pactl,
 * parec and StreamWatcher's connection use to reach that server. Only the left channel is kept,
 * shared between the reader thread and the analysis under m_mutex. The rest loads the machine
 * (busy loops, stress-ng, looping compiles), pins the process to cores, writes a WAV sine and
 * timestamps each new stream the server sees.
 */
#include "BenchPulse.h"

#include "support/MonitorReaderPriority.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pulse/pulseaudio.h>

namespace BenchPulse {

namespace {

// Amplitude at or below which a sample counts as silent: 20·log10(1e-4) = −80 dBFS.
constexpr float kSilence = 1e-4f;

// Forks and execs argv, optionally with stdout sent to stdoutFd; returns the child's pid, or −1
// when fork fails.
pid_t spawn(const QStringList& argv, int stdoutFd = -1)
{
    // The byte arrays are built before fork so the child can use their pointers without
    // allocating.
    std::vector<QByteArray> args;
    for (const QString& arg : argv)
        args.push_back(arg.toLocal8Bit());
    std::vector<char*> raw;
    for (QByteArray& arg : args)
        raw.push_back(arg.data());
    raw.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (stdoutFd >= 0) {
            dup2(stdoutFd, STDOUT_FILENO);
            close(stdoutFd);
        }
        execvp(raw[0], raw.data());
        // _exit skips the parent's atexit handlers and destructors, which the copied process must
        // not run.
        _exit(127);
    }
    return pid;
}

// Signals and reaps the child, then zeroes pid so a second call does nothing; a pid of 0 or −1
// from a failed spawn is ignored.
void finish(pid_t& pid, int signal)
{
    if (pid <= 0)
        return;
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = 0;
}

}  // namespace

// Monotonic steady clock, so stamps taken on the reader, watcher and main threads compare
// directly.
double nowNs()
{
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// Includes process start-up in the time; a timeout of 10 s or a crash gives −1, while a non-zero
// exit code is still timed.
double runMs(const QString& program, const QStringList& args)
{
    const double start = nowNs();
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit)
        return -1.0;
    return (nowNs() - start) / 1e6;
}

bool Server::start(const QString& dir, const QString& sinkName)
{
    const QString runtime = dir + "/pulse";
    QDir().mkpath(runtime);
    QDir().mkpath(dir + "/pulse-state");
    // These variables are inherited by every child and read by libpulse in this process, so pactl,
    // parec and StreamWatcher reach this server instead of the user's.
    qputenv("PULSE_RUNTIME_PATH", QFile::encodeName(runtime));
    qputenv("PULSE_STATE_PATH", QFile::encodeName(dir + "/pulse-state"));
    qputenv("PULSE_SERVER", QFile::encodeName("unix:" + runtime + "/native"));
    qputenv("PULSE_SINK", sinkName.toUtf8());
    m_pid = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                   "--disable-shm=yes", "--log-level=error", "--log-target=stderr",
                   "--load=module-null-sink sink_name=" + sinkName, "--load=module-native-protocol-unix"});
    // Polls `pactl info` until the server answers: at most 100 tries, each waiting up to 2 s plus
    // 100 ms of sleep.
    for (int i = 0; i < 100; ++i) {
        QProcess info;
        info.start("pactl", {"info"});
        if (info.waitForFinished(2000) && info.exitCode() == 0)
            return true;
        QThread::msleep(100);
    }
    return false;
}

void Server::stop()
{
    finish(m_pid, SIGTERM);
}

bool MonitorRecorder::start(const QString& sinkName)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    // parec writes raw interleaved float32 stereo at 44.1 kHz into the pipe, which readLoop splits
    // into 8-byte frames.
    m_pid = spawn({"parec", "--device=" + sinkName + ".monitor", "--raw", "--format=float32le", "--channels=2",
                   "--rate=44100", "--latency-msec=5"},
                  fds[1]);
    // The parent closes its write end so that read returns 0 once parec exits, which ends
    // readLoop.
    close(fds[1]);
    m_fd = fds[0];
    m_stopReading = false;
    m_reader = std::thread([this] { readLoop(m_fd, false); });
    // Without it the reader's time stays in the figures: they err high.
    m_haveReaderClock = pthread_getcpuclockid(m_reader.native_handle(), &m_readerClock) == 0;
    // The reader thread is started even when fork failed; stop() still joins it.
    return m_pid > 0;
}

bool MonitorRecorder::startPipe(const QString& fifoPath)
{
    // The sink holds the FIFO open for writing, so this does not wait, and
    // never closes it while loaded: stop() ends the reading.
    m_fd = open(QFile::encodeName(fifoPath).constData(), O_RDONLY | O_NONBLOCK);
    if (m_fd < 0)
        return false;
    MonitorReaderPriority::widenFifo(m_fd);
    m_stamps = Stamps::SinkBlocks;
    m_stopReading = false;
    m_reader = std::thread([this] { readLoop(m_fd, true); });
    m_haveReaderClock = pthread_getcpuclockid(m_reader.native_handle(), &m_readerClock) == 0;
    return true;
}

// Keeps the left float of each 8-byte frame and appends a Chunk holding the frame count after the
// read and the time the read returned. Example: a read of 4100 bytes adds 512 frames and carries 4
// bytes over to the next read. On a FIFO it polls in 50 ms steps so it can see m_stopReading; on
// parec's pipe it blocks until EOF.
void MonitorRecorder::readLoop(int fd, bool fifo)
{
    // Static, so the note is printed once per process, not once per recording.
    static std::atomic<bool> toldNoPriority{false};
    if (!MonitorReaderPriority::raiseCallingThread() && !toldNoPriority.exchange(true))
        std::fprintf(stderr, "note: the monitor's reader runs at the normal share of the CPU (nice -10 refused): on a "
                             "loaded machine it may fall behind the sink\n");
    std::vector<char> bytes(1 << 16);
    std::vector<char> carry;
    for (;;) {
        if (fifo) {
            if (m_stopReading)
                return;
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0)
                continue;
        }
        const ssize_t n = read(fd, bytes.data(), bytes.size());
        // Stamped before taking the lock, so waiting on analysis threads does not delay the stamp.
        const double arrival = nowNs();
        // The FIFO is non-blocking, so EAGAIN after poll or EINTR is retried rather than treated
        // as an end.
        if (n < 0 && fifo && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return;
        carry.insert(carry.end(), bytes.begin(), bytes.begin() + n);
        const size_t frames = carry.size() / 8;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t i = 0; i < frames; ++i) {
            float left;
            std::memcpy(&left, carry.data() + i * 8, sizeof left);
            m_left.push_back(left);
        }
        carry.erase(carry.begin(), carry.begin() + qsizetype(frames * 8));
        if (frames > 0)
            m_chunks.push_back({qint64(m_left.size()), arrival});
    }
}

void MonitorRecorder::stop()
{
    // Order matters: the flag ends the FIFO loop, killing parec ends the pipe read with EOF, and
    // fd is closed only after the join so the reader never reads a closed descriptor.
    m_stopReading = true;
    finish(m_pid, SIGTERM);
    if (m_reader.joinable())
        m_reader.join();
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}

// CPU time the reader thread has used; 0 once the thread has been joined, so read it before
// stop().
double MonitorRecorder::readerCpuMs() const
{
    timespec used{};
    if (!m_haveReaderClock || !m_reader.joinable() || clock_gettime(m_readerClock, &used) != 0)
        return 0.0;
    return double(used.tv_sec) * 1e3 + double(used.tv_nsec) / 1e6;
}

qint64 MonitorRecorder::frames() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return qint64(m_left.size());
}

// Finds the chunk holding frame (first whose end exceeds it); 1e300 when the frame has not arrived
// yet. In SinkBlocks mode a read may hold several sink blocks, and only the last one arrived at
// the stamp, so earlier frames are dated back. Example: end 1000, frame 500, block 256: after =
// 499, moved back by 244 frames ≈ 5.53 ms; frames in the last block keep the stamp.
double MonitorRecorder::frameTimeNs(qint64 frame, Stamps stamps) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto chunk = std::upper_bound(m_chunks.begin(), m_chunks.end(), frame,
                                        [](qint64 f, const Chunk& c) { return f < c.end; });
    if (chunk == m_chunks.end())
        return 1e300;
    if (stamps == Stamps::Arrival)
        return chunk->arrivalNs;
    const qint64 after = chunk->end - 1 - frame;  // frames after it in its chunk
    const qint64 block = blockFramesAround(size_t(chunk - m_chunks.begin()));
    return chunk->arrivalNs - double(std::max<qint64>(0, after - block + 1)) * 1e9 / kRate;
}

// Median chunk size over up to 65 chunks centred on index, so an occasional merged read does not
// pass for the block size. It takes no lock: callers hold m_mutex.
qint64 MonitorRecorder::blockFramesAround(size_t index) const
{
    constexpr size_t kAround = 32;
    std::vector<qint64> sizes;
    for (size_t i = index > kAround ? index - kAround : 0; i < std::min(m_chunks.size(), index + kAround + 1); ++i)
        sizes.push_back(m_chunks[i].end - (i == 0 ? 0 : m_chunks[i - 1].end));
    std::nth_element(sizes.begin(), sizes.begin() + qsizetype(sizes.size() / 2), sizes.end());
    return sizes[sizes.size() / 2];
}

qint64 MonitorRecorder::frameAt(double timeNs) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The first frame of the first chunk that arrived at or after timeNs.
    const auto chunk = std::lower_bound(m_chunks.begin(), m_chunks.end(), timeNs,
                                        [](const Chunk& c, double t) { return c.arrivalNs < t; });
    // No chunk that late: the end of the recording, so a search from here covers only frames still
    // to come.
    if (chunk == m_chunks.end())
        return qint64(m_left.size());
    return chunk == m_chunks.begin() ? 0 : std::prev(chunk)->end;
}

// Longest gap between consecutive arrivals for chunks stamped in [fromNs, toNs], counting the gap
// from the chunk just before the first one: a measure of reader or sink stalls.
double MonitorRecorder::longestArrivalWaitMs(double fromNs, double toNs) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    double longest = 0.0;
    auto chunk = std::lower_bound(m_chunks.begin(), m_chunks.end(), fromNs,
                                  [](const Chunk& c, double t) { return c.arrivalNs < t; });
    for (; chunk != m_chunks.end() && chunk->arrivalNs <= toNs; ++chunk) {
        if (chunk != m_chunks.begin())
            longest = std::max(longest, chunk->arrivalNs - std::prev(chunk)->arrivalNs);
    }
    return longest / 1e6;
}

// Takes no lock; every caller holds m_mutex.
bool MonitorRecorder::silentAt(qint64 frame) const
{
    return std::fabs(m_left[size_t(frame)]) <= kSilence;
}

qint64 MonitorRecorder::firstSound(qint64 from, qint64 to) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A negative to means up to the end of what has been recorded.
    const qint64 end = to < 0 ? qint64(m_left.size()) : std::min<qint64>(to, qint64(m_left.size()));
    for (qint64 f = std::max<qint64>(from, 0); f < end; ++f)
        if (!silentAt(f))
            return f;
    return -1;
}

qint64 MonitorRecorder::lastSound(qint64 from, qint64 to) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (qint64 f = std::min<qint64>(to, qint64(m_left.size())) - 1; f >= std::max<qint64>(from, 0); --f)
        if (!silentAt(f))
            return f;
    return -1;
}

// Returns −2 while too little has been recorded after onset, and −1 when the steady window is
// silent or no block matches. The steady power is the mean square over [onset+kSteadyFromMs,
// onset+kSteadyToMs); then a kLevelBlockMs block slides from onset in 1 ms steps (44 frames) and
// the first block within the tolerance is returned. Example: a 1 dB tolerance accepts 0.794 to
// 1.259 times the steady power.
qint64 MonitorRecorder::atLevel(qint64 onset) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto frames = [](double ms) { return qint64(ms * kRate / 1000.0); };
    const qint64 steadyFrom = onset + frames(kSteadyFromMs);
    const qint64 steadyTo = onset + frames(kSteadyToMs);
    if (onset < 0 || steadyTo > qint64(m_left.size()))
        return -2;
    const auto meanSquare = [this](qint64 from, qint64 to) {
        double sum = 0.0;
        for (qint64 f = from; f < to; ++f)
            sum += double(m_left[size_t(f)]) * double(m_left[size_t(f)]);
        return sum / double(std::max<qint64>(to - from, 1));
    };
    const double steady = meanSquare(steadyFrom, steadyTo);
    if (steady <= double(kSilence) * double(kSilence))
        return -1;
    // Within the tolerance on either side, in power.
    const double low = steady * std::pow(10.0, -kLevelToleranceDb / 10.0);
    const double high = steady * std::pow(10.0, kLevelToleranceDb / 10.0);
    const qint64 block = frames(kLevelBlockMs);
    const qint64 step = frames(1.0);
    for (qint64 from = onset; from + block <= steadyTo; from += step) {
        const double level = meanSquare(from, from + block);
        if (level >= low && level <= high)
            return from;
    }
    return -1;
}

// Silent runs longer than minMs that end in a sound frame; a run still silent at the end is not
// reported. Example: minMs 10 gives 441 frames, so a run needs at least 442.
std::vector<MonitorRecorder::Gap> MonitorRecorder::gaps(qint64 from, qint64 to, double minMs) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Gap> found;
    const qint64 minFrames = qint64(minMs * kRate / 1000.0);
    qint64 runStart = -1;
    const qint64 end = std::min<qint64>(to, qint64(m_left.size()));
    for (qint64 f = std::max<qint64>(from, 0); f < end; ++f) {
        if (silentAt(f)) {
            if (runStart < 0)
                runStart = f;
        } else if (runStart >= 0) {
            if (f - runStart > minFrames)
                found.push_back({runStart, f - runStart});
            runStart = -1;
        }
    }
    return found;
}

namespace {

// A child's work runs on every core, whatever its parent was pinned to.
void unpin()
{
    cpu_set_t all;
    CPU_ZERO(&all);
    // Sets every CPU the mask can hold; children inherit the affinity that pinToFirstCores gives
    // the parent.
    for (int i = 0; i < CPU_SETSIZE && i < 1024; ++i)
        CPU_SET(i, &all);
    sched_setaffinity(0, sizeof all, &all);
}

pid_t spawnUnpinned(const QStringList& argv)
{
    std::vector<QByteArray> args;
    for (const QString& arg : argv)
        args.push_back(arg.toLocal8Bit());
    std::vector<char*> raw;
    for (QByteArray& arg : args)
        raw.push_back(arg.data());
    raw.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        unpin();
        // The group id equals pid, so kill(-pid) reaches the shell and every g++ it starts.
        setpgid(0, 0);  // its own group: stop() ends the loop and what it runs
        // stdin, stdout and stderr go to /dev/null so the loads' output stays out of the
        // benchmark's.
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(raw[0], raw.data());
        _exit(127);
    }
    return pid;
}

}  // namespace

// Pins the calling thread to CPUs 0..cores-1; threads and processes created afterwards inherit it.
bool pinToFirstCores(int cores)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < cores; ++i)
        CPU_SET(i, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

void Overload::start(const QString& dir, int cores)
{
    // Stopping first means a second start replaces the running loads instead of adding to them.
    stop();
    m_busy.start(cores);
    QStringList parts{QString("%1 busy loops").arg(cores)};
    // stress-ng is used only when it is on PATH; otherwise the description leaves it out.
    if (!QStandardPaths::findExecutable("stress-ng").isEmpty()) {
        m_pids.push_back(spawnUnpinned({"stress-ng", "--cpu", QString::number(cores), "--vm", "2", "--vm-bytes", "1G",
                                        "--hdd", "2", "--hdd-bytes", "256M", "--temp-path", dir}));
        parts << QString("stress-ng (%1 cpu, 2 vm of 1 GiB, 2 hdd)").arg(cores);
    }
    // A compile like a build's: many translation units of template-heavy code.
    const QString source = dir + "/heavy.cpp";
    QFile file(source);
    if (file.open(QIODevice::WriteOnly)) {
        file.write("#include <regex>\n#include <map>\n#include <string>\n#include <vector>\n#include <iostream>\n"
                   "#include <algorithm>\n#include <functional>\n"
                   "int f(const std::string& s){std::regex r(\"(a+)(b*)\");std::smatch m;"
                   "std::map<std::string,std::vector<std::function<int(int)>>> x;x[s].push_back([](int i){return i;});"
                   "std::vector<std::string> v{s};std::sort(v.begin(),v.end());"
                   "return std::regex_search(s,m,r)?int(m.size()):int(x.size());}\n");
        file.close();
        // Each shell loops forever compiling heavy.cpp to /dev/null; nothing is started when the
        // file cannot be written.
        const int jobs = 2 * cores;
        for (int i = 0; i < jobs; ++i)
            m_pids.push_back(spawnUnpinned(
                {"sh", "-c", QString("while :; do g++ -O2 -c '%1' -o /dev/null; done").arg(source)}));
        parts << QString("a compile of %1 jobs").arg(jobs);
    }
    m_description = parts.join(", ");
}

void Overload::stop()
{
    m_busy.stop();
    for (pid_t& pid : m_pids) {
        // Kills the whole process group, then reaps its leader.
        kill(-pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = 0;
    }
    m_pids.clear();
}

void BusyLoad::start(int processes)
{
    for (int i = 0; i < processes; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            unpin();
            // volatile keeps the compiler from dropping the loop, so each child spins until killed
            // and never returns into the parent's code.
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }
        m_pids.push_back(pid);
    }
}

// Copy of left-channel samples [from, to), clamped to what has been recorded; empty when from is
// past the end.
std::vector<float> MonitorRecorder::leftChannel(qint64 from, qint64 to) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    from = std::clamp<qint64>(from, 0, qint64(m_left.size()));
    to = std::clamp<qint64>(to, from, qint64(m_left.size()));
    return std::vector<float>(m_left.begin() + from, m_left.begin() + to);
}

// BusyLoad children have no group of their own, so they are killed one pid at a time; a −1 from a
// failed fork is skipped by finish.
void BusyLoad::stop()
{
    for (pid_t& pid : m_pids)
        finish(pid, SIGKILL);
    m_pids.clear();
}

// Writes a 44-byte-header, 16-bit stereo PCM WAV at 44.1 kHz with the sine at half full scale
// (about −6 dBFS) on both channels. Example: 1 s gives 44100 frames, 176400 data bytes and a RIFF
// size of 176436.
bool writeSine(const QString& path, double seconds, double hz)
{
    const int rate = 44100;
    const qint64 frames = qint64(seconds * rate);
    QByteArray data;
    data.resize(frames * 4);
    auto* out = reinterpret_cast<qint16*>(data.data());
    for (qint64 i = 0; i < frames; ++i) {
        const auto s = qint16(std::lround(0.5 * 32767.0 * std::sin(2.0 * M_PI * hz * double(i) / rate)));
        out[2 * i] = s;
        out[2 * i + 1] = s;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    auto le32 = [&](quint32 v) { file.write(reinterpret_cast<const char*>(&v), 4); };
    auto le16 = [&](quint16 v) { file.write(reinterpret_cast<const char*>(&v), 2); };
    file.write("RIFF");
    le32(quint32(36 + data.size()));
    file.write("WAVEfmt ");
    le32(16);
    le16(1);
    le16(2);
    le32(rate);
    le32(rate * 4);
    le16(4);
    le16(16);
    file.write("data");
    le32(quint32(data.size()));
    return file.write(data) == data.size();
}

Heard heardIn(const MonitorRecorder& recorder, double t0Ns)
{
    return heardIn(recorder, t0Ns, recorder.stamps());
}

// Latency from t0Ns to the first non-silent frame after it, and to the frame where the steady
// level is reached; each field stays at Heard's default when not found.
Heard heardIn(const MonitorRecorder& recorder, double t0Ns, MonitorRecorder::Stamps stamps)
{
    Heard heard;
    const qint64 onset = recorder.firstSound(recorder.frameAt(t0Ns));
    if (onset < 0)
        return heard;
    heard.firstSoundMs = (recorder.frameTimeNs(onset, stamps) - t0Ns) / 1e6;
    const qint64 level = recorder.atLevel(onset);
    if (level >= 0)
        heard.atLevelMs = (recorder.frameTimeNs(level, stamps) - t0Ns) / 1e6;
    return heard;
}

// Polls until a sound has begun and atLevel stops returning −2, then measures with heardIn. It
// gives up after timeoutMs with no sound, or after timeoutMs + kSteadyToMs + 500 ms in all.
// processEvents lets work queued on this thread's event loop run while waiting.
Heard heardAfter(const MonitorRecorder& recorder, double t0Ns, int timeoutMs)
{
    const qint64 from = recorder.frameAt(t0Ns);
    qint64 onset = -1;
    for (;;) {
        if (onset < 0)
            onset = recorder.firstSound(from);
        // The steady level is known once the sound has gone on long enough.
        if (onset >= 0 && recorder.atLevel(onset) != -2)
            return heardIn(recorder, t0Ns);
        if ((nowNs() - t0Ns) / 1e6 > timeoutMs + MonitorRecorder::kSteadyToMs + 500.0)
            return {};
        if (onset < 0 && (nowNs() - t0Ns) / 1e6 > timeoutMs)
            return {};
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(500);
    }
}

// t0 is taken before start(), so its duration counts. A watcher thread polls renderedPeak every 50
// µs and stamps the first non-zero value, which shows when the program produced output as opposed
// to when the monitor heard it.
Start timeStart(const MonitorRecorder& recorder, const std::function<float()>& renderedPeak,
                const std::function<void()>& start, int timeoutMs)
{
    Start result;
    std::atomic<bool> watching{bool(renderedPeak)};
    std::atomic<double> renderedNs{-1.0};
    const double t0 = nowNs();
    std::thread watcher;
    if (renderedPeak) {
        watcher = std::thread([&] {
            while (watching.load()) {
                if (renderedPeak() > 0.0f) {
                    renderedNs = nowNs();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
    }
    start();
    const Heard heard = heardAfter(recorder, t0, timeoutMs);
    result.heardMs = heard.atLevelMs;
    result.firstSoundMs = heard.firstSoundMs;
    // The watcher refers to locals by reference, so it is stopped and joined before they go out of
    // scope.
    watching = false;
    if (watcher.joinable())
        watcher.join();
    if (renderedNs.load() > 0.0)
        result.renderedMs = (renderedNs.load() - t0) / 1e6;
    return result;
}

std::vector<double> heardMs(const std::vector<Start>& starts)
{
    std::vector<double> ms;
    for (const Start& s : starts)
        ms.push_back(s.heardMs);
    return ms;
}

std::vector<double> firstSoundMs(const std::vector<Start>& starts)
{
    std::vector<double> ms;
    for (const Start& s : starts)
        ms.push_back(s.firstSoundMs);
    return ms;
}

// Keeps only starts whose rendered output was seen; heardMs and firstSoundMs keep every entry.
std::vector<double> renderedMs(const std::vector<Start>& starts)
{
    std::vector<double> ms;
    for (const Start& s : starts) {
        if (s.renderedMs >= 0.0)
            ms.push_back(s.renderedMs);
    }
    return ms;
}

// Goertzel filter at hz over windows of windowFrames, stepping by stepFrames; a trailing partial
// window is dropped. 2·sqrt(power)/N estimates the tone's amplitude, and power is clamped at 0
// against rounding.
std::vector<float> toneLevels(const std::vector<float>& samples, double hz, int windowFrames, int stepFrames)
{
    std::vector<float> levels;
    const double coeff = 2.0 * std::cos(2.0 * M_PI * hz / MonitorRecorder::kRate);
    for (size_t start = 0; start + size_t(windowFrames) <= samples.size(); start += size_t(stepFrames)) {
        double s1 = 0.0;
        double s2 = 0.0;
        for (int i = 0; i < windowFrames; ++i) {
            const double s0 = samples[start + size_t(i)] + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = std::max(0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2);
        levels.push_back(float(2.0 * std::sqrt(power) / windowFrames));
    }
    return levels;
}

std::vector<qint64> clicks(const std::vector<float>& samples, float threshold, qint64 minGapFrames)
{
    std::vector<qint64> found;
    for (size_t i = 2; i < samples.size(); ++i) {
        const float bend = std::fabs(samples[i] - 2.0f * samples[i - 1] + samples[i - 2]);
        if (bend > threshold && (found.empty() || qint64(i) - found.back() > minGapFrames))
            found.push_back(qint64(i));
    }
    return found;
}

// Needs at least quietMs of new frames since the call and no sound in the last quietMs. Example:
// 200 ms is 8820 frames.
bool waitForSilence(const MonitorRecorder& recorder, int quietMs, int timeoutMs)
{
    const double start = nowNs();
    const qint64 quietFrames = qint64(quietMs) * MonitorRecorder::kRate / 1000;
    const qint64 startFrames = recorder.frames();
    for (;;) {
        const qint64 frames = recorder.frames();
        if (frames - startFrames >= quietFrames && recorder.lastSound(frames - quietFrames, frames) < 0)
            return true;
        if ((nowNs() - start) / 1e6 > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

// Wakes start(), which waits on the main loop and then checks the context state again.
void StreamWatcher::onState(pa_context* context, void* self)
{
    (void)context;
    pa_threaded_mainloop_signal(static_cast<StreamWatcher*>(self)->m_loop, 0);
}

// Runs on the main loop thread; it stamps the creation time of each new sink input (stream), hence
// the mutex.
void StreamWatcher::onEvent(pa_context*, int type, uint32_t, void* self)
{
    auto* watcher = static_cast<StreamWatcher*>(self);
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility != PA_SUBSCRIPTION_EVENT_SINK_INPUT || kind != PA_SUBSCRIPTION_EVENT_NEW)
        return;
    const double at = nowNs();
    std::lock_guard lock(watcher->m_mutex);
    watcher->m_made.push_back(at);
}

bool StreamWatcher::start()
{
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        return false;
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "bench stream watcher");
    pa_context_set_state_callback(m_context, &StreamWatcher::onState, this);
    pa_context_set_subscribe_callback(
        m_context, [](pa_context* c, pa_subscription_event_type_t t, uint32_t i, void* u) { onEvent(c, int(t), i, u); },
        this);
    // The lock is held while connecting so that the state callback's signal cannot come before
    // pa_threaded_mainloop_wait, which needs the lock.
    pa_threaded_mainloop_lock(m_loop);
    // With no server given, libpulse uses PULSE_SERVER; NOAUTOSPAWN makes it fail instead of
    // starting another server.
    bool ok = pa_threaded_mainloop_start(m_loop) >= 0 && pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    while (ok) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            ok = false;
            break;
        }
        pa_threaded_mainloop_wait(m_loop);
    }
    if (ok) {
        // The operation is released without waiting, so streams created before the subscription
        // takes effect are not seen.
        if (pa_operation* op = pa_context_subscribe(m_context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr))
            pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(m_loop);
    // stop() comes after the unlock because the main loop cannot be stopped while this thread
    // holds its lock.
    if (!ok)
        stop();
    return ok;
}

// Stops the loop thread before disconnecting so no callback runs during teardown; a second call
// does nothing.
void StreamWatcher::stop()
{
    if (!m_loop)
        return;
    pa_threaded_mainloop_stop(m_loop);
    if (m_context) {
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
}

// Stamps are appended in time order, so the first at or after fromNs is the earliest; −1 when
// none.
double StreamWatcher::firstStreamAfter(double fromNs) const
{
    std::lock_guard lock(m_mutex);
    for (double at : m_made) {
        if (at >= fromNs)
            return at;
    }
    return -1.0;
}

}  // namespace BenchPulse
