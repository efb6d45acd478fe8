#pragma once

#include "playback/AudioOutputDevice.h"
#include "playback/CrossfadeCause.h"
#include "playback/CrossfadeLifecycle.h"
#include "playback/DecodeOutcomeWatch.h"
#include "playback/CrossfadeCurve.h"
#include "playback/HeardReadings.h"
#include "playback/OutputConnection.h"
#include "audiofile/PcmDecoding.h"
#include "playback/PcmCache.h"
#include "playback/PcmPreloader.h"
#include "playback/PlaybackRenderer.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

class Cue;
class CueSnapshot;
class PcmBuffer;
class QThread;

// Plays one cue at a time from memory on an SDL output device: decodes whole
// files on worker threads (starting playback after the first few thousand
// frames), keeps decoded files in a preload cache, and crossfades from one
// cue into the next. It never decides what plays next; the transport above
// it polls the position and drives it.
//
// A file is decoded once however many need it: the playback, a crossfade and
// the preloader claim its buffer from the cache and share it, complete or
// still filling.
//
// Every public member belongs to the GUI thread. The audio callback only runs
// the PlaybackRenderer; the engine hands it buffers and cue snapshots under
// the device lock, with nothing but pointer swaps there: whatever is replaced
// is released, and whatever needs allocating is made, outside the lock. What
// the callback reports (the end of the data, a finished crossfade) and what
// the workers finish is picked up by a short GUI-thread timer, which emits
// the signals.
class PlaybackEngine : public QObject {
    Q_OBJECT

public:
    explicit PlaybackEngine(QObject* parent = nullptr);
    ~PlaybackEngine() override;

    // What the transport calls is virtual so that its tests can script an
    // engine without a device.

    // --- transport primitives ---
    virtual void play();
    // play() with silenceMs of silence before the cue, counted by the output
    // (a pre-wait: the cue begins on its frame however late the GUI thread
    // runs). A pause drops what is left of it.
    virtual void playAfter(qint64 silenceMs);
    virtual void pause();
    virtual void stop();
    virtual void seek(qint64 positionMs);
    // At the region end: goes on at the loop start as a loop wrap, not a
    // jump (no start ramp where the sound runs on). False, and nothing done,
    // when the output has wrapped by itself meanwhile (or is not at the end).
    virtual bool wrapToLoopStart(qint64 loopStartMs);
    virtual void setVolume(float gain);
    // The same gain change, heard as a linear move over rampFrames from the
    // gain the cue is heard at (not a step).
    virtual void rampVolume(float gain, qint64 rampFrames);
    // A fade to a pause: the same move, and endFrames from now the fade
    // ends, where the output holds the cue silent at the frame it reached
    // (and keeps that position), whether or not pause() comes in time. Any
    // other gain set, a play(), a load, a stop or a crossfade takes it back.
    virtual void fadeToPause(float gain, qint64 rampFrames, qint64 endFrames);
    // The output holds the cue there (the fade has been rendered to its end).
    virtual bool isHeldAtFadeEnd() const { return m_renderer.pauseHold() == PlaybackRenderer::PauseHold::Held; }

    // One attempt, without waiting: a device that cannot be opened now is
    // tried again later by the transport. A PulseAudio output is opened in
    // the background (the server may take seconds to answer): false while
    // that is under way (isOpeningDevice()); deviceOpenFinished() tells
    // how it went. An attempt asked for while one is under way is that one.
    virtual bool reinitializeDevice();
    virtual bool isOpeningDevice() const { return m_output.isOpening(); }
    // What was rendered and not heard yet is dropped, so that a stop or a
    // pause is heard at once (a deep output buffer would otherwise play it
    // out); a paused cue goes back to the position that was heard. What
    // still sounds (a cue about to be replaced) ends here. Every end falls
    // to silence over a few ms from what is heard, never in one sample.
    // Followed by Start: play() or playAfter() comes right after, and the
    // output writes the cut with that start (see CutPlacement::ask()).
    virtual void cutOutput(CutPlacement::Following following = CutPlacement::Following::Nothing);
    // The library that really runs the output, for log lines.
    QString outputLibrary() const { return m_device.libraryName(); }
    int outputBufferMs() const { return m_device.bufferMs(); }
    int outputGrantedBufferMs() const { return m_device.grantedBufferMs(); }
    int outputQueuedAheadMs() const { return m_device.queuedAheadMs(); }
    // The output goes to another device and everything else stays (the cue,
    // its position, a running crossfade). While a cue sounds, the new
    // device is opened beside the old one, which plays on meanwhile; then
    // the sound moves over from the frame last heard. Otherwise the device
    // is closed and opened anew, and the next play() sounds there.
    //
    // A device chosen by name holds the sound once it has played: should it
    // go away, the output is lost (and tried again, on that device only)
    // rather than moved to the default device. "Default" follows the
    // system's default device.
    virtual bool setOutputDevice(const QString& deviceName);
    // The output is moving to another device, opened in the background.
    bool isSwitchingDevice() const { return m_output.isSwitching(); }
    // The position goes back to the frame last heard (the output's buffer
    // ahead of the ear was never heard), when the output knows it and no
    // crossfade mixes: for an output that was lost or stalls.
    // whenLastAsked: the output stopped asking (see
    // AudioOutputDevice::heardPosition).
    virtual void holdAtHeardFrame(bool whenLastAsked);
    virtual QString getOutputDeviceName() const;
    // "Default" and the devices on offer; *listed (when given) is false when
    // the devices could not be asked for. Asks the sound server and waits
    // for its answer (up to 2 s when it hangs): called off the GUI thread.
    virtual QStringList getAvailableDevices(bool* listed = nullptr) const;

    // What the transport reads of the cue is what is heard: where the
    // output queues its sound ahead of the ear (PulseAudio), the position,
    // the level, the end of the data, the loop wraps, a cue brought in and
    // the incoming cue's position and the end of a crossfade are told as
    // the output plays them, not as they are rendered. While a crossfade's
    // hand-over lies in what is queued, the position is the rendered one
    // (the transport reads the incoming cue's then).
    virtual qint64 getPosition() const;
    virtual qint64 getDuration() const { return m_renderer.durationMs(); }
    virtual bool isPlaying() const { return m_renderer.isPlaying(); }
    virtual float getPeakLevel() const;
    virtual quint32 getSampleRate() const { return m_sampleRate; }
    // Blocks the output device has asked for so far; it stands still only
    // when the device does, or when its thread is kept waiting.
    virtual quint64 outputProgress() const { return m_renderer.renderCalls(); }
    // How long the output's server has given no sign of playing while the
    // output's own thread listened; -1 when the output cannot tell, and
    // only outputProgress() is there to go by.
    virtual int outputServerSilentMs() const { return m_device.serverSilentMs(); }
    // The output was started and still waits for its sink to play out what
    // the sink had queued ahead: it asks for no block before that.
    virtual bool isOutputWaitingForSink() const { return m_device.sinkWaitMs() > 0; }

    // --- decoding and preload cache ---
    virtual bool loadCue(Cue* cue);
    // How many cues are decoded ahead of the one playing (or about to).
    static constexpr int kDecodeAhead = 2;
    // cues: the order in which cues are expected to play, the soonest
    // first. The first decodeAhead of them are decoded ahead into the cache
    // (those not in memory yet); the whole order ranks the cache, so what is
    // furthest from being played leaves it first.
    virtual void preloadCues(const QList<Cue*>& cues, int decodeAhead = kDecodeAhead);
    virtual void prioritizePreload(Cue* cue);
    virtual void clearPreloadQueue();
    // Holds the decoding ahead while the operator waits for the GUI thread
    // (see PcmPreloader::Hold); the playback's own decodes go on.
    void setPreloadHold(PcmPreloader::Hold hold) { m_preloader.setHold(hold); }
    PcmPreloader::Hold preloadHold() const { return m_preloader.hold(); }
    virtual void clearPreloadCache();
    virtual void removeFromCache(const QString& filePath);
    virtual bool isCached(const QString& filePath) const;
    // Reads the decoded data of a file (PcmCache::shared) from any thread;
    // it stays callable after the engine is gone, then finding nothing.
    PcmCache::SharedReader decodedAudioSource() const { return PcmCache::sharedReader(m_cache); }
    qint64 cacheMemoryUsage() const;
    // The current cue's data holds the whole file: decoded to its real end,
    // not cut short by a read error. Only then is getDuration() its length.
    virtual bool isDecodeComplete() const;
    // Length of the current cue's data once decoding has ended (0 when
    // nothing could be decoded); -1 while it is still arriving, or when there
    // is no data (stopped, faded to silence).
    virtual qint64 decodedLengthMs() const;

    // --- crossfade (its life-cycle: CrossfadeLifecycle) ---
    using CrossfadeCause = ::CrossfadeCause;
    virtual bool startCrossfade(Cue* next, CrossfadeCause cause = CrossfadeCause::Switch);
    // Back to back, whatever the crossfade setting: next starts where the
    // current cue's region ends, to the frame, without a fade (lined up like
    // an automatic crossfade: isNextCueAhead() until it sounds, next's data
    // decoded meanwhile where it is not in memory). False where nothing can
    // be lined up (no current cue, next's file missing).
    virtual bool handOverAtEnd(Cue* next);
    virtual void cancelCrossfade();
    // From the crossfade's start until its hand-over to the incoming cue is
    // heard (a fade to silence: until it is rendered).
    virtual bool isCrossfading() const;
    // A crossfade is prepared and its incoming cue has no data to mix yet.
    virtual bool isCrossfadeDecoding() const { return m_crossfade.isDecoding(); }
    virtual Cue* crossfadePendingCue() const { return m_crossfade.preparedCue(); }
    // A cue is lined up to follow the current one (a hand-over at the region
    // end, or a crossfade waiting for its data) and nothing of it has been
    // heard yet. nextCueHeard() tells when it is.
    virtual bool isNextCueAhead() const;
    virtual quint64 incomingPositionFrames() const;

    // --- loop region ---
    // Passes of its loop region the cue the transport plays (the incoming
    // one while a crossfade brings it in) plays after the one under way:
    // the output wraps to the loop start at the region end, to the frame,
    // while any are left (-1: endless), else the cue ends there.
    virtual void setLoopPasses(int passesLeft);
    // Every end of a cue rendered (a fade to silence's too) has been heard.
    virtual bool isEndHeard() const
    {
        return m_heard.count(HeardReadings::EndReports, m_renderer.endReports()) >= m_renderer.endReports();
    }
    // Wraps to the loop start made so far (a running count).
    virtual quint64 loopWraps() const { return m_heard.count(HeardReadings::LoopWraps, m_renderer.loopWraps()); }

    // Crossfade settings, written by the transport.
    bool crossfadeEnabled = false;
    qint64 crossfadeDurationMs = 3000;
    int crossfadeCurve = int(CrossfadeCurve::SmoothStep);

    // --- for tests ---
    // Replaces the decoder of every later decode (playback, preload, crossfade).
    void setDecodeFunction(DecodeFunction decode);
    PcmCache& cache() { return *m_cache; }

Q_SIGNALS:
    void decodingCompleted();
    void playbackFinished();
    void errorOccurred(const QString& message);
    // Decoding the current cue's file stopped on an error, or gave nothing,
    // after framesDecoded frames (the log has the decoder's words). An end
    // report follows when nothing more plays.
    void decodeFailed(Cue* cue, qint64 framesDecoded);
    // The prepared crossfade's incoming cue has its first data (or turned
    // out to have none): startCrossfade() for it mixes now (or refuses).
    void crossfadeDecodeReady();
    // The output went away while a cue sounded and could not be reopened.
    void outputLost();
    // The cue a crossfade brings in has begun to sound.
    void nextCueHeard();
    // The cues are too short for a crossfade: cue (of cueMs) is shorter than
    // the requiredMs the fade needs. Emitted inside startCrossfade().
    void crossfadeRefused(Cue* cue, qint64 cueMs, qint64 requiredMs);
    // A background open of the output has ended; the device is open (and
    // paused) when opened is true.
    void deviceOpenFinished(bool opened);
    // The device the output plays on now: its name, or "Default" for the
    // system's default device.
    void outputDeviceChanged(const QString& deviceName);

private:
    using Voice = RendererVoice;
    using Retired = RetiredVoices;
    using GainHold = CrossfadeLifecycle::GainHold;

    // The gain as rampVolume sets it (with the device locked, or none open).
    void setGainLocked(float gain, qint64 rampFrames);
    // Ends what sounds with a short ramp where the output cannot take back
    // what it was given (called with the renderer locked, before the pause,
    // stop or load); a deep PulseAudio buffer ramps in cut() instead.
    void rampOutRendered();

    // Runs change with the device locked, after taking over a crossfade
    // hand-over the callback may have made; change may only call the
    // renderer and swap members into retired. With rewrite, while a cue
    // sounds, what the output holds queued is rendered again with the
    // change in it, so that the change is heard at once (see
    // PulseAudioOutput::rewind).
    // A rewrite goes back up to the last crossfade's hand-over lying in the
    // queue (a new crossfade, planned from the cue that took over), or
    // across it, the hand-over taken back and rendered again (a change
    // either cue takes as it is: a gain, fades, envelopes, passes; a seek,
    // which hands over again there).
    enum class Rewrite { No, UpToHandover, AcrossHandover };
    template <typename Change>
    void withRenderer(Retired& retired, Change&& change, Rewrite rewrite = Rewrite::No);
    void syncHandover();
    void syncHandoverLocked(Retired& retired);
    // A rewrite went back across the hand-over: the voices are as before it.
    bool takeBackHandoverLocked();
    // Once the last hand-over is heard, what it retired goes.
    void releaseHeardHandover();
    // After the lock: decodes nobody needs any more are cancelled, the
    // current data's decode is watched.
    void releaseRetired(Retired& retired);

    qint64 expectedFrames(const QString& path, qint64 durationMs) const;
    void keepInCache(const QString& path, const std::shared_ptr<PcmBuffer>& pcm);
    void startDecode(const QString& threadName, const QString& path, const std::shared_ptr<PcmBuffer>& buffer);
    // Lines next up to follow the current cue: with a fade, or back to back.
    bool lineUpNext(Cue* next, CrossfadeCause cause, bool fade);
    void dropPendingCrossfade();

    void rewatchCues();
    void onCueChanged(Cue* cue);
    void onCueDestroyed();

    void onPoll();
    void checkDevice();
    void updatePolling();

    quint32 m_sampleRate = PlaybackRenderer::kSampleRate;
    quint32 m_channels = PlaybackRenderer::kChannels;

    PlaybackRenderer m_renderer;
    AudioOutputDevice m_device;
    DecodeFunction m_decode;
    std::shared_ptr<PcmCache> m_cache;
    PcmPreloader m_preloader;

    // What the renderer plays, owned here.
    Voice m_current;
    Voice m_incoming;  // mixing in; for a crossfade within one file it shares m_current's data
    quint64 m_seenHandovers = 0;
    // The next cue lined up, the mix, the hand-over kept until it is heard,
    // the outgoing cue's gain held meanwhile.
    CrossfadeLifecycle m_crossfade;
    quint64 m_seenMixes = 0;
    quint64 m_seenEndReports = 0;
    quint64 m_loadGeneration = 0;  // counts loads and stops
    HeardReadings m_heard{m_device, m_renderer, m_loadGeneration};
    // The device under the renderer: its callbacks, its opening and switching.
    OutputConnection m_output{m_device, m_renderer, m_heard};

    Cue* m_watchedCurrent = nullptr;
    Cue* m_watchedNext = nullptr;
    std::vector<QMetaObject::Connection> m_cueConnections;

    // The current data's decode, until its outcome has been reported.
    DecodeOutcomeWatch m_decodeWatch;
    // Decoder threads started here ("MADecodeThread", "XfadeDecodeThread"),
    // for the destructor to wait on.
    QList<QPointer<QThread>> m_decodeThreads;

    QTimer m_pollTimer;
    bool m_shuttingDown = false;
};
