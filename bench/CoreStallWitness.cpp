/*
 * Runs a thread pinned to the given cores at nice -10 that sleeps to absolute 2 ms deadlines on
 * the monotonic clock and records each wake-up at least kNotedMs late as a Hold, under m_mutex.
 * start hands the core list to run and blocks until run reports through m_placed whether both
 * placement and priority took. The queries then filter the recorded holds by overlap with a span.
 * stop joins the thread, and start refuses while one is still joinable.
 */
#include "CoreStallWitness.h"

#include <QStringList>
#include <QThread>

#include <algorithm>
#include <time.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr long kPeriodNs = 2'000'000;

double monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

}  // namespace

bool CoreStallWitness::start(const QString& cores)
{
    std::vector<int> list;
    for (const QString& core : cores.split(',', Qt::SkipEmptyParts))
        list.push_back(core.toInt());
    if (list.empty() || m_thread.joinable())
        return false;
    m_running = true;
    m_placed = 0;
    m_thread = std::thread([this, list] { run(list); });
    // run sets m_placed to 1 or -1 before it can return, so this wait always ends.
    while (m_placed.load() == 0)
        QThread::usleep(100);
    if (m_placed.load() < 0) {
        // The thread has already returned. Joining it here leaves m_thread unjoinable, so a later
        // start can try again.
        stop();
        return false;
    }
    return true;
}

void CoreStallWitness::stop()
{
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
}

void CoreStallWitness::run(std::vector<int> cores)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core : cores)
        CPU_SET(core, &set);
    // gettid makes the priority apply to this thread alone. Both calls must succeed for the
    // witness to count as placed.
    const bool placed = sched_setaffinity(0, sizeof set, &set) == 0 && setpriority(PRIO_PROCESS, gettid(), -10) == 0;
    m_placed = placed ? 1 : -1;
    if (!placed)
        return;
    timespec due{};
    clock_gettime(CLOCK_MONOTONIC, &due);
    while (m_running.load(std::memory_order_relaxed)) {
        due.tv_nsec += kPeriodNs;
        if (due.tv_nsec >= 1'000'000'000) {
            due.tv_nsec -= 1'000'000'000;
            ++due.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        const double woke = monotonicNs();
        const double dueNs = double(due.tv_sec) * 1e9 + double(due.tv_nsec);
        // Only wake-ups at least 5 ms late (two and a half periods) are kept.
        if (woke - dueNs >= kNotedMs * 1e6) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_holds.push_back({dueNs, woke});
        }
        // Held past several periods: go on from now rather than catching up.
        if (woke - dueNs > kPeriodNs) {
            // The next deadline is rebased on the actual wake. For example, a wake 3 ms late is
            // followed by one due 2 ms after it, not by a burst of immediate wakes.
            due.tv_sec = time_t(woke / 1e9);
            due.tv_nsec = long(woke - double(due.tv_sec) * 1e9);
        }
    }
}

std::vector<CoreStallWitness::Hold> CoreStallWitness::holdsWithin(double fromNs, double toNs, double ms) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Hold> found;
    for (const Hold& hold : m_holds) {
        // A hold spans dueNs to wokeNs. It overlaps when it ends after fromNs and starts before
        // toNs.
        if (hold.wokeNs > fromNs && hold.dueNs < toNs && hold.ms() >= ms)
            found.push_back(hold);
    }
    return found;
}

double CoreStallWitness::longestWithin(double fromNs, double toNs) const
{
    double longest = 0.0;
    // Only holds of at least kNotedMs count, so the result stays 0 when there are none.
    for (const Hold& hold : holdsWithin(fromNs, toNs, kNotedMs))
        longest = std::max(longest, hold.ms());
    return longest;
}
