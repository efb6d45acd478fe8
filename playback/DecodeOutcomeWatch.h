#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

class PcmBuffer;

// The decode of the data the engine plays, watched until it has ended and
// what came of it has been told once: the whole file, a file shorter than
// it declares, nothing at all, or reading stopped on errors. Data replaced
// before its decode ended tells nothing. GUI thread.
class DecodeOutcomeWatch {
public:
    struct Outcome {
        bool completed = false;
        bool readFailed = false;
        qint64 framesBeforeFailure = 0;
    };

    void watch(std::shared_ptr<PcmBuffer> pcm) { m_watched = std::move(pcm); }
    void reset() { m_watched.reset(); }
    bool isWatching() const { return m_watched != nullptr; }
    bool isWatching(const std::shared_ptr<PcmBuffer>& pcm) const { return m_watched == pcm; }
    // What came of the decode of current (path: for the log), once it has
    // ended; nothing while it runs.
    Outcome check(const std::shared_ptr<PcmBuffer>& current, const QString& path);

private:
    std::shared_ptr<PcmBuffer> m_watched;
};
