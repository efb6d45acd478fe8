#include "app/CueEditSaver.h"

#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "model/DatabaseTransaction.h"

#include <utility>

CueEditSaver::CueEditSaver(DatabaseManager* database, QObject* parent)
    : QObject(parent)
    , m_database(database)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kStoreDelayMs);
    connect(&m_timer, &QTimer::timeout, this, &CueEditSaver::onStoreTimer);
}

void CueEditSaver::watch(Cue* cue)
{
    if (m_watched == cue)
        return;
    disconnect(m_watchedChanged);
    m_watched = cue;
    if (cue)
        m_watchedChanged = connect(cue, &Cue::dataUpdated, this, [this, cue] { noteEdited(cue); });
}

void CueEditSaver::noteEdited(Cue* cue)
{
    if (!cue || !cue->isDirty())
        return;
    if (!m_pending.contains(cue))
        m_pending.append(cue);
    // Timed from the first change not yet stored, not from the last: edits
    // that never pause (a slider held down) are stored all the same.
    if (!m_timer.isActive())
        m_timer.start();
}

bool CueEditSaver::mayStore() const
{
    return m_database && !m_database->isTransactionOpen();
}

void CueEditSaver::onStoreTimer()
{
    if (!mayStore()) {
        m_timer.start();  // again once that transaction is over
        return;
    }
    storeNow();
}

void CueEditSaver::storeNow()
{
    m_timer.stop();
    const QList<QPointer<Cue>> pending = std::exchange(m_pending, {});
    QList<Cue*> dirty;
    for (const QPointer<Cue>& cue : pending) {
        // A cue not stored yet (id below 1) is stored by whoever made it.
        if (cue && cue->isDirty() && cue->id() > 0)
            dirty.append(cue);
    }
    if (dirty.isEmpty() || !m_database)
        return;
    // Several cues in one commit.
    DatabaseTransaction transaction(m_database);
    for (Cue* cue : std::as_const(dirty))
        cue->saveToDatabase(false);
    // A save that failed (a full disk) keeps its cue dirty: its next edit,
    // the next selection or the window's close tries again.
    transaction.commit();
}
