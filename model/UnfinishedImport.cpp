/*
 * Stores and clears the marks in app_metadata that keep a partly stored or partly deleted playlist
 * out of the lists, and removes such playlists. A mark's key is the prefix plus the playlist id,
 * and its value is the id, which is how kListedCondition and removeLeftovers read the ids back.
 * While the program runs, cues go in batches through removeSomeCues and then removePlaylist drops
 * the row and its mark together. At start, removeLeftovers clears every marked playlist in one
 * transaction.
 */
#include "model/UnfinishedImport.h"

#include "model/DatabaseManager.h"
#include "model/DatabaseTransaction.h"

#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

namespace {

constexpr const char* kMarkPrefix = "unfinished_import:";

// The number of Storing objects alive; anyStoring is true while it is above zero.
std::atomic<int> storingImports{0};

constexpr const char* kRemoveCuesSql =
    "DELETE FROM songs WHERE id IN (SELECT song_id FROM playlist_songs WHERE playlist_id = ?)";
// The LIMIT bounds each batch: with 1200 cues and a count of 500, three calls delete 500, 500 and
// 200, and a fourth returns 0.
constexpr const char* kRemoveSomeCuesSql =
    "DELETE FROM songs WHERE id IN (SELECT song_id FROM playlist_songs WHERE playlist_id = ? LIMIT ?)";

}  // namespace

const char* const UnfinishedImport::kListedCondition =
    "id NOT IN (SELECT CAST(value AS INTEGER) FROM app_metadata WHERE key GLOB 'unfinished_import:*')";

// Playlist 42 gives the key "unfinished_import:42", which the GLOB 'unfinished_import:*' matches.
QString UnfinishedImport::markKey(int playlistId)
{
    return QLatin1String(kMarkPrefix) + QString::number(playlistId);
}

bool UnfinishedImport::mark(DatabaseManager* db, int playlistId)
{
    return db->setMetadata(markKey(playlistId), QString::number(playlistId));
}

bool UnfinishedImport::unmark(DatabaseManager* db, int playlistId)
{
    return !db->execute("DELETE FROM app_metadata WHERE key = ?", {markKey(playlistId)}).lastError().isValid();
}

int UnfinishedImport::removeSomeCues(DatabaseManager* db, int playlistId, int count)
{
    // The membership, the points and the waveform go with each cue's row.
    QSqlQuery query = db->execute(QLatin1String(kRemoveSomeCuesSql), {playlistId, count});
    return query.lastError().isValid() ? -1 : query.numRowsAffected();
}

bool UnfinishedImport::removePlaylist(DatabaseManager* db, int playlistId)
{
    DatabaseTransaction transaction(db);
    // The chain stops at the first false, so the commit runs only once the row and the mark are
    // both deleted.
    return transaction.isActive() && db->deletePlaylistGroup(playlistId) && unmark(db, playlistId)
        && transaction.commit();
}

int UnfinishedImport::removeLeftovers(const QSqlDatabase& connection)
{
    // A copy of the handle that shares the same connection, so that transaction, rollback and
    // commit can be called on it.
    QSqlDatabase db = connection;
    QList<int> marked;
    {
        QSqlQuery marks(db);
        if (!marks.exec(QStringLiteral("SELECT CAST(value AS INTEGER) FROM app_metadata WHERE key GLOB '%1*'")
                            .arg(QLatin1String(kMarkPrefix))))
            return -1;
        while (marks.next())
            marked.append(marks.value(0).toInt());
    }
    if (marked.isEmpty())
        return 0;
    // Each table by name: the cascades need foreign keys switched on, which
    // is the connection's choice.
    static const char* const kSteps[] = {
        "DELETE FROM waveform_data WHERE song_id IN (SELECT song_id FROM playlist_songs WHERE playlist_id = ?)",
        "DELETE FROM envelope_points WHERE song_id IN (SELECT song_id FROM playlist_songs WHERE playlist_id = ?)",
        "DELETE FROM pan_envelope_points WHERE song_id IN (SELECT song_id FROM playlist_songs WHERE playlist_id = ?)",
        kRemoveCuesSql,
        "DELETE FROM playlist_songs WHERE playlist_id = ?",
        "DELETE FROM playlist_groups WHERE id = ?",
    };
    if (!db.transaction())
        return -1;
    for (int id : std::as_const(marked)) {
        int cues = 0;
        QString failure;
        // The waveform and point rows are found through playlist_songs, so they go before the cues
        // and the membership, and the group row goes last.
        for (const char* sql : kSteps) {
            QSqlQuery step(db);
            if (!step.prepare(QLatin1String(sql)) || (step.addBindValue(id), !step.exec())) {
                failure = step.lastError().text();
                break;
            }
            // Comparing pointers picks out the songs step, whose count goes into the log line.
            if (sql == kRemoveCuesSql)
                cues = step.numRowsAffected();
        }
        QSqlQuery mark(db);
        if (failure.isEmpty()
            && (!mark.prepare(QStringLiteral("DELETE FROM app_metadata WHERE key = ?"))
                || (mark.addBindValue(markKey(id)), !mark.exec())))
            failure = mark.lastError().text();
        // One failure rolls back every playlist removed so far, so all the marks stay for the next
        // start.
        if (!failure.isEmpty()) {
            qWarning() << "[Import] Cannot remove the unfinished import of playlist" << id << ":" << failure;
            db.rollback();
            return -1;
        }
        qWarning() << "[Import] Removed an import that did not finish: playlist" << id << "with" << cues << "cues";
    }
    return db.commit() ? int(marked.size()) : -1;
}

UnfinishedImport::Storing::Storing()
{
    ++storingImports;
}

UnfinishedImport::Storing::~Storing()
{
    --storingImports;
}

bool UnfinishedImport::anyStoring()
{
    return storingImports.load() > 0;
}
