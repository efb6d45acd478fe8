#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class Cue;
class QTimer;

template <typename T>
class QFutureWatcher;

// Gives cues without a length the length their file's header declares, read
// on the file-work pool a file at a time, each applied as soon as it is
// known: after an import the table shows every duration within seconds,
// while the waveform parses (a whole decode each) follow one by one and put
// right a length the header got wrong.
//
// A playlist of a hundred thousand cues without lengths (an M3U8 import) is
// handed over in slices of kCuesPerSlice between events: guarding and
// noting every cue at once held the GUI thread for some 60 ms. The cues
// waiting for their slice are kept as ids and found again through the
// lookup, so that one deleted meanwhile is simply not found. A loaded
// playlist hands over its ids alone: even a look at each of 100 000 new cues
// (their length, their id) took some 12 ms of the load's event.
class DurationProbeQueue : public QObject {
    Q_OBJECT

public:
    // The length of a file in ms, 0 when it cannot be read. Runs on a pool
    // thread.
    using ProbeFunction = std::function<qint64(const QString& path)>;
    // The living cue of an id, or null.
    using CueLookup = std::function<Cue*(int id)>;

    static constexpr int kCuesPerSlice = 2000;
    // GUI-thread time the found lengths may take per event-loop turn: header
    // reads outrun the GUI thread, and a turn that applied (saved, repainted)
    // all that had arrived while the window was busy held it for some 20 ms.
    static constexpr qint64 kApplyBudgetNs = 3'000'000;
    static constexpr int kLaterHoldMs = 5000;

    explicit DurationProbeQueue(QObject* parent = nullptr);
    ~DurationProbeQueue() override;

    void setProbeFunction(ProbeFunction probe);
    // Without a lookup every cue is handed over at once.
    void setCueLookup(CueLookup lookup);

    // Probes those of the cues that have no length and are not being probed
    // already; the cues stay the caller's (a cue deleted meanwhile is skipped).
    // The first slice is handed over now, the rest between events; cues of a
    // later call go before those still waiting.
    void probeMissing(const QList<Cue*>& cues);
    // The same for the cues of these ids (a playlist as read from the
    // database), found through the lookup a slice at a time: not one cue is
    // touched now. Needs the lookup.
    void probeMissingIds(const QList<int>& ids);
    // The same, behind every cue waiting now and every later call's: the
    // cues of playlists not shown (at the start, those stored without a
    // length), read while nothing shown is waiting or being read, one file
    // at a time on the file-work pool's background thread.
    void probeMissingIdsLater(const QList<int>& ids);
    // Those cues also wait for this cue's waveform, kLaterHoldMs at most: at
    // a start, the selected cue's strip, a whole decode of its file where no
    // peaks are stored, which two cores share with the other reads. Nothing
    // is held for a cue that has its waveform.
    void holdLaterFor(Cue* cue);
    bool isProbing() const
    {
        return !m_running.isEmpty() || hasWaiting() || m_nextLater < m_later.size() || !m_found.isEmpty();
    }
    // Cues still waiting for their slice.
    bool hasWaiting() const { return m_nextWaiting < m_waiting.size(); }

Q_SIGNALS:
    // The cue got its length (and a loop region up to it), and was saved.
    void durationFound(Cue* cue);

private:
    struct Found {
        int index = -1;
        qint64 durationMs = 0;
    };
    struct FoundFor {
        QPointer<Cue> cue;
        qint64 durationMs = 0;
    };
    // Notes the results; they are applied on the turns that follow, within
    // the budget each.
    void take(const QList<QPointer<Cue>>& cues, QFutureWatcher<Found>* watcher, int begin, int end);
    void applyFound();
    static bool needsProbe(const Cue* cue);
    // Guards and probes the cues (in one task on the pool); later: cues of
    // playlists not shown.
    void start(const QList<Cue*>& cues, bool later = false);
    void startNextSlice();
    void releaseLater();

    ProbeFunction m_probe;
    CueLookup m_lookup;
    QList<int> m_waiting;  // ids, front first
    qsizetype m_nextWaiting = 0;
    QList<int> m_later;  // ids behind those waiting, front first
    qsizetype m_nextLater = 0;
    QTimer* m_sliceTimer = nullptr;
    QList<FoundFor> m_found;  // front first
    qsizetype m_nextFound = 0;
    QTimer* m_applyTimer = nullptr;
    QSet<Cue*> m_running;
    // Tasks probing the cues of a shown playlist: the others' wait for
    // them, rather than take half of a two-core machine from them.
    int m_shownTasks = 0;
    bool m_laterHeld = false;
    std::shared_ptr<std::atomic_bool> m_cancelled;
};
