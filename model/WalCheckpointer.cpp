#include "model/WalCheckpointer.h"

#include <QDebug>

#include <sqlite3.h>

#include <pthread.h>

WalCheckpointer::WalCheckpointer(sqlite3* connection, const QString& path, int fallbackPages)
    : m_watched(connection)
    , m_fallbackPages(fallbackPages)
{
    if (!m_watched)
        return;
    if (sqlite3_open_v2(path.toUtf8().constData(), &m_own, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        qWarning() << "WalCheckpointer - Cannot open the database for checkpoints, the saves keep them:"
                   << (m_own ? sqlite3_errmsg(m_own) : "out of memory");
        sqlite3_close(m_own);
        m_own = nullptr;
        return;
    }
    // A connection that has read nothing yet does not know the file is in
    // WAL mode, and its checkpoints return at once having copied nothing.
    if (sqlite3_exec(m_own, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr) != SQLITE_OK)
        qWarning() << "WalCheckpointer - Cannot read the database for checkpoints:" << sqlite3_errmsg(m_own);
    // The log's new start is only written when no one else writes: the
    // thread never waits for the watched connection.
    sqlite3_busy_timeout(m_own, 0);
    m_thread = std::thread([this] { run(); });
    pthread_setname_np(m_thread.native_handle(), "DbCheckpoint");
    sqlite3_wal_hook(m_watched, &WalCheckpointer::onCommit, this);
}

WalCheckpointer::~WalCheckpointer()
{
    if (!m_thread.joinable())
        return;
    sqlite3_wal_autocheckpoint(m_watched, kCheckpointPages);  // replaces the hook
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
    sqlite3_close(m_own);
}

int WalCheckpointer::onCommit(void* self, sqlite3* connection, const char* schema, int logPages)
{
    // Runs on the committing thread, inside the commit: it only wakes the
    // checkpoint thread.
    auto* checkpointer = static_cast<WalCheckpointer*>(self);
    ++checkpointer->m_commits;
    const bool longLog = logPages >= checkpointer->longLogPages();
    checkpointer->m_longLog.store(longLog);
    if (logPages < checkpointer->m_fallbackPages) {
        checkpointer->m_pastFallback = false;
    } else if (!checkpointer->m_pastFallback) {
        // Just got there: the thread copies the bulk of it first.
        checkpointer->m_pastFallback = true;
        checkpointer->m_attemptsAtFallback = checkpointer->m_attempts.load();
    } else if (checkpointer->m_attempts.load() != checkpointer->m_attemptsAtFallback) {
        // The thread has tried since and the log still has not started
        // over: the rest is copied here, so the next write begins it anew.
        // Busy at once while the thread is still copying.
        sqlite3_wal_checkpoint_v2(connection, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }
    if (logPages < checkpointer->m_lastLogPages)
        checkpointer->m_nextCopyPages = kCheckpointPages;  // the log started over
    checkpointer->m_lastLogPages = logPages;
    const bool now = logPages >= checkpointer->m_nextCopyPages || longLog || checkpointer->m_pastFallback;
    if (now)
        checkpointer->m_nextCopyPages = logPages + kCopyStepPages;
    if (now || logPages >= kCheckpointPages) {
        {
            std::lock_guard lock(checkpointer->m_mutex);
            if (now)
                checkpointer->m_requested = true;
            else
                checkpointer->m_behind = true;
            checkpointer->m_lastCommit = std::chrono::steady_clock::now();
        }
        checkpointer->m_wake.notify_one();
    }
    return SQLITE_OK;
}

bool WalCheckpointer::waitUntilRequested()
{
    std::unique_lock lock(m_mutex);
    while (!m_requested && !m_stopping) {
        if (!m_behind) {
            m_wake.wait(lock);
            continue;
        }
        // What a run of commits left is copied once they pause.
        const auto due = m_lastCommit + std::chrono::milliseconds(kPauseMs);
        if (std::chrono::steady_clock::now() >= due)
            break;
        m_wake.wait_until(lock, due);
    }
    m_requested = false;
    m_behind = false;
    return !m_stopping;
}

void WalCheckpointer::run()
{
    while (waitUntilRequested()) {
        // Passive: copies what no reader still needs and never waits for the
        // writer; the writer starts the log over once all of it is copied.
        const qint64 commits = m_commits.load();
        int logFrames = -1;
        int copiedFrames = -2;
        const int result =
            sqlite3_wal_checkpoint_v2(m_own, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copiedFrames);
        ++m_attempts;
        if (result == SQLITE_OK)
            ++m_completed;
        if (result == SQLITE_OK && copiedFrames == logFrames) {
            m_startingOver.store(logFrames > 0);
            if (logFrames > 0)
                startLogOver();
            m_startingOver.store(false);
            m_copiedThrough.store(commits);
        } else if (result != SQLITE_BUSY)
            qWarning() << "WalCheckpointer - Checkpoint failed:" << sqlite3_errmsg(m_own);
    }
}

bool WalCheckpointer::startLogOver()
{
    // The first write after a complete copy starts the log over, and SQLite
    // syncs the log's new header to disk before its first frame goes in: on
    // a busy disk a fifth of a second. Written here, that wait is this
    // thread's, and the watched connection's next commit only appends. The
    // write changes nothing: it stores the user version as it stands, which
    // is enough to write the first page anew. Should the watched connection
    // be writing, it starts the log over itself, as without this thread.
    if (sqlite3_exec(m_own, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    sqlite3_stmt* read = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(m_own, "PRAGMA user_version", -1, &read, nullptr) == SQLITE_OK
        && sqlite3_step(read) == SQLITE_ROW)
        version = sqlite3_column_int(read, 0);
    sqlite3_finalize(read);
    const QByteArray write = "PRAGMA user_version = " + QByteArray::number(version);
    if (version < 0 || sqlite3_exec(m_own, write.constData(), nullptr, nullptr, nullptr) != SQLITE_OK
        || sqlite3_exec(m_own, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        qWarning() << "WalCheckpointer - Cannot start the log over:" << sqlite3_errmsg(m_own);
        sqlite3_exec(m_own, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return true;
}
