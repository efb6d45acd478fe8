#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

#include "model/Cue.h"  // QPointer<Cue> members need the whole type
#include "playback/CrossfadeRefusalNotice.h"
#include "playback/CueHandover.h"
#include "playback/LoopPasses.h"
#include "playback/OutputRecovery.h"
#include "playback/PauseFade.h"
#include "playback/PlaybackEngine.h"
#include "playback/TransportGain.h"
#include "playback/WaveformParseRequester.h"
#include "settings/CrossfadeControl.h"

class CuePlayability;
class CueVolumeRamp;
class QTimer;

// The transport: plays one cue at a time through the PlaybackEngine it owns
// and applies the cue's rules on top of the engine's primitives: where a cue
// starts (inside its loop region), when (pre-wait), how often its region
// repeats (loop count), when it ends or hands over to the next cue by
// crossfade, how pause and resume fade and what gain the engine gets. An
// output that is lost or stalls is brought back by its OutputRecovery.
//
// Everything runs on the GUI thread. The engine's device and worker threads
// reach the transport only through queued signals; a playbackFinished emitted
// inside play() (a cue that fails to start) reaches CueManager synchronously.
//
// Its phases and what each event does there (tests/playback/
// TransportTransitionsTest walks every cell, with what is heard):
//
//   Phase    | play (a cue)          | pause             | resume       | stop    | end of the last pass  | output lost
//   ---------+-----------------------+-------------------+--------------+---------+-----------------------+-------------
//   Stopped  | Playing, or PreWait;  | -                 | -            | Stopped | -                     | -
//            | a crossfade where the |                   |              |         |                       |
//            | ended cue sounds on   |                   |              |         |                       |
//   PreWait  | Playing, or PreWait   | Paused (a fade    | -            | Stopped | -                     | held
//            |                       | first ends there) |              |         |                       |
//   Playing  | crossfade (queued     | Paused, or the    | -            | Stopped | Stopped; the sound    | held, retried
//            | behind a running mix),| pause fade first  |              |         | goes on where the next|
//            | or a new start        |                   |              |         | cue can take it over  |
//   Paused   | Playing, or PreWait   | -                 | Playing (the | Stopped | -                     | -
//            |                       |                   | fade-in runs)|         |                       |
//
// The end of a pass that is not the last wraps to the loop start (Playing
// stays). With crossfades off, play() during a hand-over lined up at the end
// of the cue heard leaves the new cue unheard until it sounds.
//
// What play() does with a cue, by the phase (a Stopped cue whose sound goes
// on counts as Playing, a pre-wait as Playing) and the hand-over's stage
// (CueHandover):
//
//   a crossfade mixes, no hand-over unheard     | queued behind the mix
//   not Playing, or no cue current              | a start of its own
//   Playing, EndAnnounced, crossfades off       | back to back at the end of the cue heard
//   Playing, another cue (or EndAnnounced), the | a crossfade: at once for another cue,
//   engine sounding, not in a pre-wait          | at the region end for a hand-over
//   otherwise (or the crossfade refused)        | a start of its own
class AudioEngine : public QObject, public CrossfadeControl {
    Q_OBJECT

public:
    // What the transport reports: the window, the registry and the output's
    // recovery read it.
    enum State { Stopped = 0, Playing = 1, Paused = 2 };
    Q_ENUM(State)

    // Where the transport stands, of which State is what it reports. A
    // pause or a resume fading is the PauseFade's own state, within Playing;
    // what is lined up to follow the cue (an end announced while its sound
    // goes on, a hand-over not heard yet, a cue waiting for the end of the
    // one heard, one queued behind a mix) is the CueHandover's; an output
    // held away is OutputRecovery's.
    enum class Phase {
        Stopped,  // nothing meant to sound (the sound of a cue that ended may go on, for the next to fade from;
                  // with no current cue, that of one stopped for a start right after, Sound::KeptForStart)
        PreWait,  // a cue waits out its pre-wait, silent; reported as Playing
        Playing,  // a cue is meant to sound
        Paused,
    };
    Q_ENUM(Phase)

    // Ticks of the loop check (2 s) during which the output's server plays
    // nothing of a cue meant to sound, after which the output counts as
    // stalled (see OutputRecovery::checkStall).
    static constexpr int kStuckTickLimit = 40;
    static constexpr int kLoopCheckIntervalMs = 50;
    static constexpr int kLevelIntervalMs = 50;
    static constexpr int kPauseFadeStepMs = PauseFade::kStepMs;
    // With crossfades off, the cue that follows is lined up this long before
    // the region end, so that it starts on the frame after it; with them on,
    // the fade this long before it begins: several ticks of the loop check,
    // time to decode the first frames, and a window's thread kept busy.
    static constexpr qint64 kHandoverLeadMs = 1000;

    static AudioEngine* instance();

    explicit AudioEngine(QObject* parent = nullptr);
    // Drives the given engine instead of making one, and takes ownership of it.
    explicit AudioEngine(PlaybackEngine* engine, QObject* parent = nullptr);
    ~AudioEngine() override;

    // Playback control
    bool play(Cue* cue, bool finishAtEnd, qint64 startPosMs = -1);
    void pause();
    void resume();
    // What a stop does with the sound.
    enum class Sound {
        Cut,
        // Kept sounding for a cue started right after on this thread, which
        // takes its place as any start over a sounding cue does: the old one
        // is cut as the new one is written, so that neither the fall of a
        // cut made now nor the work before that start is heard as a hole. A
        // mix heard is cut all the same. See cutKeptSound().
        KeptForStart,
    };
    void stop(Sound sound = Sound::Cut);
    // Cuts what a stop kept sounding for a start that did not come.
    void cutKeptSound();
    void seek(qint64 positionMs);

    // Volume: output gain = (main/100)^1.5 x (cue/100)^1.5 x 10^(dB/20), 0..2
    void setMainVolume(int volume) { m_gain->setMainVolume(volume); }
    // Heard at once; ends a move of the cue volume under way.
    void setCueVolume(int volume) { m_gain->setCueVolume(volume); }
    // Moves the current cue's volume to volume over the switch time: the
    // output moves the gain per sample, whatever the GUI thread is doing.
    // A new move starts from the level reached; retarget turns a running
    // move round from there, arriving when it would have arrived.
    void rampCueVolume(int volume) { m_gain->rampCueVolume(volume); }
    void retargetCueVolume(int volume) { m_gain->retargetCueVolume(volume); }
    // Ends a running move where it is.
    void stopCueVolumeRamp() { m_gain->stopCueVolumeRamp(); }
    void setCueVolumeRampMs(qint64 ms) { m_gain->setCueVolumeRampMs(ms); }
    // Announces the end of a move that arrived.
    const CueVolumeRamp* cueVolumeRamp() const { return m_cueRamp; }
    // The volume (0..100) of the current cue in force now, on its way while
    // it moves.
    int cueVolume() const { return m_gain->cueVolume(); }
    // What a start found out about a cue's file; keeps its bad-file mark.
    const CuePlayability* playability() const { return m_playability; }
    // Length of the level move when a cue's loudness gain changes while it
    // sounds.
    static constexpr qint64 kLufsRampMs = TransportGain::kLufsRampMs;
    void setLufsGain(double gainDb);
    void applyVolume() { m_gain->apply(); }

    // Settings written by the main window; they take effect at the next pause
    // or resume.
    void setPauseFadeEnabled(bool enabled) { m_pauseFade->setEnabled(enabled); }
    void setPauseFadeDuration(int ms) { m_pauseFade->setDurationMs(ms); }
    void setPauseFadeShowModeOnly(bool showModeOnly) { m_pauseFade->setShowModeOnly(showModeOnly); }
    void setShowMode(bool showMode) { m_pauseFade->setShowMode(showMode); }
    void setTrackListManager(WaveformParseRequester* trackList) { m_trackList = trackList; }

    // Crossfade settings
    void setCrossfadeEnabled(bool enabled) override;
    bool isCrossfadeEnabled() const { return m_crossfadeEnabled; }
    void setCrossfadeDuration(int seconds) override { m_engine->crossfadeDurationMs = qint64(seconds) * 1000; }
    void setCrossfadeCurve(int curve) override { m_engine->crossfadeCurve = curve; }
    int getCrossfadeCurve() const { return m_engine->crossfadeCurve; }

    // Output device
    void setOutputDevice(const QString& deviceName);
    // See PlaybackEngine::getAvailableDevices: waits for the sound server.
    QStringList getAvailableDevices(bool* listed = nullptr) const { return m_engine->getAvailableDevices(listed); }
    QString getOutputDeviceName() const { return m_engine->getOutputDeviceName(); }

    // Preloading and crossfade pass-throughs to the engine
    // The cues in their expected play order, the soonest first; see
    // PlaybackEngine::preloadCues.
    void preloadCues(const QList<Cue*>& cues) { m_engine->preloadCues(cues); }
    void preloadCues(const QList<Cue*>& cues, int decodeAhead) { m_engine->preloadCues(cues, decodeAhead); }
    void prioritizePreload(Cue* cue)
    {
        if (cue)
            m_engine->prioritizePreload(cue);
    }
    void clearPreloadQueue() { m_engine->clearPreloadQueue(); }
    void setPreloadHold(PcmPreloader::Hold hold) { m_engine->setPreloadHold(hold); }
    void clearPreloadCache() { m_engine->clearPreloadCache(); }
    void removeFromCache(const QString& filePath) { m_engine->removeFromCache(filePath); }
    bool isCached(const QString& filePath) const { return m_engine->isCached(filePath); }
    auto decodedAudioSource() const { return m_engine->decodedAudioSource(); }
    void cancelCrossfade() { m_engine->cancelCrossfade(); }
    bool startCrossfade(Cue* cue) { return cue && m_engine->startCrossfade(cue, PlaybackEngine::CrossfadeCause::Switch); }

    // Read access
    State getState() const;
    Phase phase() const { return m_phase; }
    double lufsGain() const { return m_gain->lufsGain(); }
    // The cue heard: during a hand-over lined up for the region end, the cue
    // that plays out (the one coming in is unheardCue()).
    Cue* getCurrentCue() const { return m_currentCue.data(); }
    // The cue handed over to at the end of the current one, not heard yet.
    Cue* unheardCue() const { return m_handover.unheardCue(); }
    // What follows the cue heard.
    CueHandover::Stage handoverStage() const { return m_handover.stage(); }
    bool isPreWaitActive() const { return m_phase == Phase::PreWait; }
    qint64 getDuration() const;
    qint64 getPosition() const { return m_engine->getPosition(); }
    qint64 getCurrentPosition() const;
    // A crossfade is heard, or waits for its incoming cue's data (not one
    // lined up for the region end and not heard yet).
    bool isCrossfading() const;
    // The cue that ended last could not produce any sound: nothing of it
    // could be decoded (or nothing where it starts), or it failed to start.
    bool endedWithoutSound() const { return m_endedWithoutSound; }
    // The output could not be (re)started or went away while a cue was
    // meant to sound: the cue keeps its place and its position, and the
    // output is tried again in the background until it is back.
    bool hasOutputFailed() const { return m_recovery->hasFailed(); }
    // Delay before the next attempt to bring the output back, after n failed ones.
    static int outputRetryDelayMs(int failedAttempts) { return OutputRecovery::retryDelayMs(failedAttempts); }

    // The play mode changed: the cue being played (or paused) and the one
    // queued behind a running crossfade follow the new rules. finishAtEnd
    // ends after one pass; autoAdvance hands over to the next cue.
    void followPlayMode(bool finishAtEndArg, bool autoAdvanceArg);

    // Passes of the loop region the current cue has completed (custom modes).
    int loopCounter() const { return m_passes.completed(); }
    void setLoopCounter(int passes) { m_passes.setCompleted(passes); }

    // Written by CueManager before every start and when the play mode changes.
    bool finishAtEnd = false;  // end after one pass, ignoring pre-wait and loop count
    bool autoAdvance = false;  // after the last pass hand over to the next cue (else fade out)

Q_SIGNALS:
    void stateChanged(AudioEngine::State newState);
    void positionChanged(qlonglong positionMs);
    void durationChanged(qlonglong durationMs);
    void playbackFinished();
    void currentCueChanged(Cue* cue);
    // A cue's sound is about to start: the last moment to set its loudness
    // gain so that its first block already plays at it.
    void cueStarting(Cue* cue);
    void levelUpdated(float level);
    void errorOccurred(QString message);
    // What happens to the output while it is away: lost is true while it is
    // away and being retried, false once it is back.
    void outputStatusChanged(const QString& message, bool lost);
    // The device that sounds now (its name, or "Default").
    void outputDeviceChanged(const QString& deviceName);
    // The cues were too short for a crossfade: the message names the cue
    // and why, once, after the cue that follows is announced.
    void crossfadeRefused(const QString& message);

private Q_SLOTS:
    void onLoopCheckTimer();
    void onPreWaitTimeout();
    void onCrossfadeDecodeReady();
    void onPauseFadeTimer();

private:
    void connectEngine();
    void checkLoopRegion(qint64 positionMs);
    void handleEngineFinished();

    // What play() does with a cue, by the phase and the hand-over's stage
    // (see the table above the class).
    enum class PlayPath { Start, Crossfade, BackToBack, QueueBehindMix };
    PlayPath playPath(Cue* cue) const;
    // False when the engine refuses the crossfade.
    bool crossfadeTo(Cue* cue, bool finishAtEndArg);
    // A start of its own: loaded, from target, after its pre-wait.
    bool startCue(Cue* cue, bool finishAtEndArg, qint64 target);
    // Resets what belongs to the cue that was playing before a new one starts.
    void resetForNewCue(bool finishAtEndArg);
    // Ends a start that could not go ahead: the engine is silenced, the
    // operator is told why, and CueManager learns the cue is over.
    bool failStart(const QString& message);
    // The cue a crossfade has just brought in becomes the current one.
    void enterCrossfadedCue(Cue* cue);
    // The transport drives the cue a crossfade brings in (its gain, its loop
    // passes) ...
    void takeOverIncomingCue(Cue* cue);
    // ... and shows it as the current one.
    void announceCue(Cue* cue);
    // A hand-over lined up for the region end is shown once it is heard.
    void announceHeardCue();
    // Says a crossfade's refusal, once the cue it concerns is announced.
    void announceRefusal();
    // Starts a cue the engine has loaded, from its loop start, on its own.
    void startLoadedCueAtLoopStart(Cue* cue);
    // The cue ends while its sound goes on, so that the next play() can
    // crossfade from it (or, with crossfades off, follow it back to back).
    void handOver();
    // Whether the pass under way ends with a hand-over to the next cue.
    bool passEndsWithHandover(const Cue* cue) const;
    // With crossfades off: the cue handed over to starts on the frame after
    // the end of the one heard, or, where that cannot be lined up (a
    // pre-wait to wait, a file missing), at its end as a normal start.
    bool followBackToBack(Cue* cue, bool finishAtEndArg, qint64 startPosMs);
    // The cue left waiting for the end of the one heard starts now; false
    // when none waits.
    bool startCueAfterEnd();
    // The last pass of the cue has ended; silences the engine unless a
    // crossfade from it can still follow.
    void finishLastPass(bool dropCurrentCue);
    // A crossfade whose incoming cue has its data by now, left waiting while
    // the transport was paused, goes ahead.
    void continuePreparedCrossfade();
    void cancelPauseFade() { m_pauseFade->cancel(); }
    void cancelPreWait();
    // The end of a fading pause: the engine paused where the sound ended.
    void enterFadedPause();
    // Every change of the phase goes through here.
    void enter(Phase phase) { m_phase = phase; }
    // Tells the engine how many passes of its loop region the current cue
    // plays after the one under way; the engine wraps to the loop start itself.
    void updateLoopPasses();
    // Counts the passes the engine's wraps have completed since the last look.
    void syncLoopWraps();

    void requestWaveform(Cue* cue);
    qint64 loopStartTarget(Cue* cue) const;

    PlaybackEngine* m_engine = nullptr;
    QTimer* m_loopCheckTimer = nullptr;
    QTimer* m_preWaitTimer = nullptr;
    QPointer<Cue> m_currentCue;
    Phase m_phase = Phase::Stopped;
    CueVolumeRamp* m_cueRamp = nullptr;
    std::unique_ptr<TransportGain> m_gain;
    CuePlayability* m_playability = nullptr;
    bool m_stopRequested = false;
    LoopPasses m_passes;
    CueHandover m_handover;
    bool m_endedWithoutSound = false;
    CrossfadeRefusalNotice m_refusal;
    bool m_crossfadeEnabled = false;
    PauseFade* m_pauseFade = nullptr;
    OutputRecovery* m_recovery = nullptr;
    // Guarded: the track list is deleted with the main window, before us.
    QPointer<WaveformParseRequester> m_trackList;
};
