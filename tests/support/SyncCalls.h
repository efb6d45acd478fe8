#pragma once

#include <atomic>
#include <thread>

struct sqlite3_vfs;

// Counts SQLite's file syncs (fsync, fdatasync) and on which thread they
// ran: the thread that made it, or any other. A layer over the Unix file
// layer, made the default for connections opened while it lives: open the
// connections to watch after making it, close them before it goes.
class SyncCalls {
public:
    SyncCalls();
    ~SyncCalls();
    SyncCalls(const SyncCalls&) = delete;
    SyncCalls& operator=(const SyncCalls&) = delete;

    bool installed() const { return m_installed; }
    int onOwnThread() const { return s_onOwnThread.load(); }
    int elsewhere() const { return s_elsewhere.load(); }
    void reset()
    {
        s_onOwnThread = 0;
        s_elsewhere = 0;
    }

private:
    friend struct SyncCallsFile;
    static void noteSync();

    bool m_installed = false;
    static inline std::thread::id s_ownThread;
    static inline std::atomic<int> s_onOwnThread{0};
    static inline std::atomic<int> s_elsewhere{0};
};
