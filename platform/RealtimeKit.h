#pragma once

#include <QString>
#include <QtGlobal>

// Real-time scheduling for one thread of this process through RealtimeKit
// (org.freedesktop.RealtimeKit1 on the system bus), the way a Linux desktop
// grants it to an ordinary user. Never required: where there is no system
// bus, no rtkit or no grant, the thread keeps its normal priority.
//
// rtkit grants only to a process whose real-time threads cannot run away:
// the process's RLIMIT_RTTIME is set to rtkit's maximum first (a real-time
// thread that runs that long without blocking gets SIGXCPU), so a thread
// made real-time here must block often, as an audio mainloop does.
class RealtimeKit {
public:
    struct Grant {
        bool granted = false;
        int priority = 0;  // SCHED_RR priority (or nice level) granted
        QString why;       // why not, when not
    };

    // Waits for the bus's answers (well under a second, at most a few):
    // call it on a worker thread. threadId: the kernel's id of the thread
    // (gettid()). The priority asked for is at most rtkit's maximum.
    static Grant makeRealtime(qint64 threadId, int wantedPriority);

    // A nice level below 0 for one thread (rtkit's MakeThreadHighPriority),
    // at most as low as rtkit allows; Grant::priority is the level granted.
    // Waits for the bus as makeRealtime() does.
    static Grant raiseShare(qint64 threadId, int wantedNiceLevel);
};
