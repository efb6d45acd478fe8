/*
 * Reads and writes playlist_groups and playlist_songs through the DatabaseManager connection m_db.
 * A playlist's cues are ordered by playlist_songs.song_order. openPlaylistGap makes room for new
 * cues at a position by raising the orders from that position up. It first tries findDenseOrder,
 * which trusts a caller's known length when the orders appear to run 0 to length-1. Otherwise it
 * counts and reads the rows around the position, renumbering through renumberPlaylistSongs when
 * two orders tie. getPlaylistSongIds holds m_db's mutex and, when a raw SQLite handle is
 * available, steps the query on it directly; every id it returns is added to a process-wide
 * counter.
 */
#include "model/PlaylistRows.h"

#include "model/DatabaseManager.h"
#include "model/DatabaseTransaction.h"
#include "model/UnfinishedImport.h"

#include <QDebug>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <atomic>

#include <sqlite3.h>

namespace {

// Total song ids returned by getPlaylistSongIds on either path, readable through songIdsRead().
// Relaxed ordering suffices for a plain count.
std::atomic<qint64> g_songIdsRead{0};

// The orders a query of song_order read, in its order.
QList<int> songOrders(QSqlQuery& query)
{
    QList<int> orders;
    while (query.next())
        orders.append(query.value(0).toInt());
    // Releases the statement so that later writes in the same method are not kept waiting by an
    // open read.
    query.finish();
    return orders;
}

}  // namespace

qint64 PlaylistRows::songIdsRead()
{
    return g_songIdsRead.load(std::memory_order_relaxed);
}

bool PlaylistRows::getNextGroupSortOrder(int& sortOrder)
{
    // An empty table gives COALESCE(NULL, -1) + 1 = 0; sort orders 0 to 4 give 5.
    QSqlQuery query = m_db.execute("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM playlist_groups");
    if (query.lastError().isValid())
        return false;
    sortOrder = query.next() ? query.value(0).toInt() : 0;
    return true;
}

bool PlaylistRows::insertPlaylistGroup(PlaylistGroup& group, int sortOrder)
{
    // A positive id that exists turns the call into an update, leaving sortOrder unused. A
    // positive id not found inserts a new row, and group.id is overwritten with the id the
    // database assigns.
    if (group.id > 0) {
        QSqlQuery existing = m_db.execute("SELECT id FROM playlist_groups WHERE id = ?", {group.id});
        if (!existing.lastError().isValid() && existing.next())
            return updatePlaylistGroup(group);
    }
    QSqlQuery query = m_db.execute(
        "INSERT INTO playlist_groups (name, group_tag, is_group_header, play_mode, current_index, sort_order) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {DatabaseManager::bindableText(group.name), DatabaseManager::bindableText(group.groupTag), group.isGroupHeader ? 1 : 0, group.playMode,
         group.currentIndex, sortOrder});
    if (query.lastError().isValid()) {
        qWarning() << "insertPlaylistGroup failed:" << query.lastError().text();
        return false;
    }
    const qint64 id = m_db.lastInsertId();
    if (id <= 0) {
        qWarning() << "insertPlaylistGroup - lastInsertId failed";
        return false;
    }
    group.id = int(id);
    return true;
}

bool PlaylistRows::updatePlaylistGroup(const PlaylistGroup& group)
{
    // sort_order is left alone here and changes only through insertion or
    // updatePlaylistGroupOrder.
    QSqlQuery query = m_db.execute(
        "UPDATE playlist_groups SET name = ?, group_tag = ?, is_group_header = ?, play_mode = ?, "
        "current_index = ?, updated_at = strftime('%s','now') WHERE id = ?",
        {DatabaseManager::bindableText(group.name), DatabaseManager::bindableText(group.groupTag), group.isGroupHeader ? 1 : 0, group.playMode,
         group.currentIndex, group.id});
    return !query.lastError().isValid();
}

bool PlaylistRows::deletePlaylistGroup(int id)
{
    // Memberships go first, then the group row. The songs themselves are not deleted.
    QSqlQuery members = m_db.execute("DELETE FROM playlist_songs WHERE playlist_id = ?", {id});
    if (members.lastError().isValid()) {
        m_db.m_lastError = members.lastError().text();
        qWarning() << "deletePlaylistGroup - 删除关联失败:" << m_db.m_lastError;
        return false;
    }
    QSqlQuery playlist = m_db.execute("DELETE FROM playlist_groups WHERE id = ?", {id});
    if (playlist.lastError().isValid()) {
        m_db.m_lastError = playlist.lastError().text();
        qWarning() << "deletePlaylistGroup - 删除分组失败:" << m_db.m_lastError;
        return false;
    }
    return true;
}

bool PlaylistRows::loadAllPlaylistGroups(QList<PlaylistGroup>& groups)
{
    groups.clear();
    // Only groups meeting UnfinishedImport::kListedCondition are returned. Ties in sort_order fall
    // back to the id.
    QSqlQuery query = m_db.execute(QStringLiteral("SELECT id, name, group_tag, is_group_header, play_mode, current_index, "
                                             "sort_order FROM playlist_groups WHERE %1 ORDER BY sort_order ASC, id ASC")
                                  .arg(QLatin1String(UnfinishedImport::kListedCondition)));
    if (query.lastError().isValid())
        return false;
    while (query.next()) {
        PlaylistGroup group;
        group.id = query.value(0).toInt();
        group.name = query.value(1).toString();
        group.groupTag = query.value(2).toString();
        group.isGroupHeader = query.value(3).toInt() != 0;
        group.playMode = query.value(4).toInt();
        group.currentIndex = query.value(5).toInt();
        groups.append(group);
    }
    return true;
}

bool PlaylistRows::updatePlaylistGroupOrder(const QList<int>& groupIds)
{
    if (!m_db.beginTransaction())
        return false;
    // Each group's sort order becomes its index in groupIds. An id with no row changes nothing and
    // is not an error; any failed update rolls the whole reorder back.
    for (int i = 0; i < groupIds.size(); ++i) {
        if (m_db.execute("UPDATE playlist_groups SET sort_order = ? WHERE id = ?", {i, groupIds[i]})
                .lastError()
                .isValid()) {
            m_db.rollbackTransaction();
            return false;
        }
    }
    if (m_db.commitTransaction())
        return true;
    m_db.rollbackTransaction();
    return false;
}

bool PlaylistRows::getPlaylistSongIds(int playlistId, QList<int>& songIds)
{
    songIds.clear();
    // The mutex is held for the whole read, on both paths.
    QMutexLocker lock(&m_db.m_mutex);
    const char* const sql = "SELECT song_id FROM playlist_songs WHERE playlist_id = ? ORDER BY song_order ASC";
    if (!m_db.m_handle) {
        QSqlQuery query = m_db.execute(QString::fromLatin1(sql), {playlistId}, true);
        if (query.lastError().isValid())
            return false;
        while (query.next())
            songIds.append(query.value(0).toInt());
        g_songIdsRead.fetch_add(songIds.size(), std::memory_order_relaxed);
        return true;
    }
    // Stepped on the connection itself: a playlist may hold a hundred
    // thousand rows, and a QVariant per row made the read of one take a
    // good part of the table's load.
    sqlite3_stmt* statement = nullptr;
    int result = sqlite3_prepare_v2(m_db.m_handle, sql, -1, &statement, nullptr);
    if (result == SQLITE_OK)
        result = sqlite3_bind_int(statement, 1, playlistId);
    // The loop ends on SQLITE_DONE or the first error. A failed prepare or bind skips it, and
    // finalizing the null statement is harmless.
    while (result == SQLITE_OK || result == SQLITE_ROW) {
        result = sqlite3_step(statement);
        if (result == SQLITE_ROW)
            songIds.append(sqlite3_column_int(statement, 0));
    }
    sqlite3_finalize(statement);
    // Counted before the error check, so ids read before a failure are included even though the
    // list is then cleared.
    g_songIdsRead.fetch_add(songIds.size(), std::memory_order_relaxed);
    if (result != SQLITE_DONE) {
        m_db.m_lastError = QString::fromUtf8(sqlite3_errmsg(m_db.m_handle));
        qWarning() << "SQL exec failed:" << sql << "-" << m_db.m_lastError;
        songIds.clear();
        return false;
    }
    return true;
}

bool PlaylistRows::loadAllPlaylistSongs(QMap<int, QList<int>>& songsByPlaylist)
{
    songsByPlaylist.clear();
    QSqlQuery query = m_db.execute("SELECT playlist_id, song_id FROM playlist_songs ORDER BY playlist_id, song_order ASC");
    if (query.lastError().isValid())
        return false;
    // Each playlist's ids come out in song order because the query sorts by playlist, then order.
    while (query.next())
        songsByPlaylist[query.value(0).toInt()].append(query.value(1).toInt());
    return true;
}

bool PlaylistRows::getPlaylistIdsForSong(int songId, QList<int>& playlistIds)
{
    playlistIds.clear();
    QSqlQuery query = m_db.execute("SELECT playlist_id FROM playlist_songs WHERE song_id = ?", {songId});
    if (query.lastError().isValid())
        return false;
    while (query.next())
        playlistIds.append(query.value(0).toInt());
    return true;
}

bool PlaylistRows::insertPlaylistSong(int playlistId, int songId, int songOrder)
{
    return !m_db.execute("INSERT INTO playlist_songs (playlist_id, song_id, song_order) VALUES (?, ?, ?)",
                    {playlistId, songId, songOrder})
                .lastError()
                .isValid();
}

bool PlaylistRows::deletePlaylistSong(int playlistId, int songId)
{
    // Removes every membership of that song in that playlist, duplicates included.
    return !m_db.execute("DELETE FROM playlist_songs WHERE playlist_id = ? AND song_id = ?", {playlistId, songId})
                .lastError()
                .isValid();
}

bool PlaylistRows::deleteAllPlaylistSongs(int playlistId)
{
    return !m_db.execute("DELETE FROM playlist_songs WHERE playlist_id = ?", {playlistId}).lastError().isValid();
}

bool PlaylistRows::updatePlaylistSongOrder(int playlistId, const QList<int>& songIds)
{
    // Checked first so that a missing playlist fails before any membership is touched.
    QSqlQuery exists = m_db.execute("SELECT id FROM playlist_groups WHERE id = ?", {playlistId});
    if (exists.lastError().isValid() || !exists.next()) {
        qWarning() << "playlist_id" << playlistId << "does not exist in playlist_groups!";
        return false;
    }
    exists.finish();
    if (!m_db.beginTransaction()) {
        qWarning() << "updatePlaylistSongOrder - beginTransaction failed";
        return false;
    }
    if (!deleteAllPlaylistSongs(playlistId)) {
        qWarning() << "updatePlaylistSongOrder - deleteAllPlaylistSongs failed";
        m_db.rollbackTransaction();
        return false;
    }
    // The new orders are the list positions 0 to n-1, all in the same transaction as the delete.
    for (int i = 0; i < songIds.size(); ++i) {
        if (!insertPlaylistSong(playlistId, songIds[i], i)) {
            qWarning() << "Failed to insert playlist_song:" << playlistId << songIds[i] << i;
            m_db.rollbackTransaction();
            return false;
        }
    }
    if (m_db.commitTransaction())
        return true;
    m_db.rollbackTransaction();
    return false;
}

bool PlaylistRows::updatePlaylistSongOrder(int playlistId, int songId, int songOrder)
{
    QSqlQuery query = m_db.execute("UPDATE playlist_songs SET song_order = ? WHERE playlist_id = ? AND song_id = ?",
                              {songOrder, playlistId, songId});
    if (query.lastError().isValid()) {
        qWarning() << "updatePlaylistSongOrder (single) - Failed to update order for song" << songId
                   << "error:" << query.lastError().text();
        return false;
    }
    // A song that is not in the playlist updates no row and counts as a failure.
    if (query.numRowsAffected() <= 0) {
        qWarning() << "updatePlaylistSongOrder (single) - No rows updated for song" << songId;
        return false;
    }
    return true;
}

// Succeeds only when the lowest order is 0, the highest is length-1, and the orders just before
// and at the position are position-1 and position. For example, with length 5, orders 0 to 4 and
// position 3, it reads [2, 3] against the expected [2, 3] and gives order 3. Rows elsewhere are
// not checked.
bool PlaylistRows::findDenseOrder(int playlistId, int position, int length, int* order)
{
    if (length < 0)
        return false;
    // Each end a seek in the order index, however long the playlist; the
    // two in one aggregate would walk every row.
    QSqlQuery ends = m_db.execute("SELECT (SELECT MIN(song_order) FROM playlist_songs WHERE playlist_id = ?), "
                                  "(SELECT MAX(song_order) FROM playlist_songs WHERE playlist_id = ?)",
                                  {playlistId, playlistId});
    if (ends.lastError().isValid() || !ends.next())
        return false;
    const bool empty = ends.value(0).isNull();
    const int lowest = ends.value(0).toInt();
    const int highest = ends.value(1).toInt();
    ends.finish();
    // Only an empty playlist with length 0 succeeds here, with order 0; any disagreement between
    // the two fails.
    if (length == 0 || empty) {
        if (length != 0 || !empty)
            return false;
        *order = 0;
        return true;
    }
    if (lowest != 0 || highest != length - 1)
        return false;
    // Appending needs no further read: the next order is length itself.
    if (position == length) {
        *order = length;
        return true;
    }
    // The cue before the place and the one at it hold the orders their
    // positions say, no tie between them.
    const int from = std::max(position - 1, 0);
    QSqlQuery around = m_db.execute("SELECT song_order FROM playlist_songs WHERE playlist_id = ? AND song_order >= ? "
                                    "ORDER BY song_order ASC LIMIT 2",
                                    {playlistId, from});
    if (around.lastError().isValid())
        return false;
    const QList<int> orders = songOrders(around);
    QList<int> expected;
    // At position 0 this expects [0, 1]; with length 1 it expects only [0].
    for (int next = from; next < std::min(from + 2, length); ++next)
        expected.append(next);
    if (orders != expected)
        return false;
    *order = position;
    return true;
}

bool PlaylistRows::shiftFrom(int playlistId, int firstOrder, int count)
{
    // A count below 1 succeeds without touching the table. Otherwise every cue at or after
    // firstOrder moves up by count.
    return count < 1
        || !m_db.execute("UPDATE playlist_songs SET song_order = song_order + ? WHERE playlist_id = ? AND song_order >= ?",
                         {count, playlistId, firstOrder})
                .lastError()
                .isValid();
}

bool PlaylistRows::openPlaylistGap(int playlistId, int position, int count, int* firstOrder, int* length,
                                   int knownLength)
{
    if (knownLength >= 0) {
        // An out-of-range position means append. An append needs no shift, since nothing sits at
        // or after the new order.
        const int at = position < 0 || position > knownLength ? knownLength : position;
        if (findDenseOrder(playlistId, at, knownLength, firstOrder)) {
            if (length)
                *length = knownLength;
            return at == knownLength || shiftFrom(playlistId, *firstOrder, count);
        }
    }
    // Only the playlist's length and the two places either side of the gap
    // are read, but the count and the walk to the place grow with it.
    QSqlQuery counted =
        m_db.execute("SELECT COUNT(*), MAX(song_order) FROM playlist_songs WHERE playlist_id = ?", {playlistId});
    if (counted.lastError().isValid() || !counted.next())
        return false;
    const int n = counted.value(0).toInt();
    const int lastOrder = counted.value(1).toInt();
    counted.finish();
    if (length)
        *length = n;
    // A negative or too large position becomes an append.
    if (position < 0 || position > n)
        position = n;
    if (position == n) {
        *firstOrder = n == 0 ? 0 : lastOrder + 1;
        return true;
    }
    // OFFSET position-1 reads the cue before the place and the cue at it. At position 0 only the
    // first cue is needed.
    QSqlQuery around = m_db.execute("SELECT song_order FROM playlist_songs WHERE playlist_id = ? "
                                    "ORDER BY song_order ASC LIMIT 2 OFFSET ?",
                                    {playlistId, std::max(position - 1, 0)});
    if (around.lastError().isValid())
        return false;
    const QList<int> orders = songOrders(around);
    if (orders.size() < (position > 0 ? 2 : 1))
        return false;
    *firstOrder = orders.at(position > 0 ? 1 : 0);
    // Two cues sharing an order have no defined sequence between them: the
    // playlist is numbered afresh first, in the order it is shown.
    if (position > 0 && orders.at(0) >= orders.at(1)) {
        if (!renumberPlaylistSongs(playlistId))
            return false;
        *firstOrder = position;
    }
    return shiftFrom(playlistId, *firstOrder, count);
}

bool PlaylistRows::renumberPlaylistSongs(int playlistId)
{
    // The ids are read before the transaction starts, in their current order. The delete and the
    // reinsert at 0 to n-1 then run inside it.
    QSqlQuery query = m_db.execute("SELECT song_id FROM playlist_songs WHERE playlist_id = ? ORDER BY song_order ASC",
                                   {playlistId});
    if (query.lastError().isValid())
        return false;
    QList<int> ids;
    while (query.next())
        ids.append(query.value(0).toInt());
    query.finish();
    DatabaseTransaction renumber(&m_db);
    if (!renumber.isActive() || !deleteAllPlaylistSongs(playlistId))
        return false;
    for (int i = 0; i < ids.size(); ++i) {
        if (!insertPlaylistSong(playlistId, ids[i], i))
            return false;
    }
    return renumber.commit();
}
