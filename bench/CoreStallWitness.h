#pragma once

#include <QString>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

// Whether the show's cores let a thread like the program's window thread run
// at each moment of a phase: a thread of this process on those cores at the
// window thread's priority (nice -10) wakes every 2 ms and notes each wake-up
// that came late. A press heard late while such a thread was held that long
// was held by the machine (a core taken from the machine, or the cores kept
// from every process on them), not by the program's own path: the key then
// reaches the window late as well. Steady-clock ns (BenchPulse::nowNs).
class CoreStallWitness {
public:
    // A wake-up due at dueNs came at wokeNs.
    struct Hold {
        double dueNs;
        double wokeNs;
        double ms() const { return (wokeNs - dueNs) / 1e6; }
    };
    static constexpr double kNotedMs = 5.0;

    ~CoreStallWitness() { stop(); }
    // cores as taskset lists them ("0,1"). False when the thread could not be
    // placed there or given its priority (it then runs nowhere).
    bool start(const QString& cores);
    void stop();
    // The longest hold that overlaps fromNs..toNs (ms); 0 when none over kNotedMs.
    double longestWithin(double fromNs, double toNs) const;
    // The holds of at least ms that overlap fromNs..toNs.
    std::vector<Hold> holdsWithin(double fromNs, double toNs, double ms) const;

private:
    void run(std::vector<int> cores);

    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<int> m_placed{0};  // 0 not yet, 1 placed, -1 failed
    mutable std::mutex m_mutex;
    std::vector<Hold> m_holds;
};
