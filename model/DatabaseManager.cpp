#include "model/DatabaseManager.h"

#include "model/CueRowMapping.h"
#include "model/CueRows.h"
#include "model/DatabaseSchema.h"
#include "model/ImportRowWriter.h"
#include "model/PlaylistRows.h"
#include "model/UnfinishedImport.h"
#include "model/WalCheckpointer.h"
#include "model/WaveformRows.h"
#include "platform/PoolTask.h"

#include <QDebug>
#include <QDir>
#include <QHash>
#include <QMutexLocker>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QThreadPool>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

namespace {

std::atomic<qint64> g_lockWaitNs{0};

// Waits for a lock another connection holds, as long as Qt's driver would
// (5 s), and asks an import's writer meanwhile to let go of it after its
// current row rather than at the end of its part.
int waitForLock(void*, int tries)
{
    constexpr auto kLongest = std::chrono::seconds(5);
    thread_local std::chrono::steady_clock::time_point waitingSince;
    const auto start = std::chrono::steady_clock::now();
    if (tries == 0)
        waitingSince = start;
    else if (start - waitingSince >= kLongest)
        return 0;
    ImportRowWriter::askToYield();
    sqlite3_sleep(1);
    g_lockWaitNs += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                        .count();
    return 1;
}

}  // namespace

qint64 DatabaseManager::lockWaitNs()
{
    return g_lockWaitNs.load();
}

DatabaseManager* DatabaseManager::instance()
{
    static DatabaseManager manager;
    return &manager;
}

QString DatabaseManager::bindableText(const QString& value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

DatabaseManager::DatabaseManager(QObject* parent)
    : QObject(parent)
{
}

DatabaseManager::~DatabaseManager()
{
    close();
}

// ---------------------------------------------------------------------------
// Core

bool DatabaseManager::initialize(const QString& path)
{
    QMutexLocker lock(&m_mutex);

    if (path.isEmpty()) {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir().mkpath(folder);
        m_dbPath = folder + "/playlist_data.db";
    } else {
        m_dbPath = path;
    }

    if (QSqlDatabase::contains(kConnectionName))
        m_database = QSqlDatabase::database(kConnectionName, false);
    else
        m_database = QSqlDatabase::addDatabase("QSQLITE", kConnectionName);

    stopCheckpoints();
    if (m_database.isOpen())
        m_database.close();
    m_handle = nullptr;
    runUndo(0);
    m_levels.clear();
    m_releasePagesAfterCommit = false;

    // Look before anything writes: a damaged file is copied aside and what
    // can be read of it rescued into a new one; a file that is no database
    // at all is left alone.
    m_recovery = {};
    m_startCheck = DatabaseIntegrity::inspect(m_dbPath);
    switch (m_startCheck.state) {
    case DatabaseIntegrity::State::NotADatabase:
    case DatabaseIntegrity::State::Unreadable:
        m_lastError = m_startCheck.detail;
        qCritical() << "Failed to open database:" << m_lastError;
        return false;
    case DatabaseIntegrity::State::Damaged:
        qCritical() << "[DB FIX] Damaged database:" << m_dbPath << "-" << m_startCheck.detail;
        m_recovery = DatabaseIntegrity::recover(m_dbPath);
        if (!m_recovery.replaced) {
            m_lastError = QStringLiteral("database disk image is malformed; ") + m_recovery.error;
            qCritical() << "Failed to open database:" << m_lastError;
            return false;
        }
        break;
    case DatabaseIntegrity::State::Missing:
    case DatabaseIntegrity::State::Healthy:
        break;
    }

    m_database.setDatabaseName(m_dbPath);
    if (!m_database.open()) {
        m_lastError = m_database.lastError().text();
        qCritical() << "Failed to open database:" << m_lastError;
        return false;
    }
    const QVariant handle = m_database.driver()->handle();
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
        m_handle = *static_cast<sqlite3* const*>(handle.constData());
    if (m_handle)
        sqlite3_busy_handler(m_handle, &waitForLock, nullptr);
    // Another program writing the file (a second copy of this one, an sqlite3
    // shell) would make each write of the start wait out the busy timeout in
    // turn, leaving the operator without a window or a word for 20 s: ask once.
    if (const QString held = DatabaseIntegrity::writeLockRefusal(m_handle); !held.isEmpty()) {
        m_lastError = held;
        qCritical() << "Failed to open database:" << m_lastError;
        m_database.close();
        m_handle = nullptr;
        return false;
    }

    execute("PRAGMA foreign_keys = ON");
    execute("PRAGMA journal_mode = WAL");
    execute("PRAGMA synchronous = NORMAL");
    execute("PRAGMA cache_size = 10000");
    execute("PRAGMA temp_store = MEMORY");

    if (!createTables()) {
        qCritical() << "Failed to create tables";
        return false;
    }
    upgradeTables();
    // The upgrade ends with a write; a file or folder that takes no writes
    // would lose every later save.
    if (getMetadata("database_version") != QLatin1String("1") || !setMetadata("database_version", "1")) {
        qCritical() << "Failed to open database:" << m_lastError;
        return false;
    }
    // A playlist import the program did not live to finish goes before anything reads it.
    UnfinishedImport::removeLeftovers(m_database);
    enableIncrementalVacuum();
    startCheckpoints();
    return true;
}

void DatabaseManager::startCheckpoints()
{
    // A save that crossed the log's limit used to copy the log back into the
    // file itself; that copy now runs on a thread of its own.
    if (m_handle)
        m_checkpointer = std::make_unique<WalCheckpointer>(m_handle, m_dbPath);
}

void DatabaseManager::stopCheckpoints()
{
    m_checkpointer.reset();
}

void DatabaseManager::enableIncrementalVacuum()
{
    // Deleting a cue gives its pages back to the file system at once without
    // rewriting the whole file, as a full VACUUM per cue would (a quarter of
    // a second each on a large show). A file of an older version is rewritten
    // once to switch the mode.
    QSqlQuery mode = execute("PRAGMA auto_vacuum");
    if (!mode.next() || mode.value(0).toInt() == 2)
        return;
    mode.finish();
    execute("PRAGMA auto_vacuum = INCREMENTAL");
    vacuum();
}

void DatabaseManager::releaseFreePages()
{
    // The pragma frees one page per step of its statement, and Qt's driver
    // steps a statement without result columns only once: sqlite3_exec runs
    // it to the end.
    QMutexLocker lock(&m_mutex);
    if (!m_handle)
        return;
    char* error = nullptr;
    if (sqlite3_exec(m_handle, "PRAGMA incremental_vacuum", nullptr, nullptr, &error) != SQLITE_OK) {
        m_lastError = QString::fromUtf8(error);
        qWarning() << "SQL exec failed:" << "PRAGMA incremental_vacuum" << "-" << m_lastError;
    }
    sqlite3_free(error);
}

void DatabaseManager::close()
{
    QMutexLocker lock(&m_mutex);
    stopCheckpoints();
    if (m_database.isOpen())
        m_database.close();  // rolls back an open transaction
    m_database = QSqlDatabase();
    m_handle = nullptr;
    runUndo(0);
    m_levels.clear();
    m_releasePagesAfterCommit = false;
}

QSqlQuery DatabaseManager::execute(const QString& sql, const QVariantList& params, bool forwardOnly)
{
    QMutexLocker lock(&m_mutex);
    QSqlQuery query(m_database);
    query.setForwardOnly(forwardOnly);
    if (!query.prepare(sql)) {
        m_lastError = query.lastError().text();
        qWarning() << "SQL prepare failed:" << sql << "-" << m_lastError;
        return query;
    }
    for (int i = 0; i < params.size(); ++i)
        query.bindValue(i, params[i]);
    if (!query.exec()) {
        m_lastError = query.lastError().text();
        qWarning() << "SQL exec failed:" << sql << "-" << m_lastError;
        if (!query.isSelect())
            reportWriteFailure(query.lastError());
    }
    return query;
}

void DatabaseManager::reportWriteFailure(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    Q_EMIT databaseError(error.text());
    Q_EMIT writeFailed(error.databaseText().isEmpty() ? error.text() : error.databaseText(), ok ? code : 0);
}

qint64 DatabaseManager::lastInsertId()
{
    QMutexLocker lock(&m_mutex);
    QSqlQuery query(m_database);
    if (!query.exec("SELECT last_insert_rowid()") || !query.next())
        return -1;
    return query.value(0).toLongLong();
}

bool DatabaseManager::runTransactionStatement(const QString& sql)
{
    QMutexLocker lock(&m_mutex);
    QSqlQuery query(m_database);
    if (!query.exec(sql)) {
        m_lastError = query.lastError().text();
        if (!sql.startsWith(QLatin1String("ROLLBACK")))
            reportWriteFailure(query.lastError());
        return false;
    }
    return true;
}

bool DatabaseManager::isTransactionOpen() const
{
    return m_handle && !sqlite3_get_autocommit(m_handle);
}

bool DatabaseManager::transactionLost()
{
    // Levels without a transaction on the connection: SQLite has rolled it
    // back by itself. Its writes are gone, so is what they gave the cues in
    // memory. The levels stay until their owners end them, so that work meant
    // to be part of the lost transaction is refused instead of being written
    // on its own.
    if (m_levels.isEmpty() || isTransactionOpen())
        return false;
    runUndo(0);
    m_releasePagesAfterCommit = false;
    return true;
}

void DatabaseManager::endTransaction(bool committed)
{
    if (isTransactionOpen())
        return;  // still open: a COMMIT that could not finish (the database was busy)
    if (!committed)
        runUndo(0);
    // An import of a whole playlist leaves an undo step per cue; freeing
    // a hundred thousand of them took the GUI thread some 40 ms, so a large
    // list is freed on a pool thread (what the steps hold, guarded cue
    // pointers, may be let go from any thread).
    qsizetype steps = 0;
    for (const TransactionLevel& level : std::as_const(m_levels))
        steps += level.undo.size();
    if (steps >= kUndoFreedAside) {
        // Moved out on the pool thread, so that the last reference is its own.
        auto aside = std::make_shared<QList<TransactionLevel>>(std::exchange(m_levels, {}));
        PoolTask::run(QThreadPool::globalInstance(), [aside] { QList<TransactionLevel> freed = std::move(*aside); });
    }
    m_levels.clear();
    const bool releasePages = committed && m_releasePagesAfterCommit;
    m_releasePagesAfterCommit = false;
    if (releasePages)
        releaseFreePages();
}

bool DatabaseManager::beginTransaction()
{
    if (transactionLost()) {
        m_lastError = QStringLiteral("The enclosing transaction was rolled back by the database");
        return false;
    }
    // The write lock is taken at once: the checkpoint thread writes too (it
    // starts the log over), and a transaction that had read before such a
    // write could no longer write at all.
    if (!runTransactionStatement(QStringLiteral("BEGIN IMMEDIATE TRANSACTION")))
        return false;
    m_levels = {TransactionLevel{}};
    return true;
}

bool DatabaseManager::commitTransaction()
{
    const bool ok = runTransactionStatement(QStringLiteral("COMMIT"));
    endTransaction(ok);
    return ok;
}

bool DatabaseManager::rollbackTransaction()
{
    const bool ok = runTransactionStatement(QStringLiteral("ROLLBACK"));
    endTransaction(false);
    return ok;
}

bool DatabaseManager::beginSavepoint()
{
    if (transactionLost()) {
        m_lastError = QStringLiteral("The enclosing transaction was rolled back by the database");
        return false;
    }
    if (!isTransactionOpen()) {
        m_lastError = QStringLiteral("No transaction is open");
        return false;
    }
    // Savepoints nest strictly, so the depth names each one.
    const QString name = QStringLiteral("level_%1").arg(m_levels.size());
    if (!runTransactionStatement(QStringLiteral("SAVEPOINT ") + name))
        return false;
    m_levels.append(TransactionLevel{name, {}});
    return true;
}

bool DatabaseManager::releaseSavepoint()
{
    if (m_levels.isEmpty() || m_levels.last().savepoint.isEmpty() || transactionLost())
        return false;
    if (!runTransactionStatement(QStringLiteral("RELEASE ") + m_levels.last().savepoint))
        return false;
    // Its writes now belong to the enclosing level: so does undoing them.
    const TransactionLevel released = m_levels.takeLast();
    if (!m_levels.isEmpty())
        m_levels.last().undo += released.undo;
    return true;
}

void DatabaseManager::rollbackToSavepoint()
{
    if (m_levels.isEmpty() || m_levels.last().savepoint.isEmpty())
        return;
    if (!transactionLost()) {
        const QString name = m_levels.last().savepoint;
        if (runTransactionStatement(QStringLiteral("ROLLBACK TO ") + name)) {
            runTransactionStatement(QStringLiteral("RELEASE ") + name);
            runUndo(m_levels.size() - 1);
        } else {
            // The savepoint's writes cannot be taken back alone: take back
            // the whole transaction rather than let its owner commit them.
            qWarning() << "DatabaseManager - Rollback to savepoint failed, rolling back the transaction:"
                       << m_lastError;
            runTransactionStatement(QStringLiteral("ROLLBACK"));
            transactionLost();
        }
    }
    m_levels.removeLast();
}

void DatabaseManager::addUndo(std::function<void()> undo)
{
    if (!m_levels.isEmpty())
        m_levels.last().undo.append(std::move(undo));
}

void DatabaseManager::runUndo(qsizetype fromLevel)
{
    for (qsizetype level = m_levels.size() - 1; level >= fromLevel && level >= 0; --level) {
        const QList<std::function<void()>> undo = std::exchange(m_levels[level].undo, {});
        for (auto it = undo.crbegin(); it != undo.crend(); ++it)
            (*it)();
    }
}

void DatabaseManager::vacuum()
{
    execute("VACUUM");
}

QString DatabaseManager::getMetadata(const QString& key, const QString& defaultValue)
{
    QSqlQuery query = execute("SELECT value FROM app_metadata WHERE key = ?", {key});
    if (query.lastError().isValid() || !query.next())
        return defaultValue;
    return query.value(0).toString();
}

bool DatabaseManager::setMetadata(const QString& key, const QString& value)
{
    QSqlQuery query = execute(
        "INSERT OR REPLACE INTO app_metadata (key, value, updated_at) VALUES (?, ?, strftime('%s','now'))",
        {key, bindableText(value)});
    return !query.lastError().isValid();
}

bool DatabaseManager::hasMetadataKey(const QString& key)
{
    QSqlQuery query = execute("SELECT 1 FROM app_metadata WHERE key = ? LIMIT 1", {key});
    return !query.lastError().isValid() && query.next();
}

int DatabaseManager::getDatabaseVersion()
{
    bool ok = false;
    const int version = getMetadata("database_version", "0").toInt(&ok, 10);
    return ok ? version : 0;
}

bool DatabaseManager::createTables()
{
    QString error;
    if (DatabaseSchema(*this).createTables(error))
        return true;
    m_lastError = error;
    return false;
}

bool DatabaseManager::upgradeTables()
{
    return DatabaseSchema(*this).upgradeTables();
}

// ---------------------------------------------------------------------------
// Cue rows and envelope points: their rows are CueRows' concern.

bool DatabaseManager::fillCueFromRecord(Cue* cue, const QSqlRecord& record)
{
    return CueRowMapping::fill(cue, record);
}

bool DatabaseManager::fillCueFromValues(Cue* cue, const QVariant* values, int count)
{
    return CueRowMapping::fill(cue, values, count);
}

bool DatabaseManager::loadCue(int id, Cue* cue)
{
    return CueRows(*this).loadCue(id, cue);
}

bool DatabaseManager::loadAllCues(QList<Cue*>& cues)
{
    return CueRows(*this).loadAllCues(cues);
}

bool DatabaseManager::insertCue(Cue* cue)
{
    return CueRows(*this).insertCue(cue);
}

bool DatabaseManager::updateCue(Cue* cue)
{
    return CueRows(*this).updateCue(cue);
}

bool DatabaseManager::deleteCue(int id)
{
    return CueRows(*this).deleteCue(id);
}

bool DatabaseManager::findCueIdByFilePath(const QString& filePath, int& cueId)
{
    return CueRows(*this).findCueIdByFilePath(filePath, cueId);
}

QVariant DatabaseManager::getCueField(int id, const QString& field)
{
    return CueRows(*this).getCueField(id, field);
}

bool DatabaseManager::updateCueField(int id, const QString& field, const QVariant& value)
{
    return CueRows(*this).updateCueField(id, field, value);
}

bool DatabaseManager::updateCueLength(int id, qint64 durationMs, qint64 loopStartMs, qint64 loopEndMs)
{
    return CueRows(*this).updateCueLength(id, durationMs, loopStartMs, loopEndMs);
}

bool DatabaseManager::loadEnvelopePoints(int songId, QList<qint64>& times, QList<double>& gains)
{
    return CueRows(*this).loadEnvelopePoints(songId, times, gains);
}

bool DatabaseManager::loadPanEnvelopePoints(int songId, QList<qint64>& times, QList<double>& positions)
{
    return CueRows(*this).loadPanEnvelopePoints(songId, times, positions);
}

bool DatabaseManager::saveEnvelopePoints(int songId, const QList<qint64>& times, const QList<double>& gains)
{
    return CueRows(*this).saveEnvelopePoints(songId, times, gains);
}

bool DatabaseManager::savePanEnvelopePoints(int songId, const QList<qint64>& times,
                                            const QList<double>& positions)
{
    return CueRows(*this).savePanEnvelopePoints(songId, times, positions);
}

bool DatabaseManager::deleteEnvelopePoints(int songId)
{
    return CueRows(*this).deleteEnvelopePoints(songId);
}

bool DatabaseManager::deletePanEnvelopePoints(int songId)
{
    return CueRows(*this).deletePanEnvelopePoints(songId);
}

// ---------------------------------------------------------------------------
// Playlists: their rows are PlaylistRows' concern.

bool DatabaseManager::getNextGroupSortOrder(int& sortOrder)
{
    return PlaylistRows(*this).getNextGroupSortOrder(sortOrder);
}

bool DatabaseManager::insertPlaylistGroup(PlaylistGroup& group, int sortOrder)
{
    return PlaylistRows(*this).insertPlaylistGroup(group, sortOrder);
}

bool DatabaseManager::updatePlaylistGroup(const PlaylistGroup& group)
{
    return PlaylistRows(*this).updatePlaylistGroup(group);
}

bool DatabaseManager::deletePlaylistGroup(int id)
{
    return PlaylistRows(*this).deletePlaylistGroup(id);
}

bool DatabaseManager::loadAllPlaylistGroups(QList<PlaylistGroup>& groups)
{
    return PlaylistRows(*this).loadAllPlaylistGroups(groups);
}

bool DatabaseManager::updatePlaylistGroupOrder(const QList<int>& groupIds)
{
    return PlaylistRows(*this).updatePlaylistGroupOrder(groupIds);
}

bool DatabaseManager::getPlaylistSongIds(int playlistId, QList<int>& songIds)
{
    return PlaylistRows(*this).getPlaylistSongIds(playlistId, songIds);
}

bool DatabaseManager::loadAllPlaylistSongs(QMap<int, QList<int>>& songsByPlaylist)
{
    return PlaylistRows(*this).loadAllPlaylistSongs(songsByPlaylist);
}

bool DatabaseManager::getPlaylistIdsForSong(int songId, QList<int>& playlistIds)
{
    return PlaylistRows(*this).getPlaylistIdsForSong(songId, playlistIds);
}

bool DatabaseManager::insertPlaylistSong(int playlistId, int songId, int songOrder)
{
    return PlaylistRows(*this).insertPlaylistSong(playlistId, songId, songOrder);
}

bool DatabaseManager::deletePlaylistSong(int playlistId, int songId)
{
    return PlaylistRows(*this).deletePlaylistSong(playlistId, songId);
}

bool DatabaseManager::deleteAllPlaylistSongs(int playlistId)
{
    return PlaylistRows(*this).deleteAllPlaylistSongs(playlistId);
}

bool DatabaseManager::updatePlaylistSongOrder(int playlistId, const QList<int>& songIds)
{
    return PlaylistRows(*this).updatePlaylistSongOrder(playlistId, songIds);
}

bool DatabaseManager::updatePlaylistSongOrder(int playlistId, int songId, int songOrder)
{
    return PlaylistRows(*this).updatePlaylistSongOrder(playlistId, songId, songOrder);
}

bool DatabaseManager::openPlaylistGap(int playlistId, int position, int count, int* firstOrder, int* length,
                                      int knownLength)
{
    return PlaylistRows(*this).openPlaylistGap(playlistId, position, count, firstOrder, length, knownLength);
}

// ---------------------------------------------------------------------------
// Waveforms: their rows are WaveformRows' concern.

bool DatabaseManager::saveWaveformDataCompressed(int songId, int targetPoints, const QList<float>& waveform)
{
    return WaveformRows(*this).saveCompressed(songId, targetPoints, waveform);
}

bool DatabaseManager::insertWaveformData(int songId, int targetPoints, const QByteArray& blob)
{
    return WaveformRows(*this).insert(songId, targetPoints, blob);
}

bool DatabaseManager::loadWaveformData(int songId, QByteArray& blob, int* targetPoints)
{
    return WaveformRows(*this).load(songId, blob, targetPoints);
}

bool DatabaseManager::loadWaveformDataCompressed(int songId, QList<float>& waveform, int* targetPoints)
{
    return WaveformRows(*this).loadCompressed(songId, waveform, targetPoints);
}

bool DatabaseManager::deleteWaveformData(int songId)
{
    return WaveformRows(*this).remove(songId);
}

bool DatabaseManager::deleteAllWaveformData()
{
    return WaveformRows(*this).removeAll();
}

bool DatabaseManager::hasWaveformData(int songId)
{
    return WaveformRows(*this).contains(songId);
}

bool DatabaseManager::getWaveformSongIds(QList<int>& songIds)
{
    return WaveformRows(*this).songIds(songIds);
}
