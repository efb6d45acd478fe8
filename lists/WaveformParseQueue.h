#pragma once

#include "model/Cue.h"  // complete for the meta-types of the signals
#include "playback/WaveformParseRequester.h"
#include "waveform/WaveformParser.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class PcmBuffer;
class QTimer;
class WaveformParseJob;

template <typename T>
class QFutureWatcher;

// Gives every cue its waveform peaks: from the cue itself, from the database,
// or by parsing its file in the background on the global thread pool, a few
// cues at once where the pool is large (half its threads), one at a time on
// a small one. The cue the operator selects goes first; a parse it displaces
// is cancelled and done again later. Peaks are kept per cue, so a cue seen
// before is neither read nor parsed again.
//
// A parse starts only while the pool has a thread free besides one: Qt's
// painting puts large fills on the global pool and waits for them, so that
// last thread stays free for it. A parse that has just reported its end may
// still hold its thread for a moment; the next one then waits for it.
class WaveformParseQueue : public WaveformParseRequester {
    Q_OBJECT

public:
    // Runs on a pool thread; must stop early once the job is cancelled and
    // must not touch any cue.
    using ParseFunction = std::function<WaveformParser::Result(const QString& filePath, WaveformParseJob& job)>;

    // The real parse: a WaveformParser whose cancel the job reaches; the
    // player's buffer looked up when WaveformParser::parse asks for it.
    static WaveformParser::Result parseFile(const QString& filePath, WaveformParseJob& job,
                                            const WaveformParser::DecodedLookup& lookUpDecoded = {});

    // A displaced parse may still be winding down on the pool while the next
    // one runs; beyond that the queue waits rather than stack up decodes.
    static constexpr int kMaxWindingDown = 1;
    // kMaxWindingDown, or fewer where the global pool is too small to leave
    // one of its threads free besides.
    static int windingDownAllowed();
    // Parses run side by side: half the global pool's threads, at least one.
    static int defaultParsesAtOnce();

    // How many parses may run side by side; 0 (the default) follows the
    // global pool (defaultParsesAtOnce).
    void setParsesAtOnce(int count);
    int parsesAtOnce() const;

    explicit WaveformParseQueue(QObject* parent = nullptr);
    ~WaveformParseQueue() override;

    void setParseFunction(ParseFunction parse);
    // Where the player's decoded data of a file is found (called on a pool
    // thread): the real parse reads it instead of decoding the file again.
    using DecodedAudioSource = std::function<std::shared_ptr<const PcmBuffer>(const QString& filePath)>;
    void setDecodedAudioSource(DecodedAudioSource source);

    // Queues a cue unless its peaks are known; priority puts it first and
    // displaces a parse of another cue.
    void enqueueWaveformParse(Cue* cue, bool priority) override;
    // Takes known peaks of the cues (their own or the database's) and queues
    // the rest, in the given order.
    void loadOrParse(const QList<Cue*>& cues);
    // Queues cues known to have no stored peaks, at the end, without asking
    // the database again.
    void queueForParse(const QList<Cue*>& cues);

    bool hasCachedWaveform(Cue* cue) const { return m_cache.contains(cue); }
    QList<float> cachedWaveform(Cue* cue) const { return m_cache.value(cue); }
    void clearWaveformCache() { m_cache.clear(); }

    // Drops every waiting cue and cancels the running parse.
    void clearParseQueue();
    void stopWaveformParsing();
    // The registry deleted the cue.
    void forgetCue(Cue* cue);

    // State, for the track list and tests
    bool isParsing() const { return !m_running.isEmpty(); }
    // The cue whose parse started last of those running (the selected one
    // after a selection); null when none runs.
    Cue* parsingCue() const { return m_running.isEmpty() ? nullptr : m_running.last().cue; }
    QList<Cue*> parsingCues() const;
    QList<Cue*> queuedCues() const;
    bool isPending(Cue* cue) const { return m_pending.contains(cue); }
    int windingDownCount() const { return int(m_windingDown.size()); }

Q_SIGNALS:
    void waveformUpdated(Cue* cue);
    void waveformParseStatus(QString message, int timeout = 3000);
    // A parse measured the cue's file (its duration may have been corrected).
    void durationParsed(Cue* cue);

private:
    using Watcher = QFutureWatcher<QList<float>>;

    struct Running {
        Watcher* watcher = nullptr;
        std::shared_ptr<WaveformParseJob> job;
        Cue* cue = nullptr;
    };

    // Starts queued parses while there is room for them (or waits a moment
    // for a pool thread).
    void processNextParseTask();
    // Whether the global pool has a thread free besides the one kept for
    // painting.
    static bool poolHasRoom();
    // Takes queued cues off the front until one needs parsing.
    Cue* takeNextParsable();
    void startParse(Cue* cue);
    void onParseFinished(Watcher* watcher, QPointer<Cue> cue, std::shared_ptr<WaveformParseJob> job);
    // Cancels the running parse at index; its cue is queued again at the end.
    void abandonRunningParse(qsizetype index);
    qsizetype runningIndexOf(Cue* cue) const;
    void letWindDown(Watcher* watcher);
    bool fileUsable(Cue* cue) const;
    // Parsed peaks become the cue's and are stored (in the form the parse
    // compressed them to).
    void storeParsedPeaks(Cue* cue, const QList<float>& peaks, const QByteArray& stored);
    // Peaks read from the database become the cue's and the cache's.
    void adoptStoredPeaks(Cue* cue, const QList<float>& peaks);
    bool loadStoredPeaks(Cue* cue);

    ParseFunction m_parse;
    int m_parsesAtOnce = 0;
    QList<Running> m_running;  // in the order they started
    QHash<Cue*, QList<float>> m_cache;
    QSet<Cue*> m_pending;         // queued or being parsed
    QList<QPointer<Cue>> m_queue;  // front first
    QList<Watcher*> m_windingDown;
    // Looks again when the pool had no thread to spare.
    QTimer* m_retryTimer = nullptr;
};
