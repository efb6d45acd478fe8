/*
 * Stores the cues of one imported playlist from a thread and a SQLite connection of its own. The
 * GUI thread queues rows with add(), then calls noMoreRows() or discard(). run() takes up to 256
 * queued rows at a time and stores each cue inside a savepoint. The savepoints sit within a "part"
 * transaction, which is committed once its estimated bytes reach kPartBytes or another connection
 * asks for the lock. The queue, the three request flags and m_ids are shared under m_mutex;
 * m_partOpen, m_order and m_partBytes are touched only by the writer thread. setDone() wakes
 * waitUntilDone() and emits progressed().
 */
#include "model/ImportRowWriter.h"

#include "model/Cue.h"
#include "model/CueRowMapping.h"
#include "model/DatabaseManager.h"
#include "model/UnfinishedImport.h"

#include <QDebug>

#include <sqlite3.h>

#include <pthread.h>

#include <chrono>

namespace {

// Set by a connection that waits for the write lock; the writer commits its
// open part after its current row and lets the waiting writer in.
std::atomic<bool> g_yieldAsked{false};
// Zero means no pause; when nonzero, storeRows waits this many microseconds before each cue. Like
// g_yieldAsked, this is one value for every writer in the process, and the first writer to
// exchange g_yieldAsked takes the request.
std::atomic<int> g_rowPauseUs{0};

// How long the writer stays out after yielding: the waiting connection
// tries again every millisecond.
constexpr auto kYieldPause = std::chrono::milliseconds(3);

// How often the GUI hears of the progress while cues are stored.
constexpr auto kSignalEvery = std::chrono::milliseconds(10);

// The writer's own waits for the lock: the GUI's writes are short.
constexpr int kBusyTimeoutMs = 30000;

// Used by ImportedCueRows::bytes(). A cue with 10 volume points, 4 pan points and no waveform
// counts 512 + 0 + 24 * 14 = 848 bytes.
constexpr qint64 kPointBytes = 24;  // a row of an envelope table with its key

// Integer types, Bool included, go in as int64 and floating types as double. Byte arrays go in as
// blobs; any other null value goes in as NULL, and anything else as the UTF-8 text of toString().
// SQLITE_TRANSIENT makes SQLite copy the local bytes before they go out of scope. Returns false
// only when SQLite rejects the bind.
bool bind(sqlite3_stmt* statement, int index, const QVariant& value)
{
    int result = SQLITE_OK;
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        result = sqlite3_bind_int64(statement, index, value.toLongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        result = sqlite3_bind_double(statement, index, value.toDouble());
        break;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        result = sqlite3_bind_blob64(statement, index, bytes.constData(), sqlite3_uint64(bytes.size()),
                                     SQLITE_TRANSIENT);
        break;
    }
    default:
        if (value.isNull()) {
            result = sqlite3_bind_null(statement, index);
        } else {
            const QByteArray text = value.toString().toUtf8();
            result = sqlite3_bind_text64(statement, index, text.constData(), sqlite3_uint64(text.size()),
                                         SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        break;
    }
    return result == SQLITE_OK;
}

// Runs a prepared statement that returns no rows, and makes it ready again.
bool step(sqlite3_stmt* statement)
{
    // The reset and clear happen whatever the result, so the same statement serves the next row
    // even after a failed step. A parameter left unbound on the next use is NULL.
    const int result = sqlite3_step(statement);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return result == SQLITE_DONE;
}

}  // namespace

// The waveform and its target points are not taken here, so they stay empty and 0 unless the
// caller fills them. Empty waveform rows store no waveform_data row.
ImportedCueRows ImportedCueRows::of(const Cue* cue)
{
    ImportedCueRows rows;
    rows.values = CueRowMapping::values(cue);
    // As a save writes them: lists of equal length only.
    if (!cue->envelopeTimes().isEmpty() && cue->envelopeTimes().size() == cue->envelopeGains().size()) {
        rows.volumeTimes = cue->envelopeTimes();
        rows.volumeGains = cue->envelopeGains();
    }
    if (!cue->panEnvelopeTimes().isEmpty() && cue->panEnvelopeTimes().size() == cue->panEnvelopePositions().size()) {
        rows.panTimes = cue->panEnvelopeTimes();
        rows.panPositions = cue->panEnvelopePositions();
    }
    return rows;
}

qint64 ImportedCueRows::bytes() const
{
    // Estimate used to close a part: with kPartBytes of 12 MiB (12582912) and 512 bytes per bare
    // cue, a part holds about 24576 cues without points or waveforms.
    return ImportRowWriter::kCueBytes + waveform.size() + kPointBytes * (volumeTimes.size() + panTimes.size());
}

void ImportRowWriter::askToYield()
{
    g_yieldAsked.store(true);
}

void ImportRowWriter::setRowPauseForTests(int microseconds)
{
    g_rowPauseUs.store(microseconds);
}

ImportRowWriter::ImportRowWriter(const QString& databasePath, int playlistId)
    : m_path(databasePath)
    , m_playlistId(playlistId)
{
    // The thread starts at once and run() opens the connection there, so every statement is
    // prepared and used on that one thread.
    m_thread = std::thread([this] { run(); });
    pthread_setname_np(m_thread.native_handle(), "ImportWriter");
}

ImportRowWriter::~ImportRowWriter()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex so run() cannot miss it between checking its wait predicate and
        // sleeping. stayOut() also ends early on it.
        m_stopping = true;
    }
    m_wake.notify_all();
    // run() stores what is still queued while storing, leaves its loop, rolls back any part still
    // open and closes the connection before this returns.
    m_thread.join();
}

void ImportRowWriter::add(std::vector<ImportedCueRows> rows)
{
    // An empty batch returns without waking the thread.
    if (rows.empty())
        return;
    {
        std::lock_guard lock(m_mutex);
        for (ImportedCueRows& row : rows)
            m_queue.push_back(std::move(row));
    }
    m_wake.notify_all();
}

void ImportRowWriter::noMoreRows()
{
    {
        std::lock_guard lock(m_mutex);
        m_noMoreRows = true;
    }
    m_wake.notify_all();
}

void ImportRowWriter::discard()
{
    {
        std::lock_guard lock(m_mutex);
        m_discard = true;
        // Cleared so that waitUntilDone() waits for the take-back even when storing had already
        // finished and set it.
        m_done.store(false);
    }
    m_wake.notify_all();
}

qsizetype ImportRowWriter::pending() const
{
    std::lock_guard lock(m_mutex);
    return qsizetype(m_queue.size());
}

void ImportRowWriter::waitUntilDone()
{
    std::unique_lock lock(m_mutex);
    // setDone() sets m_done under the same mutex, so the wake cannot be lost between the check and
    // the wait.
    m_doneWake.wait(lock, [this] { return m_done.load(); });
}

QList<int> ImportRowWriter::ids() const
{
    std::lock_guard lock(m_mutex);
    return m_ids;
}

void ImportRowWriter::setDone()
{
    {
        std::lock_guard lock(m_mutex);
        m_done.store(true);
    }
    m_doneWake.notify_all();
    // Emitted on the writer thread, after waiters have been released.
    Q_EMIT progressed();
}

bool ImportRowWriter::exec(const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) == SQLITE_OK)
        return true;
    // Falls back to the connection's message when SQLite gave none. sqlite3_free on a null pointer
    // does nothing.
    qWarning() << "[Import] SQL exec failed:" << sql << "-" << (error ? error : sqlite3_errmsg(m_db));
    sqlite3_free(error);
    return false;
}

bool ImportRowWriter::open()
{
    // Opened without SQLITE_OPEN_CREATE, so a missing file fails instead of making an empty
    // database. A null handle after a failure means SQLite could not even allocate one.
    if (sqlite3_open_v2(m_path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        qWarning() << "[Import] Cannot open the database:" << (m_db ? sqlite3_errmsg(m_db) : "out of memory");
        return false;
    }
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    // The settings of the program's own connection; the cascades of a take
    // back need the foreign keys.
    if (!exec("PRAGMA foreign_keys = ON") || !exec("PRAGMA synchronous = NORMAL") || !exec("PRAGMA cache_size = 10000")
        || !exec("PRAGMA temp_store = MEMORY"))
        return false;
    auto prepare = [this](const char* sql, sqlite3_stmt** statement) {
        if (sqlite3_prepare_v2(m_db, sql, -1, statement, nullptr) == SQLITE_OK)
            return true;
        qWarning() << "[Import] SQL prepare failed:" << sql << "-" << sqlite3_errmsg(m_db);
        return false;
    };
    // The && chain stops at the first failure, leaving the later statements null.
    // closeConnection() finalizes them anyway, which SQLite allows for null.
    return prepare(CueRowMapping::kInsertSql, &m_insertCue)
        && prepare("INSERT INTO playlist_songs (playlist_id, song_id, song_order) VALUES (?, ?, ?)", &m_insertMember)
        && prepare("INSERT INTO envelope_points (song_id, point_index, time_ms, gain) VALUES (?, ?, ?, ?)",
                   &m_insertVolumePoint)
        && prepare("INSERT INTO pan_envelope_points (song_id, point_index, time_ms, position) VALUES (?, ?, ?, ?)",
                   &m_insertPanPoint)
        && prepare("INSERT OR REPLACE INTO waveform_data (song_id, target_points, data) VALUES (?, ?, ?)",
                   &m_insertWaveform)
        && prepare("SAVEPOINT import_row", &m_beginRow) && prepare("RELEASE import_row", &m_endRow)
        && prepare("ROLLBACK TO import_row", &m_undoRow);
}

void ImportRowWriter::closeConnection()
{
    // Each statement is finalized before the close: sqlite3_close refuses a connection that still
    // has unfinalized statements.
    for (sqlite3_stmt* statement : {m_insertCue, m_insertMember, m_insertVolumePoint, m_insertPanPoint,
                                    m_insertWaveform, m_beginRow, m_endRow, m_undoRow})
        sqlite3_finalize(statement);
    m_insertCue = m_insertMember = m_insertVolumePoint = m_insertPanPoint = m_insertWaveform = nullptr;
    m_beginRow = m_endRow = m_undoRow = nullptr;
    sqlite3_close(m_db);
    m_db = nullptr;
}

bool ImportRowWriter::beginPart()
{
    // The write lock at once, as the program's own transactions take it.
    if (!exec("BEGIN IMMEDIATE TRANSACTION"))
        return false;
    // Each part starts its byte count at zero; storeRows adds to it and run() compares it to
    // kPartBytes.
    m_partOpen = true;
    m_partBytes = 0;
    return true;
}

bool ImportRowWriter::commitPart()
{
    // Nothing open counts as success, so callers may commit without checking.
    if (!m_partOpen)
        return true;
    // Cleared before the COMMIT, so a failed commit never leaves a part marked open.
    m_partOpen = false;
    if (exec("COMMIT"))
        return true;
    // A COMMIT can fail with the transaction still open, for instance while busy; it is then
    // rolled back so the connection is not left holding the write lock.
    if (!sqlite3_get_autocommit(m_db))
        exec("ROLLBACK");
    return false;
}

void ImportRowWriter::rollbackPart()
{
    // On some errors SQLite has already ended the transaction itself. The autocommit check avoids
    // issuing a ROLLBACK with no transaction.
    if (m_partOpen && !sqlite3_get_autocommit(m_db))
        exec("ROLLBACK");
    m_partOpen = false;
}

void ImportRowWriter::stayOut(std::chrono::microseconds pause)
{
    // A wait on the writer's own thread that a stop ends at once: the
    // program's close joins this thread.
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, pause, [this] { return m_stopping; });
}

bool ImportRowWriter::storeRows(const ImportedCueRows& rows)
{
    // Zero skips the wait entirely.
    if (const int pause = g_rowPauseUs.load())
        stayOut(std::chrono::microseconds(pause));
    if (!step(m_beginRow))
        return false;
    // Each cue's rows go in this order: optional pause, SAVEPOINT, the cue row (its values bound
    // to parameters 1, 2, ...), its membership at m_order, its volume then pan points numbered 0,
    // 1, ..., and its waveform when there is one. RELEASE ends the savepoint. The cue's id is its
    // new rowid.
    qint64 id = -1;
    auto store = [&] {
        for (int i = 0; i < rows.values.size(); ++i) {
            if (!bind(m_insertCue, i + 1, rows.values.at(i)))
                return false;
        }
        if (!step(m_insertCue))
            return false;
        id = sqlite3_last_insert_rowid(m_db);
        // point_index is the position in the list, so a cue with 3 volume points stores indexes 0,
        // 1 and 2.
        auto points = [this, id](sqlite3_stmt* insert, const QList<qint64>& times, const QList<double>& values) {
            for (qsizetype i = 0; i < times.size(); ++i) {
                sqlite3_bind_int64(insert, 1, id);
                sqlite3_bind_int64(insert, 2, i);
                sqlite3_bind_int64(insert, 3, times.at(i));
                sqlite3_bind_double(insert, 4, values.at(i));
                if (!step(insert))
                    return false;
            }
            return true;
        };
        sqlite3_bind_int64(m_insertMember, 1, m_playlistId);
        sqlite3_bind_int64(m_insertMember, 2, id);
        sqlite3_bind_int64(m_insertMember, 3, m_order);
        if (!step(m_insertMember) || !points(m_insertVolumePoint, rows.volumeTimes, rows.volumeGains)
            || !points(m_insertPanPoint, rows.panTimes, rows.panPositions))
            return false;
        if (rows.waveform.isEmpty())
            return true;
        sqlite3_bind_int64(m_insertWaveform, 1, id);
        sqlite3_bind_int64(m_insertWaveform, 2, rows.waveformTargetPoints);
        // SQLITE_STATIC is enough because step() resets and clears the statement before rows can
        // go away.
        sqlite3_bind_blob64(m_insertWaveform, 3, rows.waveform.constData(), sqlite3_uint64(rows.waveform.size()),
                            SQLITE_STATIC);
        return step(m_insertWaveform);
    };
    const bool stored = store();
    if (!stored) {
        qWarning() << "[Import] Failed to store the rows of a cue:" << sqlite3_errmsg(m_db);
        // The part itself is gone when the database ended it (a full disk,
        // an I/O error): the import fails. Otherwise only this cue is left out.
        if (sqlite3_get_autocommit(m_db) || !step(m_undoRow))
            return false;
        // The id is -1 in m_ids for a refused cue. m_order is not advanced, so the stored cues
        // keep consecutive song orders.
        id = -1;
    }
    // ROLLBACK TO leaves the savepoint in place, so the RELEASE is needed on the refused path as
    // well.
    if (!step(m_endRow))
        return false;
    if (stored)
        ++m_order;
    {
        std::lock_guard lock(m_mutex);
        m_ids.append(int(id));
    }
    // A refused cue is still counted, both in the part's bytes and in storedCount().
    m_partBytes += rows.bytes();
    ++m_stored;
    return true;
}

bool ImportRowWriter::takeBack()
{
    // Rows of a part not yet committed vanish with the rollback. Only committed cues are left for
    // the deletes.
    rollbackPart();
    // The membership, the points and the waveform go with each cue's row
    // (the connection's foreign keys cascade), a part at a time, letting a
    // waiting save in between.
    const std::string removeSome =
        "DELETE FROM songs WHERE id IN (SELECT song_id FROM playlist_songs WHERE playlist_id = "
        + std::to_string(m_playlistId) + " LIMIT " + std::to_string(kCuesRemovedPerPart) + ")";
    // With 1200 imported cues, the loop deletes 500, 500, 200 and then 0, which ends it. That is
    // four transactions before the final one. sqlite3_changes counts only the songs rows this
    // statement deleted.
    for (;;) {
        if (!beginPart() || !exec(removeSome.c_str())) {
            rollbackPart();
            return false;
        }
        const int removed = sqlite3_changes(m_db);
        if (!commitPart())
            return false;
        if (removed == 0)
            break;
        if (g_yieldAsked.exchange(false))
            stayOut(kYieldPause);
    }
    const std::string id = std::to_string(m_playlistId);
    const std::string key = UnfinishedImport::markKey(m_playlistId).toStdString();
    // The membership, the group row and the mark go in one transaction, so either all three are
    // gone or none is.
    if (!beginPart() || !exec(("DELETE FROM playlist_songs WHERE playlist_id = " + id).c_str())
        || !exec(("DELETE FROM playlist_groups WHERE id = " + id).c_str())
        || !exec(("DELETE FROM app_metadata WHERE key = '" + key + "'").c_str()) || !commitPart()) {
        rollbackPart();
        return false;
    }
    // The freed pages go back to the file system, as after any deletion.
    exec("PRAGMA incremental_vacuum");
    return true;
}

void ImportRowWriter::run()
{
    // After a failed open, the thread stays in the loop doing nothing until it is told to stop or
    // to discard. A discard then fails its take-back because m_db is null.
    const bool opened = open();
    if (!opened) {
        m_failed.store(true);
        setDone();
    }
    bool storing = opened;
    auto lastSignal = std::chrono::steady_clock::now();
    for (;;) {
        std::vector<ImportedCueRows> batch;
        bool noMore = false;
        bool discard = false;
        {
            std::unique_lock lock(m_mutex);
            // Woken by work; while a part is open, also every few ms to see
            // whether a save waits for it.
            auto ready = [this] { return m_stopping || m_discard || !m_queue.empty() || m_noMoreRows; };
            // The timed wait lets an open part see a yield request even when no rows come. The
            // untimed wait ignores added rows once storing has ended.
            if (m_partOpen)
                m_wake.wait_for(lock, kYieldPause, ready);
            else
                m_wake.wait(lock, [&] { return ready() && (storing || m_discard || m_stopping); });
            discard = m_discard;
            noMore = m_noMoreRows;
            if (discard)
                m_queue.clear();
            if (!discard && storing) {
                // Some at a time: a yield is looked at after each.
                constexpr size_t kTaken = 256;
                while (!m_queue.empty() && batch.size() < kTaken) {
                    batch.push_back(std::move(m_queue.front()));
                    m_queue.pop_front();
                }
            }
            // Stops unless a discard must still be handled or, while storing, rows remain. With
            // 300 rows queued at the stop, the loop runs twice more, taking 256 and then 44,
            // before leaving.
            if (m_stopping && !discard && !(storing && (!m_queue.empty() || !batch.empty())))
                break;
        }
        if (discard) {
            storing = false;
            const bool takenBack = m_db && takeBack();
            if (!takenBack)
                qWarning() << "[Import] Could not take back the unfinished import of playlist" << m_playlistId;
            {
                std::lock_guard lock(m_mutex);
                // Cleared only after the take-back, so a discard requested meanwhile is folded
                // into this one.
                m_discard = false;
            }
            setDone();
            continue;
        }
        if (!storing)
            continue;
        bool ok = true;
        for (const ImportedCueRows& rows : batch) {
            // A part is opened lazily, just before its first row.
            if (!m_partOpen && !beginPart()) {
                ok = false;
                break;
            }
            if (!storeRows(rows)) {
                ok = false;
                break;
            }
            const bool yield = g_yieldAsked.exchange(false);
            // A yield commits after this row at whatever size the part has reached; otherwise the
            // part is committed only when it reaches kPartBytes.
            if (yield || m_partBytes >= kPartBytes) {
                if (!commitPart()) {
                    ok = false;
                    break;
                }
                if (yield)
                    stayOut(kYieldPause);
            }
            const auto now = std::chrono::steady_clock::now();
            if (now - lastSignal >= kSignalEvery) {
                lastSignal = now;
                Q_EMIT progressed();
            }
        }
        // An empty batch came from a timed wake. A pending yield request is served by committing
        // the open part.
        if (ok && m_partOpen && batch.empty() && g_yieldAsked.exchange(false)) {
            ok = commitPart();
            stayOut(kYieldPause);
        }
        bool last = false;
        // noMore was read before the batch, so the queue is checked again afterwards: the work is
        // over only when nothing is left to store.
        if (ok && noMore) {
            std::lock_guard lock(m_mutex);
            last = m_queue.empty();
        }
        if (ok && last)
            ok = commitPart();
        // Parts already committed stay in the database; only the open part is undone.
        if (!ok) {
            rollbackPart();
            m_failed.store(true);
            storing = false;
            setDone();
        } else if (last) {
            storing = false;
            setDone();
        }
    }
    // A part still open at a stop is rolled back, not committed.
    rollbackPart();
    closeConnection();
}
