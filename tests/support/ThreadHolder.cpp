/*
 * Holds a thread stopped for a while through a forked child that traces it, and finds threads by
 * the names the kernel lists under /proc. hold hears from the child through a pipe whether the
 * thread was caught waiting in a poll. threadsNamed reads each task's comm file, and
 * serverReadingThreads uses it on the sound server's process.
 */
#include "support/ThreadHolder.h"

#include "support/PulseTestServer.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A thread waiting in one of these stands between two rounds of its loop.
bool waitsInPoll(long call)
{
    // Compares the number that the thread's /proc syscall file begins with, which is the call the
    // stopped thread is in.
    return call == SYS_poll || call == SYS_ppoll || call == SYS_epoll_wait || call == SYS_epoll_pwait;
}

}  // namespace

pid_t ThreadHolder::hold(pid_t thread, int ms)
{
    // The child writes one byte here: 1 when the thread stands in a poll, 0 when it gave up. The
    // parent therefore blocks until the hold has begun or failed.
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        char stood = 0;
        char path[64];
        snprintf(path, sizeof path, "/proc/%d/syscall", int(thread));
        // Stopped elsewhere than in its poll, it is let go and stopped again
        // a moment later.
        for (int attempt = 0; attempt < 200 && !stood; ++attempt) {
            // Seizing fails if the thread is gone or already traced; the child then stops trying
            // and reports 0.
            if (ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) != 0)
                break;
            int status = 0;
            // __WALL is needed to wait on a thread that is not a child process of the caller.
            if (ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) != 0 || waitpid(thread, &status, __WALL) != thread)
                break;
            char text[32] = {};
            const int fd = open(path, O_RDONLY);
            const ssize_t size = fd >= 0 ? read(fd, text, sizeof text - 1) : -1;
            if (fd >= 0)
                ::close(fd);
            if (size > 0 && waitsInPoll(strtol(text, nullptr, 10))) {
                stood = 1;
            } else {
                ptrace(PTRACE_DETACH, thread, nullptr, nullptr);
                usleep(500);
            }
        }
        (void)!write(ready[1], &stood, 1);
        // For example, ms 1500 gives 1 s and 500000000 ns; when a signal interrupts nanosleep, it
        // is restarted with the time left.
        timespec left{ms / 1000, long(ms % 1000) * 1000000L};
        while (nanosleep(&left, &left) == -1 && errno == EINTR) {
        }
        ptrace(PTRACE_DETACH, thread, nullptr, nullptr);
        // _exit keeps the forked copy from running the parent's exit handlers and static
        // destructors.
        _exit(0);
    }
    ::close(ready[1]);
    char stood = 0;
    // A failed fork (-1) or a child that closes the pipe without writing 1 counts as not held.
    const bool held = child > 0 && read(ready[0], &stood, 1) == 1 && stood == 1;
    ::close(ready[0]);
    // Reaps the failed child here; a held child is returned for the caller to reap.
    if (child > 0 && !held) {
        waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

QList<pid_t> ThreadHolder::threadsNamed(qint64 pid, const QByteArray& name)
{
    QList<pid_t> ids;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        // comm ends in a newline, hence trimmed(); a thread that exits between the listing and the
        // open is skipped.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ids.append(pid_t(task.toInt()));
    }
    return ids;
}

QList<pid_t> ThreadHolder::serverReadingThreads()
{
    const qint64 server = PulseTestServer::answeringProcessId();
    if (server <= 0)
        return {};
    const QList<pid_t> sinks = threadsNamed(server, "null-sink");
    if (!sinks.isEmpty())
        return sinks;
    // PipeWire's pulse server names its data thread as it names itself.
    QList<pid_t> data = threadsNamed(server, "pipewire-pulse");
    // The main thread's id equals the process id and carries the process's name, so removing it
    // leaves only the other threads of that name.
    data.removeAll(pid_t(server));
    return data;
}
