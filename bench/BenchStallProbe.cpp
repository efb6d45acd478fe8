#include "BenchStallProbe.h"

#include <ctime>

namespace {

long long nowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

}  // namespace

BenchStallProbe::~BenchStallProbe()
{
    stop();
}

void BenchStallProbe::start()
{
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

void BenchStallProbe::run()
{
    const timespec pause{0, long(kSleepUs) * 1000};
    while (m_running.load(std::memory_order_relaxed)) {
        const long long before = nowNs();
        nanosleep(&pause, nullptr);
        const long long late = nowNs() - before - kSleepUs * 1000LL;
        if (late > m_worstNs.load(std::memory_order_relaxed))
            m_worstNs.store(late, std::memory_order_relaxed);
        if (late > kStallMs * 1000000LL)
            m_stalls.fetch_add(1, std::memory_order_relaxed);
    }
}
