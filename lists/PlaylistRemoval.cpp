#include "lists/PlaylistRemoval.h"

#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "model/DatabaseTransaction.h"
#include "model/UnfinishedImport.h"
#include "playback/CueManager.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

PlaylistRemoval::PlaylistRemoval(CueManager* registry, DatabaseManager* db, QObject* parent)
    : QObject(parent)
    , m_registry(registry)
    , m_db(db)
    , m_slices(new QTimer(this))
{
    m_slices->setSingleShot(true);
    m_slices->setInterval(0);
    connect(m_slices, &QTimer::timeout, this, &PlaylistRemoval::onSlice);
}

bool PlaylistRemoval::remove(const QList<int>& playlistIds, QString* error)
{
    if (playlistIds.isEmpty())
        return true;
    DatabaseTransaction transaction(m_db);
    bool marked = transaction.isActive();
    for (int id : playlistIds) {
        if (marked)
            marked = UnfinishedImport::mark(m_db, id);
    }
    if (!marked || !transaction.commit()) {
        transaction.rollback();
        if (error)
            *error = m_db->lastErrorText();
        return false;
    }
    // The sound of a playlist that is gone stops with the click, not when
    // its cue's turn to go comes.
    if (Cue* playing = m_registry->getCurrentCue()) {
        const QList<int> playingIn = playing->getPlaylistIds();
        for (int id : playlistIds) {
            if (playingIn.contains(id)) {
                m_registry->stopPlaylist();
                break;
            }
        }
    }
    m_playlists += playlistIds;
    // The table first shows what takes a deleted playlist's place (a queued
    // switch): cues leaving a table that still shows them would rebuild it
    // one by one.
    m_slices->start(kFirstSliceDelayMs);
    return true;
}

bool PlaylistRemoval::removeSome(bool* playlistDone)
{
    const int playlistId = m_playlists.first();
    QSqlQuery query = m_db->execute(
        QStringLiteral("SELECT song_id FROM playlist_songs WHERE playlist_id = ? LIMIT ?"), {playlistId, kCuesPerStep},
        true);
    if (query.lastError().isValid())
        return false;
    QList<int> ids;
    while (query.next())
        ids.append(query.value(0).toInt());
    query.finish();
    if (ids.isEmpty()) {
        *playlistDone = true;
        return m_db->deletePlaylistGroup(playlistId) && UnfinishedImport::unmark(m_db, playlistId);
    }
    for (int id : std::as_const(ids)) {
        // The cue's points, waveform and membership go with its row.
        if (!m_db->deleteCue(id))
            return false;
        m_gone.append(id);
    }
    return true;
}

void PlaylistRemoval::onSlice()
{
    if (m_playlists.isEmpty())
        return;
    // Someone else's transaction (an import storing in parts) is not joined:
    // the next turn tries again.
    if (m_db->isTransactionOpen()) {
        m_slices->start(2);
        return;
    }
    QElapsedTimer clock;
    clock.start();
    m_gone.clear();
    bool playlistDone = false;
    bool ok = true;
    {
        DatabaseTransaction transaction(m_db);
        ok = transaction.isActive();
        while (ok && !playlistDone && clock.nsecsElapsed() < kSliceNs / 2)
            ok = removeSome(&playlistDone);
        ok = ok && transaction.commit();
    }
    if (!ok) {
        // What was not stored stays as it was, marked: the next start
        // removes the rest.
        qWarning() << "PlaylistRemoval - Could not delete playlist" << m_playlists.first() << ":"
                   << m_db->lastErrorText();
        m_gone.clear();
        m_playlists.clear();
        Q_EMIT finished(false);
        return;
    }
    // The rows are gone: so go the objects.
    for (int id : std::as_const(m_gone)) {
        if (Cue* cue = m_registry->getCue(id))
            m_registry->forgetDeletedCue(cue);
    }
    m_gone.clear();
    if (playlistDone)
        m_playlists.removeFirst();
    if (!m_playlists.isEmpty()) {
        m_slices->start(0);
        return;
    }
    Q_EMIT finished(true);
}
