/*
 * Answers whether paths exist from a per-path memo, so the disk is read only on the first ask of
 * each path. Rechecks run in batches on the file-work pool, one batch at a time. Paths asked for
 * while a batch runs collect in m_waiting and form the next batch. When a batch ends, the memo
 * takes its answers, and paths whose known answer flipped are reported through existenceChanged.
 */
#include "lists/FileExistenceCache.h"

#include "platform/FileWorkPool.h"
#include "platform/PoolTask.h"
#include "platform/PoolTaskWatcher.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QThreadPool>

FileExistenceCache::FileExistenceCache(QObject* parent)
    : QObject(parent)
{
}

FileExistenceCache::~FileExistenceCache()
{
    // A running check only touches its own copy of the paths; its answer is
    // simply not wanted any more.
    if (m_watcher)
        m_watcher->disconnect(this);
}

bool FileExistenceCache::exists(const QString& path)
{
    // An empty path answers false without touching the disk or the memo.
    if (path.isEmpty())
        return false;
    const auto it = m_exists.constFind(path);
    if (it != m_exists.constEnd())
        return it.value();
    const bool found = QFileInfo::exists(path);
    // Counted only on a miss, so the counter tells how many calls reached the disk.
    ++m_diskLookups;
    m_exists.insert(path, found);
    return found;
}

void FileExistenceCache::recheck(const QStringList& paths)
{
    for (const QString& path : paths) {
        if (!path.isEmpty())
            m_waiting.insert(path);
    }
    // While a check runs, new paths only wait; onCheckFinished starts the next batch from them.
    if (!m_watcher && !m_waiting.isEmpty())
        startCheck();
}

void FileExistenceCache::forget(const QString& path)
{
    m_exists.remove(path);
}

void FileExistenceCache::clear()
{
    m_exists.clear();
}

void FileExistenceCache::startCheck()
{
    // The set has already dropped duplicates, and the task gets its own copy of the list.
    const QStringList paths(m_waiting.cbegin(), m_waiting.cend());
    m_waiting.clear();
    m_watcher = new PoolTaskWatcher<QHash<QString, bool>>(this);
    connect(m_watcher, &QFutureWatcherBase::finished, this, &FileExistenceCache::onCheckFinished);
    m_watcher->setFuture(PoolTask::run(FileWorkPool::instance(), [paths] {
        QHash<QString, bool> found;
        found.reserve(paths.size());
        for (const QString& path : paths)
            found.insert(path, QFileInfo::exists(path));
        return found;
    }));
}

void FileExistenceCache::onCheckFinished()
{
    const QHash<QString, bool> found = m_watcher->result();
    m_watcher->deleteLater();
    m_watcher = nullptr;

    QStringList changed;
    for (auto it = found.constBegin(); it != found.constEnd(); ++it) {
        const auto known = m_exists.constFind(it.key());
        // A path first learned from a recheck is stored but not reported; only a change to an
        // answer already known counts.
        if (known != m_exists.constEnd() && known.value() != it.value())
            changed.append(it.key());
        m_exists.insert(it.key(), it.value());
    }
    if (!changed.isEmpty())
        Q_EMIT existenceChanged(changed);
    if (!m_waiting.isEmpty())
        startCheck();
}
