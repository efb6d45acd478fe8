#include "playback/PlaybackRenderer.h"

#include "playback/CrossfadeCurve.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

qint64 framesToMs(quint64 frames)
{
    return qint64(double(frames) * 1000.0 / PlaybackRenderer::kSampleRate);
}

}  // namespace

PlaybackRenderer::PlaybackRenderer()
    : m_incomingScratch(size_t(kMaxBlockFrames * kChannels), 0.0f)
    , m_marks(std::make_unique<Progress[]>(kMarks))
{
}

// ---------------------------------------------------------------------------
// Rendering again

quint64 PlaybackRenderer::mark()
{
    Progress& p = m_marks[m_nextMark % kMarks];
    p.epoch = m_epoch.load(kRelaxed);
    p.positionFrames = m_positionFrames.load(kRelaxed);
    p.positionMs = m_positionMs.load(kRelaxed);
    p.incomingPositionFrames = m_incomingPositionFrames.load(kRelaxed);
    p.declickFramesLeft = m_declickFramesLeft;
    p.declickLength = m_declickLength;
    p.lastLeft = m_lastLeft;
    p.lastRight = m_lastRight;
    p.declickFromLeft = m_declickFromLeft;
    p.declickFromRight = m_declickFromRight;
    p.cueGain = m_cueGain;
    p.outgoingGain = m_outgoingGainMove;
    p.shape = m_shape;
    p.crossfadeProgress = m_crossfadeProgress;
    p.mixStartFrame = m_mixStartFrame;
    p.pendingSeekFrame = m_pendingSeekFrame;
    p.pendingSeekMs = m_pendingSeekMs;
    p.tailPos = m_tailPos;
    p.tailLeft = m_tailLeft;
    p.silenceLeft = m_silenceLeft;
    p.endReported = m_endReported;
    p.fellSilentAtEnd = m_fellSilentAtEnd;
    p.mixBegun = m_mixBegun;
    p.holdIn = m_holdIn;
    p.pauseHold = m_pauseHold.load(kRelaxed);
    p.passesLeft = m_current.passesLeft;
    p.endReports = m_endReports.load(kRelaxed);
    p.loopWraps = m_loopWraps.load(kRelaxed);
    p.mixesBegun = m_mixesBegun.load(kRelaxed);
    p.handovers = m_handovers.load(kRelaxed);
    return m_nextMark++;
}

bool PlaybackRenderer::canRewindTo(quint64 id, bool acrossHandover) const
{
    if (id >= m_nextMark || m_nextMark - id > kMarks)
        return false;
    const Progress& p = m_marks[id % kMarks];
    if (p.epoch != m_epoch.load(kRelaxed))
        return false;
    const quint64 handovers = m_handovers.load(kRelaxed);
    return p.handovers == handovers
        || (acrossHandover && m_handedOver.kept && m_handedOver.handovers == handovers && p.handovers + 1 == handovers);
}

bool PlaybackRenderer::rewindTo(quint64 id, bool acrossHandover)
{
    if (!canRewindTo(id, acrossHandover))
        return false;
    const Progress& p = m_marks[id % kMarks];
    m_positionFrames.store(p.positionFrames, kRelaxed);
    m_positionMs.store(p.positionMs, kRelaxed);
    m_incomingPositionFrames.store(p.incomingPositionFrames, kRelaxed);
    m_declickFramesLeft = p.declickFramesLeft;
    m_declickLength = p.declickLength;
    m_lastLeft = p.lastLeft;
    m_lastRight = p.lastRight;
    m_declickFromLeft = p.declickFromLeft;
    m_declickFromRight = p.declickFromRight;
    m_cueGain = p.cueGain;
    m_outgoingGainMove = p.outgoingGain;
    m_shape = p.shape;
    m_crossfadeProgress = p.crossfadeProgress;
    m_mixStartFrame = p.mixStartFrame;
    m_pendingSeekFrame = p.pendingSeekFrame;
    m_pendingSeekMs = p.pendingSeekMs;
    m_tailPos = p.tailPos;
    m_tailLeft = p.tailLeft;
    m_silenceLeft = p.silenceLeft;
    m_endReported = p.endReported;
    m_fellSilentAtEnd = p.fellSilentAtEnd;
    m_mixBegun = p.mixBegun;
    m_holdIn = p.holdIn;
    m_pauseHold.store(p.pauseHold, kRelaxed);
    // The wraps taken back give back the passes they took; those the owner
    // set since the mark count from its setting.
    const quint64 wraps = m_loopWraps.load(kRelaxed);
    if (m_current.passesLeft >= 0 && wraps > std::max(p.loopWraps, m_passesSetAtWraps))
        m_current.passesLeft += int(wraps - std::max(p.loopWraps, m_passesSetAtWraps));
    m_passesSetAtWraps = std::min(m_passesSetAtWraps, p.loopWraps);
    m_endReports.store(p.endReports, std::memory_order_release);
    m_loopWraps.store(p.loopWraps, std::memory_order_release);
    m_mixesBegun.store(p.mixesBegun, std::memory_order_release);
    if (p.handovers != m_handovers.load(kRelaxed))
        undoHandover(p.handovers);
    // The marks after this one describe rendering about to be replaced.
    m_nextMark = id;
    return true;
}

void PlaybackRenderer::undoHandover(quint64 handovers)
{
    // The cue that took over is the incoming one again (with its passes,
    // the wraps taken back given back above), the outgoing one current.
    HandedOver& h = m_handedOver;
    m_incoming = m_current;
    m_current = h.outgoing;
    m_sameFile = h.sameFile;
    m_crossfadeLength = h.crossfadeLength;
    m_outgoingEndFrame = h.outgoingEndFrame;
    m_crossfadeCurve = h.curve;
    m_outgoingGain = h.outgoingGain;
    m_durationFromData = h.durationFromData;
    m_durationMs.store(m_current.durationMs, kRelaxed);
    m_gainHeld.store(h.gainHeld, kRelaxed);
    m_lastHandover = h.lastHandover;
    m_crossfading = true;
    m_crossfadeActive.store(true, kRelaxed);
    h = HandedOver{};
    m_handovers.store(handovers, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Control

void PlaybackRenderer::load(const PcmBuffer* buffer, const CueSnapshot* cue, qint64 durationMs)
{
    resetVoice(Voice{buffer, cue, durationMs});
    m_durationMs.store(durationMs, kRelaxed);
}

void PlaybackRenderer::unload()
{
    resetVoice(Voice{});
}

void PlaybackRenderer::resetVoice(const Voice& voice)
{
    newEpoch();
    clearCrossfade();
    m_handedOver = HandedOver{};
    m_handedOverToIncoming.store(false, kRelaxed);
    m_current = voice;
    m_durationFromData = false;
    m_playing.store(false, kRelaxed);
    m_positionFrames.store(0, kRelaxed);
    m_positionMs.store(0, kRelaxed);
    m_pendingSeekFrame = -1;
    m_pendingSeekMs = -1;
    m_silenceLeft = 0;
    m_endReported = false;
    m_fellSilentAtEnd = false;
    m_gainHeld.store(false, kRelaxed);
    m_cueGain.heard = false;
    m_shape = ShapeMove{};
    m_pauseHold.store(PauseHold::None, kRelaxed);
}

void PlaybackRenderer::setCurrentCue(const CueSnapshot* cue)
{
    // The same cue with other fades, envelopes or pan: the gains heard move
    // over to the new ones instead of stepping.
    if (cue && m_current.cue && cue != m_current.cue)
        m_shape.start();
    m_current.cue = cue;
}

void PlaybackRenderer::setIncomingCue(const CueSnapshot* cue)
{
    m_incoming.cue = cue;
}

void PlaybackRenderer::play()
{
    // Every start and resume ramps in from the last output sample (0 after
    // silence), so nothing clicks.
    startDeclick(kDeclickFrames);
    m_pauseHold.store(PauseHold::None, kRelaxed);
    m_playing.store(true, kRelaxed);
    newEpoch();
}

void PlaybackRenderer::pause()
{
    newEpoch();
    m_silenceLeft = 0;
    m_playing.store(false, kRelaxed);
}

void PlaybackRenderer::holdAfter(qint64 frames)
{
    if (frames < 0 && m_pauseHold.load(kRelaxed) == PauseHold::None)
        return;  // nothing asked for: no barrier for rewinds
    // A rewind never goes back to before it: what was rendered there knew
    // nothing of it.
    newEpoch();
    m_holdIn = frames;
    m_pauseHold.store(frames < 0 ? PauseHold::None : PauseHold::Ahead, kRelaxed);
}

void PlaybackRenderer::rampOut()
{
    newEpoch();
    // What is left of an earlier ramp keeps falling beneath the new one.
    std::array<float, size_t(kEdgeFrames * kChannels)> tail{};
    const qint64 carried = m_tailLeft;
    std::copy_n(m_tail.begin() + m_tailPos * kChannels, carried * kChannels, tail.begin());
    m_tailPos = 0;
    m_tailLeft = carried;
    const bool sounding = m_playing.load(kRelaxed) && !m_outputLost.load(kRelaxed)
        && m_pauseHold.load(kRelaxed) != PauseHold::Held && (m_current.cue || m_crossfading);
    if (sounding) {
        // The frames that would have played next, as they would have played
        // (fades, a crossfade, a loop wrap and all), ramped down.
        std::array<float, size_t(kEdgeFrames * kChannels)> next{};
        renderBlock(next.data(), kEdgeFrames);
        for (qint64 k = 0; k < kEdgeFrames; ++k) {
            const float gain = float(kEdgeFrames - k) / float(kEdgeFrames + 1);
            tail[size_t(k * kChannels)] += next[size_t(k * kChannels)] * gain;
            tail[size_t(k * kChannels + 1)] += next[size_t(k * kChannels + 1)] * gain;
        }
        m_tailLeft = kEdgeFrames;
    }
    m_tail = tail;
    // Whatever plays next starts from silence: the tail carries what was heard.
    m_lastLeft = m_lastRight = 0.0f;
    m_declickFramesLeft = 0;
}

void PlaybackRenderer::outputFellSilent()
{
    newEpoch();
    m_lastLeft = m_lastRight = 0.0f;
    m_declickFramesLeft = 0;
}

void PlaybackRenderer::mixTail(float* out, qint64 frames)
{
    const qint64 n = std::min(frames, m_tailLeft);
    if (n <= 0)
        return;
    const float* tail = m_tail.data() + m_tailPos * kChannels;
    float peak = m_peakLevel.load(kRelaxed);
    for (qint64 i = 0; i < n * kChannels; ++i) {
        out[i] += tail[i];
        peak = std::max(peak, std::fabs(out[i]));
    }
    m_peakLevel.store(peak, kRelaxed);
    m_tailPos += n;
    m_tailLeft -= n;
}

void PlaybackRenderer::seek(quint64 frame, qint64 ms)
{
    newEpoch();
    m_pendingSeekFrame = qint64(frame);
    m_pendingSeekMs = ms;
    m_positionMs.store(ms, kRelaxed);
    m_endReported = false;
    m_fellSilentAtEnd = false;
}

bool PlaybackRenderer::wrapAtEnd(quint64 frame, qint64 ms)
{
    if (m_crossfading || m_pendingSeekFrame >= 0 || !m_current.cue)
        return false;
    const quint64 p = m_positionFrames.load(kRelaxed);
    const PcmBuffer* buffer = m_current.buffer;
    // At the region end, or where the data ends before it (a file cut short).
    const quint64 regionEnd = regionEndFrame();
    const bool atEnd = (regionEnd > 0 && p >= regionEnd)
        || (buffer && !buffer->isFilling() && p >= quint64(buffer->frames()));
    if (!atEnd)
        return false;
    // Once the end has been heard as silence this is a start, not a seam.
    const bool heardEnd = m_endReported;
    setPosition(frame, ms);
    m_endReported = false;
    if (heardEnd)
        startDeclick(kDeclickFrames);
    else
        jumpSeam(p, frame);
    m_fellSilentAtEnd = false;
    return true;
}

void PlaybackRenderer::setPosition(quint64 frame, qint64 ms)
{
    newEpoch();
    movePosition(frame, ms);
}

void PlaybackRenderer::movePosition(quint64 frame, qint64 ms)
{
    m_positionFrames.store(frame, kRelaxed);
    m_positionMs.store(ms, kRelaxed);
}

void PlaybackRenderer::holdOutgoingGain(float gain, qint64 rampFrames)
{
    m_heldRampFrames.store(rampFrames, kRelaxed);
    m_heldGain.store(gain, std::memory_order_release);
    m_gainHeld.store(true, kRelaxed);
}

float PlaybackRenderer::currentCueGain() const
{
    return m_gainHeld.load(kRelaxed) ? m_heldGain.load(kRelaxed) : m_volume.load(kRelaxed);
}

void PlaybackRenderer::beginCrossfade(const CrossfadeSetup& setup)
{
    m_incoming = Voice{setup.sameFile ? m_current.buffer : setup.incoming, setup.incomingCue,
                       setup.incomingDurationMs, setup.incomingPassesLeft};
    m_sameFile = setup.sameFile;
    m_incomingPositionFrames.store(setup.incomingStartFrame, kRelaxed);
    m_crossfadeProgress = 0;
    m_crossfadeLength = setup.lengthFrames;
    m_outgoingEndFrame = setup.outgoingEndFrame;
    m_mixStartFrame = setup.mixStartFrame;
    m_crossfadeCurve = setup.curve;
    m_outgoingGain = setup.outgoingGain;
    m_outgoingGainMove = GainMove{};  // taken up from the cue gain heard when the mix begins
    m_gainHeld.store(false, kRelaxed);
    m_pauseHold.store(PauseHold::None, kRelaxed);
    m_mixBegun = false;
    m_crossfading = true;
    m_crossfadeActive.store(true, kRelaxed);
    newEpoch();
}

void PlaybackRenderer::cancelCrossfade()
{
    newEpoch();
    m_crossfading = false;
    m_crossfadeActive.store(false, kRelaxed);
}

void PlaybackRenderer::handOverNow()
{
    if (!m_crossfading || !m_incoming.cue)
        return;
    if (!m_mixBegun) {
        m_mixBegun = true;
        m_mixesBegun.fetch_add(1, std::memory_order_release);
    }
    finishCrossfade();
}

void PlaybackRenderer::clearCrossfade()
{
    m_crossfading = false;
    m_mixBegun = false;
    m_crossfadeActive.store(false, kRelaxed);
    m_incoming = Voice{};
    m_sameFile = false;
    m_incomingPositionFrames.store(0, kRelaxed);
    m_crossfadeProgress = 0;
    m_crossfadeLength = 0;
    m_outgoingEndFrame = 0;
    m_mixStartFrame = 0;
    m_outgoingGain = 1.0f;
    m_outgoingGainMove = GainMove{};
}

void PlaybackRenderer::setPassesLeft(int passes)
{
    m_current.passesLeft = passes;
    m_passesSetAtWraps = m_loopWraps.load(kRelaxed);
}

void PlaybackRenderer::setIncomingPassesLeft(int passes)
{
    m_incoming.passesLeft = passes;
}

// ---------------------------------------------------------------------------
// Rendering

void PlaybackRenderer::GainMove::aim(float target, qint64 rampFrames)
{
    if (heard) {
        from = gain;
        left = total = rampFrames > 0 ? rampFrames : std::max(kGainRampFrames, left);
    } else {
        gain = target;
        left = 0;
    }
    to = target;
    heard = true;
}

inline float PlaybackRenderer::GainMove::next()
{
    gain = to;
    if (left > 0) {
        gain += (from - to) * float(left) / float(total);
        --left;
    }
    return gain;
}

void PlaybackRenderer::ShapeMove::start()
{
    if (!heard)
        return;
    fromLeft = lastLeft;
    fromRight = lastRight;
    left = kGainRampFrames;
}

inline void PlaybackRenderer::ShapeMove::apply(float& gainLeft, float& gainRight)
{
    if (left > 0) {
        const float a = float(left) / float(kGainRampFrames + 1);
        gainLeft += (fromLeft - gainLeft) * a;
        gainRight += (fromRight - gainRight) * a;
        --left;
    }
    heard = true;
    lastLeft = gainLeft;
    lastRight = gainRight;
}

void PlaybackRenderer::render(float* out, qint64 frames)
{
    if (!out || frames <= 0)
        return;
    m_renderCalls.fetch_add(1, kRelaxed);
    refreshDuration();
    const quint64 contentBefore = m_contentFrames.load(kRelaxed);
    while (frames > 0) {
        const qint64 n = std::min(frames, kMaxBlockFrames);
        renderBlock(out, n);
        mixTail(out, n);
        out += n * kChannels;
        frames -= n;
    }
    // A fade to a pause holds at the end of the block it ends in: the
    // output books what it rendered by block, and a cut or a resume then
    // finds the position of the last frame it holds. Until there the cue
    // plays at the fade's last step, never at no gain (that part would be
    // lost to the listener).
    if (m_pauseHold.load(kRelaxed) == PauseHold::Ahead) {
        m_holdIn -= qint64(m_contentFrames.load(kRelaxed) - contentBefore);
        if (m_holdIn <= 0)
            m_pauseHold.store(PauseHold::Held, kRelaxed);
    }
}

void PlaybackRenderer::refreshDuration()
{
    // Once the whole file is in, its decoded length is the length.
    const PcmBuffer* buffer = m_current.buffer;
    if (m_durationFromData || !buffer || buffer->isFilling())
        return;
    m_durationFromData = true;
    const qint64 ms = framesToMs(quint64(buffer->frames()));
    if (ms > 0) {
        m_current.durationMs = ms;
        m_durationMs.store(ms, kRelaxed);
    }
}

void PlaybackRenderer::silence(float* out, qint64 frames)
{
    std::memset(out, 0, size_t(frames * kChannels) * sizeof(float));
    m_peakLevel.store(0.0f, kRelaxed);
}

void PlaybackRenderer::reportEnd()
{
    if (m_endReported)
        return;
    m_endReported = true;
    m_endReports.fetch_add(1, std::memory_order_release);
}

void PlaybackRenderer::updateGains(VoiceGains& gains, const Voice& voice, const FadeRegion& region, quint64 frame)
{
    const qint64 ms = qint64(frame * 1000 / kSampleRate);
    gains.ms = ms;
    gains.nextFrame = (quint64(ms + 1) * kSampleRate + 999) / 1000;
    const CueSnapshot* cue = voice.cue;
    if (!cue) {
        gains.left = gains.right = 1.0f;
        return;
    }
    double shape = cue->volume.valueAt(ms);
    if (region.fadesApply)
        shape *= cue->fadeGainAt(std::clamp<qint64>(ms - region.startMs, 0, region.lengthMs), region.lengthMs);
    // Linear balance: the far side is attenuated, the near side keeps unity.
    const double pan = cue->pan.valueAt(ms);
    const float g = float(shape);
    gains.left = pan > 0.0 ? float(g * (1.0 - pan)) : g;
    gains.right = pan <= 0.0 ? float(g * (1.0 + pan)) : g;
}

inline void PlaybackRenderer::applyDeclick(float& left, float& right, qint64 i, qint64 rampFrames, float rampLeft,
                                           float rampRight) const
{
    if (i >= rampFrames)
        return;
    const float a = float(m_declickLength - rampFrames + i) / float(m_declickLength);
    left = a * left + (1.0f - a) * rampLeft;
    right = a * right + (1.0f - a) * rampRight;
}

void PlaybackRenderer::startDeclick(qint64 frames)
{
    m_declickFramesLeft = frames;
    m_declickLength = frames;
}

bool PlaybackRenderer::seamIsContinuous(quint64 endFrame, quint64 startFrame) const
{
    // The second difference across the seam against those on either side of
    // it: a tone whose phase runs on across the loop has one there like
    // anywhere else, a jump has a far larger one.
    constexpr qint64 kProbe = 8;
    const PcmBuffer* buffer = m_current.buffer;
    if (!buffer || endFrame < quint64(kProbe))
        return false;
    float before[kProbe * kChannels];
    float after[kProbe * kChannels];
    if (buffer->copyFrames(qint64(endFrame) - kProbe, kProbe, before) < kProbe
        || buffer->copyFrames(qint64(startFrame), kProbe, after) < kProbe)
        return false;
    for (int c = 0; c < kChannels; ++c) {
        auto at = [&](qint64 i) {  // i < 0: before the seam, else after it
            return i < 0 ? before[(kProbe + i) * kChannels + c] : after[i * kChannels + c];
        };
        auto second = [&](qint64 i) { return std::fabs(at(i) - 2.0f * at(i - 1) + at(i - 2)); };
        float local = 0.0f;
        for (qint64 i = -kProbe + 2; i < 0; ++i)
            local = std::max(local, second(i));
        for (qint64 i = 2; i < kProbe; ++i)
            local = std::max(local, second(i));
        // A floor far below hearing, for silence and float rounding.
        if (std::max(second(0), second(1)) > 2.0f * local + 1e-4f)
            return false;
    }
    return true;
}

quint64 PlaybackRenderer::regionEndFrame() const
{
    const CueSnapshot* cue = m_current.cue;
    if (!cue || cue->loopEndMs < 1 || cue->loopEndMs >= m_current.durationMs)
        return 0;
    return quint64(PcmBuffer::msToFrames(cue->loopEndMs));
}

quint64 PlaybackRenderer::loopStartFrame() const
{
    const CueSnapshot* cue = m_current.cue;
    if (!cue)
        return 0;
    const bool loopEndInside = cue->loopEndMs >= 1 && cue->loopEndMs < m_current.durationMs;
    const qint64 endMs = loopEndInside ? cue->loopEndMs : m_current.durationMs;
    return cue->loopStartMs > 0 && cue->loopStartMs < endMs ? quint64(PcmBuffer::msToFrames(cue->loopStartMs)) : 0;
}

PlaybackRenderer::Wrap PlaybackRenderer::wrapToLoopStart(quint64 dataFrames, quint64 endFrame)
{
    if (m_current.passesLeft == 0)
        return Wrap::None;
    const quint64 start = loopStartFrame();
    const PcmBuffer* buffer = m_current.buffer;
    // Nothing there to play again (the data ends before the loop start).
    if (start >= dataFrames && !(buffer && buffer->isFilling()))
        return Wrap::None;
    if (m_current.passesLeft > 0)
        --m_current.passesLeft;
    movePosition(start, framesToMs(start));
    m_endReported = false;
    m_loopWraps.fetch_add(1, std::memory_order_release);
    return jumpSeam(endFrame, start);
}

PlaybackRenderer::Wrap PlaybackRenderer::jumpSeam(quint64 endFrame, quint64 startFrame)
{
    // The sound goes on across a loop seam: it gets no start ramp. Where the
    // data does not run on, a short blend from the last sample takes the step
    // out (a start ramp still under way goes on for as long as it had left).
    // Where the pass has already fallen silent, the sound starts again.
    if (std::exchange(m_fellSilentAtEnd, false)) {
        startDeclick(kDeclickFrames);
        return Wrap::Blended;
    }
    if (seamIsContinuous(endFrame, startFrame))
        return Wrap::Plain;
    startDeclick(std::max(kSeamFrames, m_declickFramesLeft));
    return Wrap::Blended;
}

quint64 PlaybackRenderer::framesReady() const
{
    if (m_pauseHold.load(kRelaxed) == PauseHold::Held)
        return std::numeric_limits<quint64>::max();  // silence, whatever the decoder does
    const auto readyIn = [](const PcmBuffer* buffer, quint64 position) {
        // Filling read before the count: a buffer that says it is complete
        // has its final count.
        if (!buffer || !buffer->isFilling())
            return std::numeric_limits<quint64>::max();
        const quint64 decoded = quint64(buffer->frames());
        return decoded < kStartFrames || decoded <= position ? quint64(0) : decoded - position;
    };
    const quint64 position =
        m_pendingSeekFrame >= 0 ? quint64(m_pendingSeekFrame) : m_positionFrames.load(kRelaxed);
    quint64 ready = readyIn(m_current.buffer, position);
    if (m_crossfading && m_incoming.cue)
        ready = std::min(ready, readyIn(m_incoming.buffer, m_incomingPositionFrames.load(kRelaxed)));
    return ready;
}

qint64 PlaybackRenderer::renderCurrent(float* out, qint64 n, quint64 p, float rampLeft, float rampRight, float& peak,
                                       quint64 endFrame)
{
    // State before frames: once a buffer says it is complete, the frame count
    // read after it is final.
    const PcmBuffer* buffer = m_current.buffer;
    const bool filling = buffer && buffer->isFilling();
    const quint64 decoded = buffer ? quint64(buffer->frames()) : 0;
    if (!m_current.cue)
        return kWaiting;
    if (!filling) {
        // Also reached at once when nothing could be decoded: the end is
        // reported so the show moves on instead of playing silence forever.
        if (p >= decoded)
            return kDataEnded;
    } else if (decoded < kStartFrames || p >= decoded) {
        // Waiting for the decoder; sound resumes by itself, ramped in.
        startDeclick(kDeclickFrames);
        return kWaiting;
    }

    const qint64 count = qint64(std::min<quint64>(decoded - p, quint64(n)));
    const qint64 copied = buffer->copyFrames(qint64(p), count, out);
    std::memset(out + copied * kChannels, 0, size_t((count - copied) * kChannels) * sizeof(float));

    const FadeRegion region = m_current.cue->fadeRegion(m_current.durationMs);
    const float target = currentCueGain();
    if (!m_cueGain.heard || target != m_cueGain.to) {
        // The ramp length stored before the gain is the one that goes with it.
        std::atomic_thread_fence(std::memory_order_acquire);
        m_cueGain.aim(target, m_gainHeld.load(kRelaxed) ? m_heldRampFrames.load(kRelaxed)
                                                        : m_volumeRampFrames.load(kRelaxed));
    }
    const qint64 ramp = m_declickFramesLeft;
    const quint64 endRampFrom = endFrame > quint64(kEdgeFrames) ? endFrame - quint64(kEdgeFrames) : 0;
    VoiceGains gains;
    for (qint64 i = 0; i < count; ++i) {
        const quint64 frame = p + quint64(i);
        if (gains.ms < 0 || frame >= gains.nextFrame)
            updateGains(gains, m_current, region, frame);
        const float volume = m_cueGain.next();
        float shapeLeft = gains.left;
        float shapeRight = gains.right;
        m_shape.apply(shapeLeft, shapeRight);
        float left = out[i * kChannels] * (shapeLeft * volume);
        float right = out[i * kChannels + 1] * (shapeRight * volume);
        applyDeclick(left, right, i, ramp, rampLeft, rampRight);
        if (endFrame > 0 && frame >= endRampFrom) {
            // The same fall as a stop's, ending on the set frame.
            const float fall = float(endFrame - frame) / float(kEdgeFrames + 1);
            left *= fall;
            right *= fall;
        }
        out[i * kChannels] = left;
        out[i * kChannels + 1] = right;
        peak = std::max(peak, std::max(std::fabs(left), std::fabs(right)));
    }

    const quint64 end = p + quint64(count);
    m_contentFrames.fetch_add(quint64(count), kRelaxed);
    m_positionFrames.store(end, kRelaxed);
    m_positionMs.store(framesToMs(end), kRelaxed);
    m_declickFramesLeft = ramp > 0 ? (count >= ramp ? 0 : ramp - count) : 0;
    return count;
}

void PlaybackRenderer::renderBlock(float* out, qint64 n)
{
    // A crossfade goes on when the outgoing cue is gone (it is silent then):
    // the mix must still reach the incoming cue.
    if (m_outputLost.load(kRelaxed) || (!m_current.cue && !m_crossfading) || !m_playing.load(kRelaxed)
        || m_pauseHold.load(kRelaxed) == PauseHold::Held) {
        silence(out, n);
        m_lastLeft = m_lastRight = 0.0f;
        return;
    }
    if (m_silenceLeft > 0) {
        // A pre-wait: the cue begins on its frame, whenever its owner looks.
        // Its silence is the cue's own: the output plays it out, as content.
        const qint64 quiet = std::min(n, m_silenceLeft);
        silence(out, quiet);
        m_silenceLeft -= quiet;
        m_contentFrames.fetch_add(quint64(quiet), kRelaxed);
        m_lastLeft = m_lastRight = 0.0f;
        if (quiet == n)
            return;
        out += quiet * kChannels;
        n -= quiet;
    }
    const float lastLeft = m_lastLeft;
    const float lastRight = m_lastRight;
    m_lastLeft = m_lastRight = 0.0f;

    quint64 p = m_positionFrames.load(kRelaxed);
    if (m_pendingSeekFrame >= 0) {
        const PcmBuffer* buffer = m_current.buffer;
        const bool filling = buffer && buffer->isFilling();
        const quint64 decoded = buffer ? quint64(buffer->frames()) : 0;
        if (quint64(m_pendingSeekFrame) > decoded && filling) {
            silence(out, n);  // the jump waits for the decoder
            return;
        }
        p = quint64(m_pendingSeekFrame);
        m_positionFrames.store(p, kRelaxed);
        m_positionMs.store(m_pendingSeekMs, kRelaxed);
        m_pendingSeekFrame = -1;
        m_pendingSeekMs = -1;
        startDeclick(kDeclickFrames);
    }
    // A de-click ramp starts from the last sample heard and blends from that
    // one sample to its end, whatever the blocks it spans: blending each
    // block from the block before would step at every block boundary.
    const bool declickUnderWay = m_declickFramesLeft > 0 && m_declickFramesLeft < m_declickLength;
    float rampLeft = declickUnderWay ? m_declickFromLeft : lastLeft;
    float rampRight = declickUnderWay ? m_declickFromRight : lastRight;
    // From silence at the first frame of the audio there is nothing to
    // smooth: what follows is the recording's own start, attack and all.
    // (Over the fall of a cue it replaces, where the output cannot end that
    // one before it, it comes in over the ramp beside the fall.)
    if (m_declickFramesLeft > 0 && !declickUnderWay && p == 0 && rampLeft == 0.0f && rampRight == 0.0f
        && m_tailLeft == 0)
        m_declickFramesLeft = 0;

    // The block is rendered in pieces wherever something happens inside it,
    // to the frame: the region end (a wrap to the loop start, or the end of
    // the cue), the start of a mix, the hand-over of a crossfade.
    float peak = 0.0f;
    qint64 done = 0;
    auto rampFromLastSample = [&] {
        if (done > 0) {
            rampLeft = out[(done - 1) * kChannels];
            rampRight = out[(done - 1) * kChannels + 1];
        }
    };
    while (done < n) {
        float* o = out + done * kChannels;
        qint64 todo = n - done;
        if (m_crossfading) {
            if (p < m_mixStartFrame && m_current.cue) {
                // The outgoing cue alone until the mix has to begin.
                const qint64 r = renderCurrent(o, std::min<qint64>(todo, qint64(m_mixStartFrame - p)), p, rampLeft,
                                               rampRight, peak);
                if (r > 0) {
                    done += r;
                    p += quint64(r);
                } else if (r == kWaiting) {
                    break;
                } else {
                    m_mixStartFrame = p;  // its data ended early: the mix begins now
                }
                continue;
            }
            if (!m_mixBegun) {
                m_mixBegun = true;
                m_mixesBegun.fetch_add(1, std::memory_order_release);
            }
            if (m_crossfadeLength == 0) {
                // No fade: the incoming cue simply goes on from here.
                finishCrossfade();
                if (!m_playing.load(kRelaxed))
                    break;
                p = m_positionFrames.load(kRelaxed);
                // From its first frame the cue simply follows on, as
                // recorded (music split into cues joins as one); from inside
                // its audio it blends in from the last sample.
                if (p > 0) {
                    startDeclick(kDeclickFrames);
                    rampFromLastSample();
                } else {
                    m_declickFramesLeft = 0;
                }
                continue;
            }
            if (m_crossfadeProgress < m_crossfadeLength)
                todo = std::min<qint64>(todo, qint64(m_crossfadeLength - m_crossfadeProgress));
            mixCrossfade(o, todo, p, rampLeft, rampRight, peak);
            m_contentFrames.fetch_add(quint64(todo), kRelaxed);
            done += todo;
            if (!m_playing.load(kRelaxed))
                break;  // faded to silence
            p = m_positionFrames.load(kRelaxed);
            continue;
        }

        const quint64 regionEnd = regionEndFrame();
        // The last pass ends at a region end inside the file, where the sound
        // goes on: it falls silent over the last few ms before it, no click.
        quint64 endsAt = 0;
        if (regionEnd > 0) {
            if (p >= regionEnd) {
                const quint64 dataFrames = m_current.buffer ? quint64(m_current.buffer->frames()) : 0;
                const Wrap wrap = wrapToLoopStart(dataFrames, p);
                if (wrap == Wrap::None) {
                    // The last pass ends here, to the frame.
                    reportEnd();
                    break;
                }
                p = m_positionFrames.load(kRelaxed);
                if (wrap == Wrap::Blended)
                    rampFromLastSample();
                continue;
            }
            todo = std::min<qint64>(todo, qint64(regionEnd - p));
            if (m_current.passesLeft == 0)
                endsAt = regionEnd;
        }
        const qint64 r = renderCurrent(o, todo, p, rampLeft, rampRight, peak, endsAt);
        if (r > 0) {
            done += r;
            p += quint64(r);
            if (endsAt > 0 && p >= endsAt)
                m_fellSilentAtEnd = true;
            continue;
        }
        if (r == kDataEnded) {
            const Wrap wrap = wrapToLoopStart(m_current.buffer ? quint64(m_current.buffer->frames()) : 0, p);
            if (wrap != Wrap::None) {
                p = m_positionFrames.load(kRelaxed);
                if (wrap == Wrap::Blended)
                    rampFromLastSample();
                continue;
            }
            reportEnd();
        }
        break;
    }

    if (done < n)
        std::memset(out + done * kChannels, 0, size_t((n - done) * kChannels) * sizeof(float));
    m_lastLeft = out[(n - 1) * kChannels];
    m_lastRight = out[(n - 1) * kChannels + 1];
    m_declickFromLeft = rampLeft;
    m_declickFromRight = rampRight;
    m_peakLevel.store(peak, kRelaxed);
}

void PlaybackRenderer::mixCrossfade(float* out, qint64 n, quint64 startFrame, float rampLeft, float rampRight,
                                    float& peak)
{
    // Both gains move as the cue gain does alone: a change never steps.
    // The outgoing cue's goes on from where it was heard when the mix began.
    const float incomingVolume = m_volume.load(kRelaxed);
    // A gain held for the outgoing cue while the mix was ahead goes on into it.
    const bool held = m_gainHeld.load(kRelaxed);
    const float outgoingVolume = held ? m_heldGain.load(kRelaxed) : m_outgoingGain;
    std::atomic_thread_fence(std::memory_order_acquire);
    if (!m_outgoingGainMove.heard)
        m_outgoingGainMove = m_cueGain;
    if (!m_outgoingGainMove.heard || outgoingVolume != m_outgoingGainMove.to)
        m_outgoingGainMove.aim(outgoingVolume, held ? m_heldRampFrames.load(kRelaxed) : 0);
    if (!m_cueGain.heard || incomingVolume != m_cueGain.to)
        m_cueGain.aim(incomingVolume, m_volumeRampFrames.load(kRelaxed));

    // The outgoing cue plays up to its region end (or as far as it has
    // data), then is silent; a cue that is gone is silent throughout.
    const PcmBuffer* outgoing = m_current.cue ? m_current.buffer : nullptr;
    const PcmBuffer* incoming = m_sameFile ? m_current.buffer : m_incoming.buffer;
    const qint64 outAvailable = startFrame < m_outgoingEndFrame ? qint64(m_outgoingEndFrame - startFrame) : 0;
    const qint64 outCopied = outgoing ? outgoing->copyFrames(qint64(startFrame), std::min(n, outAvailable), out) : 0;
    std::memset(out + outCopied * kChannels, 0, size_t((n - outCopied) * kChannels) * sizeof(float));
    float* in = m_incomingScratch.data();
    const quint64 incomingStart = m_incomingPositionFrames.load(kRelaxed);
    const bool incomingFilling = incoming && incoming->isFilling();
    const qint64 inCopied = incoming ? incoming->copyFrames(qint64(incomingStart), n, in) : 0;
    std::memset(in + inCopied * kChannels, 0, size_t((n - inCopied) * kChannels) * sizeof(float));

    const FadeRegion outRegion = m_current.cue ? m_current.cue->fadeRegion(m_current.durationMs) : FadeRegion{};
    const FadeRegion inRegion = m_incoming.cue ? m_incoming.cue->fadeRegion(m_incoming.durationMs) : FadeRegion{};
    const qint64 ramp = m_declickFramesLeft;
    VoiceGains outGains;
    VoiceGains inGains;
    for (qint64 i = 0; i < n; ++i) {
        const float t = m_crossfadeLength > 0
            ? std::min(float(m_crossfadeProgress) / float(m_crossfadeLength), 1.0f)
            : 1.0f;
        const CrossfadeGains curve = crossfadeGains(m_crossfadeCurve, t);
        const quint64 outFrame = startFrame + quint64(i);
        const quint64 inFrame = incomingStart + quint64(i);
        if (outGains.ms < 0 || outFrame >= outGains.nextFrame)
            updateGains(outGains, m_current, outRegion, outFrame);
        if (inGains.ms < 0 || inFrame >= inGains.nextFrame)
            updateGains(inGains, m_incoming, inRegion, inFrame);
        const float go = curve.out * m_outgoingGainMove.next();
        const float gi = curve.in * m_cueGain.next();
        float left = out[i * kChannels] * (go * outGains.left) + in[i * kChannels] * (gi * inGains.left);
        float right = out[i * kChannels + 1] * (go * outGains.right) + in[i * kChannels + 1] * (gi * inGains.right);
        applyDeclick(left, right, i, ramp, rampLeft, rampRight);
        out[i * kChannels] = left;
        out[i * kChannels + 1] = right;
        peak = std::max(peak, std::max(std::fabs(left), std::fabs(right)));
        ++m_crossfadeProgress;
    }

    // An incoming cue still being decoded waits where its data ends instead
    // of skipping what has not arrived yet.
    m_incomingPositionFrames.store(incomingStart + quint64(incomingFilling ? inCopied : n), kRelaxed);
    const quint64 end = startFrame + quint64(n);
    m_positionFrames.store(end, kRelaxed);
    m_positionMs.store(framesToMs(end), kRelaxed);
    m_declickFramesLeft = ramp > 0 ? (n >= ramp ? 0 : ramp - n) : 0;

    if (m_crossfadeProgress >= m_crossfadeLength)
        finishCrossfade();
}

void PlaybackRenderer::finishCrossfade()
{
    if (m_incoming.cue) {
        // The incoming cue simply plays on as the current one. What this
        // changes is kept until the owner has heard it, so that a rewind
        // may go back across it.
        m_handedOver = HandedOver{true,
                                  m_handovers.load(kRelaxed) + 1,
                                  m_current,
                                  m_sameFile,
                                  m_crossfadeLength,
                                  m_outgoingEndFrame,
                                  m_crossfadeCurve,
                                  m_outgoingGain,
                                  m_durationFromData,
                                  m_gainHeld.load(kRelaxed),
                                  m_lastHandover};
        if (!m_sameFile)
            m_current.buffer = m_incoming.buffer;
        m_current.cue = m_incoming.cue;
        m_current.passesLeft = m_incoming.passesLeft;
        const PcmBuffer* buffer = m_current.buffer;
        const bool ended = buffer && !buffer->isFilling();
        const quint64 frames = buffer ? quint64(buffer->frames()) : 0;
        m_durationFromData = ended;
        m_current.durationMs = (ended && frames > 0) ? framesToMs(frames) : m_incoming.durationMs;
        m_durationMs.store(m_current.durationMs, kRelaxed);
        const quint64 position = m_incomingPositionFrames.load(kRelaxed);
        movePosition(position, framesToMs(position));
        m_endReported = false;
        m_lastHandover = Handover::ToIncoming;
        m_handedOverToIncoming.store(true, kRelaxed);
    } else {
        // A fade to silence: the cue has ended, its data goes.
        m_handedOver = HandedOver{};
        m_handedOverToIncoming.store(false, kRelaxed);
        m_playing.store(false, kRelaxed);
        m_current.buffer = nullptr;
        setPosition(0, 0);
        m_endReported = false;
        reportEnd();
        m_lastHandover = Handover::ToSilence;
    }
    // After a mix the incoming cue's gain has been heard moving with it; a
    // cue that takes over without one starts at its gain.
    const bool mixed = m_crossfadeLength > 0;
    clearCrossfade();
    m_fellSilentAtEnd = false;
    m_gainHeld.store(false, kRelaxed);
    if (!mixed)
        m_cueGain.heard = false;
    m_shape = ShapeMove{};
    m_handovers.fetch_add(1, std::memory_order_release);
}
