#include "audiofile/FfmpegLibrary.h"
#include "platform/StagedLibraryLoad.h"

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <dlfcn.h>
#include <link.h>

// FFmpeg's libraries load on a pool thread behind the painted window. The
// window's thread goes on loading plugins meanwhile: each of its dlopen()
// calls takes the loader's lock, which one dlopen() holds until every library
// it pulls in is open. A process of its own: the libraries load once.
class FfmpegWarmUpTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void oneDlopenOpensAFewLibrariesAtMost();
    void eachLibraryComesAfterThoseItNeeds();
};

namespace {

int loadedObjects()
{
    int count = 0;
    dl_iterate_phdr([](dl_phdr_info*, size_t, void* data) { return ++*static_cast<int*>(data), 0; }, &count);
    return count;
}

// The most libraries one dlopen() of the program's code brought in, and by
// which name (nothing else in this process opens any meanwhile).
std::atomic<int> mostInOneCall{0};
QByteArray mostName;
std::mutex mostMutex;

}  // namespace

// The program's own dlopen() calls come here (the code under test is linked
// into this executable), and go on to the loader's.
extern "C" void* dlopen(const char* name, int flags)
{
    using Open = void* (*)(const char*, int);
    static const Open loaderOpen = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
    const int before = loadedObjects();
    void* handle = loaderOpen(name, flags);
    const int added = loadedObjects() - before;
    std::lock_guard lock(mostMutex);
    if (added > mostInOneCall) {
        mostInOneCall = added;
        mostName = name ? QByteArray(name) : QByteArray();
    }
    return handle;
}

// The loader's lock is held for the whole of a dlopen(): another thread's
// dlopen() waits for as many libraries as that call opens.
void FfmpegWarmUpTest::oneDlopenOpensAFewLibrariesAtMost()
{
    const int before = loadedObjects();
    FfmpegLibrary::holdWorkers(60000);
    FfmpegLibrary::warmUp();
    std::atomic<bool> done{false};
    std::thread worker([&done] {
        if (FfmpegLibrary::functions().av_frame_alloc)
            done = true;
    });
    worker.join();
    const int opened = loadedObjects() - before;
    qInfo("%d libraries opened, at most %d by one dlopen() (%s)", opened, mostInOneCall.load(), mostName.constData());
    QVERIFY2(opened > 20, "FFmpeg's libraries were open before the test");
    QVERIFY2(mostInOneCall <= 3, qPrintable(QStringLiteral("one dlopen() of %1 opened %2 libraries at once")
                                                 .arg(QString::fromLatin1(mostName))
                                                 .arg(mostInOneCall.load())));
}

void FfmpegWarmUpTest::eachLibraryComesAfterThoseItNeeds()
{
    const QList<QByteArray> order = StagedLibraryLoad::openingOrder(FfmpegLibrary::libraryNames().last());
    QVERIFY(order.size() > 20);
    QCOMPARE(order.last(), FfmpegLibrary::libraryNames().last());
    QVERIFY(order.contains(FfmpegLibrary::libraryNames().first()));
    QCOMPARE(QSet<QByteArray>(order.cbegin(), order.cend()).size(), order.size());
    // Every library the order names that is open in this process: its own
    // file's needs come before it.
    int checked = 0;
    for (qsizetype i = 0; i < order.size(); ++i) {
        void* handle = dlopen(order.at(i).constData(), RTLD_LAZY | RTLD_NOLOAD);
        if (!handle)
            continue;
        link_map* map = nullptr;
        dlinfo(handle, RTLD_DI_LINKMAP, &map);
        const QByteArray path = map ? QByteArray(map->l_name) : QByteArray();
        dlclose(handle);
        bool ownSearchPath = false;
        const QList<QByteArray> needed = StagedLibraryLoad::neededBy(path, &ownSearchPath);
        if (ownSearchPath)
            continue;
        for (const QByteArray& name : needed) {
            const qsizetype at = order.indexOf(name);
            QVERIFY2(at < i, qPrintable(QStringLiteral("%1 needs %2, which comes %3")
                                           .arg(QString::fromLatin1(order.at(i)), QString::fromLatin1(name),
                                                at < 0 ? QStringLiteral("nowhere") : QStringLiteral("after it"))));
        }
        ++checked;
    }
    QVERIFY(checked > 20);
    // Not an ELF file: nothing needed, and no crash.
    QVERIFY(StagedLibraryLoad::neededBy(QFile::encodeName(QFINDTESTDATA("FfmpegWarmUpTest.cpp"))).isEmpty());
}

QTEST_GUILESS_MAIN(FfmpegWarmUpTest)
#include "FfmpegWarmUpTest.moc"
