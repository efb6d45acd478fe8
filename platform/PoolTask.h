#pragma once

#include <QFuture>
#include <QFutureInterface>
#include <QPromise>
#include <QRunnable>
#include <QThreadPool>

#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define CORVELLE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVELLE_THREAD_SANITIZER 1
#endif
#endif
#ifdef CORVELLE_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

// Work handed to a thread pool, with its results as a QFuture, as
// QtConcurrent::run and QThreadPool::tryStart do it. What differs: the
// hand-overs are marked for ThreadSanitizer. Qt passes a task to a pool
// thread, its results back and its end to a waiting thread under locks and
// reference counts built without the sanitizer, so all of it would look
// unsynchronised to it. The starting thread marks the task as handed over and
// the pool thread takes it up before it touches anything of the task; the
// pool thread marks the results as handed back before the future finishes,
// and the task's end once it is gone, for takeOver() and waitForDone(). In
// other builds the marks are nothing.
namespace PoolTask {

namespace detail {

inline void handOver([[maybe_unused]] const void* key)
{
#ifdef CORVELLE_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(key));
#endif
}

inline void takeOver([[maybe_unused]] const void* key)
{
#ifdef CORVELLE_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(key));
#endif
}

// What the futures of one piece of work share.
inline const void* resultsKey(QFutureInterfaceBase& promise)
{
    return &promise.resultStoreBase();
}

// Marks the end of a task for waitForDone(): a base, so that it comes after
// everything the task held is gone.
class EndOnPool {
public:
    explicit EndOnPool(QThreadPool* pool)
        : m_pool(pool)
    {
    }
    ~EndOnPool() { handOver(m_pool); }
    EndOnPool(const EndOnPool&) = delete;
    EndOnPool& operator=(const EndOnPool&) = delete;

private:
    QThreadPool* m_pool;
};

template <class Result, class Work>
class Task final : private EndOnPool, public QRunnable {
public:
    Task(QThreadPool* pool, Work work)
        : EndOnPool(pool)
        , m_work(std::move(work))
    {
    }

    ~Task() override
    {
        // Where the pool thread holds the last reference, the results go
        // with it. The threads that read them let go of theirs through a
        // reference count inside QtCore, after handing back what they read
        // (takeOver() on the future, PoolTaskWatcher): taken up here, so
        // that only those reads are ordered before the results' end.
        takeOver(resultsKey(promise));
        promise = QFutureInterface<Result>();
    }

    QFutureInterface<Result> promise;

    void run() override
    {
        takeOver(this);
        // Finished before it goes: a promise that ends unfinished cancels.
        QPromise<Result> handle(promise);
        if (!promise.isCanceled()) {
            if constexpr (std::is_invocable_v<Work&, QPromise<Result>&>)
                m_work(handle);
            else if constexpr (std::is_void_v<Result>)
                m_work();
            else
                promise.reportAndMoveResult(m_work());
        }
        handOver(resultsKey(promise));
        promise.reportFinished();
    }

private:
    Work m_work;
};

template <class Result, class Work>
QFuture<Result> start(QThreadPool* pool, Work work, int priority)
{
    auto* task = new Task<Result, Work>(pool, std::move(work));
    task->promise.setThreadPool(pool);
    task->promise.setRunnable(task);
    task->promise.reportStarted();
    QFuture<Result> future = task->promise.future();
    handOver(task);
    pool->start(task, priority);
    return future;
}

template <class Work>
class Job final : private EndOnPool, public QRunnable {
public:
    Job(QThreadPool* pool, Work work)
        : EndOnPool(pool)
        , m_work(std::move(work))
    {
    }

    void run() override
    {
        takeOver(this);
        m_work();
    }

private:
    Work m_work;
};

}  // namespace detail

// Runs work() on pool (at the given priority among the work waiting for a
// thread). Cancelling the future before a pool thread has taken the work
// skips it; waiting for the future runs work that no pool thread has taken
// yet on the waiting thread.
template <class Work>
QFuture<std::invoke_result_t<Work&>> run(QThreadPool* pool, Work work, int priority = 0)
{
    return detail::start<std::invoke_result_t<Work&>>(pool, std::move(work), priority);
}

// Like run(), for work(QPromise<Result>&) that reports its results one by one
// through the promise.
template <class Result, class Work>
QFuture<Result> runWithPromise(QThreadPool* pool, Work work, int priority = 0)
{
    static_assert(std::is_invocable_v<Work&, QPromise<Result>&>, "work takes a QPromise<Result>&");
    return detail::start<Result>(pool, std::move(work), priority);
}

// Runs work() on a thread of pool that is free now; false (and work never
// runs) when there is none.
template <class Work>
bool tryStart(QThreadPool* pool, Work work)
{
    auto* job = new detail::Job<Work>(pool, std::move(work));
    detail::handOver(job);
    if (pool->tryStart(job))
        return true;
    delete job;
    return false;
}

// The thread that takes up a future's results, or lets go of the last
// reference to them, calls this first: it then sees everything the work did
// before it finished (needed only where the results may be freed here without
// having been read through the future). It also hands back what this thread
// did with the results so far, for a pool thread that frees them after it
// (called once more where results read after the first call are let go).
template <class Result>
void takeOver(const QFuture<Result>& future)
{
    QFutureInterfaceBase shared = QFutureInterfaceBase::get(future);
    detail::takeOver(detail::resultsKey(shared));
    detail::handOver(detail::resultsKey(shared));
}

// QThreadPool::waitForDone(), after which this thread sees everything the
// pool's work did, the freeing of what it held included.
inline bool waitForDone(QThreadPool* pool, int msecs = -1)
{
    const bool done = pool->waitForDone(msecs);
    detail::takeOver(pool);
    return done;
}

}  // namespace PoolTask
