#include "playback/PlaybackEngine.h"

#include "model/Cue.h"
#include "playback/CrossfadePlan.h"
#include "playback/CueSnapshot.h"
#include "audiofile/PcmBuffer.h"
#include "playback/PcmCache.h"
#include "playback/PreloadPlan.h"
#include "playback/WorkerThread.h"
#include "platform/RealtimeScheduling.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <utility>

namespace {

// How often the GUI side looks at what the callback and the workers did.
constexpr int kPollIntervalMs = 10;
constexpr int kShutdownWaitMs = 3000;

}  // namespace

PlaybackEngine::PlaybackEngine(QObject* parent)
    : QObject(parent)
    , m_decode(&decodeFileToBuffer)
    , m_cache(std::make_shared<PcmCache>())
    , m_preloader(m_cache, m_decode)
{
    if (!m_device.isAvailable())
        qWarning() << "PlaybackEngine - context init failed:" << m_device.initError();
    // A replaced cue's audio is freed beside the start of the next one.
    PcmBuffer::prepareToLetGo();
    m_pollTimer.setTimerType(Qt::PreciseTimer);
    m_pollTimer.setInterval(kPollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &PlaybackEngine::onPoll);
    connect(&m_output, &OutputConnection::changed, this, &PlaybackEngine::updatePolling);
    connect(&m_output, &OutputConnection::errorOccurred, this, &PlaybackEngine::errorOccurred);
    connect(&m_output, &OutputConnection::deviceOpenFinished, this, &PlaybackEngine::deviceOpenFinished);
    connect(&m_output, &OutputConnection::outputDeviceChanged, this, &PlaybackEngine::outputDeviceChanged);
    connect(&m_output, &OutputConnection::outputLost, this, &PlaybackEngine::outputLost);
}

PlaybackEngine::~PlaybackEngine()
{
    // The engine can outlive the application object (a singleton at exit):
    // nothing below may start the poll timer again.
    m_shuttingDown = true;
    m_pollTimer.stop();
    dropPendingCrossfade();
    m_cache->abandon(m_current.pcm);
    m_cache->abandon(m_incoming.pcm);
    QDeadlineTimer deadline(kShutdownWaitMs);
    for (const QPointer<QThread>& thread : std::as_const(m_decodeThreads)) {
        if (!WorkerThread::wait(thread, int(std::max<qint64>(deadline.remainingTime(), 0)))) {
            qWarning() << "~PlaybackEngine: Decode thread did not terminate in time, leaving it to finish on its own";
            break;
        }
    }
    if (!m_preloader.shutdown(kShutdownWaitMs))
        qWarning() << "~PlaybackEngine: Preload thread did not terminate in time, leaving it to finish on its own";
    stop();
    // No callback runs after this, so every buffer may go.
    m_output.close();
    for (const QMetaObject::Connection& connection : m_cueConnections)
        disconnect(connection);
}

// ---------------------------------------------------------------------------
// What is heard, and the device (opened, switched and reopened by m_output)

bool PlaybackEngine::isCrossfading() const
{
    return m_heard.isCrossfading();
}

quint64 PlaybackEngine::incomingPositionFrames() const
{
    return m_heard.incomingPositionFrames();
}

qint64 PlaybackEngine::getPosition() const
{
    return m_heard.positionMs();
}

float PlaybackEngine::getPeakLevel() const
{
    return m_heard.peakLevel();
}

void PlaybackEngine::holdAtHeardFrame(bool whenLastAsked)
{
    if (!m_device.isOpen() || m_renderer.isCrossfading() || !m_current.cue)
        return;
    const qint64 heard = m_device.heardPosition(whenLastAsked);
    if (heard < 0 || quint64(heard) > m_renderer.positionFrames())
        return;
    Retired retired;
    withRenderer(retired, [&] { m_renderer.setPosition(quint64(heard), PcmBuffer::framesToMs(heard)); });
}

bool PlaybackEngine::reinitializeDevice()
{
    return m_output.reopen();
}

bool PlaybackEngine::setOutputDevice(const QString& deviceName)
{
    return m_output.choose(deviceName);
}

QString PlaybackEngine::getOutputDeviceName() const
{
    return m_output.deviceName();
}

QStringList PlaybackEngine::getAvailableDevices(bool* listed) const
{
    return m_output.availableDevices(listed);
}

// ---------------------------------------------------------------------------
// Transport primitives

void PlaybackEngine::play()
{
    if (!m_device.isOpen()) {
        if (!m_output.wasClosedForSwitch())
            qWarning() << "PlaybackEngine::play - Device not initialized, attempting reinit...";
        if (!reinitializeDevice()) {
            m_output.reportStartFailure(QStringLiteral("音频设备初始化失败，请检查音频输出设备"));
            return;
        }
    }
    if (m_renderer.isPlaying())
        return;

    Retired retired;
    withRenderer(retired, [this] { m_renderer.play(); });
    QString error;
    if (m_device.start(&error)) {
        updatePolling();
        return;
    }

    qWarning() << "PlaybackEngine::play - start failed, attempting device reinit:" << error;
    if (!reinitializeDevice()) {
        m_output.reportStartFailure(QStringLiteral("音频设备重新初始化失败，请检查音频输出设备"));
        return;
    }
    withRenderer(retired, [this] { m_renderer.play(); });
    if (!m_device.start(&error)) {
        m_renderer.pause();
        Q_EMIT errorOccurred(QStringLiteral("音频设备启动失败：") + error);
    }
    updatePolling();
}

void PlaybackEngine::playAfter(qint64 silenceMs)
{
    if (silenceMs > 0 && !m_renderer.isPlaying()) {
        Retired retired;
        withRenderer(retired, [&] { m_renderer.silenceBeforeStart(PcmBuffer::msToFrames(silenceMs)); });
    }
    play();
}

void PlaybackEngine::rampOutRendered()
{
    if (!m_device.rewritesQueuedSound())
        m_renderer.rampOut();
}

void PlaybackEngine::pause()
{
    if (m_renderer.isPlaying()) {
        Retired retired;
        withRenderer(retired, [&] {
            rampOutRendered();
            syncHandoverLocked(retired);
            m_renderer.pause();
        });
    }
    updatePolling();
}

void PlaybackEngine::cutOutput(CutPlacement::Following following)
{
    if (!m_device.isOpen())
        return;
    // A cue still sounding (another one replaces it) ends here: nothing more
    // of it is rendered.
    const bool wasPlaying = m_renderer.isPlaying();
    if (wasPlaying) {
        Retired retired;
        withRenderer(retired, [&] {
            rampOutRendered();
            syncHandoverLocked(retired);
            m_renderer.pause();
        });
        updatePolling();
    }
    const qint64 unheard = m_device.cut(PlaybackRenderer::kEdgeFrames, following);
    if (m_device.rewritesQueuedSound()) {
        // What is heard now ends in the output's ramp: a cue started next
        // ramps in from silence, not from the old cue's last sample rendered
        // ahead (that blend stepped back up to its full level after the ramp).
        Retired retired;
        withRenderer(retired, [&] { m_renderer.outputFellSilent(); });
    }
    if (unheard <= 0 || wasPlaying || !m_current.cue || m_renderer.isCrossfading())
        return;
    Retired retired;
    withRenderer(retired, [&] {
        const quint64 frames = m_renderer.positionFrames();
        const quint64 heard = frames > quint64(unheard) ? frames - quint64(unheard) : 0;
        m_renderer.setPosition(heard, PcmBuffer::framesToMs(qint64(heard)));
    });
}

void PlaybackEngine::setVolume(float gain)
{
    rampVolume(gain, 0);
}

void PlaybackEngine::rampVolume(float gain, qint64 rampFrames)
{
    Retired retired;
    withRenderer(retired, [&] {
        setGainLocked(gain, rampFrames);
        if (rampFrames == 0 && !m_renderer.isPlaying())
            m_renderer.startAtGain(gain);  // nothing sounds: the next sound starts there
        m_renderer.holdAfter(-1);
    }, Rewrite::AcrossHandover);
}

void PlaybackEngine::fadeToPause(float gain, qint64 rampFrames, qint64 endFrames)
{
    Retired retired;
    withRenderer(retired, [&] {
        setGainLocked(gain, rampFrames);
        m_renderer.holdAfter(endFrames);
    }, Rewrite::AcrossHandover);
}

void PlaybackEngine::setGainLocked(float gain, qint64 rampFrames)
{
    GainHold& hold = m_crossfade.gainHold;
    if (hold.active) {
        // The first gain set after the hold belongs to the cue that is still
        // decoding; later changes (main volume, a pause fade) scale the held
        // gain of the cue that is heard by the same factor.
        if (!hold.referenceSet) {
            hold.reference = gain;
            hold.referenceSet = true;
        }
        const float factor = hold.reference > 0.0f ? gain / hold.reference : 1.0f;
        m_renderer.holdOutgoingGain(hold.gain * factor, rampFrames);
    }
    m_renderer.setVolume(gain, rampFrames);
}

void PlaybackEngine::seek(qint64 positionMs)
{
    syncHandover();
    Cue* cue = m_current.cue.data();
    if (!cue)
        return;
    qint64 t = std::clamp<qint64>(positionMs, 0, std::max<qint64>(m_renderer.durationMs(), 0));
    const qint64 loopStart = cue->loopStartMs();
    const qint64 loopEnd = cue->loopEndMs();
    if (loopEnd > loopStart)
        t = std::clamp(t, loopStart, loopEnd);
    const quint64 frame = quint64(PcmBuffer::msToFrames(t));
    Retired retired;
    // Aimed at the cue that took over: a hand-over not heard yet is made
    // again where the output renders from, so that the jump is heard there.
    withRenderer(retired, [&] {
        if (m_crossfade.handover() == CrossfadeLifecycle::Handover::TakenBack) {
            m_renderer.handOverNow();
            syncHandoverLocked(retired);
        }
        m_renderer.seek(frame, t);
    }, Rewrite::AcrossHandover);
}

bool PlaybackEngine::wrapToLoopStart(qint64 loopStartMs)
{
    syncHandover();
    if (!m_current.cue)
        return false;
    const qint64 t = std::clamp<qint64>(loopStartMs, 0, std::max<qint64>(m_renderer.durationMs(), 0));
    const quint64 frame = quint64(PcmBuffer::msToFrames(t));
    bool wrapped = false;
    Retired retired;
    withRenderer(retired, [&] { wrapped = m_renderer.wrapAtEnd(frame, t); });
    return wrapped;
}

void PlaybackEngine::stop()
{
    m_output.dropStartFailure();
    dropPendingCrossfade();
    Retired retired;
    int outgoingSlot = 0;
    withRenderer(retired, [&] {
        rampOutRendered();
        syncHandoverLocked(retired);
        m_renderer.unload();
        ++m_loadGeneration;
        m_seenEndReports = m_renderer.endReports();
        outgoingSlot = retired.used;
        retired.take(m_current);
        retired.take(m_incoming);
        m_crossfade.release(retired);
        m_crossfade.mixStopped();
    });
    m_crossfade.gainHold = GainHold{};
    m_crossfade.forgetMixAhead();
    m_decodeWatch.reset();
    // The outgoing cue's complete data goes back to the cache, so playing it
    // again decodes nothing.
    const Voice& outgoing = retired.voices[outgoingSlot];
    if (outgoing.cue)
        keepInCache(outgoing.path, outgoing.pcm);
    releaseRetired(retired);
    updatePolling();
}

// ---------------------------------------------------------------------------
// Renderer hand-over

template <typename Change>
void PlaybackEngine::withRenderer(Retired& retired, Change&& change, Rewrite rewrite)
{
    {
        AudioOutputDevice::Lock lock(m_device);
        syncHandoverLocked(retired);
        // Only while sound plays: what a pause or a stop leaves queued is
        // the output's to end (cut()), with a ramp.
        m_output.setRewriteAcrossHandover(rewrite == Rewrite::AcrossHandover);
        const bool rewound = rewrite != Rewrite::No && m_renderer.isPlaying() && m_device.rewind();
        m_output.setRewriteAcrossHandover(false);
        if (rewound)
            takeBackHandoverLocked();
        change();
        m_crossfade.rewriteDone();
        if (rewound)
            m_device.refill();
    }
    releaseRetired(retired);
    rewatchCues();
}

void PlaybackEngine::syncHandover()
{
    if (m_renderer.handovers() == m_seenHandovers)
        return;
    Retired retired;
    withRenderer(retired, [] {});
}

void PlaybackEngine::syncHandoverLocked(Retired& retired)
{
    const quint64 handovers = m_renderer.handovers();
    if (handovers == m_seenHandovers)
        return;
    m_seenHandovers = handovers;
    // An earlier hand-over is no longer gone back across.
    if (m_crossfade.handover() == CrossfadeLifecycle::Handover::Kept)
        m_crossfade.release(retired);

    if (m_renderer.lastHandover() == PlaybackRenderer::Handover::ToIncoming) {
        // The incoming cue plays on as the current one (within one file it
        // already shares the current data). The outgoing one is kept until
        // the hand-over is heard.
        m_crossfade.handedOver(m_current, m_incoming, handovers);
    } else {
        // Faded to silence: the data is gone, the cue stays current.
        Voice data;
        data.pcm.swap(m_current.pcm);
        retired.take(data);
        retired.take(m_incoming);
    }
    m_crossfade.gainHold = GainHold{};
    m_crossfade.mixStopped();
}

bool PlaybackEngine::takeBackHandoverLocked()
{
    if (m_crossfade.handover() != CrossfadeLifecycle::Handover::Kept || m_renderer.handovers() >= m_seenHandovers)
        return false;
    m_seenHandovers = m_renderer.handovers();
    return m_crossfade.takeBack(m_current, m_incoming);
}

void PlaybackEngine::releaseHeardHandover()
{
    if (m_crossfade.handover() != CrossfadeLifecycle::Handover::Kept)
        return;
    const quint64 heard = m_heard.count(HeardReadings::Handovers, m_renderer.handovers());
    if (heard < m_crossfade.handedOverAt())
        return;
    Retired retired;
    withRenderer(retired, [&] {
        if (m_crossfade.handover() != CrossfadeLifecycle::Handover::Kept || m_crossfade.handedOverAt() > heard)
            return;  // another hand-over since
        m_renderer.handoversHeard(heard);
        m_crossfade.release(retired);
    });
}

void PlaybackEngine::releaseRetired(Retired& retired)
{
    for (int i = 0; i < retired.used; ++i) {
        const std::shared_ptr<PcmBuffer>& pcm = retired.voices[i].pcm;
        if (pcm && pcm != m_current.pcm && pcm != m_incoming.pcm && pcm != m_crossfade.handedOverData()
            && pcm != m_crossfade.preparedBuffer()) {
            m_cache->abandon(pcm);
            // The cue a mix left: Previous goes back to it from memory.
            if (retired.voices[i].cue)
                keepInCache(retired.voices[i].path, pcm);
        }
    }
    // Data taken over by a crossfade may still be decoding: its outcome is
    // the current cue's now.
    if (m_current.pcm && m_current.pcm->isFilling() && !m_decodeWatch.isWatching(m_current.pcm)) {
        m_decodeWatch.watch(m_current.pcm);
        updatePolling();
    }
}

void PlaybackEngine::rewatchCues()
{
    Cue* current = m_current.cue.data();
    Cue* next = m_incoming.cue.data();
    if (current == m_watchedCurrent && next == m_watchedNext)
        return;
    for (const QMetaObject::Connection& connection : m_cueConnections)
        disconnect(connection);
    m_cueConnections.clear();
    m_watchedCurrent = current;
    m_watchedNext = next;
    auto watch = [this](Cue* cue) {
        m_cueConnections.push_back(connect(cue, &Cue::dataUpdated, this, [this, cue] { onCueChanged(cue); }));
        m_cueConnections.push_back(connect(cue, &QObject::destroyed, this, [this] { onCueDestroyed(); }));
    };
    if (current)
        watch(current);
    if (next && next != current)
        watch(next);
}

void PlaybackEngine::onCueChanged(Cue* cue)
{
    // Fades, envelopes and the loop region take effect at the next block.
    // The snapshots are built before the device lock, which only swaps them in.
    std::shared_ptr<const CueSnapshot> forCurrent = CueSnapshot::fromCue(*cue);
    std::shared_ptr<const CueSnapshot> forIncoming = forCurrent;
    Retired retired;
    withRenderer(retired, [&] {
        if (cue == m_current.cue.data() && m_renderer.currentCue()) {
            m_current.snapshot.swap(forCurrent);
            m_renderer.setCurrentCue(m_current.snapshot.get());
        }
        if (cue == m_incoming.cue.data() && m_incoming.snapshot) {
            m_incoming.snapshot.swap(forIncoming);
            m_renderer.setIncomingCue(m_incoming.snapshot.get());
        }
    }, Rewrite::AcrossHandover);
}

void PlaybackEngine::onCueDestroyed()
{
    // The cue is gone: its sound stops. The outgoing cue of a crossfade falls
    // silent while the mix goes on into the incoming one; for the incoming
    // cue the crossfade ends in silence. Guarded pointers are already null
    // here; checked after the hand-over sync, they tell which one it was.
    Retired retired;
    withRenderer(retired, [this] {
        if (m_current.cue.isNull())
            m_renderer.setCurrentCue(nullptr);
        if (m_incoming.cue.isNull())
            m_renderer.setIncomingCue(nullptr);
    });
}

// ---------------------------------------------------------------------------
// Decoding and cache

qint64 PlaybackEngine::expectedFrames(const QString& path, qint64 durationMs) const
{
    // A stored length is a hint (a damaged header may have claimed anything):
    // trusted no further than the file's size allows.
    const QFileInfo file(path);
    return PcmBuffer::plausibleFrames(PcmBuffer::msToFrames(durationMs), file.exists() ? file.size() : -1);
}

bool PlaybackEngine::loadCue(Cue* cue)
{
    if (!cue) {
        Q_EMIT errorOccurred(QStringLiteral("Cue is null"));
        return false;
    }
    const QString path = cue->filePath();
    if (!QFileInfo::exists(path)) {
        Q_EMIT errorOccurred(QStringLiteral("File not found: ") + path);
        return false;
    }

    if (m_renderer.isPlaying()) {
        // What sounds is replaced: it ends without a click.
        Retired retired;
        withRenderer(retired, [&] {
            rampOutRendered();
            syncHandoverLocked(retired);
            m_renderer.pause();
        });
    }
    m_renderer.pause();
    syncHandover();

    // The file's data, wherever it is: the cache, a preload or a prepared
    // crossfade still decoding it, or the current data itself (loading the
    // same cue again).
    const PcmCache::Claim claim = m_cache->claim(path, expectedFrames(path, cue->durationMs()), PcmCache::Use::Take);
    const std::shared_ptr<PcmBuffer>& pcm = claim.pcm;
    const qint64 durationMs = pcm->isFilling() ? cue->durationMs() : PcmBuffer::framesToMs(pcm->frames());

    Voice incoming;
    incoming.cue = cue;
    incoming.path = path;
    incoming.pcm = pcm;
    incoming.snapshot = CueSnapshot::fromCue(*cue);
    Retired retired;
    int outgoingSlot = 0;
    withRenderer(retired, [&] {
        ++m_loadGeneration;
        m_seenEndReports = m_renderer.endReports();
        outgoingSlot = retired.used;
        retired.take(m_current);
        retired.take(m_incoming);
        m_crossfade.release(retired);
        m_crossfade.mixStopped();
        m_current.swap(incoming);
        m_renderer.load(m_current.pcm.get(), m_current.snapshot.get(), durationMs);
    });
    m_crossfade.gainHold = GainHold{};
    m_crossfade.forgetMixAhead();
    m_decodeWatch.watch(pcm->isFilling() ? pcm : nullptr);
    dropPendingCrossfade();

    // The outgoing cue's complete data goes back to the cache, so playing it
    // again (Previous, or loading the same cue again) decodes nothing; the
    // play order then says whether it stays.
    const Voice& outgoing = retired.voices[outgoingSlot];
    m_cache->setPlaying(path, outgoing.path);
    if (outgoing.cue && outgoing.pcm != m_current.pcm)
        keepInCache(outgoing.path, outgoing.pcm);

    if (claim.mustDecode)
        startDecode(QStringLiteral("MADecodeThread"), path, pcm);
    updatePolling();

    // The data is there; a device that cannot be opened now is the
    // start's concern (play() tries again and reports it).
    if (!m_output.open())
        qWarning() << "PlaybackEngine::loadCue - no output device yet:" << m_device.libraryName();
    return true;
}

void PlaybackEngine::keepInCache(const QString& path, const std::shared_ptr<PcmBuffer>& pcm)
{
    // Only data that was decoded to its end: a cut-off decode would play short.
    if (!pcm || path.isEmpty() || !pcm->endReached() || pcm->frames() <= 0)
        return;
    m_cache->store(path, PcmCacheEntry::of(pcm));
}

void PlaybackEngine::startDecode(const QString& threadName, const QString& path,
                                 const std::shared_ptr<PcmBuffer>& buffer)
{
    m_decodeThreads.removeIf([](const QPointer<QThread>& thread) { return thread.isNull(); });
    const DecodeFunction decode = m_decode;
    const std::shared_ptr<PcmCache> cache = m_cache;
    m_decodeThreads.append(WorkerThread::start(threadName, [decode, cache, path, buffer] {
        // The cue is wanted now and a press waits for its first data (a
        // crossfade for its mix data): on a machine busy beyond its cores it
        // is read at the GUI thread's share, where the kernel allows it (the
        // decode goes back to the normal share once it is in).
        RealtimeScheduling::raiseCallerShare();
        decode(path, *buffer);
        cache->decodeFinished(path, buffer);
    }));
}

void PlaybackEngine::preloadCues(const QList<Cue*>& cues, int decodeAhead)
{
    m_cache->updateCacheBudget();
    // During a mix the cue coming in is the one that plays on: the one left
    // stays only where the plan keeps it.
    const Voice& playing = m_incoming.cue ? m_incoming : m_current;
    const QString current = playing.cue ? playing.cue->filePath() : QString();
    const PreloadPlan plan = PreloadPlan::make(cues, current, decodeAhead,
                                               [this](const QString& path) { return m_cache->contains(path); });
    // The cache holds the playing file and those decoded ahead, nothing else:
    // memory stays what the next cues need however long the show runs.
    m_cache->setPlayOrder(plan.order, (current.isEmpty() ? 0 : 1) + std::max(decodeAhead, 0));
    m_preloader.replaceQueue(plan.requests);
}

void PlaybackEngine::prioritizePreload(Cue* cue)
{
    if (!cue || cue->id() < 1)
        return;
    const QString path = cue->filePath();
    if (m_current.cue && !m_current.cue->filePath().isEmpty() && m_current.cue->filePath() == path)
        return;
    // Next to play, so the cache keeps (or takes in) its data.
    m_cache->rankNext(path, !m_current.path.isEmpty());
    if (m_cache->contains(path))
        return;
    m_preloader.prioritize(PreloadRequest{path, cue->durationMs()});
}

void PlaybackEngine::clearPreloadQueue()
{
    m_preloader.clearQueue();
}

void PlaybackEngine::clearPreloadCache()
{
    m_cache->clear();
}

void PlaybackEngine::removeFromCache(const QString& filePath)
{
    m_cache->remove(filePath);
}

bool PlaybackEngine::isCached(const QString& filePath) const
{
    return m_cache->contains(filePath);
}

bool PlaybackEngine::isDecodeComplete() const
{
    return m_current.pcm && m_current.pcm->endReached();
}

qint64 PlaybackEngine::decodedLengthMs() const
{
    if (!m_current.pcm || m_current.pcm->isFilling())
        return -1;
    return PcmBuffer::framesToMs(m_current.pcm->frames());
}

qint64 PlaybackEngine::cacheMemoryUsage() const
{
    return m_cache->memoryUsage();
}

void PlaybackEngine::setDecodeFunction(DecodeFunction decode)
{
    m_decode = decode ? std::move(decode) : DecodeFunction(&decodeFileToBuffer);
    m_preloader.setDecodeFunction(m_decode);
}

// ---------------------------------------------------------------------------
// Crossfade

void PlaybackEngine::setLoopPasses(int passesLeft)
{
    // Rendered again from just after what is heard: a wrap queued beyond
    // it (the transport counts its passes from the heard one) is taken
    // back and made again only if passes are left.
    Retired retired;
    withRenderer(retired, [&] {
        if (m_renderer.isCrossfading())
            m_renderer.setIncomingPassesLeft(passesLeft);
        else if (!m_crossfade.isPrepared())
            m_renderer.setPassesLeft(passesLeft);
    }, Rewrite::AcrossHandover);
    // A crossfade still waiting for its data takes it along when it begins.
    m_crossfade.incomingPasses = passesLeft;
}

bool PlaybackEngine::startCrossfade(Cue* next, CrossfadeCause cause)
{
    // A hand-over without a fade that was waiting for its cue's data goes
    // ahead as one, whatever the crossfade setting says now.
    const bool preparedBackToBack =
        cause == CrossfadeCause::Prepared && m_crossfade.isPreparedFor(next) && !m_crossfade.preparedFades();
    if (!crossfadeEnabled && !preparedBackToBack)
        return false;
    return lineUpNext(next, cause, true);
}

bool PlaybackEngine::handOverAtEnd(Cue* next)
{
    return next && lineUpNext(next, CrossfadeCause::Handover, false);
}

bool PlaybackEngine::lineUpNext(Cue* next, CrossfadeCause cause, bool fade)
{
    syncHandover();
    if (!m_current.cue) {
        qWarning() << "[Crossfade] Invalid: no current cue";
        return false;
    }
    m_crossfade.forgetMixAhead();
    if (m_renderer.isCrossfading()) {
        // A running mix is cut off; the current cue plays alone meanwhile.
        Retired retired;
        // Taken back from where the output renders again, so that the
        // crossfade planned next can go back there too.
        withRenderer(retired, [&] {
            m_renderer.cancelCrossfade();
            retired.take(m_incoming);
            m_crossfade.mixStopped();
        }, Rewrite::UpToHandover);
    }

    std::shared_ptr<PcmBuffer> incoming;
    QString incomingPath;
    bool sameFile = false;
    // Until the transport says otherwise, a cue coming in plays one pass.
    if (!m_crossfade.isPrepared() || m_crossfade.preparedCue() != next)
        m_crossfade.incomingPasses = 0;
    if (m_crossfade.isPrepared()) {
        if (m_crossfade.isPreparedFor(next)) {
            // The operator asking for the cue a hand-over waits for wants it now.
            m_crossfade.askedAgain(cause);
            if (m_crossfade.isDecoding())
                return true;  // crossfadeDecodeReady follows
            if (m_crossfade.preparation() == CrossfadeLifecycle::Preparation::Undecodable) {
                // Trying again would only fail again. The caller falls back
                // to a normal start, which reports the error.
                qWarning() << "[Crossfade] Incoming cue could not be decoded, no crossfade:" << next->filePath();
                dropPendingCrossfade();
                return false;
            }
            incomingPath = m_crossfade.preparedPath();
            cause = m_crossfade.preparedCause();
            fade = m_crossfade.preparedFades();
            incoming = m_crossfade.clearPreparation();  // its data (still decoding, maybe) now mixes in
        } else {
            dropPendingCrossfade();
        }
    }

    if (cause == CrossfadeCause::Prepared)
        cause = CrossfadeCause::Switch;  // nothing was prepared for next
    if (next && !incoming) {
        incomingPath = next->filePath();
        if (!QFileInfo::exists(incomingPath)) {
            qWarning() << "[Crossfade] File not found:" << incomingPath;
            return false;
        }
        if (next == m_current.cue.data() || incomingPath == m_current.path) {
            sameFile = true;
            incoming = m_current.pcm;
        } else {
            // The cache's entry, a preload still at it, or a decode of our
            // own; it mixes in once its data covers its start and the queue
            // the mix's rewrite renders at once (the decoder is far faster).
            PcmCache::Claim claim =
                m_cache->claim(incomingPath, expectedFrames(incomingPath, next->durationMs()), PcmCache::Use::Share);
            const quint64 mixFrames =
                quint64(PcmBuffer::msToFrames(std::max<qint64>(next->loopStartMs(), 0) + m_device.bufferMs()));
            if (!CrossfadeLifecycle::hasMixData(*claim.pcm, mixFrames)) {
                m_crossfade.plan(next, incomingPath, claim.pcm, cause, fade, mixFrames);
                if (claim.mustDecode)
                    startDecode(QStringLiteral("XfadeDecodeThread"), incomingPath, claim.pcm);
                // The current cue plays on meanwhile, at its own gain
                // whatever gain is set for its successor.
                m_preloader.stopWorker();
                GainHold& hold = m_crossfade.gainHold;
                if (!hold.active) {
                    hold = GainHold{};
                    hold.active = true;
                    hold.gain = m_renderer.currentCueGain();
                    m_renderer.holdOutgoingGain(hold.gain);
                }
                updatePolling();
                return true;
            }
            incoming = std::move(claim.pcm);
        }
    }

    // The outgoing cue keeps decoding if it still does: the mix reads what
    // is there, so nothing has to be decoded on this thread.
    m_preloader.stopWorker();
    const qint64 currentDuration = m_renderer.durationMs();
    const qint64 loopEnd = m_current.cue->loopEndMs();
    const quint64 incomingFrames = incoming ? quint64(incoming->frames()) : 0;
    const bool incomingComplete = !incoming || !incoming->isFilling();
    CrossfadeRequest request;
    request.wantedMs = crossfadeDurationMs;
    request.currentDurationMs = currentDuration;
    request.nextDurationMs = next ? next->durationMs() : 0;
    request.incomingFrames = incomingFrames;
    request.incomingComplete = incomingComplete;
    request.nextLoopStartMs = next ? next->loopStartMs() : 0;
    const bool loopEndInside = loopEnd >= 1 && loopEnd < currentDuration;
    request.outgoingRegionEndMs = loopEndInside ? loopEnd : currentDuration;
    // Data decoded to its end ends to the frame, not at a whole ms.
    if (!loopEndInside && m_current.pcm && m_current.pcm->endReached())
        request.outgoingRegionEndFrames = quint64(std::max<qint64>(m_current.pcm->frames(), 0));
    // Where the output renders again from (below), else where rendering stands.
    const qint64 rewritten = m_renderer.isPlaying() ? m_device.rewritePosition() : -1;
    request.positionFrames = rewritten >= 0 ? quint64(rewritten) : m_renderer.positionFrames();
    request.sampleRate = int(m_sampleRate);
    request.atRegionEnd = cause != CrossfadeCause::Switch;
    request.fade = fade;
    const CrossfadePlan plan = CrossfadePlan::make(request);

    if (plan.refused) {
        const bool currentTooShort = currentDuration < plan.requiredMs;
        Q_EMIT crossfadeRefused(currentTooShort ? m_current.cue.data() : next,
                                currentTooShort ? currentDuration : plan.nextDurationMs, plan.requiredMs);
    }
    if (plan.refused && !(cause == CrossfadeCause::Handover && next)) {
        qWarning() << "[Crossfade] ABORT: Cue too short (cur=" << currentDuration << "ms, next=" << plan.nextDurationMs
                   << "ms, required=" << plan.requiredMs << "ms), canceling crossfade";
        if (!sameFile)
            m_cache->abandon(incoming);
        return false;
    }
    if (plan.refused)
        qWarning() << "[Crossfade] Cue too short for a crossfade (cur=" << currentDuration << "ms, next="
                   << plan.nextDurationMs << "ms, required=" << plan.requiredMs
                   << "ms): the playing cue plays to its end, then the next one starts";
    if (plan.loopStartReset)
        qWarning() << "[Crossfade] WARN: loopStart" << next->loopStartMs() << "ms exceeds total frames, resetting to 0";

    Voice voice;
    voice.cue = next;
    voice.path = incomingPath;
    voice.pcm = incoming;
    voice.snapshot = next ? CueSnapshot::fromCue(*next) : nullptr;
    PlaybackRenderer::CrossfadeSetup setup;
    setup.incoming = sameFile ? nullptr : incoming.get();
    setup.incomingCue = voice.snapshot.get();
    setup.sameFile = sameFile;
    setup.incomingDurationMs = !next ? 0
        : next->durationMs() >= 1 ? next->durationMs()
        : incomingComplete        ? PcmBuffer::framesToMs(qint64(incomingFrames))
                                  : 0;
    setup.incomingStartFrame = plan.incomingStartFrames;
    setup.lengthFrames = plan.lengthFrames;
    setup.mixStartFrame = plan.mixStartFrames;
    setup.incomingPassesLeft = m_crossfade.incomingPasses;
    setup.outgoingEndFrame = plan.outgoingEndFrames;
    setup.curve = crossfadeCurve;
    // The outgoing cue keeps the gain it had; the transport then sets the
    // gain of the incoming one.
    setup.outgoingGain = m_renderer.currentCueGain();

    // A mix that begins ahead (at the end of a pass) leaves the outgoing cue
    // at its own gain until then, following what is done to the level
    // meanwhile (a pause fade, the main volume), whatever gain the transport
    // sets for the cue coming in.
    const bool mixAhead = plan.mixStartFrames > request.positionFrames;
    Retired retired;
    withRenderer(retired, [&] {
        retired.take(m_incoming);
        m_incoming.swap(voice);
        m_crossfade.mixBegun(mixAhead, m_renderer.mixesBegun(), sameFile);
        m_renderer.beginCrossfade(setup);
        if (mixAhead)
            m_renderer.holdOutgoingGain(setup.outgoingGain);
    }, Rewrite::UpToHandover);
    GainHold& hold = m_crossfade.gainHold;
    if (!mixAhead) {
        hold = GainHold{};
    } else if (!hold.active) {
        hold.active = true;
        hold.gain = setup.outgoingGain;
        hold.referenceSet = false;
    }
    return true;
}

bool PlaybackEngine::isNextCueAhead() const
{
    return m_crossfade.isPrepared()
        || m_crossfade.isMixAheadUnheard(m_heard.count(HeardReadings::MixesBegun, m_renderer.mixesBegun()));
}

void PlaybackEngine::cancelCrossfade()
{
    m_crossfade.forgetMixAhead();
    if (!m_renderer.isCrossfading())
        return;
    Retired retired;
    withRenderer(retired, [&] {
        m_renderer.cancelCrossfade();
        retired.take(m_incoming);
        m_crossfade.mixStopped();
    }, Rewrite::UpToHandover);
}

void PlaybackEngine::dropPendingCrossfade()
{
    // A decode started only for this crossfade stops at its next read; one
    // that a preload or the cache still wants goes on.
    const std::shared_ptr<PcmBuffer> buffer = m_crossfade.clearPreparation();
    if (buffer && buffer != m_current.pcm && buffer != m_incoming.pcm)
        m_cache->abandon(buffer);
}

// ---------------------------------------------------------------------------
// GUI-thread side of the callback and the workers

void PlaybackEngine::updatePolling()
{
    if (m_shuttingDown)
        return;
    // Idle (nothing playing, nothing decoding) the engine costs nothing.
    // An end or a cue brought in that is still to be heard is told then.
    const bool unheard = m_seenEndReports < m_renderer.endReports() || m_seenMixes < m_renderer.mixesBegun();
    const bool kept = m_crossfade.handover() == CrossfadeLifecycle::Handover::Kept;
    const bool needed = (m_device.isOpen() && (m_renderer.isPlaying() || unheard || kept)) || m_decodeWatch.isWatching()
        || m_crossfade.isPrepared();
    if (needed && !m_pollTimer.isActive())
        m_pollTimer.start();
    else if (!needed && m_pollTimer.isActive())
        m_pollTimer.stop();
}

void PlaybackEngine::checkDevice()
{
    if (!m_device.isOpen() || !m_device.isLost())
        return;
    // A vanished device (an SDL device keeps calling the callback; a lost
    // sound server calls nothing) must not run the position on in
    // silence. Reopen (a chosen device that has played: that one only, see
    // setOutputDevice) and carry on where the cue was heard; a failure is
    // the transport's to retry.
    qWarning() << "PlaybackEngine - output device lost, reopening:" << m_device.libraryName();
    // What the output held ahead of the ear was never heard: the cue goes
    // on from the last frame that was.
    holdAtHeardFrame(true);
    m_renderer.setOutputLost(true);
    if (!m_renderer.isPlaying()) {
        m_output.close();  // the next play() opens it again
        return;
    }
    if (reinitializeDevice()) {
        play();
        if (m_renderer.isPlaying())
            return;
    }
    Q_EMIT outputLost();
}

void PlaybackEngine::onPoll()
{
    checkDevice();
    syncHandover();
    releaseHeardHandover();

    const DecodeOutcomeWatch::Outcome decode = m_decodeWatch.check(m_current.pcm, m_current.path);
    const bool crossfadeReady = m_crossfade.checkDataArrived();

    // The end of the outgoing data while a crossfade waits for its incoming
    // cue belongs to that crossfade: the transport already plays the
    // incoming cue, which comes in as soon as its data is there.
    // Each is told when it is heard.
    const quint64 endReports = m_heard.count(HeardReadings::EndReports, m_renderer.endReports());
    const bool ended = endReports > m_seenEndReports && !m_crossfade.isPrepared();
    m_seenEndReports = std::max(m_seenEndReports, endReports);
    const quint64 mixes = m_heard.count(HeardReadings::MixesBegun, m_renderer.mixesBegun());
    const bool nextHeard = mixes > m_seenMixes;
    m_seenMixes = std::max(m_seenMixes, mixes);
    const quint64 generation = m_loadGeneration;
    updatePolling();

    // Signals last: their receivers may call straight back into the engine.
    if (decode.readFailed)
        Q_EMIT decodeFailed(m_current.cue.data(), decode.framesBeforeFailure);
    if (decode.completed)
        Q_EMIT decodingCompleted();
    // An end reported for data that has since been replaced is dropped.
    if (ended && generation == m_loadGeneration)
        Q_EMIT playbackFinished();
    if (nextHeard)
        Q_EMIT nextCueHeard();
    if (crossfadeReady)
        Q_EMIT crossfadeDecodeReady();
}
