#pragma once

#include "playback/CrossfadeCause.h"
#include "playback/RendererVoice.h"

#include <QPointer>
#include <QString>
#include <QtGlobal>

#include <memory>

class Cue;
class PcmBuffer;

// The life of what PlaybackEngine lines up to follow the current cue (a
// crossfade, or a hand-over back to back), from its plan to the moment the
// hand-over to the incoming cue is heard:
//
//   Preparation   None -> Decoding -> Ready | Undecodable -> None
//                 (planned before the incoming cue's first data was there;
//                 it mixes in once Ready, is refused when Undecodable)
//   Mix           None | Ahead (begins at the region end, nothing of the
//                 incoming cue heard yet) | AtOnce; the renderer runs it
//   Handover      None -> Kept (made by the renderer, the outgoing voice
//                 kept until it is heard) -> TakenBack (a rewrite of the
//                 queued sound went back across it, during that change)
//                 -> None
//
// Refused crossfades leave no state: the engine says so (crossfadeRefused)
// and the caller starts the cue without one. Everything here belongs to the
// GUI thread; the engine changes the mix and the hand-over with the device
// locked.
class CrossfadeLifecycle {
public:
    enum class Preparation {
        None,
        Decoding,     // the incoming cue's data for the mix is not there yet
        Ready,        // it is there: the mix can begin
        Undecodable,  // its decode gave nothing: nothing to mix
    };
    enum class Mix { None, Ahead, AtOnce };
    enum class Handover { None, Kept, TakenBack };

    // The outgoing cue's gain, held while the transport already sets the
    // incoming cue's (its crossfade waits for data, or mixes ahead).
    struct GainHold {
        bool active = false;
        float gain = 1.0f;
        float reference = 0.0f;
        bool referenceSet = false;
    };

    // --- preparation ---
    // mixFrames: how much of the incoming cue must be decoded before it
    // mixes in (see hasMixData).
    void plan(Cue* next, const QString& path, std::shared_ptr<PcmBuffer> buffer, CrossfadeCause cause, bool fades,
              quint64 mixFrames);
    // The mix begins with a rewrite of the whole queue the output holds, the
    // incoming cue rendered into it as far as it is decoded then: past that
    // it would be silent, and come back with a step where the queue ends.
    // So its data must reach mixFrames (its start and the queue), or end.
    static bool hasMixData(const PcmBuffer& buffer, quint64 mixFrames);
    Preparation preparation() const { return m_preparation; }
    bool isPrepared() const { return m_preparation != Preparation::None; }
    bool isDecoding() const { return m_preparation == Preparation::Decoding; }
    bool isPreparedFor(const Cue* next) const { return isPrepared() && next && m_cue.data() == next; }
    Cue* preparedCue() const { return m_cue.data(); }
    const QString& preparedPath() const { return m_path; }
    const std::shared_ptr<PcmBuffer>& preparedBuffer() const { return m_buffer; }
    CrossfadeCause preparedCause() const { return m_cause; }
    bool preparedFades() const { return m_fades; }
    // The operator asked for the prepared cue meanwhile: a switch wants it now.
    void askedAgain(CrossfadeCause cause);
    // True once, when the prepared cue's data for the mix has come (Ready)
    // or its decode has ended with none (Undecodable).
    bool checkDataArrived();
    // Forgets the preparation; its buffer is returned, for the caller to let go.
    std::shared_ptr<PcmBuffer> clearPreparation();

    // Loop passes of the cue coming in, once it mixes in.
    int incomingPasses = 0;

    // --- the mix ---
    Mix mix() const { return m_mix; }
    void mixBegun(bool ahead, quint64 mixesBefore, bool sameFile);
    // The running mix was cut off, or has handed over (or faded out).
    void mixStopped() { m_sameFile = false; }
    // Whatever mix began ahead is no longer waited for (another line-up,
    // a load, a stop).
    void forgetMixAhead() { m_mix = Mix::None; }
    // Nothing of an incoming cue mixed in ahead has been heard yet.
    bool isMixAheadUnheard(quint64 heardMixes) const { return m_mix == Mix::Ahead && heardMixes <= m_mixesBefore; }
    bool isSameFile() const { return m_sameFile; }
    GainHold gainHold;

    // --- the hand-over ---
    Handover handover() const { return m_handover; }
    // The renderer has handed over to the incoming voice (count: its
    // hand-overs so far): it becomes the current one, the outgoing one is
    // kept until the hand-over is heard.
    void handedOver(RendererVoice& current, RendererVoice& incoming, quint64 count);
    // A rewrite went back across the kept hand-over: the voices are as before it.
    bool takeBack(RendererVoice& current, RendererVoice& incoming);
    // The change made during a rewrite is done.
    void rewriteDone();
    quint64 handedOverAt() const { return m_handedOverAt; }
    const std::shared_ptr<PcmBuffer>& handedOverData() const { return m_handedOver.pcm; }
    // The kept voice goes (heard, replaced, or the engine unloads).
    void release(RetiredVoices& retired);

private:
    Preparation m_preparation = Preparation::None;
    CrossfadeCause m_cause = CrossfadeCause::Switch;
    bool m_fades = true;  // else back to back
    QPointer<Cue> m_cue;
    QString m_path;
    std::shared_ptr<PcmBuffer> m_buffer;
    quint64 m_mixFrames = 0;

    Mix m_mix = Mix::None;
    quint64 m_mixesBefore = 0;
    bool m_sameFile = false;  // the incoming voice shares the current data

    Handover m_handover = Handover::None;
    RendererVoice m_handedOver;
    quint64 m_handedOverAt = 0;
    bool m_handedOverSameFile = false;
    GainHold m_handedOverGainHold;
};
