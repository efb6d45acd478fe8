/*
 * Keeps one row of waveform peaks per song in the waveform_data table and reads rows back, running
 * every statement through m_db.execute and treating a reported query error as failure. The
 * compressed form is built and read by WaveformStorage, and every decode adds to a counter shared
 * by all instances. Batch lookups split a song id list into statements of at most kIdsPerStatement
 * placeholders and hand each result row to a callback.
 */
#include "model/WaveformRows.h"

#include "model/DatabaseManager.h"
#include "model/WaveformStorage.h"

#include <QDebug>
#include <QSqlError>
#include <QStringList>

#include <atomic>

namespace {

// Counts decodes across the whole process; relaxed order is enough because only the running total
// is read.
std::atomic<int> g_decoded{0};

QList<float> decodeStored(const QByteArray& blob, int* targetPoints)
{
    // Counted before decoding, so blobs that fail to decode are counted too.
    g_decoded.fetch_add(1, std::memory_order_relaxed);
    return WaveformStorage::decodeCompressed(blob, targetPoints);
}

// SQLite's limit on bound parameters is 32766 since 3.32 (999 before):
// stay well below the old one.
constexpr int kIdsPerStatement = 500;

}  // namespace

int WaveformRows::decodedCount()
{
    return g_decoded.load(std::memory_order_relaxed);
}

bool WaveformRows::saveCompressed(int songId, int targetPoints, const QList<float>& waveform)
{
    return insert(songId, targetPoints, WaveformStorage::encodeCompressed(waveform, targetPoints));
}

bool WaveformRows::insert(int songId, int targetPoints, const QByteArray& blob)
{
    // INSERT OR REPLACE lets a row that clashes on a unique key be replaced rather than rejected;
    // success means the query reported no error.
    return !m_db.execute("INSERT OR REPLACE INTO waveform_data (song_id, target_points, data) VALUES (?, ?, ?)",
                         {songId, targetPoints, blob})
                .lastError()
                .isValid();
}

// False on a query error or when no row exists, and then blob and *targetPoints are left as they
// were; targetPoints may be null.
bool WaveformRows::load(int songId, QByteArray& blob, int* targetPoints)
{
    QSqlQuery query = m_db.execute("SELECT target_points, data FROM waveform_data WHERE song_id = ?", {songId});
    if (query.lastError().isValid() || !query.next())
        return false;
    if (targetPoints)
        *targetPoints = query.value(0).toInt();
    blob = query.value(1).toByteArray();
    return true;
}

bool WaveformRows::loadCompressed(int songId, QList<float>& waveform, int* targetPoints)
{
    QByteArray blob;
    // stored starts as the caller's value, load overwrites it with the column, and the decode
    // overwrites it again with the blob's header once magic and version match, so the header wins.
    int stored = targetPoints ? *targetPoints : 0;
    if (!load(songId, blob, &stored))
        return false;
    waveform = decodeStored(blob, &stored);
    if (targetPoints)
        *targetPoints = stored;
    // A row whose blob decodes to nothing, or to a record of zero peaks, still gives false.
    return !waveform.isEmpty();
}

bool WaveformRows::remove(int songId)
{
    return !m_db.execute("DELETE FROM waveform_data WHERE song_id = ?", {songId}).lastError().isValid();
}

bool WaveformRows::removeAll()
{
    QSqlQuery query = m_db.execute("DELETE FROM waveform_data");
    if (query.lastError().isValid()) {
        qWarning() << "DatabaseManager::deleteAllWaveformData failed:" << query.lastError().text();
        return false;
    }
    return true;
}

bool WaveformRows::contains(int songId)
{
    QSqlQuery query = m_db.execute("SELECT 1 FROM waveform_data WHERE song_id = ? LIMIT 1", {songId});
    // False both when the song has no row and when the query fails.
    return !query.lastError().isValid() && query.next();
}

bool WaveformRows::songIds(QList<int>& songIds)
{
    // Cleared first, so after a failed query the list is empty.
    songIds.clear();
    QSqlQuery query = m_db.execute("SELECT song_id FROM waveform_data");
    if (query.lastError().isValid())
        return false;
    while (query.next())
        songIds.append(query.value(0).toInt());
    return true;
}

void WaveformRows::selectAmong(const QList<int>& songIds, const char* columns,
                               const std::function<void(const QSqlQuery&)>& row)
{
    // 1200 ids run three statements, from offsets 0, 500 and 1000, of 500, 500 and 200 ids; an
    // empty list runs none.
    for (qsizetype from = 0; from < songIds.size(); from += kIdsPerStatement) {
        const QList<int> chunk = songIds.mid(from, kIdsPerStatement);
        QStringList marks;
        QVariantList params;
        marks.reserve(chunk.size());
        params.reserve(chunk.size());
        for (int id : chunk) {
            marks.append(QStringLiteral("?"));
            params.append(id);
        }
        // columns goes verbatim into the SQL text, while the ids are bound as parameters.
        QSqlQuery query = m_db.execute(QStringLiteral("SELECT %1 FROM waveform_data WHERE song_id IN (%2)")
                                           .arg(QLatin1String(columns), marks.join(u',')),
                                       params, true);
        // A failed chunk is skipped; rows of the other chunks are still delivered.
        if (query.lastError().isValid())
            continue;
        while (query.next())
            row(query);
    }
}

QHash<int, QList<float>> WaveformRows::loadPeaksOf(const QList<int>& songIds)
{
    QHash<int, QList<float>> peaks;
    selectAmong(songIds, "song_id, data", [&peaks](const QSqlQuery& query) {
        int targetPoints = 0;
        // The header's target points are dropped here; songs whose blob decodes empty are left out
        // of the hash.
        QList<float> list = decodeStored(query.value(1).toByteArray(), &targetPoints);
        if (!list.isEmpty())
            peaks.insert(query.value(0).toInt(), std::move(list));
    });
    return peaks;
}

QSet<int> WaveformRows::storedAmong(const QList<int>& songIds)
{
    QSet<int> stored;
    // Ids without a row are simply absent, and ids repeated in the input appear once.
    selectAmong(songIds, "song_id", [&stored](const QSqlQuery& query) { stored.insert(query.value(0).toInt()); });
    return stored;
}
