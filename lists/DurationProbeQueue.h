#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class Cue;

template <typename T>
class QFutureWatcher;

// Gives cues without a length the length their file's header declares, read
// on the file-work pool a file at a time, each applied as soon as it is
// known: after an import the table shows every duration within seconds,
// while the waveform parses (a whole decode each) follow one by one and put
// right a length the header got wrong.
class DurationProbeQueue : public QObject {
    Q_OBJECT

public:
    // The length of a file in ms, 0 when it cannot be read. Runs on a pool
    // thread.
    using ProbeFunction = std::function<qint64(const QString& path)>;

    explicit DurationProbeQueue(QObject* parent = nullptr);
    ~DurationProbeQueue() override;

    void setProbeFunction(ProbeFunction probe);

    // Probes those of the cues that have no length and are not being probed
    // already; the cues stay the caller's (a cue deleted meanwhile is skipped).
    void probeMissing(const QList<Cue*>& cues);
    bool isProbing() const { return !m_running.isEmpty(); }

Q_SIGNALS:
    // The cue got its length (and a loop region up to it), and was saved.
    void durationFound(Cue* cue);

private:
    struct Found {
        int index = -1;
        qint64 durationMs = 0;
    };
    void apply(const QList<QPointer<Cue>>& cues, QFutureWatcher<Found>* watcher, int begin, int end);

    ProbeFunction m_probe;
    QSet<Cue*> m_running;
    std::shared_ptr<std::atomic_bool> m_cancelled;
};
