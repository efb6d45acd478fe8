#include "lists/WaveformParseQueue.h"

#include "lists/CueText.h"
#include "lists/WaveformParseJob.h"
#include "model/Cue.h"
#include "model/DatabaseManager.h"
#include "model/UnfinishedImport.h"
#include "model/WaveformRows.h"
#include "model/WaveformStorage.h"
#include "platform/PoolTask.h"
#include "platform/PoolTaskWatcher.h"

#include <QFileInfo>
#include <QSet>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>


namespace {

// How soon the queue looks again for a pool thread to spare.
constexpr int kRetryMs = 10;

// Lets go of a finished parse: the peaks freed with its watcher were made on a
// pool thread.
void dropFinished(QFutureWatcher<QList<float>>* watcher)
{
    PoolTask::takeOver(watcher->future());
    watcher->deleteLater();
}

}  // namespace

WaveformParser::Result WaveformParseQueue::parseFile(const QString& filePath, WaveformParseJob& job,
                                                     const WaveformParser::DecodedLookup& lookUpDecoded)
{
    WaveformParser parser;
    if (!job.attach(&parser))
        return {};
    // parse() clears an earlier stop request as it begins; one that came in
    // meanwhile is passed on again once it has begun.
    QObject::connect(&parser, &WaveformParser::parsingStarted, [&parser, &job] {
        if (job.isCancelled())
            parser.cancel();
    });
    WaveformParser::Result result = parser.parse(filePath, Cue::kWaveformTargetPoints, lookUpDecoded);
    job.detach();
    return result;
}

WaveformParseQueue::WaveformParseQueue(QObject* parent)
    : WaveformParseRequester(parent)
    , m_parse([](const QString& path, WaveformParseJob& job) { return parseFile(path, job); })
    , m_retryTimer(new QTimer(this))
{
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setInterval(kRetryMs);
    connect(m_retryTimer, &QTimer::timeout, this, &WaveformParseQueue::processNextParseTask);
}

WaveformParseQueue::~WaveformParseQueue()
{
    for (Watcher* watcher : std::as_const(m_windingDown)) {
        watcher->disconnect(this);
        PoolTask::takeOver(watcher->future());
    }
    for (const Running& running : std::as_const(m_running))
        running.job->cancel();
    for (const Running& running : std::as_const(m_running)) {
        running.watcher->disconnect(this);
        if (!running.watcher->isFinished()) {
            running.watcher->cancel();
            running.watcher->waitForFinished();
        }
        PoolTask::takeOver(running.watcher->future());
    }
}

void WaveformParseQueue::setParseFunction(ParseFunction parse)
{
    m_parse = parse ? std::move(parse) : ParseFunction([](const QString& path, WaveformParseJob& job) {
        return parseFile(path, job);
    });
}

void WaveformParseQueue::setDecodedAudioSource(DecodedAudioSource source)
{
    m_parse = [source = std::move(source)](const QString& path, WaveformParseJob& job) {
        return parseFile(path, job, [&source, &path] { return source ? source(path) : nullptr; });
    };
}

QList<Cue*> WaveformParseQueue::parsingCues() const
{
    QList<Cue*> cues;
    for (const Running& running : m_running)
        cues.append(running.cue);
    return cues;
}

QList<Cue*> WaveformParseQueue::queuedCues() const
{
    QList<Cue*> cues;
    for (const QPointer<Cue>& cue : m_queue)
        cues.append(cue.data());
    return cues;
}

bool WaveformParseQueue::fileUsable(Cue* cue) const
{
    const QString path = cue->filePath();
    return !path.isEmpty() && QFileInfo::exists(path);
}

void WaveformParseQueue::enqueueWaveformParse(Cue* cue, bool priority)
{
    if (!cue || m_cache.contains(cue))
        return;
    if (!cue->waveform().isEmpty()) {
        m_cache.insert(cue, cue->waveform());
        return;
    }
    // A cue of a playlist not shown yet: its peaks are read when it is first
    // asked for, and parsed only when none are stored.
    if (loadStoredPeaks(cue)) {
        Q_EMIT waveformUpdated(cue);
        return;
    }
    if (!fileUsable(cue))
        return;

    if (priority) {
        if (runningIndexOf(cue) >= 0)
            return;
        // Every place taken: the parse started last (the least far along)
        // makes room.
        if (m_running.size() >= parsesAtOnce())
            abandonRunningParse(m_running.size() - 1);
        m_queue.removeAll(cue);
        m_queue.prepend(cue);
        m_pending.insert(cue);
        processNextParseTask();
        return;
    }

    // Every queued cue is pending too, so one look answers both.
    if (m_pending.contains(cue))
        return;
    m_queue.append(cue);
    m_pending.insert(cue);
    processNextParseTask();
}

void WaveformParseQueue::loadOrParse(const QList<Cue*>& cues)
{
    if (cues.isEmpty())
        return;
    // The stored peaks of every cue that needs them, in a few statements
    // rather than one per cue.
    QList<Cue*> unknown;
    QList<int> ids;
    for (Cue* cue : cues) {
        if (!cue || m_cache.contains(cue))
            continue;
        if (!cue->waveform().isEmpty()) {
            m_cache.insert(cue, cue->waveform());
            continue;
        }
        unknown.append(cue);
        if (cue->id() > 0)
            ids.append(cue->id());
    }
    const QHash<int, QList<float>> stored =
        ids.isEmpty() ? QHash<int, QList<float>>() : WaveformRows(*DatabaseManager::instance()).loadPeaksOf(ids);
    QList<Cue*> unstored;
    for (Cue* cue : std::as_const(unknown)) {
        const auto peaks = stored.constFind(cue->id());
        if (peaks != stored.constEnd())
            adoptStoredPeaks(cue, *peaks);
        else
            unstored.append(cue);
    }
    queueForParse(unstored);
}

void WaveformParseQueue::queueForParse(const QList<Cue*>& cues)
{
    for (Cue* cue : cues) {
        if (!cue || m_cache.contains(cue) || m_pending.contains(cue))
            continue;
        if (!cue->waveform().isEmpty()) {
            m_cache.insert(cue, cue->waveform());
            continue;
        }
        m_queue.append(cue);
        m_pending.insert(cue);
    }
    if (!m_queue.isEmpty())
        processNextParseTask();
}

void WaveformParseQueue::adoptStoredPeaks(Cue* cue, const QList<float>& peaks)
{
    cue->setWaveform(peaks);
    // They came from the database; nothing to write back.
    cue->clearWaveformDirty();
    m_cache.insert(cue, peaks);
}

bool WaveformParseQueue::loadStoredPeaks(Cue* cue)
{
    if (cue->id() < 1)
        return false;
    QList<float> peaks;
    int targetPoints = 0;
    if (!DatabaseManager::instance()->loadWaveformDataCompressed(cue->id(), peaks, &targetPoints)
        || peaks.isEmpty())
        return false;
    adoptStoredPeaks(cue, peaks);
    return true;
}

int WaveformParseQueue::windingDownAllowed()
{
    // Every parse holds a pool thread; one of them stays free for Qt's
    // painting, which splits large fills into jobs on the global pool and
    // waits for them. On two threads a displaced parse therefore ends before
    // the next one starts.
    return std::clamp(QThreadPool::globalInstance()->maxThreadCount() - 2, 0, kMaxWindingDown);
}

int WaveformParseQueue::defaultParsesAtOnce()
{
    // Half the pool: an import's waveforms come several times sooner on a
    // larger machine, and the other half of its cores stays with the show.
    return std::max(1, QThreadPool::globalInstance()->maxThreadCount() / 2);
}

void WaveformParseQueue::setParsesAtOnce(int count)
{
    m_parsesAtOnce = std::max(0, count);
    processNextParseTask();
}

int WaveformParseQueue::parsesAtOnce() const
{
    return m_parsesAtOnce > 0 ? m_parsesAtOnce : defaultParsesAtOnce();
}

bool WaveformParseQueue::poolHasRoom()
{
    const QThreadPool* pool = QThreadPool::globalInstance();
    const int kept = pool->maxThreadCount() > 1 ? 1 : 0;
    return pool->activeThreadCount() < pool->maxThreadCount() - kept;
}

qsizetype WaveformParseQueue::runningIndexOf(Cue* cue) const
{
    for (qsizetype i = 0; i < m_running.size(); ++i) {
        if (m_running.at(i).cue == cue)
            return i;
    }
    return -1;
}

void WaveformParseQueue::processNextParseTask()
{
    if (UnfinishedImport::anyStoring() && !m_queue.isEmpty()) {
        // An import is being stored: the operator waits for it, not for these.
        m_retryTimer->start();
        return;
    }
    while (m_running.size() < parsesAtOnce() && m_windingDown.size() <= windingDownAllowed()
           && !m_queue.isEmpty()) {
        if (!poolHasRoom()) {
            // A thread still ending its last task, or other work: a moment later.
            m_retryTimer->start();
            return;
        }
        Cue* cue = takeNextParsable();
        if (!cue)
            return;
        Q_EMIT waveformParseStatus(
            tr("正在解析波形: %1 (剩余 %2)").arg(CueText::shortName(*cue)).arg(m_queue.size()), 2000);
        startParse(cue);
    }
}

Cue* WaveformParseQueue::takeNextParsable()
{
    while (!m_queue.isEmpty()) {
        Cue* cue = m_queue.takeFirst().data();
        if (!cue)
            continue;
        if (m_cache.contains(cue) || !fileUsable(cue)) {
            m_pending.remove(cue);
            continue;
        }
        if (!cue->waveform().isEmpty()) {
            m_cache.insert(cue, cue->waveform());
            m_pending.remove(cue);
            continue;
        }
        return cue;
    }
    return nullptr;
}

void WaveformParseQueue::startParse(Cue* cue)
{
    auto job = std::make_shared<WaveformParseJob>();
    auto* watcher = new PoolTaskWatcher<QList<float>>(this);
    m_running.append(Running{watcher, job, cue});

    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, guarded = QPointer<Cue>(cue), job] { onParseFinished(watcher, guarded, job); });

    // The task gets copies only: the path, the parse function and the job.
    watcher->setFuture(PoolTask::run(QThreadPool::globalInstance(),
                                         [parse = m_parse, path = cue->filePath(), job]() -> QList<float> {
                                             if (job->isCancelled())
                                                 return {};
                                             const WaveformParser::Result result = parse(path, *job);
                                             job->setDurationMs(result.durationMs);
                                             // Compressed here: on the GUI thread it took
                                             // longer than storing the row.
                                             if (!result.peaks.isEmpty())
                                                 job->setStoredPeaks(WaveformStorage::encodeCompressed(
                                                     result.peaks, Cue::kWaveformTargetPoints));
                                             return result.peaks;
                                         }));
}

void WaveformParseQueue::onParseFinished(Watcher* watcher, QPointer<Cue> cue, std::shared_ptr<WaveformParseJob> job)
{
    const auto entry =
        std::find_if(m_running.begin(), m_running.end(), [watcher](const Running& r) { return r.watcher == watcher; });
    if (entry == m_running.end()) {
        // Not a parse the queue waits for (it was displaced meanwhile).
        dropFinished(watcher);
        return;
    }
    m_running.erase(entry);
    dropFinished(watcher);

    Cue* const parsed = cue.data();
    if (!watcher->isCanceled() && parsed) {
        const QList<float> peaks = watcher->future().resultCount() > 0 ? watcher->result() : QList<float>();
        const qint64 duration = job->durationMs();
        if (duration > 0) {
            // The cue's length is the file's as decoded. A region that
            // ended at the old length, or lies past the new one, ends at the
            // new one; a region inside the file stays.
            if (cue->durationMs() != duration) {
                const qint64 end = cue->loopEndMs();
                const bool toEnd = cue->durationMs() < 1 || end < 1 || end == cue->durationMs() || end > duration;
                const bool unsavedBefore = cue->isDirty();
                cue->setDuration(duration);
                cue->setLoopRange(cue->loopStartMs(), toEnd ? duration : end, true);
                // A stored cue's row takes the length and region alone, as
                // a length probe's does.
                if (cue->id() < 1
                    || !DatabaseManager::instance()->updateCueLength(cue->id(), cue->durationMs(), cue->loopStartMs(),
                                                                     cue->loopEndMs()))
                    cue->saveToDatabase(false);
                else if (!unsavedBefore)
                    cue->clearDirty();
            }
            Q_EMIT durationParsed(cue);
        }
        if (cue && !peaks.isEmpty()) {
            m_cache.insert(cue, peaks);
            storeParsedPeaks(cue, peaks, job->storedPeaks());
            Q_EMIT waveformUpdated(cue);
            Q_EMIT waveformParseStatus(tr("波形解析完成: %1").arg(CueText::shortName(*cue)), 1500);
        }
        // A failed parse leaves no peaks behind: a later request tries again.
        m_pending.remove(parsed);
    }
    processNextParseTask();
}

void WaveformParseQueue::storeParsedPeaks(Cue* cue, const QList<float>& peaks, const QByteArray& stored)
{
    const bool unsavedBefore = cue->isDirty();
    cue->setWaveform(peaks);
    // A stored cue's peaks are one row of their own, written as the parse
    // compressed them: the cue's whole save (its row, its points, the
    // peaks compressed here) cost the GUI thread several ms a result. An
    // edit not saved yet stays to be saved.
    if (cue->id() < 1 || stored.isEmpty()
        || !DatabaseManager::instance()->insertWaveformData(cue->id(), Cue::kWaveformTargetPoints, stored)) {
        cue->saveToDatabase(true);
        return;
    }
    cue->clearWaveformDirty();
    if (!unsavedBefore)
        cue->clearDirty();
}

void WaveformParseQueue::abandonRunningParse(qsizetype index)
{
    const Running running = m_running.takeAt(index);
    running.job->cancel();
    running.watcher->disconnect(this);
    running.watcher->cancel();
    letWindDown(running.watcher);
    // Parsed again later, from the end of the queue.
    if (running.cue && !m_queue.contains(running.cue))
        m_queue.append(running.cue);
}

void WaveformParseQueue::letWindDown(Watcher* watcher)
{
    if (watcher->isFinished()) {
        dropFinished(watcher);
        return;
    }
    m_windingDown.append(watcher);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        m_windingDown.removeOne(watcher);
        dropFinished(watcher);
        processNextParseTask();
    });
}

void WaveformParseQueue::clearParseQueue()
{
    while (!m_running.isEmpty()) {
        const Running running = m_running.takeLast();
        running.job->cancel();
        running.watcher->disconnect(this);
        running.watcher->cancel();
        letWindDown(running.watcher);
    }
    m_retryTimer->stop();
    m_queue.clear();
    m_pending.clear();
}

void WaveformParseQueue::stopWaveformParsing()
{
    // The running parses are cancelled through their jobs in every case, so
    // there is no need to find out which parser's signal called us.
    clearParseQueue();
}

void WaveformParseQueue::forgetCue(Cue* cue)
{
    if (!cue)
        return;
    m_cache.remove(cue);
    m_pending.remove(cue);
    m_queue.removeAll(cue);
    const qsizetype index = runningIndexOf(cue);
    if (index >= 0) {
        // Its result has nowhere to go; free the pool for the next cue.
        abandonRunningParse(index);
        m_queue.removeAll(cue);
        m_pending.remove(cue);
        processNextParseTask();
    }
}
