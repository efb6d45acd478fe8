#include "platform/HeapPolicy.h"

#include <QTest>

#include <malloc.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CORVELLE_SANITIZER_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORVELLE_SANITIZER_HEAP 1
#endif

// The heaps malloc_info reports: the main one and every thread arena.
int heapCount()
{
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    if (!stream)
        return -1;
    malloc_info(0, stream);
    std::fclose(stream);
    const QByteArray info(text, qsizetype(size));
    std::free(text);
    return int(info.count("<heap nr="));
}

}  // namespace

class HeapPolicyTest : public QObject {
    Q_OBJECT

private slots:
    // Sixteen threads allocating at once, as the pool's decoders do during
    // an import: they share the few arenas instead of keeping one each.
    void threadsShareAFewHeaps()
    {
#if defined(CORVELLE_SANITIZER_HEAP)
        QSKIP("a sanitizer's allocator stands in for glibc's heaps");
#endif
        HeapPolicy::shareArenas();
        constexpr int kThreads = 16;
        std::mutex mutex;
        std::condition_variable released;
        bool go = false;
        int holding = 0;
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&] {
                // Written through a volatile pointer, so that the compiler keeps the pair.
                char* volatile block = static_cast<char*>(std::malloc(100));
                block[0] = 1;
                std::unique_lock lock(mutex);
                ++holding;
                released.notify_all();
                released.wait(lock, [&] { return go; });
                lock.unlock();
                std::free(block);
            });
        }
        {
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return holding == kThreads; });
        }
        const int heaps = heapCount();
        {
            std::lock_guard lock(mutex);
            go = true;
        }
        released.notify_all();
        for (std::thread& thread : threads)
            thread.join();

        QVERIFY2(heaps > 0, "malloc_info gave nothing");
        // The main heap and at most kMaxArenas - 1 thread arenas.
        QVERIFY2(heaps <= HeapPolicy::kMaxArenas,
                 qPrintable(QStringLiteral("%1 heaps for %2 threads").arg(heaps).arg(kThreads)));
    }
};

QTEST_GUILESS_MAIN(HeapPolicyTest)
#include "HeapPolicyTest.moc"
