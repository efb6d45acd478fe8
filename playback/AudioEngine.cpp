#include "playback/AudioEngine.h"

#include "model/Cue.h"
#include "playback/CueDurationCheck.h"
#include "playback/CuePlayability.h"
#include "playback/CueRegion.h"
#include "playback/CueVolumeRamp.h"
#include "playback/LevelMeterTicker.h"
#include "playback/OutputRecovery.h"
#include "playback/PauseFade.h"
#include "playback/PlaybackEngine.h"
#include "playback/TransportGain.h"
#include "playback/WaveformParseRequester.h"

#include <QDebug>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <utility>

AudioEngine* AudioEngine::instance()
{
    static AudioEngine engine;
    return &engine;
}

AudioEngine::AudioEngine(QObject* parent)
    : AudioEngine(new PlaybackEngine(), parent)
{
}

AudioEngine::AudioEngine(PlaybackEngine* engine, QObject* parent)
    : QObject(parent)
    , m_engine(engine)
{
    qRegisterMetaType<AudioEngine::State>("AudioEngine::State");
    m_engine->setParent(this);
    m_playability = new CuePlayability(this);
    connectEngine();

    m_loopCheckTimer = new QTimer(this);
    m_loopCheckTimer->setInterval(kLoopCheckIntervalMs);
    connect(m_loopCheckTimer, &QTimer::timeout, this, &AudioEngine::onLoopCheckTimer);

    m_preWaitTimer = new QTimer(this);
    m_preWaitTimer->setSingleShot(true);
    connect(m_preWaitTimer, &QTimer::timeout, this, &AudioEngine::onPreWaitTimeout);

    auto* meter = new LevelMeterTicker(
        kLevelIntervalMs, [this] { return getState() == Playing; }, [this] { return m_engine->getPeakLevel(); },
        this);
    connect(meter, &LevelMeterTicker::levelRead, this, &AudioEngine::levelUpdated);
    connect(this, &AudioEngine::stateChanged, meter, [meter](AudioEngine::State state) {
        if (state == Playing)
            meter->onPlaying();
    });

    m_pauseFade = new PauseFade(m_engine, this);
    connect(m_pauseFade->timer(), &QTimer::timeout, this, &AudioEngine::onPauseFadeTimer);

    m_recovery = new OutputRecovery(this, m_engine);
    connect(m_recovery, &OutputRecovery::outputHeld, this, [this] {
        m_loopCheckTimer->stop();
        cancelPauseFade();
        applyVolume();
    });
    connect(m_recovery, &OutputRecovery::outputBack, this, [this] { m_loopCheckTimer->start(); });
    connect(m_recovery, &OutputRecovery::statusChanged, this, &AudioEngine::outputStatusChanged);

    m_cueRamp = new CueVolumeRamp(this);
    m_gain = std::make_unique<TransportGain>(m_engine, m_pauseFade, m_cueRamp, m_currentCue);
}

AudioEngine::~AudioEngine()
{
    m_engine->stop();
    m_loopCheckTimer->stop();
    m_preWaitTimer->stop();
    // It reads the transport: nothing the engine reports while it goes may
    // reach it once we are half gone.
    delete m_recovery;
}

void AudioEngine::connectEngine()
{
    // Automatic connections: the engine's device and worker threads reach the
    // transport queued.
    connect(m_engine, &PlaybackEngine::playbackFinished, this, &AudioEngine::handleEngineFinished);
    connect(m_engine, &PlaybackEngine::errorOccurred, this, [this](const QString& message) {
        qWarning() << "AudioEngine - forwarding error from PlaybackEngine:" << message;
        Q_EMIT errorOccurred(message);
    });
    connect(m_engine, &PlaybackEngine::crossfadeDecodeReady, this, &AudioEngine::onCrossfadeDecodeReady);
    connect(m_engine, &PlaybackEngine::outputDeviceChanged, this, &AudioEngine::outputDeviceChanged);
    connect(m_engine, &PlaybackEngine::nextCueHeard, this, &AudioEngine::announceHeardCue);
    connect(m_engine, &PlaybackEngine::crossfadeRefused, this,
            [this](Cue* cue, qint64 cueMs, qint64 requiredMs) { m_refusal.refused(cue, cueMs, requiredMs); });
    connect(m_engine, &PlaybackEngine::decodeFailed, this, [this](Cue* cue, qint64 framesDecoded) {
        m_playability->readFailed(cue, framesDecoded);
    });
}

// ---------------------------------------------------------------------------
// Helpers shared by the starts

void AudioEngine::requestWaveform(Cue* cue)
{
    if (cue && m_trackList && cue->waveform().isEmpty())
        m_trackList->enqueueWaveformParse(cue, false);
}

qint64 AudioEngine::loopStartTarget(Cue* cue) const
{
    return CueRegion::restartPoint(*cue, m_engine->getDuration());
}

void AudioEngine::cancelPreWait()
{
    m_preWaitTimer->stop();
    if (m_phase == Phase::PreWait)
        enter(Phase::Playing);
}

AudioEngine::State AudioEngine::getState() const
{
    switch (m_phase) {
    case Phase::Stopped:
        return Stopped;
    case Phase::PreWait:
    case Phase::Playing:
        return Playing;
    case Phase::Paused:
        return Paused;
    }
    return Stopped;
}

void AudioEngine::resetForNewCue(bool finishAtEndArg)
{
    // Nothing of the previous cue may act on this one: a pause fade still
    // running would otherwise pause it, a pre-wait would start it again.
    cancelPauseFade();
    cancelPreWait();
    m_stopRequested = false;
    m_passes.restart();
    m_endedWithoutSound = false;
    m_recovery->resetForNewCue();
    m_passes.seeWraps(m_engine->loopWraps());
    finishAtEnd = finishAtEndArg;
    m_handover.dropEndAnnounced();
    m_handover.dropAfterEnd();
}

void AudioEngine::updateLoopPasses()
{
    m_engine->setLoopPasses(m_passes.left(m_currentCue.data(), finishAtEnd));
}

void AudioEngine::syncLoopWraps()
{
    // The output wraps to the loop start itself, to the frame.
    m_passes.countWraps(m_engine->loopWraps());
}

void AudioEngine::followPlayMode(bool finishAtEndArg, bool autoAdvanceArg)
{
    if (m_currentCue) {
        m_passes.setCompleted(0);
        finishAtEnd = finishAtEndArg;
        updateLoopPasses();
    }
    autoAdvance = autoAdvanceArg;
    m_handover.setQueuedFinishAtEnd(finishAtEndArg);
}

void AudioEngine::enterCrossfadedCue(Cue* cue)
{
    takeOverIncomingCue(cue);
    announceCue(cue);
}

void AudioEngine::takeOverIncomingCue(Cue* cue)
{
    enter(Phase::Playing);
    m_engine->setLoopPasses(m_passes.left(cue, finishAtEnd));
    m_gain->chooseFor(cue);
    applyVolume();
    requestWaveform(cue);
    m_loopCheckTimer->start();
}

void AudioEngine::announceCue(Cue* cue)
{
    m_handover.dropUnheard();
    m_currentCue = cue;
    m_passes.seeWraps(m_engine->loopWraps());
    Q_EMIT stateChanged(Playing);
    Q_EMIT currentCueChanged(cue);
    announceRefusal();
}

void AudioEngine::announceHeardCue()
{
    if (m_handover.stage() == CueHandover::Stage::LinedUp && !m_engine->isNextCueAhead())
        announceCue(m_handover.unheardCue());
}

void AudioEngine::announceRefusal()
{
    if (const QString notice = m_refusal.take(); !notice.isEmpty())
        Q_EMIT crossfadeRefused(notice);
}

void AudioEngine::startLoadedCueAtLoopStart(Cue* cue)
{
    m_engine->seek(loopStartTarget(cue));
    m_passes.seeWraps(m_engine->loopWraps());
    updateLoopPasses();
    m_gain->chooseFor(cue);
    applyVolume();
    m_engine->play();
    m_loopCheckTimer->start();
    requestWaveform(cue);
    Q_EMIT stateChanged(Playing);
    Q_EMIT currentCueChanged(cue);
    announceRefusal();
    if (!m_engine->isPlaying())
        m_recovery->outputFailed();
}

bool AudioEngine::failStart(const QString& message)
{
    // The engine may still sound the cue that was playing before; the
    // transport no longer supervises it, so it must not go on unseen.
    m_engine->stop();
    m_engine->cutOutput();
    m_loopCheckTimer->stop();
    m_handover.setMixSeen(false);
    enter(Phase::Stopped);
    Cue* cue = std::exchange(m_currentCue, nullptr);
    m_handover.dropUnheard();
    m_refusal.drop();
    m_endedWithoutSound = true;
    Q_EMIT errorOccurred(message);
    m_playability->startFailed(cue);
    Q_EMIT playbackFinished();
    return false;
}

// ---------------------------------------------------------------------------
// Playback control

bool AudioEngine::play(Cue* cue, bool finishAtEndArg, qint64 startPosMs)
{
    if (!cue) {
        qWarning() << "AudioEngine::play - Cue is null";
        return false;
    }
    if (cue->id() < 1) {
        qWarning() << "AudioEngine::play - Invalid cue:" << cue->id();
        return false;
    }

    // A hand-over heard by now is shown before anything else changes.
    announceHeardCue();
    // A cue announced as ended while its sound goes on can be crossfaded from.
    if (m_phase == Phase::Stopped && m_currentCue && (m_engine->isPlaying() || m_handover.isEndAnnounced()))
        enter(Phase::Playing);

    qint64 duration = cue->durationMs();
    if (duration < 1)
        duration = CueDurationCheck::takeFileLength(cue);
    const qint64 target = CueRegion::startPoint(*cue, duration, startPosMs);

    switch (playPath(cue)) {
    case PlayPath::BackToBack:
        return followBackToBack(cue, finishAtEndArg, startPosMs);
    case PlayPath::Crossfade:
        if (crossfadeTo(cue, finishAtEndArg))
            return true;
        break;  // refused: it starts on its own
    case PlayPath::QueueBehindMix:
        // It starts once the mix has ended; decoded meanwhile. (A cue that
        // starts now is decoded by its own start: preloading it as well
        // would only race that decode.)
        m_engine->prioritizePreload(cue);
        m_handover.queueBehindMix(cue, finishAtEndArg);
        return false;
    case PlayPath::Start:
        break;
    }
    return startCue(cue, finishAtEndArg, target);
}

AudioEngine::PlayPath AudioEngine::playPath(Cue* cue) const
{
    const Cue* current = m_currentCue.data();
    // A hand-over lined up for the region end is not heard yet: the operator
    // switches from the cue that is, and no mix runs that it could queue behind.
    if (m_engine->isCrossfading() && !m_handover.unheardCue())
        return PlayPath::QueueBehindMix;
    if (getState() != Playing || !current)
        return PlayPath::Start;
    const bool fromEnd = m_handover.isEndAnnounced();
    if (fromEnd && !m_engine->crossfadeEnabled)
        return PlayPath::BackToBack;
    // Only a sounding engine can crossfade: a silent one (a pre-wait, a fade
    // to silence that has ended) would never move the mix on.
    if ((cue != current || fromEnd) && m_engine->isPlaying() && m_phase != Phase::PreWait)
        return PlayPath::Crossfade;
    return PlayPath::Start;
}

bool AudioEngine::crossfadeTo(Cue* cue, bool finishAtEndArg)
{
    // The operator's switch fades at once. At the automatic end of a cue the
    // fade ends at the region end, and cues too short for one follow each
    // other there instead.
    const auto cause = m_handover.isEndAnnounced() ? PlaybackEngine::CrossfadeCause::Handover
                                                   : PlaybackEngine::CrossfadeCause::Switch;
    if (m_engine->startCrossfade(cue, cause)) {
        resetForNewCue(finishAtEndArg);
        if (cause == PlaybackEngine::CrossfadeCause::Handover && m_engine->isNextCueAhead()) {
            // The window shows the cue that sounds: this one once it does.
            m_handover.lineUp(cue);
            takeOverIncomingCue(cue);
            return true;
        }
        enterCrossfadedCue(cue);
        return true;
    }
    // Switched off, the engine refuses every crossfade: nothing failed.
    if (m_crossfadeEnabled)
        qWarning() << "AudioEngine::play - Crossfade FAILED for cue" << cue->id()
                   << ", falling back to normal playback. Check [Crossfade] logs above for reason.";
    m_handover.dropEndAnnounced();
    return false;
}

bool AudioEngine::startCue(Cue* cue, bool finishAtEndArg, qint64 target)
{
    // A cue started over a sounding one cuts it where it is heard, once the
    // new one is ready to start: the new cue then follows the old one's
    // short fall to silence at once, instead of after the time its start
    // took (heard as a hole of digital silence).
    const bool replacing = m_engine->isPlaying();
    resetForNewCue(finishAtEndArg);
    m_handover.setMixSeen(false);
    m_currentCue = cue;
    m_handover.dropUnheard();
    enter(Phase::Playing);
    m_gain->chooseFor(cue);

    const QString path = cue->filePath();
    if (!QFileInfo::exists(path)) {
        qWarning() << "AudioEngine::play - File not found:" << path;
        return failStart(QStringLiteral("文件不存在：") + QFileInfo(path).fileName());
    }
    if (!m_engine->loadCue(cue)) {
        qWarning() << "AudioEngine::play - Failed to load cue";
        return failStart(QStringLiteral("加载音频文件失败：") + cue->name());
    }
    m_engine->seek(target);
    updateLoopPasses();
    requestWaveform(cue);

    const bool preWait = !finishAtEnd && cue->preWaitMs() > 0;
    Q_EMIT cueStarting(cue);
    applyVolume();  // the gain is in place before the first block
    if (replacing)
        m_engine->cutOutput(CutPlacement::Following::Start);
    // A pre-wait is the output's silence before the cue, to the frame
    // however late this thread runs; the loop check waits for the sound.
    m_engine->playAfter(preWait ? cue->preWaitMs() : 0);
    if (preWait) {
        m_loopCheckTimer->stop();
        enter(Phase::PreWait);
        m_preWaitTimer->start(cue->preWaitMs());
    } else {
        m_loopCheckTimer->start();
    }
    Q_EMIT stateChanged(Playing);
    Q_EMIT currentCueChanged(cue);
    announceRefusal();
    // A device that did not start plays nothing: the window must not say
    // Playing over silence.
    if (m_phase != Phase::PreWait && !m_engine->isPlaying())
        m_recovery->outputFailed();
    return true;
}

bool AudioEngine::followBackToBack(Cue* cue, bool finishAtEndArg, qint64 startPosMs)
{
    // A pre-wait is a silence the operator set between the two: the cue
    // starts after it, from the end of the one heard.
    const bool preWait = !finishAtEndArg && cue->preWaitMs() > 0;
    if (!preWait && m_engine->isPlaying() && m_engine->handOverAtEnd(cue)) {
        resetForNewCue(finishAtEndArg);
        // Its loudness gain goes in with its own gain, before its first
        // frame; the cue heard keeps the gain it plays at.
        m_handover.setSettingUpNext(true);
        Q_EMIT cueStarting(cue);
        m_handover.setSettingUpNext(false);
        if (m_engine->isNextCueAhead()) {
            // The window shows the cue that sounds: this one once it does.
            m_handover.lineUp(cue);
            takeOverIncomingCue(cue);
        } else {
            enterCrossfadedCue(cue);
        }
        return true;
    }
    // The cue heard plays to its end; this one starts there.
    m_handover.dropEndAnnounced();
    m_handover.startAfterEnd(cue, finishAtEndArg, startPosMs);
    return true;
}

bool AudioEngine::startCueAfterEnd()
{
    const CueHandover::Start start = m_handover.takeAfterEnd();
    if (!start.cue)
        return false;
    m_handover.dropUnheard();
    enter(Phase::Playing);
    play(start.cue, start.finishAtEnd, start.startPosMs);
    return true;
}

void AudioEngine::onPreWaitTimeout()
{
    if (m_phase == Phase::PreWait)
        enter(Phase::Playing);
    if (m_currentCue && !m_stopRequested && m_phase != Phase::Stopped) {
        enter(Phase::Playing);
        // The output has counted the pre-wait out itself and the cue sounds
        // from its frame: touching the output now (a late timer) would only
        // rewrite what is queued.
        if (!m_engine->isPlaying()) {
            applyVolume();
            m_engine->play();
        }
        m_loopCheckTimer->start();
        Q_EMIT stateChanged(Playing);
        if (!m_engine->isPlaying())
            m_recovery->outputFailed();
        return;
    }
    m_currentCue = nullptr;
    enter(Phase::Stopped);
    Q_EMIT playbackFinished();
}

void AudioEngine::pause()
{
    if (getState() != Playing)
        return;
    if (m_recovery->hasFailed()) {
        // Nothing sounds: no fade. The cue waits at its position, and the
        // output is tried again when it is resumed.
        m_recovery->holdRetries();
        m_engine->pause();
        enter(Phase::Paused);
        cancelPreWait();
        Q_EMIT stateChanged(Paused);
        return;
    }
    if (m_pauseFade->applies()) {
        m_pauseFade->fadeToPause(m_gain->fadeReference());
        return;
    }
    // Also a second pause during a fade: it pauses at once.
    cancelPauseFade();
    m_engine->pause();
    m_engine->cutOutput();
    enter(Phase::Paused);
    m_loopCheckTimer->stop();
    cancelPreWait();
    applyVolume();
    Q_EMIT stateChanged(Paused);
}

void AudioEngine::resume()
{
    if (m_phase != Phase::Paused)
        return;
    const bool fading = m_pauseFade->applies();
    const float target = fading ? m_gain->fadeReference() : 0.0f;
    if (fading) {
        // The fade-in starts at its first step, not at 0: what plays at no
        // gain at all would be lost to the listener. Its move is set before
        // the start, so that the start's first write already rises: set
        // after it, the move went in by a rewrite from where the stream was
        // played when this thread came back to it, on a loaded machine tens
        // of ms later, the first step's gain heard meanwhile.
        m_engine->setVolume(m_pauseFade->resumeStartGain(target));
        m_pauseFade->fadeFromPause(target);
    } else {
        cancelPauseFade();
        applyVolume();
    }
    m_engine->play();
    enter(Phase::Playing);
    m_loopCheckTimer->start();
    Q_EMIT stateChanged(Playing);
    if (!m_engine->isPlaying()) {
        m_recovery->outputFailed();
        if (fading) {
            cancelPauseFade();
            applyVolume();
        }
        return;
    }
    m_recovery->outputBackOnResume();
    continuePreparedCrossfade();
}

void AudioEngine::continuePreparedCrossfade()
{
    if (getState() == Playing && m_engine->crossfadePendingCue() && !m_engine->isCrossfadeDecoding())
        onCrossfadeDecodeReady();
}

void AudioEngine::onPauseFadeTimer()
{
    if (!m_pauseFade->isRunning())
        return;  // cancelled by a start or a stop
    const PauseFade::Direction direction = m_pauseFade->direction();
    if (!m_pauseFade->step())
        return;  // the output moves the gain itself
    if (direction == PauseFade::Direction::ToPause)
        enterFadedPause();
    // The engine holds the full gain again (silent while paused).
    applyVolume();
}

void AudioEngine::enterFadedPause()
{
    // Where the output holds the cue silent at the fade's end, what it has
    // queued is the fade's rest: it plays out, and the cue resumes from the
    // frame held. Else what it rendered ahead is cut, resumed from the frame heard.
    const bool held = m_engine->isHeldAtFadeEnd();
    m_engine->pause();
    if (!held)
        m_engine->cutOutput();
    enter(Phase::Paused);
    m_loopCheckTimer->stop();
    cancelPreWait();
    Q_EMIT stateChanged(Paused);
}

void AudioEngine::stop(Sound sound)
{
    m_stopRequested = true;
    cancelPauseFade();
    m_loopCheckTimer->stop();
    cancelPreWait();
    // A mix heard has two cues in it: no start could take it over whole.
    if (sound == Sound::Cut || !m_engine->isPlaying() || m_engine->isCrossfading()) {
        m_engine->stop();
        m_engine->cutOutput();
    }
    enter(Phase::Stopped);
    m_passes.restart();
    m_currentCue = nullptr;
    // Nothing follows: a cue queued behind a mix that is now gone must not
    // start later.
    m_handover.clear();
    m_refusal.drop();
    m_gain->endCueVolumeMove();
    m_endedWithoutSound = false;
    m_recovery->stopRetry();
    Q_EMIT stateChanged(Stopped);
    Q_EMIT playbackFinished();
}

void AudioEngine::cutKeptSound()
{
    if (m_phase == Phase::Stopped && !m_currentCue && m_engine->isPlaying()) {
        m_engine->stop();
        m_engine->cutOutput();
    }
}

void AudioEngine::seek(qint64 positionMs)
{
    Cue* cue = m_currentCue.data();
    if (!cue)
        return;
    m_engine->seek(CueRegion::seekPoint(*cue, getDuration(), positionMs));
}

// ---------------------------------------------------------------------------
// Volume

void AudioEngine::setLufsGain(double gainDb)
{
    // A gain set for the cue lined up next waits for its take-over.
    if (m_handover.isSettingUpNext()) {
        m_gain->keepLufsGain(gainDb);
        return;
    }
    m_gain->setLufsGain(gainDb, m_phase == Phase::Playing && m_currentCue && !m_pauseFade->isRunning()
                                    && m_engine->isPlaying());
}

// ---------------------------------------------------------------------------
// Crossfade settings and output device

void AudioEngine::setCrossfadeEnabled(bool enabled)
{
    // Off and off again: a hand-over lined up back to back stays.
    if (!enabled && !m_crossfadeEnabled && !m_engine->crossfadeEnabled)
        return;
    if (enabled || m_engine->isCrossfading()
        || (!m_engine->isCrossfadeDecoding() && !m_engine->crossfadePendingCue())) {
        m_engine->crossfadeEnabled = enabled;
        m_crossfadeEnabled = enabled;
        return;
    }

    // Switched off while the next cue's crossfade is being prepared: the
    // current cue starts on its own.
    m_engine->crossfadeEnabled = false;
    m_crossfadeEnabled = false;
    m_handover.dropEndAnnounced();
    Cue* cue = m_currentCue.data();
    if (!cue) {
        m_engine->stop();
        return;
    }
    if (getState() != Playing) {
        m_engine->loadCue(cue);
        return;
    }
    if (!m_engine->loadCue(cue)) {
        qWarning() << "AudioEngine::setCrossfadeEnabled - Failed to load cue";
        failStart(QStringLiteral("加载音频文件失败：") + cue->name());
        return;
    }
    m_passes.restart();
    startLoadedCueAtLoopStart(cue);
}

void AudioEngine::setOutputDevice(const QString& deviceName)
{
    // A cue whose sound did not go on can no longer be crossfaded from.
    if (!m_recovery->switchDevice(deviceName))
        m_handover.dropEndAnnounced();
}

// ---------------------------------------------------------------------------
// Read access

qint64 AudioEngine::getDuration() const
{
    if (Cue* cue = m_currentCue.data(); cue && cue->durationMs() > 0)
        return cue->durationMs();
    return std::max<qint64>(m_engine->getDuration(), 0);
}

qint64 AudioEngine::getCurrentPosition() const
{
    // A hand-over not heard yet: the cue that is.
    if (m_handover.unheardCue())
        return m_engine->getPosition();
    // A fade lined up ahead: nothing of it is heard yet.
    if (m_engine->isCrossfading() && !m_engine->isNextCueAhead()) {
        const quint32 rate = m_engine->getSampleRate();
        return rate ? qint64(double(m_engine->incomingPositionFrames()) * 1000.0 / double(rate)) : 0;
    }
    // Prepared, waiting for the incoming cue's data: it starts at its loop start.
    if (Cue* pending = m_engine->crossfadePendingCue())
        return pending->loopStartMs();
    return m_engine->getPosition();
}

bool AudioEngine::isCrossfading() const
{
    // A mix lined up ahead is not heard yet.
    return (m_engine->isCrossfading() && !m_engine->isNextCueAhead()) || m_engine->isCrossfadeDecoding()
        || m_engine->crossfadePendingCue();
}

// ---------------------------------------------------------------------------
// Loop check and the end of a cue

void AudioEngine::handOver()
{
    m_handover.announceEnd();
    // Stopped without announcing it: the engine plays on and the loop check
    // keeps running until the next play() crossfades from this cue.
    enter(Phase::Stopped);
    Q_EMIT playbackFinished();
}

bool AudioEngine::passEndsWithHandover(const Cue* cue) const
{
    if (finishAtEnd)
        return true;
    return autoAdvance && m_passes.isLast(cue->loopCount());
}

void AudioEngine::finishLastPass(bool dropCurrentCue)
{
    m_loopCheckTimer->stop();
    m_passes.forgetWrap();
    enter(Phase::Stopped);
    // The sound may go on only where the next cue can crossfade from it;
    // in Custom nothing follows, so it must stop here.
    const bool crossfadeCanFollow = m_engine->crossfadeEnabled && (finishAtEnd || autoAdvance);
    if (crossfadeCanFollow) {
        Q_EMIT stateChanged(Stopped);
        Q_EMIT playbackFinished();
        return;
    }
    m_engine->stop();
    Q_EMIT positionChanged(0);
    if (dropCurrentCue)
        m_currentCue = nullptr;
    Q_EMIT stateChanged(Stopped);
    Q_EMIT playbackFinished();
}

void AudioEngine::onLoopCheckTimer()
{
    announceHeardCue();
    Cue* cue = m_currentCue.data();
    if (!m_loopCheckTimer->isActive() || getState() != Playing || !cue)
        return;
    syncLoopWraps();
    const qint64 position = m_engine->getPosition();
    const qint64 duration = getDuration();

    if (m_recovery->checkStall(position))
        return;

    // Crossfade tracking.
    if (m_engine->isCrossfading()) {
        m_handover.setMixSeen(true);
        Q_EMIT positionChanged(getCurrentPosition());
        return;
    }
    if (m_handover.wasMixSeen()) {
        // The mix has ended since the last tick; a cue into itself starts a
        // new pass here.
        m_handover.dropEndAnnounced();
        m_handover.setMixSeen(false);
        m_passes.crossfadedIntoLoopStart();
        if (const CueHandover::Start queued = m_handover.takeQueued(); queued.cue) {
            play(queued.cue, queued.finishAtEnd, -1);
            return;
        }
        if (!m_engine->isPlaying()) {
            if (!m_engine->isEndHeard())
                return;  // a fade to silence ends when it is heard to
            enter(Phase::Stopped);
            m_loopCheckTimer->stop();
            Q_EMIT stateChanged(Stopped);
            Q_EMIT playbackFinished();
            return;
        }
        Q_EMIT positionChanged(position);
        return;
    }
    if (m_engine->crossfadePendingCue()) {
        // The incoming cue waits for its data; one whose data has come while
        // the ready report could not be acted on goes ahead now.
        if (!m_engine->isCrossfadeDecoding()) {
            onCrossfadeDecodeReady();
            return;
        }
        Q_EMIT positionChanged(getCurrentPosition());
        return;
    }

    Q_EMIT positionChanged(position);
    if (getState() != Playing || !m_currentCue)
        return;

    if (m_passes.isWrapPending() && duration > 0) {
        if (position >= duration)
            return;  // the jump back has not taken effect yet
        m_passes.forgetWrap();
    }

    // With crossfades off, the next cue is lined up shortly before the end
    // of the last pass, to follow it on the next frame; so too with them on
    // where the region is too short for the fade to begin in it (the
    // crossfade is refused, and the hand-over is the same as without one).
    const qint64 regionEnd = CueRegion::end(cue->loopEndMs(), duration);
    const bool fadeFits = regionEnd - m_engine->crossfadeDurationMs >= 1;
    if ((!m_engine->crossfadeEnabled || !fadeFits) && !m_handover.isEndAnnounced() && !m_handover.waitsForEnd()) {
        if (position >= regionEnd - kHandoverLeadMs && position < regionEnd && passEndsWithHandover(cue)) {
            handOver();
            return;
        }
    }

    // The crossfade window before the region end, opened a lead ahead of
    // the fade: the output begins the fade lined up there at its frame,
    // however late this thread runs then.
    if (m_engine->crossfadeEnabled && !m_engine->isCrossfading() && !m_handover.isEndAnnounced()
        && !m_passes.isCountedAtWindow() && !m_handover.waitsForEnd()) {
        const qint64 fadeStart = regionEnd - m_engine->crossfadeDurationMs;
        if (fadeStart >= 1 && position >= std::max<qint64>(fadeStart - kHandoverLeadMs, 1)) {
            if (finishAtEnd) {
                handOver();
                return;
            }
            const bool lastPass = m_passes.countAtWindow(cue->loopCount());
            if (!lastPass) {
                m_handover.announceEnd();
                const bool crossfaded = m_engine->startCrossfade(cue, PlaybackEngine::CrossfadeCause::PassEnd);
                m_refusal.drop();  // a pass too short for a fade simply wraps
                if (crossfaded) {
                    updateLoopPasses();
                    return;  // into its own loop start
                }
                m_handover.dropEndAnnounced();
            } else if (autoAdvance) {
                handOver();
                return;
            } else {
                m_handover.announceEnd();
                const bool faded = m_engine->startCrossfade(nullptr, PlaybackEngine::CrossfadeCause::PassEnd);
                m_refusal.drop();
                if (faded)
                    return;  // fades to silence, then the engine reports the end
                m_handover.dropEndAnnounced();
                m_engine->stop();
                enter(Phase::Stopped);
                m_loopCheckTimer->stop();
                Q_EMIT positionChanged(0);
                Q_EMIT stateChanged(Stopped);
                Q_EMIT playbackFinished();
                return;
            }
        }
    }

    checkLoopRegion(position);
}

void AudioEngine::checkLoopRegion(qint64 positionMs)
{
    Cue* cue = m_currentCue.data();
    if (!cue)
        return;
    const qint64 loopStart = cue->loopStartMs();
    if (cue->isBadFile() && m_engine->decodedLengthMs() > loopStartTarget(cue))
        m_playability->soundFound(cue);
    const qint64 regionEnd = CueDurationCheck::regionEnd(cue, m_engine->getDuration(), m_engine->isDecodeComplete());

    if (loopStart >= regionEnd || getState() != Playing)
        return;
    if (positionMs < loopStart) {
        m_engine->seek(loopStart);
        return;
    }
    if (positionMs < regionEnd)
        return;

    // The region end is reached. A cue handed over to that waits for it
    // starts (the one heard was in its last pass).
    if (startCueAfterEnd())
        return;
    if (finishAtEnd) {
        finishLastPass(false);
        return;
    }
    // Another pass is a loop wrap, not a jump: the sound goes on. Where the
    // output has wrapped by itself meanwhile, its own count says so.
    const int loopCount = cue->loopCount();
    if (m_passes.goesRound(loopCount)) {
        if (!m_engine->wrapToLoopStart(loopStart))
            return;
        m_passes.wrapAsked(loopCount);
        updateLoopPasses();
        return;
    }
    finishLastPass(true);
}

void AudioEngine::handleEngineFinished()
{
    Cue* cue = m_currentCue.data();
    if (cue && !m_stopRequested && m_phase == Phase::Stopped && m_handover.isEndAnnounced()
        && !m_engine->crossfadeEnabled) {
        // Handed over back to back, and nothing followed: the cue has ended.
        m_handover.dropEndAnnounced();
        m_loopCheckTimer->stop();
        m_engine->stop();
        Q_EMIT positionChanged(0);
        Q_EMIT stateChanged(Stopped);
        return;
    }
    if (m_stopRequested || !cue || m_phase == Phase::Stopped)
        return;
    // The cue heard was in its last pass: the one handed over to starts.
    if (startCueAfterEnd())
        return;
    syncLoopWraps();
    if (m_passes.isWrapPending())
        return;

    // The data decides whether the cue can go round again, not the length
    // its file declares: with nothing decoded where it would start again
    // (a broken file, a read error before the loop start), a restart would
    // only end again at once. Such a cue ends, whatever its loop count.
    const qint64 dataEnd = m_engine->decodedLengthMs();
    const bool soundless = dataEnd >= 0 && dataEnd <= loopStartTarget(cue);

    if (!finishAtEnd && !soundless) {
        qint64 duration = cue->durationMs();
        if (duration <= 0)
            duration = getDuration();
        const qint64 regionEnd = CueRegion::end(cue->loopEndMs(), duration);
        const qint64 loopStart = cue->loopStartMs();
        const int loopCount = cue->loopCount();
        if (regionEnd > loopStart && m_passes.goesRound(loopCount)) {
            if (!m_engine->wrapToLoopStart(loopStart))
                return;  // it has gone round by itself
            m_passes.wrapAsked(loopCount);
            updateLoopPasses();
            return;
        }
    }
    m_passes.forgetWrap();
    m_endedWithoutSound = soundless;
    if (soundless) {
        qWarning() << "AudioEngine - nothing to play in" << cue->filePath() << ", the cue ends";
        m_playability->endedWithoutSound(cue);
    }

    // A fade to silence that ended, or a cue without sound, leaves nothing
    // to crossfade from.
    const bool soundGoesOn = !soundless && m_engine->crossfadeEnabled && m_engine->isPlaying()
        && (finishAtEnd || autoAdvance);
    if (soundGoesOn)
        m_handover.announceEnd();
    else
        m_handover.dropEndAnnounced();
    enter(Phase::Stopped);
    m_loopCheckTimer->stop();
    m_handover.setMixSeen(false);
    if (!soundGoesOn) {
        m_engine->stop();
        Q_EMIT positionChanged(0);
    }
    Q_EMIT stateChanged(Stopped);
    Q_EMIT playbackFinished();
}

void AudioEngine::onCrossfadeDecodeReady()
{
    Cue* pending = m_engine->crossfadePendingCue();
    if (getState() != Playing || !m_currentCue || !pending)
        return;

    const bool crossfaded = m_engine->startCrossfade(pending, PlaybackEngine::CrossfadeCause::Prepared);
    m_handover.dropEndAnnounced();
    if (!crossfaded && getState() != Playing)
        return;
    if (!crossfaded && pending == m_handover.unheardCue()) {
        // Lined up for the end of the cue heard, and nothing of it can be
        // mixed in (nothing decodes): the cue heard plays to its end, and
        // this one starts there, as a start of its own.
        m_handover.startAfterEnd(pending, finishAtEnd, -1);
        return;
    }
    m_passes.restart();
    if (crossfaded) {
        if (pending != m_handover.unheardCue())
            enterCrossfadedCue(pending);
        else
            announceHeardCue();  // a hand-over: once it is heard
        return;
    }
    // The crossfade was refused: the prepared cue starts on its own.
    m_currentCue = pending;
    m_handover.dropUnheard();
    m_gain->chooseFor(pending);
    const QString path = pending->filePath();
    if (!QFileInfo::exists(path)) {
        qWarning() << "onCrossfadeDecodeReady - File not found:" << path;
        failStart(QStringLiteral("文件不存在：") + QFileInfo(path).fileName());
        return;
    }
    if (!m_engine->loadCue(pending)) {
        qWarning() << "onCrossfadeDecodeReady - Failed to load cue, stopping";
        failStart(QStringLiteral("加载音频文件失败：") + pending->name());
        return;
    }
    startLoadedCueAtLoopStart(pending);
}
