/*
 * Tracks one crossfade from its plan to its end. plan() records the incoming cue's buffer and sets
 * Decoding. checkDataArrived() then moves it to Ready, or to Undecodable when nothing decoded.
 * clearPreparation() resets the plan and hands the buffer back. After handedOver() keeps the
 * outgoing voice, takeBack() restores it while Kept, rewriteDone() ends TakenBack, and release()
 * retires the kept voice.
 */
#include "playback/CrossfadeLifecycle.h"

#include "model/Cue.h"
#include "audiofile/PcmBuffer.h"
#include "playback/PlaybackRenderer.h"

#include <QDebug>

#include <algorithm>
#include <utility>

void CrossfadeLifecycle::plan(Cue* next, const QString& path, std::shared_ptr<PcmBuffer> buffer, CrossfadeCause cause,
                              bool fades, quint64 mixFrames)
{
    m_mixFrames = mixFrames;
    // The press waits for all of it: its decoder reads it at the press's share.
    if (buffer)
        buffer->setAwaitedFrames(qint64(std::max<quint64>(mixFrames, PlaybackRenderer::kStartFrames)));
    m_preparation = Preparation::Decoding;
    m_cause = cause;
    m_fades = fades;
    m_cue = next;
    m_path = path;
    m_buffer = std::move(buffer);
}

void CrossfadeLifecycle::askedAgain(CrossfadeCause cause)
{
    // Only a switch overrides the stored cause; a plan made for PassEnd and asked again as
    // Handover stays PassEnd.
    if (cause == CrossfadeCause::Switch)
        m_cause = cause;
}

bool CrossfadeLifecycle::hasMixData(const PcmBuffer& buffer, quint64 mixFrames)
{
    // Filling read before the count: a buffer that says it is complete has
    // its final count.
    if (!buffer.isFilling())
        return true;
    // While still filling, a mix shorter than kStartFrames still needs kStartFrames frames.
    return quint64(buffer.frames()) >= std::max<quint64>(mixFrames, PlaybackRenderer::kStartFrames);
}

bool CrossfadeLifecycle::checkDataArrived()
{
    if (m_preparation != Preparation::Decoding || !m_buffer)
        return false;
    if (!hasMixData(*m_buffer, m_mixFrames))
        return false;
    m_preparation = Preparation::Ready;
    // A finished buffer with zero frames is Undecodable, yet true is still returned so the caller
    // acts on it.
    if (m_buffer->frames() == 0) {
        if (m_buffer->state() == PcmBuffer::State::Failed)
            qWarning() << "[XfadeDecode] decodeCueToBufferChunked - init failed:" << m_buffer->errorString();
        else
            qWarning() << "[XfadeDecode] No audio data decoded for the incoming cue";
        m_preparation = Preparation::Undecodable;
    }
    return true;
}

std::shared_ptr<PcmBuffer> CrossfadeLifecycle::clearPreparation()
{
    if (m_buffer)
        m_buffer->setAwaitedFrames(0);
    m_preparation = Preparation::None;
    m_cause = CrossfadeCause::Switch;
    m_fades = true;
    m_cue = nullptr;
    m_path.clear();
    return std::exchange(m_buffer, nullptr);
}

void CrossfadeLifecycle::mixBegun(bool ahead, quint64 mixesBefore, bool sameFile)
{
    m_mix = ahead ? Mix::Ahead : Mix::AtOnce;
    m_mixesBefore = mixesBefore;
    m_sameFile = sameFile;
}

void CrossfadeLifecycle::handedOver(RendererVoice& current, RendererVoice& incoming, quint64 count)
{
    // Rotates the three voices: current goes to m_handedOver, incoming becomes current, and
    // incoming receives what m_handedOver held.
    m_handedOver.swap(current);
    current.swap(incoming);
    m_handedOverAt = count;
    m_handedOverSameFile = m_sameFile;
    m_handedOverGainHold = gainHold;
    m_handover = Handover::Kept;
}

bool CrossfadeLifecycle::takeBack(RendererVoice& current, RendererVoice& incoming)
{
    if (m_handover != Handover::Kept)
        return false;
    // Reverses the rotation in handedOver().
    incoming.swap(current);
    current.swap(m_handedOver);
    m_sameFile = m_handedOverSameFile;
    gainHold = m_handedOverGainHold;
    m_handedOverAt = 0;
    m_handover = Handover::TakenBack;
    return true;
}

void CrossfadeLifecycle::rewriteDone()
{
    if (m_handover == Handover::TakenBack)
        m_handover = Handover::None;
}

void CrossfadeLifecycle::release(RetiredVoices& retired)
{
    // The kept voice is retired in any state; TakenBack stays set until rewriteDone().
    retired.take(m_handedOver);
    m_handedOverAt = 0;
    if (m_handover == Handover::Kept)
        m_handover = Handover::None;
}
