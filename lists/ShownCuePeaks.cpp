/*
 * Brings waveform peaks to the cues of the shown playlist along two paths. A paint of the table's
 * viewport starts a zero-interval single-shot timer, and loadVisibleRows() then hands the cues on
 * screen to the queue to load or parse. Meanwhile a repeating timer looks up the remaining ids in
 * slices and queues for parsing those with no stored peaks. m_seenIds, shared by both paths, keeps
 * a cue from being handled twice until the next setShownIds().
 */
#include "lists/ShownCuePeaks.h"

#include "lists/SongTableModel.h"
#include "lists/TablePage.h"
#include "lists/WaveformParseQueue.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "model/WaveformRows.h"
#include "playback/CueManager.h"

#include <QEvent>
#include <QSet>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <utility>

ShownCuePeaks::ShownCuePeaks(QTableView* table, SongTableModel* model, CueManager* registry,
                             WaveformParseQueue* queue, QObject* parent)
    : QObject(parent)
    , m_table(table)
    , m_model(model)
    , m_registry(registry)
    , m_queue(queue)
    , m_visibleTimer(new QTimer(this))
    , m_lookupTimer(new QTimer(this))
{
    // Painting asks for the rows it shows; they are read once the paint is
    // done, not inside it.
    m_visibleTimer->setSingleShot(true);
    m_visibleTimer->setInterval(0);
    connect(m_visibleTimer, &QTimer::timeout, this, &ShownCuePeaks::loadVisibleRows);
    m_lookupTimer->setInterval(0);
    connect(m_lookupTimer, &QTimer::timeout, this, &ShownCuePeaks::lookUpNextSlice);
    if (m_table)
        m_table->viewport()->installEventFilter(this);
}

void ShownCuePeaks::setShownCues(const QList<Cue*>& cues)
{
    QList<int> ids;
    ids.reserve(cues.size());
    for (const Cue* cue : cues) {
        // Cues without a stored id get no lookup; loadVisibleRows() takes them by row.
        if (cue && cue->id() > 0)
            ids.append(cue->id());
    }
    setShownIds(ids);
}

void ShownCuePeaks::setShownIds(const QList<int>& ids)
{
    // A new list starts afresh: no cue counts as seen.
    m_seenIds.clear();
    m_lookupIds = ids;
    m_lookupNext = 0;
    // The rows on screen go first and are marked seen, so the slices pass over them.
    loadVisibleRows();
    // A slice held back for the old list is dropped; if still held, the timer started below marks
    // it again.
    m_heldBack = false;
    if (m_lookupIds.isEmpty())
        m_lookupTimer->stop();
    else
        m_lookupTimer->start();
}

void ShownCuePeaks::addShownIds(const QList<int>& ids)
{
    if (ids.isEmpty())
        return;
    QList<int> lookup = ids;
    // Ids already looked up are dropped: with ten listed and four done, adding 20 and 21 gives 20,
    // 21 and the last six.
    lookup.append(m_lookupIds.mid(m_lookupNext));
    m_lookupIds = lookup;
    m_lookupNext = 0;
    loadVisibleRows();
    m_lookupTimer->start();
}

QPair<int, int> ShownCuePeaks::visibleRows() const
{
    return m_table ? TablePage::rowsOnScreen(*m_table, kMaxPageRows) : QPair<int, int>(-1, -1);
}

void ShownCuePeaks::loadVisibleRows()
{
    // This call covers any load a paint had scheduled.
    m_visibleTimer->stop();
    const auto [first, last] = visibleRows();
    if (first < 0)
        return;
    QList<Cue*> fresh;
    for (int row = first; row <= last; ++row) {
        Cue* cue = m_model->cueAt(row);
        if (!cue)
            continue;
        // A cue not stored yet has no id to remember; the queue skips it
        // once it has peaks or is queued.
        if (cue->id() > 0) {
            if (m_seenIds.contains(cue->id()))
                continue;
            m_seenIds.insert(cue->id());
        }
        fresh.append(cue);
    }
    if (!fresh.isEmpty())
        m_queue->loadOrParse(fresh);
}

bool ShownCuePeaks::isLookingUp() const
{
    return m_lookupTimer->isActive() || m_heldBack;
}

void ShownCuePeaks::hold(bool held)
{
    m_held = held;
    if (!held && std::exchange(m_heldBack, false))
        m_lookupTimer->start();
}

void ShownCuePeaks::lookUpNextSlice()
{
    if (m_held) {
        m_lookupTimer->stop();
        m_heldBack = true;
        return;
    }
    QList<int> ids;
    // Seen ids are passed over without counting towards kIdsPerSlice, so one slice may walk past
    // more than 500 entries.
    while (m_lookupNext < m_lookupIds.size() && ids.size() < kIdsPerSlice) {
        const int id = m_lookupIds.at(m_lookupNext++);
        if (!m_seenIds.contains(id))
            ids.append(id);
    }
    if (m_lookupNext >= m_lookupIds.size()) {
        m_lookupTimer->stop();
        m_lookupIds.clear();
        m_lookupNext = 0;
    }
    if (ids.isEmpty())
        return;
    // One query for the whole batch.
    const QSet<int> stored = WaveformRows(*DatabaseManager::instance()).storedAmong(ids);
    QList<Cue*> unstored;
    for (int id : std::as_const(ids)) {
        if (stored.contains(id))
            continue;  // read when its row is shown
        // Ids the registry does not know are dropped and stay unseen.
        if (Cue* cue = m_registry->getCue(id)) {
            m_seenIds.insert(id);
            unstored.append(cue);
        }
    }
    m_queue->queueForParse(unstored);
}

bool ShownCuePeaks::eventFilter(QObject* watched, QEvent* event)
{
    // Paints while the timer is pending add nothing, so one pass of the event loop gives one load;
    // the event itself always goes on to the viewport.
    if (event->type() == QEvent::Paint && m_table && watched == m_table->viewport() && !m_visibleTimer->isActive())
        m_visibleTimer->start();
    return QObject::eventFilter(watched, event);
}
