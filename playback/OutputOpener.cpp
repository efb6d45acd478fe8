#include "playback/OutputOpener.h"

#include "platform/PulseAudioOutput.h"
#include "platform/PulseAudioSinks.h"
#include "platform/RealtimeKit.h"
#include "platform/RealtimeScheduling.h"
#include "playback/WorkerThread.h"

#include <QDebug>

#include <atomic>
#include <mutex>

// What the worker threads share with the opener: whether it still exists,
// which open counts, and the result of that open until the opener takes it.
// The result passes here, under the mutex, not in the posted call: the call
// is carried by Qt's event queue, whose lock ThreadSanitizer cannot see.
struct OutputOpener::Shared {
    std::mutex mutex;
    OutputOpener* opener = nullptr;
    quint64 generation = 0;
    bool resultReady = false;
    std::shared_ptr<PulseAudioOutput> output;
    QString error;
    bool serverAnswered = false;
};

OutputOpener::OutputOpener(QObject* parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->opener = this;
}

OutputOpener::~OutputOpener()
{
    // A thread still opening closes what it opened itself.
    std::lock_guard lock(m_shared->mutex);
    m_shared->opener = nullptr;
}

void OutputOpener::open(const QString& sinkDescription, WhenMissing whenMissing)
{
    const quint64 generation = ++m_generation;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->generation = generation;
        dropResultLocked();
    }
    m_opening = true;
    std::shared_ptr<Shared> shared = m_shared;
    WorkerThread::start(QStringLiteral("OutputOpenThread"), [shared, generation, sinkDescription, whenMissing] {
        QString sink;
        if (!sinkDescription.isEmpty()) {
            bool listed = false;
            const QStringList sinks = PulseAudioSinks::descriptions(&listed);
            if (whenMissing == WhenMissing::Fail || (listed && sinks.contains(sinkDescription)))
                sink = sinkDescription;  // the open says whether it is there
            else if (listed)
                qWarning() << "PlaybackEngine - device not found:" << sinkDescription;
        }
        auto output = std::make_shared<PulseAudioOutput>();
        QString error;
        bool answered = true;
        if (!output->open(sink, nullptr, nullptr, nullptr, nullptr, &error)) {
            output.reset();
            answered = PulseAudioSinks::serverListening();
        } else {
            raisePriority(*output);
        }
        std::lock_guard lock(shared->mutex);
        if (!shared->opener || shared->generation != generation)
            return;  // dropped: the output closes with this thread's last reference
        shared->resultReady = true;
        shared->output = std::move(output);
        shared->error = error;
        shared->serverAnswered = answered;
        QMetaObject::invokeMethod(shared->opener, "takeResult", Qt::QueuedConnection);
    });
}

void OutputOpener::raisePriority(const PulseAudioOutput& output)
{
    // Under a load beyond the machine's cores a normal-priority thread can
    // wait longer than the stream holds. Asked for, never required: of the
    // kernel where this process may have it, else of rtkit.
    static std::atomic<bool> told{false};
    if (qgetenv("CORVELLE_OUTPUT_REALTIME") == "off")
        return;
    QString kernelWhy;
    if (RealtimeScheduling::makeRealtime(output.renderThreadId(), kRenderPriority, &kernelWhy)) {
        if (!told.exchange(true))
            qInfo() << "PlaybackEngine - the libpulse render thread runs at real-time priority" << kRenderPriority
                    << "(sched_setscheduler)";
        return;
    }
    const RealtimeKit::Grant grant = RealtimeKit::makeRealtime(output.renderThreadId(), kRenderPriority);
    if (told.exchange(true))
        return;
    if (grant.granted)
        qInfo() << "PlaybackEngine - the libpulse render thread runs at real-time priority" << grant.priority
                << "(rtkit)";
    else
        qWarning() << "PlaybackEngine - the libpulse render thread runs at normal priority; rtkit:" << grant.why
                   << "; sched_setscheduler:" << kernelWhy;
}

void OutputOpener::cancel()
{
    ++m_generation;
    std::lock_guard lock(m_shared->mutex);
    m_shared->generation = m_generation;
    dropResultLocked();
    m_opening = false;
}

void OutputOpener::dropResultLocked()
{
    m_shared->resultReady = false;
    m_shared->output.reset();
    m_shared->error.clear();
    m_shared->serverAnswered = false;
}

void OutputOpener::takeResult()
{
    std::shared_ptr<PulseAudioOutput> output;
    QString error;
    bool answered = false;
    {
        std::lock_guard lock(m_shared->mutex);
        // Taken already, or dropped by a newer open or a cancel.
        if (!m_shared->resultReady || m_shared->generation != m_generation)
            return;
        output = std::move(m_shared->output);
        error = m_shared->error;
        answered = m_shared->serverAnswered;
        dropResultLocked();
    }
    m_opening = false;
    Q_EMIT opened(std::move(output), error, answered);
}
