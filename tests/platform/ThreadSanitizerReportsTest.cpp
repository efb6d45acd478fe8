#include "platform/PoolTask.h"
#include "platform/PulseAudioOutput.h"
#include "platform/PulseAudioSinks.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

// Races of our own that ThreadSanitizer must report under the project's
// suppressions (tests/tsan.supp): a suppression that matches them would hide
// the same fault anywhere in the program. Each race runs in a child process
// of this program (--race <kind>), which the sanitizer checks with the same
// defaults as every test program (tests/support/SanitizerOptions.cpp); the
// test reads the child's report. Each race sits where a wide suppression
// would find it: a buffer copy (memmove on top), a pool thread (Qt's pool
// start in the stack that made the thread), a pool's work taken over after
// the race (PoolTask's marks of a task's end), a queued slot (Qt's posted events
// below it), a test function (QtTest's runner below it), the render callback
// of our PulseAudio output (libpulse below it), a pool task's results freed on
// the pool thread (PoolTask's marks of their hand-back), a QList moved inside
// QtCore by an append under a reader of ours, a QByteArray copying (inside
// QtCore) a buffer being written. A suppression matches the stacks of the two
// accesses and the stacks that made their threads. The two QtCore races are
// still missed (QtCore's own calls are ignored; tests/tsan.supp says why):
// marked as expected failures, so that the test says so once they are found.
// Skipped in a build without ThreadSanitizer.
namespace {

constexpr int kFrames = 4096;
constexpr int kRaceMs = 300;

float g_shared[kFrames];
std::atomic<bool> g_stop{false};

// The two sides of every race: named, not inlined, so the report shows them.
Q_NEVER_INLINE void writeSharedBuffer(float value)
{
    for (float& sample : g_shared)
        sample = value;
}

Q_NEVER_INLINE void copySharedBuffer(float* to)
{
    std::copy(g_shared, g_shared + kFrames, to);
}

// Writes the buffer on a thread of its own until told to stop.
class Writer {
public:
    Writer()
        : m_thread([] {
            for (float v = 0; !g_stop.load(std::memory_order_relaxed); v += 1.0f)
                writeSharedBuffer(v);
        })
    {
    }
    ~Writer()
    {
        g_stop = true;
        m_thread.join();
    }

private:
    std::thread m_thread;
};

// Copies the buffer into a QByteArray: the copy itself is QtCore's. (The
// count, touched by one thread only, makes the function appear in stacks: a
// function of no accesses of its own is not recorded.)
int g_byteArrayCopies = 0;

Q_NEVER_INLINE int copySharedBufferIntoByteArray()
{
    const QByteArray copy(reinterpret_cast<const char*>(g_shared), sizeof g_shared);
    ++g_byteArrayCopies;
    return int(copy.at(copy.size() / 2));
}

// A list of levels that one thread appends to and another reads, both taking
// its position and length under a lock; the reader keeps reading after the
// lock is let go, while an append moves the list's storage (inside QtCore).
// A full list is put aside, not freed here: only QtCore frees storage.
QMutex g_listLock;
QList<float> g_levels;
std::vector<QList<float>> g_fullLevels;
constexpr std::size_t kMostFullLevels = 1000;

Q_NEVER_INLINE void appendToSharedList(float value)
{
    const QMutexLocker locker(&g_listLock);
    if (g_levels.size() >= kFrames)
        g_fullLevels.push_back(std::exchange(g_levels, QList<float>()));
    g_levels.append(value);
}

Q_NEVER_INLINE float readSharedList()
{
    const float* levels;
    qsizetype count;
    {
        const QMutexLocker locker(&g_listLock);
        levels = g_levels.constData();
        count = g_levels.size();
    }
    float sum = 0;
    for (qsizetype i = 0; i < count; ++i)
        sum += levels[i];
    return sum;
}

// The results of a pool task that give their samples back to the shared
// buffer when they go: where the pool thread lets go of the last reference,
// that happens on it, while the task's results are destroyed.
class SamplesGivenBack {
public:
    SamplesGivenBack() = default;
    SamplesGivenBack(const SamplesGivenBack& other) = default;
    SamplesGivenBack(SamplesGivenBack&& other) noexcept
        : m_held(std::exchange(other.m_held, false))
    {
    }
    SamplesGivenBack& operator=(const SamplesGivenBack&) = default;
    SamplesGivenBack& operator=(SamplesGivenBack&& other) noexcept
    {
        m_held = std::exchange(other.m_held, false);
        return *this;
    }
    ~SamplesGivenBack()
    {
        if (m_held)
            writeSharedBuffer(2.0f);
    }

private:
    bool m_held = true;
};

void copyForAWhile()
{
    static float copy[kFrames];
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kRaceMs)
        copySharedBuffer(copy);
}

// Copies in slots that reach the main thread through its posted events.
class Receiver : public QObject {
    Q_OBJECT
public:
    int copies = 0;
    Q_INVOKABLE void copyOnce()
    {
        static float copy[kFrames];
        copySharedBuffer(copy);
        ++copies;
    }
};

int bufferCopy()
{
    Writer writer;
    std::thread copier(copyForAWhile);
    copier.join();
    return 0;
}

// Copies on a pool thread (Qt starts the thread from QThreadPool::start).
int poolThread()
{
    QThreadPool pool;
    Writer writer;
    // Not waitForFinished(): it would run work not yet taken on this thread.
    const QFuture<void> copied = PoolTask::run(&pool, copyForAWhile);
    while (!copied.isFinished())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
}

// Copies while pool work writes; the work's end is taken over only after
// (the mark PoolTask sets for waitForDone must not cover what came before).
int poolHandBack()
{
    QThreadPool pool;
    PoolTask::run(&pool, [] {
        QElapsedTimer clock;
        clock.start();
        for (float v = 0; clock.elapsed() < kRaceMs; v += 1.0f)
            writeSharedBuffer(v);
    });
    copyForAWhile();
    PoolTask::waitForDone(&pool);
    return 0;
}

int listAppend()
{
    std::atomic<bool> stop{false};
    std::thread appender([&stop] {
        for (float v = 0; !stop.load(std::memory_order_relaxed) && g_fullLevels.size() < kMostFullLevels; v += 1.0f)
            appendToSharedList(v);
    });
    QElapsedTimer clock;
    clock.start();
    float sum = 0;
    while (clock.elapsed() < kRaceMs)
        sum += readSharedList();
    stop = true;
    appender.join();
    return sum < 0 ? 1 : 0;
}

int byteArrayCopy()
{
    Writer writer;
    QElapsedTimer clock;
    clock.start();
    int sum = 0;
    while (clock.elapsed() < kRaceMs)
        sum += copySharedBufferIntoByteArray();
    return sum == -1 ? 1 : 0;
}

// Nobody holds the future: the pool thread destroys the results when it lets
// go of the task, while this thread copies the buffer they write.
int poolResultsFreed()
{
    QThreadPool pool;
    PoolTask::run(&pool, [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kRaceMs / 3));
        return SamplesGivenBack();
    });
    copyForAWhile();
    PoolTask::waitForDone(&pool);
    return 0;
}

int queuedSlot()
{
    Receiver receiver;
    Writer writer;
    std::thread poster([&receiver] {
        for (int i = 0; i < 200; ++i) {
            QMetaObject::invokeMethod(&receiver, "copyOnce", Qt::QueuedConnection);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kRaceMs || receiver.copies < 10)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    poster.join();
    QCoreApplication::processEvents();
    return 0;
}

// A test function racing with a thread: QTest::qRun is below it.
class RacingTestFunction : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void copiesWhileWritten()
    {
        Writer writer;
        copyForAWhile();
    }
};

int testFunction(int argc, char* argv[])
{
    RacingTestFunction test;
    const char* args[] = {argv[0], "-silent"};
    Q_UNUSED(argc);
    return QTest::qExec(&test, 2, const_cast<char**>(args));
}

std::atomic<int> g_renderCalls{0};

void renderFromSharedBuffer(void*, float* out, int frames)
{
    static float copy[kFrames];
    copySharedBuffer(copy);
    std::fill(out, out + frames * PulseAudioOutput::kChannels, 0.0f);
    g_renderCalls.fetch_add(1, std::memory_order_relaxed);
}

int pulseCallback()
{
    PulseAudioOutput output;
    QString error;
    // Under the sanitizer on a loaded machine the server can answer later
    // than one open waits for it.
    bool opened = false;
    for (int attempt = 0; attempt < 5 && !opened; ++attempt)
        opened = output.open(QString(), renderFromSharedBuffer, nullptr, nullptr, nullptr, &error);
    if (!opened || !output.start(&error)) {
        std::fprintf(stderr, "no PulseAudio output: %s\n", qPrintable(error));
        return 3;
    }
    {
        // The start renders its queue on this thread; the race is with the
        // server's requests that follow, on the output's own thread.
        const int atStart = g_renderCalls.load();
        Writer writer;
        QElapsedTimer clock;
        clock.start();
        while ((clock.elapsed() < kRaceMs || g_renderCalls.load() < atStart + 10) && clock.elapsed() < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    output.close();
    return 0;
}

// The stacks of the accesses in a report, without the stacks of where the
// memory was made or of the threads: the sides of the race.
QString accessStacks(const QString& report)
{
    static const QRegularExpression sectionStart(QStringLiteral("^  \\S"), QRegularExpression::MultilineOption);
    static const QRegularExpression access(QStringLiteral("^  (Previous )?(atomic )?(Write|Read|write|read) of size"));
    QString stacks;
    qsizetype from = 0;
    for (;;) {
        const QRegularExpressionMatch start = sectionStart.match(report, from);
        if (!start.hasMatch())
            break;
        const QRegularExpressionMatch next = sectionStart.match(report, start.capturedStart() + 1);
        const qsizetype end = next.hasMatch() ? next.capturedStart() : report.size();
        const QString section = report.mid(start.capturedStart(), end - start.capturedStart());
        if (access.match(section).hasMatch())
            stacks += section;
        from = end;
        if (!next.hasMatch())
            break;
    }
    return stacks;
}

bool underThreadSanitizer()
{
#if defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return true;
#endif
#endif
    return false;
}

}  // namespace

class ThreadSanitizerReportsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void oursAreReported_data()
    {
        QTest::addColumn<QString>("kind");
        // The functions of ours on the two sides of the race.
        QTest::addColumn<QString>("oneSide");
        QTest::addColumn<QString>("otherSide");
        const QString write = QStringLiteral("writeSharedBuffer");
        const QString copy = QStringLiteral("copySharedBuffer");
        QTest::newRow("buffer copy on a worker") << "buffer-copy" << write << copy;
        QTest::newRow("copy on a pool thread") << "pool-thread" << write << copy;
        QTest::newRow("copy before pool work is taken over") << "pool-hand-back" << write << copy;
        QTest::newRow("copy in a queued slot") << "queued-slot" << write << copy;
        QTest::newRow("copy in a test function") << "test-function" << write << copy;
        QTest::newRow("copy in the PulseAudio render callback") << "pulse-callback" << write << copy;
        // QtCore's side named: a list of ours that takes freed storage again
        // races through our own appends, which the suppressions never hid.
        QTest::newRow("list read while an append moves it")
            << "list-append" << "QArrayData::reallocateUnaligned" << "readSharedList";
        QTest::newRow("QByteArray copy of a buffer being written")
            << "byte-array-copy" << write << "QByteArray::QByteArray";
        QTest::newRow("pool task's results freed on the pool thread") << "pool-results-freed" << write << copy;
    }

    void oursAreReported()
    {
        QFETCH(QString, kind);
        QFETCH(QString, oneSide);
        QFETCH(QString, otherSide);
        if (!underThreadSanitizer())
            QSKIP("a check of ThreadSanitizer's suppressions: build with CORVELLE_SANITIZE=thread");
        if (kind == QLatin1String("pulse-callback") && !PulseAudioSinks::serverListening())
            QSKIP("no PulseAudio server (tests/support/with-pulseaudio.sh starts one)");
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The defaults every test program has, the suppressions among them.
        environment.remove(QStringLiteral("TSAN_OPTIONS"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--race"), kind});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForFinished(120000));
        const QString report = QString::fromLocal8Bit(child.readAllStandardError());
        QVERIFY2(!report.contains(QLatin1String("no PulseAudio output")), qPrintable(report));
        // A read of freed memory is reported as a use after free.
        const bool warned = report.contains(QLatin1String("WARNING: ThreadSanitizer: data race"))
                            || report.contains(QLatin1String("WARNING: ThreadSanitizer: heap-use-after-free"));
        const QString sides = accessStacks(report);
        if (kind == QLatin1String("list-append") || kind == QLatin1String("byte-array-copy"))
            QEXPECT_FAIL("", "QtCore's own calls (a QList growing, a QByteArray's copy) are not checked", Abort);
        QVERIFY2(warned && sides.contains(oneSide) && sides.contains(otherSide), qPrintable(report));
    }
};

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--race") == 0) {
        const QByteArray kind(argv[2]);
        if (kind == "buffer-copy")
            return bufferCopy();
        if (kind == "pool-thread")
            return poolThread();
        if (kind == "pool-hand-back")
            return poolHandBack();
        if (kind == "queued-slot")
            return queuedSlot();
        if (kind == "test-function")
            return testFunction(argc, argv);
        if (kind == "pulse-callback")
            return pulseCallback();
        if (kind == "list-append")
            return listAppend();
        if (kind == "byte-array-copy")
            return byteArrayCopy();
        if (kind == "pool-results-freed")
            return poolResultsFreed();
        return 2;
    }
    ThreadSanitizerReportsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ThreadSanitizerReportsTest.moc"
