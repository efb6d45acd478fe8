#pragma once

#include "playback/CueSnapshot.h"
#include "audiofile/PcmBuffer.h"

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <vector>

// Renders the output blocks of the playback engine: the current cue's decoded
// samples with its fades, volume and pan envelopes, the output gain (every
// change of these moving over a few ms, never in one sample) and a de-click
// ramp after a start inside the audio and a seek, a short ramp to silence at every
// stop, pause and cut, loop wraps that keep the sound going, and the
// crossfade from one cue into the next (or into silence).
//
// render() runs on the audio thread. It takes no lock, allocates and frees
// nothing, logs nothing and never sees a QObject: it reads PcmBuffers and
// CueSnapshots that its owner keeps alive. The control calls change that
// state; they run on the owner's thread while no render() is in progress
// (with the output device locked, or with no device open). Values other
// threads poll are atomics. Events (the end of the data, a finished
// crossfade) are counted, for the owner to pick up and announce.
class PlaybackRenderer {
public:
    static constexpr int kChannels = PcmBuffer::kChannels;
    static constexpr int kSampleRate = PcmBuffer::kSampleRate;
    // 10 ms ramp from the last output sample after a start inside the audio
    // or a jump (a seek, a resume, a wrap heard as silence first). A cue
    // started at the first frame of its audio from silence, and a cue that
    // follows another back to back from its first frame, get none: they are
    // heard as recorded, their attack whole.
    static constexpr qint64 kDeclickFrames = 441;
    // Every change of a gain while it sounds (the output gain, or the cue's
    // fades, envelopes and pan switched or edited) moves there over at least
    // this many frames: 5 ms, short enough to be heard as at once, long
    // enough not to click, and a drag of the main volume moves without
    // zipper noise.
    static constexpr qint64 kGainRampFrames = 220;
    // A stop, a pause or a cut falls to silence over 5 ms rather than in
    // one sample: a click, however short the sound before it.
    static constexpr qint64 kEdgeFrames = 220;
    // A loop seam that is not continuous is blended over 2 ms from the last
    // sample before it: long enough not to click, short enough that the
    // level across the seam stays within 1 dB.
    static constexpr qint64 kSeamFrames = 88;
    // While decoding runs, sound starts once 50 ms of audio are there.
    static constexpr quint64 kStartFrames = 2205;
    static constexpr qint64 kMaxBlockFrames = 4096;

    enum class Handover { None, ToIncoming, ToSilence };

    struct CrossfadeSetup {
        const PcmBuffer* incoming = nullptr;  // null (and not sameFile): fade to silence
        const CueSnapshot* incomingCue = nullptr;
        bool sameFile = false;  // the incoming cue reads the current buffer
        qint64 incomingDurationMs = 0;
        quint64 incomingStartFrame = 0;
        quint64 lengthFrames = 0;
        // The outgoing frame where the mix begins: the outgoing cue plays
        // alone until then, so that the fade ends at its region end. A
        // length of 0 hands over there without a fade.
        quint64 mixStartFrame = 0;
        // Passes of its loop region the incoming cue plays after its first
        // (-1: endless).
        int incomingPassesLeft = 0;
        // Where the outgoing cue's region ends: it is silent from there on,
        // and never jumps back to fill the fade.
        quint64 outgoingEndFrame = 0;
        int curve = 2;
        float outgoingGain = 1.0f;
    };

    PlaybackRenderer();

    // --- control: owner thread, no render() in progress ---
    // A new current cue at position 0, paused, with no crossfade.
    void load(const PcmBuffer* buffer, const CueSnapshot* cue, qint64 durationMs);
    // No current cue: silence from now on.
    void unload();
    // New parameters for the current or the incoming cue; null = the cue is gone.
    void setCurrentCue(const CueSnapshot* cue);
    void setIncomingCue(const CueSnapshot* cue);
    // Starts or resumes with a de-click ramp (none from silence at the
    // first frame of the audio: it is heard as recorded).
    void play();
    // The next play() renders this many frames of silence before the cue
    // (a pre-wait, to the frame); a pause or a load drops what is left.
    void silenceBeforeStart(qint64 frames) { m_silenceLeft = std::max<qint64>(frames, 0); }
    void pause();
    // A fade to a pause: once frames more of the cue have been rendered
    // (where the fade ends), it holds at the end of that block, silent, its
    // position kept, until play(), a load, a stop or a crossfade begun,
    // whether or not the owner's pause() comes in time. -1: no hold (also
    // taken back when held).
    void holdAfter(qint64 frames);
    // While not playing: the next play() is heard at gain from its first frame,
    // not moved to from the gain heard before the pause (a fading resume's
    // first step), unless the current cue's gain is held.
    void startAtGain(float gain)
    {
        if (!m_gainHeld.load(std::memory_order_relaxed))
            m_cueGain = GainMove{true, gain, gain, gain, 0, 0};
    }
    // None; Ahead: the fade's end lies ahead, counted in frames of the
    // cue rendered; Held: rendered to there, silent and kept at that frame.
    enum class PauseHold { None, Ahead, Held };
    PauseHold pauseHold() const { return m_pauseHold.load(std::memory_order_relaxed); }
    // What sounds now goes on for kEdgeFrames more, falling to silence, and
    // is mixed into the next blocks whatever plays then (call it before the
    // pause, stop or load that ends the sound). The position moves on by
    // what is rendered: those frames are heard.
    void rampOut();
    bool isRampingOut() const { return m_tailLeft > 0; }
    // The output ramped what it held queued down to silence itself: the next
    // start ramps in from there, not from the last sample rendered ahead.
    void outputFellSilent();
    void seek(quint64 frame, qint64 ms);
    // At the region end (or the end of the data) the cue goes on at frame as
    // a loop wrap: seamless where the data runs on, blended where it does
    // not, ramped in where the end was already heard as silence. False when
    // the output is not at the end (it has wrapped by itself meanwhile).
    bool wrapAtEnd(quint64 frame, qint64 ms);
    void setPosition(quint64 frame, qint64 ms);
    // The output has moved to a device that has heard nothing yet: the next
    // de-click ramp starts from silence.
    void forgetLastOutput()
    {
        m_lastLeft = 0.0f;
        m_lastRight = 0.0f;
    }
    void beginCrossfade(const CrossfadeSetup& setup);
    // Passes of the loop region the current (or, while a crossfade is
    // prepared, the incoming) cue plays after the one that is playing:
    // at the region end it wraps to the loop start while any are left
    // (-1: endless), else it falls silent there and reports its end.
    void setPassesLeft(int passes);
    void setIncomingPassesLeft(int passes);
    int passesLeft() const { return m_current.passesLeft; }
    void cancelCrossfade();
    // The crossfade's incoming cue takes over here, the rest of the mix
    // dropped (nothing for a fade to silence).
    void handOverNow();
    Handover lastHandover() const { return m_lastHandover; }
    const PcmBuffer* currentBuffer() const { return m_current.buffer; }
    const CueSnapshot* currentCue() const { return m_current.cue; }

    // --- any thread ---
    // A gain change moves there linearly from the gain heard at that moment
    // over rampFrames, or without them over kGainRampFrames (or over what is
    // left of a move under way, when that is longer): it never steps. A new
    // cue always starts at its gain.
    void setVolume(float gain, qint64 rampFrames = 0)
    {
        m_volumeRampFrames.store(rampFrames, std::memory_order_relaxed);
        m_volume.store(gain, std::memory_order_release);
    }
    float volume() const { return m_volume.load(std::memory_order_relaxed); }
    // While held, the current cue plays at this gain whatever setVolume says
    // (its successor's gain is set while the successor still decodes); with
    // rampFrames it moves there as setVolume's gain does.
    void holdOutgoingGain(float gain, qint64 rampFrames = 0);
    void releaseOutgoingGain() { m_gainHeld.store(false, std::memory_order_relaxed); }
    bool isOutgoingGainHeld() const { return m_gainHeld.load(std::memory_order_relaxed); }
    // The gain the current cue plays at right now.
    float currentCueGain() const;
    // The output no longer reaches a device: stay silent and keep the position.
    void setOutputLost(bool lost) { m_outputLost.store(lost, std::memory_order_relaxed); }
    bool isOutputLost() const { return m_outputLost.load(std::memory_order_relaxed); }

    bool isPlaying() const { return m_playing.load(std::memory_order_relaxed); }
    qint64 positionMs() const { return m_positionMs.load(std::memory_order_relaxed); }
    quint64 positionFrames() const { return m_positionFrames.load(std::memory_order_relaxed); }
    qint64 durationMs() const { return m_durationMs.load(std::memory_order_relaxed); }
    float peakLevel() const { return m_peakLevel.load(std::memory_order_relaxed); }
    bool isCrossfading() const { return m_crossfadeActive.load(std::memory_order_relaxed); }
    // The last hand-over was to the incoming cue (and nothing was loaded or
    // stopped since).
    bool handedOverToIncoming() const { return m_handedOverToIncoming.load(std::memory_order_relaxed); }
    // Both cues of a crossfade sound now (the mix has begun and not handed
    // over). Audio thread, or with the output locked.
    bool isMixSounding() const { return m_crossfading && m_mixBegun; }
    quint64 incomingPositionFrames() const { return m_incomingPositionFrames.load(std::memory_order_relaxed); }
    // Ends of data reported so far; each is to be announced once.
    quint64 endReports() const { return m_endReports.load(std::memory_order_acquire); }
    // Jumps from the region end back to the loop start made so far.
    quint64 loopWraps() const { return m_loopWraps.load(std::memory_order_acquire); }
    // Crossfades that have handed over so far.
    quint64 handovers() const { return m_handovers.load(std::memory_order_acquire); }
    // Crossfades whose incoming cue has begun to sound so far: the mix has
    // begun, or, without a fade, the incoming cue has taken over.
    quint64 mixesBegun() const { return m_mixesBegun.load(std::memory_order_acquire); }
    // Blocks the output has asked for so far: it stands still only when the
    // device does, whatever the cue is doing (waiting for data included).
    quint64 renderCalls() const { return m_renderCalls.load(std::memory_order_relaxed); }
    // Frames rendered from cue data (or a pre-wait's silence) so far, not
    // silence put in while nothing plays or the decoder is behind.
    quint64 contentFrames() const { return m_contentFrames.load(std::memory_order_relaxed); }
    // Frames that can be rendered from where rendering stands without
    // waiting for a decoder still at work (the largest count when none is).
    // On the rendering thread, or with it held off.
    quint64 framesReady() const;

    // --- audio thread ---
    void render(float* out, qint64 frames);

    // --- rendering again what the output holds queued (the output's
    // thread, or with the output locked) ---
    // Marks where rendering stands before the output renders its next
    // piece; the id is what rewindTo takes.
    quint64 mark();
    // Marks kept: at 256 frames a piece, some 12 s of output.
    static constexpr quint64 kMarks = 2048;
    // Back to where rendering stood at that mark, so that the output can
    // render again what it holds queued from there, with whatever was
    // asked for since (a gain, the cue's fades and envelopes, a seek, a
    // crossfade) in it. Only the progress of rendering goes back, never
    // what the owner asked for. False when the mark is gone, or lies before
    // something the owner has done or taken over (a wrap to the loop start
    // it asked for, a hand-over, a load, a position set, a seek
    // taken, a crossfade begun or cancelled, a ramp out): that part is not
    // rendered again. What rendering reached by itself since the mark (the
    // end of the cue, a loop wrap, a mix begun) is taken back with it and
    // comes again as the new rendering reaches it: the owner acts on such
    // events only once they are heard, and what is rendered again was not.
    //
    // With acrossHandover, a rewind may also go back across the last
    // crossfade's hand-over to the incoming cue (not one to silence): the
    // mix comes back, the cue that was handed over becomes the incoming one
    // again and the outgoing one the current one; the owner swaps its own
    // voices back likewise, and must have kept the outgoing one's data and
    // cue alive until handoverHeard(). Without it (the owner's change aims
    // at the cue that took over: a seek, a new crossfade) the hand-over is a
    // barrier.
    bool rewindTo(quint64 id, bool acrossHandover = false);
    bool canRewindTo(quint64 id, bool acrossHandover = false) const;
    // Hand-overs up to that count have been heard and the owner lets go of
    // what they retired: no rewind goes back across them any more.
    void handoversHeard(quint64 handovers)
    {
        if (m_handedOver.handovers <= handovers)
            m_handedOver.kept = false;
    }

private:
    struct Voice {
        const PcmBuffer* buffer = nullptr;
        const CueSnapshot* cue = nullptr;
        qint64 durationMs = 0;
        int passesLeft = 0;
    };

    // Per-millisecond gains of one voice: fades, volume envelope and pan.
    struct VoiceGains {
        qint64 ms = -1;
        quint64 nextFrame = 0;  // first frame of the next millisecond
        float left = 1.0f;
        float right = 1.0f;
    };

    // A gain as heard, moving linearly to where it was last aimed.
    struct GainMove {
        bool heard = false;  // false: the next aim is taken at once
        float gain = 1.0f;
        float from = 1.0f;
        float to = 1.0f;
        qint64 left = 0;
        qint64 total = 0;
        // A new target: from the gain heard over rampFrames (0: the
        // shortest move, or the rest of one under way).
        void aim(float target, qint64 rampFrames);
        float next();
    };
    // The fades, envelopes and pan of the current cue as heard: a change of
    // them (a switch, an edit) blends from the gains last heard to the new
    // ones over kGainRampFrames.
    struct ShapeMove {
        bool heard = false;
        float lastLeft = 1.0f;
        float lastRight = 1.0f;
        float fromLeft = 1.0f;
        float fromRight = 1.0f;
        qint64 left = 0;
        void start();
        void apply(float& gainLeft, float& gainRight);
    };

    // What rendering moves on, as a mark keeps it.
    struct Progress {
        quint64 epoch = 0;
        quint64 positionFrames = 0;
        qint64 positionMs = 0;
        quint64 incomingPositionFrames = 0;
        qint64 declickFramesLeft = 0;
        qint64 declickLength = 0;
        float lastLeft = 0.0f;
        float lastRight = 0.0f;
        float declickFromLeft = 0.0f;
        float declickFromRight = 0.0f;
        GainMove cueGain;
        GainMove outgoingGain;
        ShapeMove shape;
        quint64 crossfadeProgress = 0;
        quint64 mixStartFrame = 0;
        qint64 pendingSeekFrame = -1;
        qint64 pendingSeekMs = -1;
        qint64 tailPos = 0;
        qint64 tailLeft = 0;
        qint64 silenceLeft = 0;
        // What rendering has come to and told, withdrawn by a rewind that
        // goes back before it: nothing has acted on it while it is queued
        // unheard (the owner acts on what is heard).
        bool endReported = false;
        bool fellSilentAtEnd = false;
        bool mixBegun = false;
        qint64 holdIn = 0;
        PauseHold pauseHold = PauseHold::None;
        int passesLeft = 0;
        quint64 endReports = 0;
        quint64 loopWraps = 0;
        quint64 mixesBegun = 0;
        quint64 handovers = 0;
    };
    // What the last hand-over to the incoming cue changed beyond Progress,
    // for a rewind to go back across it.
    struct HandedOver {
        bool kept = false;
        quint64 handovers = 0;  // the count it made
        Voice outgoing;
        bool sameFile = false;
        quint64 crossfadeLength = 0;
        quint64 outgoingEndFrame = 0;
        int curve = 2;
        float outgoingGain = 1.0f;
        bool durationFromData = false;
        bool gainHeld = false;
        Handover lastHandover = Handover::None;
    };
    // Something a rewind may not go back across happened.
    void newEpoch() { m_epoch.fetch_add(1, std::memory_order_relaxed); }
    // Where rendering goes on from, as rendering itself moves it (a loop
    // wrap): a rewind may go back across it.
    void movePosition(quint64 frame, qint64 ms);

    void renderBlock(float* out, qint64 frames);
    // Renders up to frames of the current cue alone from frame p; returns
    // the frames rendered, kDataEnded at the end of its data, or kWaiting
    // while the decoder has not got there yet. endFrame: the cue ends there
    // (0: it goes on), falling to silence over the kEdgeFrames before it.
    qint64 renderCurrent(float* out, qint64 frames, quint64 p, float rampLeft, float rampRight, float& peak,
                         quint64 endFrame = 0);
    static constexpr qint64 kDataEnded = -1;
    static constexpr qint64 kWaiting = -2;
    // Where the current cue's loop region ends (0: at the end of its data)
    // and starts, in frames.
    quint64 regionEndFrame() const;
    quint64 loopStartFrame() const;
    enum class Wrap { None, Plain, Blended };
    // At the region end (endFrame): back to the loop start while passes are
    // left, else the cue ends here (None).
    Wrap wrapToLoopStart(quint64 dataFrames, quint64 endFrame);
    // How a jump from endFrame to startFrame that continues the sound is
    // heard: as it is where the data runs on, else blended.
    Wrap jumpSeam(quint64 endFrame, quint64 startFrame);
    void mixCrossfade(float* out, qint64 frames, quint64 startFrame, float rampLeft, float rampRight, float& peak);
    void finishCrossfade();
    void silence(float* out, qint64 frames);
    void reportEnd();
    void refreshDuration();
    void clearCrossfade();
    void resetVoice(const Voice& voice);
    static void updateGains(VoiceGains& gains, const Voice& voice, const FadeRegion& region, quint64 frame);
    void applyDeclick(float& left, float& right, qint64 i, qint64 rampFrames, float rampLeft, float rampRight) const;
    void startDeclick(qint64 frames);
    // Whether the data runs on across a jump from endFrame to startFrame as
    // it runs on elsewhere: nothing to smooth there.
    bool seamIsContinuous(quint64 endFrame, quint64 startFrame) const;
    void mixTail(float* out, qint64 frames);
    // Back to before the last hand-over (a rewind across it).
    void undoHandover(quint64 handovers);

    Voice m_current;
    // Loop wraps rendered when the owner last set the passes left: a
    // rewind gives back to the passes only what wraps after it took.
    quint64 m_passesSetAtWraps = 0;
    Voice m_incoming;
    bool m_sameFile = false;
    qint64 m_pendingSeekFrame = -1;
    qint64 m_pendingSeekMs = -1;
    qint64 m_silenceLeft = 0;  // of a pre-wait, before the cue
    qint64 m_declickFramesLeft = 0;
    qint64 m_declickLength = kDeclickFrames;  // the running ramp's whole length
    float m_lastLeft = 0.0f;
    float m_lastRight = 0.0f;
    // The sample a de-click ramp blends from, kept for all of its blocks.
    float m_declickFromLeft = 0.0f;
    float m_declickFromRight = 0.0f;
    bool m_endReported = false;
    // The last pass has fallen silent at its region end: going on from there
    // is a start, not a seam.
    bool m_fellSilentAtEnd = false;
    bool m_durationFromData = false;
    // The cue gain as heard and its move (audio thread); during a mix, the
    // incoming cue's, and the outgoing cue's beside it.
    GainMove m_cueGain;
    GainMove m_outgoingGainMove;
    ShapeMove m_shape;

    // Frames of the cue still to be rendered before a fade to a pause holds
    // (while PauseHold::Ahead).
    qint64 m_holdIn = 0;

    bool m_crossfading = false;
    bool m_mixBegun = false;
    quint64 m_crossfadeProgress = 0;
    quint64 m_crossfadeLength = 0;
    quint64 m_outgoingEndFrame = 0;
    quint64 m_mixStartFrame = 0;
    int m_crossfadeCurve = 2;
    float m_outgoingGain = 1.0f;
    Handover m_lastHandover = Handover::None;
    HandedOver m_handedOver;

    std::vector<float> m_incomingScratch;

    std::unique_ptr<Progress[]> m_marks;
    quint64 m_nextMark = 0;
    // Atomic: a cue loaded while nothing plays starts one without the
    // output's lock, while the output's thread marks what it renders.
    std::atomic<quint64> m_epoch{0};
    // The sound that was playing when it was ended, falling to silence.
    std::array<float, size_t(kEdgeFrames * kChannels)> m_tail{};
    qint64 m_tailPos = 0;
    qint64 m_tailLeft = 0;

    std::atomic<bool> m_playing{false};
    std::atomic<PauseHold> m_pauseHold{PauseHold::None};
    std::atomic<bool> m_outputLost{false};
    std::atomic<float> m_volume{1.0f};
    std::atomic<qint64> m_volumeRampFrames{0};
    std::atomic<bool> m_gainHeld{false};
    std::atomic<float> m_heldGain{1.0f};
    std::atomic<qint64> m_heldRampFrames{0};
    std::atomic<qint64> m_positionMs{0};
    std::atomic<quint64> m_positionFrames{0};
    std::atomic<qint64> m_durationMs{0};
    std::atomic<float> m_peakLevel{0.0f};
    std::atomic<bool> m_crossfadeActive{false};
    std::atomic<bool> m_handedOverToIncoming{false};
    std::atomic<quint64> m_incomingPositionFrames{0};
    std::atomic<quint64> m_endReports{0};
    std::atomic<quint64> m_handovers{0};
    std::atomic<quint64> m_mixesBegun{0};
    std::atomic<quint64> m_loopWraps{0};
    std::atomic<quint64> m_renderCalls{0};
    std::atomic<quint64> m_contentFrames{0};
};
