/*
 * Asks the kernel directly for SCHED_RR on one thread, or for a changed nice level on the calling
 * thread. makeRealtime lowers RLIMIT_RTTIME through boundRunTime before it requests SCHED_RR, and
 * fails without touching the policy when that bound cannot be set.
 */
#include "platform/RealtimeScheduling.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/resource.h>

bool RealtimeScheduling::makeRealtime(qint64 threadId, int priority, QString* why)
{
    if (threadId <= 0 || priority < 1) {
        *why = QStringLiteral("no thread");
        return false;
    }
    if (!boundRunTime(kMaxRunUs, why))
        return false;
    sched_param param{};
    param.sched_priority = priority;
    // SCHED_RESET_ON_FORK makes what this thread starts begin under SCHED_OTHER, so only this
    // thread runs real-time; errno from the failed call becomes the reason text.
    if (sched_setscheduler(pid_t(threadId), SCHED_RR | SCHED_RESET_ON_FORK, &param) != 0) {
        *why = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    return true;
}

bool RealtimeScheduling::startsAfresh(qint64 threadId, QString* why)
{
    // Keeps the thread's nice level; only what it starts is reset.
    sched_param param{};
    if (threadId <= 0 || sched_setscheduler(pid_t(threadId), SCHED_OTHER | SCHED_RESET_ON_FORK, &param) != 0) {
        *why = threadId <= 0 ? QStringLiteral("no thread") : QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    return true;
}

bool RealtimeScheduling::raiseCallerShare()
{
    // On Linux a nice level is a thread's own: 0 is the calling thread.
    return setpriority(PRIO_PROCESS, 0, kPressNice) == 0;
}

void RealtimeScheduling::dropRaisedShare()
{
    // getpriority can return -1 as a valid nice level, so errno is cleared first and checked after
    // to tell a failure from that value.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && nice < 0)
        setpriority(PRIO_PROCESS, 0, 0);
}

bool RealtimeScheduling::boundRunTime(qint64 maxRunUs, QString* why)
{
    rlimit limit{};
    // A limit that cannot be read is taken as unlimited, so a bound is still set.
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0)
        limit.rlim_cur = limit.rlim_max = RLIM_INFINITY;
    const auto allowed = rlim_t(maxRunUs);
    // Rewritten only when a value exceeds the bound, each lowered to it: a current limit of 100000
    // and an infinite maximum become 100000 and 200000.
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > allowed || limit.rlim_cur > allowed) {
        const rlimit bounded{std::min(limit.rlim_cur, allowed), std::min(limit.rlim_max, allowed)};
        if (setrlimit(RLIMIT_RTTIME, &bounded) != 0) {
            *why = QStringLiteral("RLIMIT_RTTIME could not be set");
            return false;
        }
    }
    return true;
}
