#include "QtPaintJobs.h"

#include <QThreadPool>

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <functional>

namespace {

std::atomic<int> g_running{0};

bool startedByQtGui(const void* caller)
{
    Dl_info info{};
    return dladdr(caller, &info) != 0 && info.dli_fname && std::strstr(info.dli_fname, "libQt6Gui") != nullptr;
}

}  // namespace

int QtPaintJobs::running()
{
    return g_running.load();
}

void QThreadPool::start(std::function<void()> functionToRun, int priority)
{
    // Qt's own start; a function passed by value goes by address.
    using Start = void (*)(QThreadPool*, std::function<void()>*, int);
    static const auto qtStart = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "_ZN11QThreadPool5startESt8functionIFvvEEi"));
    if (!startedByQtGui(__builtin_return_address(0))) {
        qtStart(this, &functionToRun, priority);
        return;
    }
    // Counted until the job's function returns: a painting waiting for its
    // jobs goes on as the last one ends, before its thread is back in the pool.
    std::function<void()> counted = [work = std::move(functionToRun)] {
        ++g_running;
        work();
        --g_running;
    };
    qtStart(this, &counted, priority);
}
