#include "platform/PoolTask.h"
#include "platform/PulseAudioOutput.h"
#include "platform/PulseAudioSinks.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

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
// of our PulseAudio output (libpulse below it). A suppression matches the
// stacks of the two accesses and the stacks that made their threads. Skipped in a build
// without ThreadSanitizer.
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
        QTest::newRow("buffer copy on a worker") << "buffer-copy";
        QTest::newRow("copy on a pool thread") << "pool-thread";
        QTest::newRow("copy before pool work is taken over") << "pool-hand-back";
        QTest::newRow("copy in a queued slot") << "queued-slot";
        QTest::newRow("copy in a test function") << "test-function";
        QTest::newRow("copy in the PulseAudio render callback") << "pulse-callback";
    }

    void oursAreReported()
    {
        QFETCH(QString, kind);
        if (!underThreadSanitizer())
            QSKIP("a check of ThreadSanitizer's suppressions: build with CORVELLE_SANITIZE=thread");
        if (kind == QLatin1String("pulse-callback") && !PulseAudioSinks::serverReachable())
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
        QVERIFY2(report.contains(QLatin1String("WARNING: ThreadSanitizer: data race")), qPrintable(report));
        QVERIFY2(report.contains(QLatin1String("writeSharedBuffer")) && report.contains(QLatin1String("copySharedBuffer")),
                 qPrintable(report));
        QVERIFY2(!report.contains(QLatin1String("no PulseAudio output")), qPrintable(report));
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
        return 2;
    }
    ThreadSanitizerReportsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ThreadSanitizerReportsTest.moc"
