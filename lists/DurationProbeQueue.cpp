#include "lists/DurationProbeQueue.h"

#include "audiofile/AudioFileProbe.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "model/DatabaseTransaction.h"
#include "platform/FileWorkPool.h"
#include "platform/PoolTask.h"
#include "platform/PoolTaskWatcher.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QList>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

DurationProbeQueue::DurationProbeQueue(QObject* parent)
    : QObject(parent)
    , m_probe(&probeDurationMs)
    , m_sliceTimer(new QTimer(this))
    , m_applyTimer(new QTimer(this))
    , m_cancelled(std::make_shared<std::atomic_bool>(false))
{
    m_sliceTimer->setSingleShot(true);
    m_sliceTimer->setInterval(0);
    connect(m_sliceTimer, &QTimer::timeout, this, &DurationProbeQueue::startNextSlice);
    m_applyTimer->setSingleShot(true);
    m_applyTimer->setInterval(0);
    connect(m_applyTimer, &QTimer::timeout, this, &DurationProbeQueue::applyFound);
}

DurationProbeQueue::~DurationProbeQueue()
{
    // A probe under way stops before its next file; its results go nowhere.
    m_cancelled->store(true);
}

void DurationProbeQueue::setProbeFunction(ProbeFunction probe)
{
    m_probe = probe ? std::move(probe) : ProbeFunction(&probeDurationMs);
}

void DurationProbeQueue::setCueLookup(CueLookup lookup)
{
    m_lookup = std::move(lookup);
}

bool DurationProbeQueue::needsProbe(const Cue* cue)
{
    return cue && cue->durationMs() <= 0 && !cue->filePath().isEmpty();
}

void DurationProbeQueue::probeMissing(const QList<Cue*>& cues)
{
    if (!m_lookup) {
        start(cues);
        return;
    }
    // Only the ids are noted now; the rest is done a slice at a time.
    QList<int> ids;
    QList<Cue*> unstored;
    for (Cue* cue : cues) {
        if (!needsProbe(cue) || m_running.contains(cue))
            continue;
        if (cue->id() > 0)
            ids.append(cue->id());
        else
            unstored.append(cue);
    }
    start(unstored);
    probeMissingIds(ids);
}

void DurationProbeQueue::probeMissingIds(const QList<int>& ids)
{
    if (ids.isEmpty() || !m_lookup)
        return;
    // Those of a later call go first; each slice skips the cues that have a
    // length or are being probed.
    QList<int> waiting = ids;
    waiting.append(m_waiting.mid(m_nextWaiting));
    m_waiting = waiting;
    m_nextWaiting = 0;
    startNextSlice();
}

void DurationProbeQueue::probeMissingIdsLater(const QList<int>& ids)
{
    if (ids.isEmpty() || !m_lookup)
        return;
    m_later.append(ids);
    if (!hasWaiting())
        m_sliceTimer->start();
}

void DurationProbeQueue::holdLaterFor(Cue* cue)
{
    if (!cue || !cue->waveform().isEmpty())
        return;
    m_laterHeld = true;
    connect(cue, &Cue::waveformReady, this, &DurationProbeQueue::releaseLater, Qt::SingleShotConnection);
    QTimer::singleShot(kLaterHoldMs, this, &DurationProbeQueue::releaseLater);
}

void DurationProbeQueue::releaseLater()
{
    if (!m_laterHeld)
        return;
    m_laterHeld = false;
    if (!hasWaiting() && m_nextLater < m_later.size())
        m_sliceTimer->start();
}

void DurationProbeQueue::startNextSlice()
{
    bool later = false;
    if (!hasWaiting() && m_nextLater < m_later.size()) {
        // Started again once the shown cues' reads are done, or the hold
        // is over.
        if (m_shownTasks > 0 || m_laterHeld)
            return;
        later = true;
        // Nothing shown waits: a slice of the rest.
        const qsizetype laterEnd = std::min<qsizetype>(m_later.size(), m_nextLater + kCuesPerSlice);
        m_waiting = m_later.mid(m_nextLater, laterEnd - m_nextLater);
        m_nextWaiting = 0;
        m_nextLater = laterEnd;
        if (m_nextLater >= m_later.size()) {
            m_later.clear();
            m_nextLater = 0;
        }
    }
    const qsizetype end = std::min<qsizetype>(m_waiting.size(), m_nextWaiting + kCuesPerSlice);
    QList<Cue*> slice;
    slice.reserve(end - m_nextWaiting);
    for (; m_nextWaiting < end; ++m_nextWaiting) {
        if (Cue* cue = m_lookup(m_waiting.at(m_nextWaiting)))
            slice.append(cue);
    }
    if (!hasWaiting()) {
        m_waiting.clear();
        m_nextWaiting = 0;
    }
    if (hasWaiting() || m_nextLater < m_later.size())
        m_sliceTimer->start();
    start(slice, later);
}

void DurationProbeQueue::start(const QList<Cue*>& cues, bool later)
{
    QList<QPointer<Cue>> wanted;
    QList<Cue*> keys;  // as they were entered, also for a cue deleted meanwhile
    QStringList paths;
    for (Cue* cue : cues) {
        if (!needsProbe(cue) || m_running.contains(cue))
            continue;
        wanted.append(cue);
        keys.append(cue);
        paths.append(cue->filePath());
        m_running.insert(cue);
    }
    if (wanted.isEmpty())
        return;

    auto* watcher = new PoolTaskWatcher<Found>(this);
    connect(watcher, &QFutureWatcherBase::resultsReadyAt, this,
            [this, watcher, wanted](int begin, int end) { take(wanted, watcher, begin, end); });
    if (!later)
        ++m_shownTasks;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, keys, later] {
        for (Cue* key : keys)
            m_running.remove(key);
        watcher->deleteLater();
        if (!later && --m_shownTasks == 0 && !hasWaiting() && m_nextLater < m_later.size())
            m_sliceTimer->start();
    });
    // Results go out one file at a time: the first lengths show while the
    // rest are still being read. The future is never cancelled (that would
    // drop results not yet delivered); the task watches its own flag.
    // The cues of playlists not shown are read one file at a time: at the
    // start some 10 000 header reads (under a millisecond each, seconds in
    // all, five slices at once on both threads) took two cores from the
    // selected cue's decode and its waveform.
    QThreadPool* pool = later ? FileWorkPool::backgroundInstance() : FileWorkPool::instance();
    watcher->setFuture(PoolTask::runWithPromise<Found>(
        pool, [paths, probe = m_probe, cancelled = m_cancelled](QPromise<Found>& promise) {
            for (int i = 0; i < paths.size(); ++i) {
                if (cancelled->load())
                    return;
                const QString& path = paths.at(i);
                promise.addResult(Found{i, QFileInfo::exists(path) ? probe(path) : 0});
            }
        }));
}

void DurationProbeQueue::take(const QList<QPointer<Cue>>& cues, QFutureWatcher<Found>* watcher, int begin, int end)
{
    for (int i = begin; i < end; ++i) {
        const Found found = watcher->resultAt(i);
        m_found.append({cues.value(found.index), found.durationMs});
    }
    // Applied on the next turn: results come as many small events, all
    // delivered in one go, and a budget per event would bound nothing.
    if (!m_applyTimer->isActive())
        m_applyTimer->start();
}

void DurationProbeQueue::applyFound()
{
    if (m_nextFound >= m_found.size())
        return;
    QElapsedTimer spent;
    spent.start();
    // One write for the turn's lengths, not one per cue.
    DatabaseManager* db = DatabaseManager::instance();
    DatabaseTransaction transaction(db);
    QList<QPointer<Cue>> stored;  // clean once the lengths are committed
    while (m_nextFound < m_found.size() && spent.nsecsElapsed() < kApplyBudgetNs) {
        const FoundFor found = m_found.at(m_nextFound++);
        Cue* cue = found.cue.data();
        if (!cue)
            continue;
        m_running.remove(cue);
        // A length that arrived meanwhile (a parse, a start) is the decoded
        // one and better than the header's.
        if (found.durationMs < 1 || cue->durationMs() > 0)
            continue;
        const bool unsavedBefore = cue->isDirty();
        cue->setDuration(found.durationMs);
        if (cue->loopEndMs() < 1 || cue->loopEndMs() == found.durationMs)
            cue->setLoopRange(cue->loopStartMs(), found.durationMs, true);  // written below
        // A stored cue's row takes the length and region alone: a whole save
        // (every column, its points, a look at the stored colour) held the
        // GUI thread some 0.4 ms a cue, the three columns some 0.05 ms. An
        // edit not saved yet stays to be saved; a length whose write failed
        // leaves the cue unsaved, stored by its next save.
        if (cue->id() < 1)
            cue->saveToDatabase(false);
        else if (db->updateCueLength(cue->id(), cue->durationMs(), cue->loopStartMs(), cue->loopEndMs())
                 && !unsavedBefore)
            stored.append(cue);
        Q_EMIT durationFound(cue);
    }
    if (transaction.commit()) {
        for (Cue* cue : std::as_const(stored)) {
            if (cue)
                cue->clearDirty();
        }
    }
    if (m_nextFound < m_found.size()) {
        m_applyTimer->start();
        return;
    }
    m_found.clear();
    m_nextFound = 0;
}
