#pragma once

#include <QString>
#include <QtGlobal>

// Real-time scheduling for one thread of this process asked of the kernel
// itself, where the process may have it without asking anyone: a user
// allowed a real-time priority (RLIMIT_RTPRIO, as the audio group often
// is) or a process with CAP_SYS_NICE. Elsewhere the kernel refuses and the
// thread keeps its priority (RealtimeKit is the desktop's way to ask then).
//
// As with rtkit, RLIMIT_RTTIME is bounded first, so that a real-time thread
// that runs away without blocking gets SIGXCPU rather than a core for
// good: a thread made real-time here must block often, as an audio
// mainloop does.
class RealtimeScheduling {
public:
    // The bound on a real-time thread's run without blocking, µs (rtkit's
    // own default).
    static constexpr qint64 kMaxRunUs = 200000;

    // threadId: the kernel's id of the thread (gettid()). SCHED_RR at
    // priority, not passed on to threads or processes it starts. Returns
    // true when the kernel granted it; *why says why not.
    static bool makeRealtime(qint64 threadId, int priority, QString* why);

    // The nice level of the threads an operator's press waits for: the GUI
    // thread, and a decoder until the data of the cue asked for that the press
    // waits for is in (its first read; a crossfade's mix data).
    static constexpr int kPressNice = -10;

    // Threads and processes the thread starts from now on begin at nice 0
    // (SCHED_RESET_ON_FORK): workers it starts (decoding, scans) do not
    // take its share with them. Needs no privilege.
    static bool startsAfresh(qint64 threadId, QString* why);
    // A larger share of the CPU for the calling thread under the normal
    // scheduler: the share of a press (kPressNice), which threads it starts
    // inherit until startsAfresh() is called. true when the kernel granted
    // it.
    static bool raiseCallerShare();
    // The calling thread, if it runs at a raised share, goes back to the
    // normal one (nice 0); a thread at a lower share keeps it.
    static void dropRaisedShare();

    // Bounds this process's RLIMIT_RTTIME to maxRunUs (lowering, never
    // raising it), as both ways of asking require. false, with *why, when it
    // could not be set.
    static bool boundRunTime(qint64 maxRunUs, QString* why);
};
