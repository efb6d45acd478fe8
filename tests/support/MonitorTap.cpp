/*
 * Records what a sink plays on a reader thread, either from a spawned parec through a pipe or
 * directly from a pipe sink's FIFO. Each read appends whole stereo frames to m_samples and adds a
 * Chunk holding the frame count so far and the arrival time. The query methods take the same mutex
 * and read both vectors while recording goes on. Chunk ends only grow, which lets arrivalMs
 * binary-search them. start or startPipe first stops any earlier recording and clears its data,
 * and stop ends the current one.
 */
#include "support/MonitorTap.h"

#include "support/MonitorReaderPriority.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp so parec inherits this process's environment.
extern char** environ;

qint64 MonitorTap::nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool MonitorTap::start(const QString& sinkName)
{
    // Stopping first joins any earlier reader, so it cannot append to the vectors cleared next.
    stop();
    {
        std::lock_guard lock(m_mutex);
        m_samples.clear();
        m_chunks.clear();
    }
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // parec's stdout becomes the pipe's write end, its copy of the read end is closed, and its
    // stdin is /dev/null.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const QByteArray device = ("--device=" + sinkName + ".monitor").toUtf8();
    const char* argv[] = {"parec", device.constData(), "--raw", "--format=float32le", "--channels=2",
                          "--rate=44100", "--latency-msec=10", nullptr};
    const int spawned = posix_spawnp(&m_pid, "parec", &actions, nullptr, const_cast<char**>(argv), environ);
    // The parent's write end is closed next whether or not the spawn worked, so the reader sees
    // end of file once parec exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        m_pid = 0;
        ::close(fds[0]);
        return false;
    }
    // Reset before the thread starts, since an earlier stop() left it true.
    m_stopReading.store(false);
    m_reader = std::thread([this, fd = fds[0]] { readLoop(fd, false); });
    return true;
}

bool MonitorTap::startPipe(const QString& fifoPath)
{
    stop();
    {
        std::lock_guard lock(m_mutex);
        m_samples.clear();
        m_chunks.clear();
    }
    // The sink holds the FIFO open for writing itself, so this does not
    // wait; it is never closed by the sink while the module is loaded, so
    // stop() ends the reading.
    const int fd = ::open(QFile::encodeName(fifoPath).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    // Widened before reading starts, so the larger room is there from the first frames on; the
    // granted size is not needed.
    MonitorReaderPriority::widenFifo(fd);
    m_stopReading.store(false);
    m_reader = std::thread([this, fd] { readLoop(fd, true); });
    return true;
}

void MonitorTap::readLoop(int fd, bool fifo)
{
    // Called on the reader thread itself, since it changes only the calling thread; a refusal is
    // ignored and reading goes on.
    MonitorReaderPriority::raiseCallingThread();
    std::vector<char> buffer(65536);
    size_t carry = 0;
    // A read may end mid-frame: the partial frame's bytes stay at the buffer's start as carry, and
    // the next read appends after them. E.g. 20 bytes read with carry 0: 16 are two whole frames
    // and 4 are carried.
    constexpr size_t kFrameBytes = 2 * sizeof(float);
    for (;;) {
        // A FIFO never ends by itself: stop() says when (parec is ended
        // instead, and what it delivered before is read to its end).
        if (fifo && m_stopReading.load())
            break;
        pollfd ready{fd, POLLIN, 0};
        // The 50 ms timeout lets a FIFO reader recheck m_stopReading; a timeout reads nothing.
        if (::poll(&ready, 1, 50) == 0)
            continue;
        const ssize_t got = ::read(fd, buffer.data() + carry, buffer.size() - carry);
        // No data yet on the non-blocking FIFO, or an interrupted read, means try again. End of
        // file (parec gone) or any other error ends reading.
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got <= 0)
            break;
        // Stamped once per read after the data came, so all frames of this read share one time.
        const qint64 ms = nowMs();
        const size_t have = carry + size_t(got);
        const size_t whole = have / kFrameBytes * kFrameBytes;
        {
            std::lock_guard lock(m_mutex);
            const size_t at = m_samples.size();
            m_samples.resize(at + whole / sizeof(float));
            std::memcpy(m_samples.data() + at, buffer.data(), whole);
            // end is the total frame count after this read, so chunks stay in ascending order of
            // end.
            m_chunks.push_back(Chunk{qint64(m_samples.size() / 2), ms});
        }
        carry = have - whole;
        std::memmove(buffer.data(), buffer.data() + whole, carry);
    }
    ::close(fd);
}

void MonitorTap::stop()
{
    // Set first so a FIFO reader leaves its loop. A parec reader instead reads on until the pipe
    // ends after SIGTERM, keeping what parec already sent.
    m_stopReading.store(true);
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }
    // Joined only after parec is reaped, so a pipe reader has drained everything parec wrote.
    if (m_reader.joinable())
        m_reader.join();
}

qint64 MonitorTap::frames() const
{
    std::lock_guard lock(m_mutex);
    return qint64(m_samples.size() / 2);
}

float MonitorTap::left(qint64 frame) const
{
    std::lock_guard lock(m_mutex);
    return m_samples[size_t(frame) * 2];
}

float MonitorTap::right(qint64 frame) const
{
    std::lock_guard lock(m_mutex);
    return m_samples[size_t(frame) * 2 + 1];
}

// The caller holds m_mutex. A frame sounds when either channel is non-zero.
bool MonitorTap::soundsLocked(qint64 frame) const
{
    return m_samples[size_t(frame) * 2] != 0.0f || m_samples[size_t(frame) * 2 + 1] != 0.0f;
}

qint64 MonitorTap::arrivalMs(qint64 frame) const
{
    std::lock_guard lock(m_mutex);
    // upper_bound finds the first chunk whose end exceeds frame, which is the read that delivered
    // it. E.g. with chunks ending at 512 and 1024, frame 511 maps to the first and frame 512 to
    // the second.
    const auto it = std::upper_bound(m_chunks.begin(), m_chunks.end(), frame,
                                     [](qint64 f, const Chunk& chunk) { return f < chunk.end; });
    // -1 when the frame lies past the last chunk and has not arrived.
    return it == m_chunks.end() ? -1 : it->ms;
}

qint64 MonitorTap::frameAt(qint64 ms) const
{
    std::lock_guard lock(m_mutex);
    qint64 start = 0;
    // Linear scan: returns the start frame of the first chunk stamped at or after ms.
    for (const Chunk& chunk : m_chunks) {
        if (chunk.ms >= ms)
            return start;
        start = chunk.end;
    }
    return qint64(m_samples.size() / 2);
}

bool MonitorTap::caughtUpTo(qint64 ms) const
{
    std::lock_guard lock(m_mutex);
    return !m_chunks.empty() && m_chunks.back().ms >= ms;
}

qint64 MonitorTap::firstSound(qint64 from, qint64 to) const
{
    std::lock_guard lock(m_mutex);
    const qint64 count = qint64(m_samples.size() / 2);
    // to < 0 (the default) or past the end means every frame so far.
    if (to < 0 || to > count)
        to = count;
    for (qint64 f = std::max<qint64>(from, 0); f < to; ++f) {
        if (soundsLocked(f))
            return f;
    }
    return -1;
}

qint64 MonitorTap::lastSound(qint64 from, qint64 to) const
{
    std::lock_guard lock(m_mutex);
    const qint64 count = qint64(m_samples.size() / 2);
    if (to < 0 || to > count)
        to = count;
    // Scans backwards from to - 1, so the first hit is the last frame that sounds.
    for (qint64 f = to - 1; f >= std::max<qint64>(from, 0); --f) {
        if (soundsLocked(f))
            return f;
    }
    return -1;
}

MonitorTap::Silence MonitorTap::silenceIn(qint64 from, qint64 to) const
{
    std::lock_guard lock(m_mutex);
    // Only the right channel counts here; to is clamped to the frames present and from is floored
    // at 0.
    to = std::min(to, qint64(m_samples.size() / 2));
    Silence silence;
    for (qint64 f = std::max<qint64>(from, 0); f < to; ++f) {
        if (m_samples[size_t(f) * 2 + 1] == 0.0f) {
            ++silence.frames;
            if (silence.first < 0)
                silence.first = f;
        }
    }
    return silence;
}

bool MonitorTap::soundedWithin(qint64 ms) const
{
    // Turns the time window into a frame index, then searches from there to the end.
    return firstSound(frameAt(nowMs() - ms)) >= 0;
}
