#pragma once

#include <QByteArray>
#include <QList>

#include <sys/types.h>

// Holds a thread off the cores for a while, as a machine loaded beyond its
// cores does, while the rest of its process runs on: a thread of the test
// itself (the output's mainloop) or of the sound server (the thread that
// reads the streams).
class ThreadHolder {
public:
    // A child process stops the thread (ptrace) where it waits in a poll,
    // between two rounds of its loop, so that it holds no lock the rest of
    // its process may want, and lets it go ms later. The child's pid once
    // the thread stands (reap it with waitpid), or -1.
    static pid_t hold(pid_t thread, int ms);

    // The kernel's ids of the threads of process pid with the given name.
    static QList<pid_t> threadsNamed(qint64 pid, const QByteArray& name);

    // The threads of the sound server this process talks to that read the
    // streams and hand them to the sinks: PulseAudio's sink threads,
    // PipeWire's pulse server's data thread. Empty when none is found.
    static QList<pid_t> serverReadingThreads();
};
