/*
 * Measures how late the machine lets a thread wake: a background thread sleeps kSleepUs again and
 * again and keeps, in atomics, the largest overshoot and the count of those past kStallMs. start
 * resets both before launching the thread; stop clears the flag and joins it.
 */
#include "BenchStallProbe.h"

#include <chrono>
#include <cstdio>

BenchStallProbe::~BenchStallProbe()
{
    stop();
}

void BenchStallProbe::start()
{
    // Joining any earlier thread first matters: assigning to a still-joinable std::thread ends the
    // program.
    stop();
    m_worstNs = 0;
    m_stalls = 0;
    m_running = true;
    m_thread = std::thread([this] { run(); });
}

void BenchStallProbe::stop()
{
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
}

std::string BenchStallProbe::describe() const
{
    char text[160];
    std::snprintf(text, sizeof text,
                  "a thread sleeping %d ms at a time woke up at worst %.1f ms late, %d times over %d ms",
                  kSleepUs / 1000, worstMs(), stalls(), kStallMs);
    return text;
}

void BenchStallProbe::run()
{
    using Clock = std::chrono::steady_clock;
    const auto pause = std::chrono::microseconds(kSleepUs);
    while (m_running.load(std::memory_order_relaxed)) {
        const Clock::time_point before = Clock::now();
        std::this_thread::sleep_for(pause);
        const long long late =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - before - pause).count();
        // Load then store is enough because only this thread writes m_worstNs.
        if (late > m_worstNs.load(std::memory_order_relaxed))
            m_worstNs.store(late, std::memory_order_relaxed);
        // A 2 ms sleep that returns after 23 ms is 21 ms late and counts as a stall.
        if (late > kStallMs * 1000000LL)
            m_stalls.fetch_add(1, std::memory_order_relaxed);
    }
}
