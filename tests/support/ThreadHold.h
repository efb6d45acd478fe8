#pragma once

#include <QList>

#include <sys/types.h>

// Holds a thread of this process off for ms: a child process stops it
// (ptrace) and lets it go again, so that it gets no core meanwhile, as on a
// machine loaded beyond its cores, while the rest of the process runs on.
// The child's pid once the thread stands (wait for it with waitpid), or -1.
pid_t holdThread(pid_t thread, int ms);

// The kernel's ids of libpulse's mainloop threads in this process.
QList<pid_t> mainloopThreads();
