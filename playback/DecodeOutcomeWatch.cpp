/*
 * Reports once what came of the watched decode: the watch is dropped as soon as the decode has
 * ended, so later checks return an empty Outcome until watch() is called again.
 */
#include "playback/DecodeOutcomeWatch.h"

#include "audiofile/PcmBuffer.h"

#include <QDebug>

DecodeOutcomeWatch::Outcome DecodeOutcomeWatch::check(const std::shared_ptr<PcmBuffer>& current, const QString& path)
{
    Outcome outcome;
    if (m_watched && m_watched != current) {
        m_watched.reset();  // replaced before it ended: nothing to report
        return outcome;
    }
    // Still decoding: keep watching and report nothing yet.
    if (!m_watched || m_watched->isFilling())
        return outcome;
    const std::shared_ptr<PcmBuffer> pcm = std::move(m_watched);
    m_watched.reset();
    const PcmBuffer::State state = pcm->state();
    if (state == PcmBuffer::State::Failed) {
        if (pcm->frames() > 0)
            qWarning() << "[MADecode] Reading stopped on errors after" << pcm->frames()
                       << "frames:" << pcm->errorString();
        else
            qWarning() << "[MADecode] 打开文件失败, error:" << pcm->errorString();
        outcome.readFailed = true;
        outcome.framesBeforeFailure = pcm->frames();
    } else if (pcm->endReached() && pcm->frames() == 0) {
        qWarning() << "[MADecode] WARNING: 0 frames decoded - bad audio file:" << path;
        outcome.readFailed = true;
    } else if (pcm->endReached()) {
        // A cut file plays what it has; its real length replaces the
        // declared one.
        if (state == PcmBuffer::State::Short)
            qWarning() << "[MADecode] File is shorter than it declares:" << path << pcm->errorString();
        outcome.completed = true;
    }
    // A decode that stopped without failing or reaching its end is dropped with an empty Outcome.
    return outcome;
}
