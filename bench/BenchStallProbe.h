#pragma once

#include <atomic>
#include <string>
#include <thread>

// How long the machine itself keeps a thread of this process from running:
// a thread that sleeps 2 ms at a time and notes how late it wakes up. Set
// beside a GUI timer's lateness, it tells the program's own delays from the
// machine's (a virtual machine's host may stop the guest for tens of ms).
class BenchStallProbe {
public:
    static constexpr int kSleepUs = 2000;
    static constexpr int kStallMs = 20;

    ~BenchStallProbe();
    void start();
    void stop();
    // The latest wake-up in ms, and how many came more than kStallMs late.
    double worstMs() const { return double(m_worstNs.load()) / 1e6; }
    int stalls() const { return m_stalls.load(); }
    // "a thread sleeping 2 ms at a time woke up at worst … ms late, N times
    // over 20 ms": the line the benchmarks print.
    std::string describe() const;

private:
    void run();

    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<long long> m_worstNs{0};
    std::atomic<int> m_stalls{0};
};
