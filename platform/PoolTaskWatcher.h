#pragma once

#include "platform/PoolTask.h"

#include <QFutureWatcher>

// A QFutureWatcher for PoolTask's futures. When it goes it may free results
// that nobody read through it (a dialog closed before its query came back);
// it first takes over what the pool thread handed back, so ThreadSanitizer
// sees that free as ordered after the work, and hands back what was read
// through it, for a pool thread that frees the results after it lets go.
// Otherwise a QFutureWatcher.
template <class Result>
class PoolTaskWatcher final : public QFutureWatcher<Result> {
public:
    using QFutureWatcher<Result>::QFutureWatcher;
    ~PoolTaskWatcher() override { PoolTask::takeOver(this->future()); }
};
