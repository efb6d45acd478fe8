/*
 * Drives one audio output that is either a libpulse stream held in a PulseAudioOutput or an SDL
 * audio device. The constructor leaves the backend Unknown when the environment permits
 * PulseAudio, so asking the server is put off until decide() or open(). Otherwise it starts SDL's
 * audio subsystem at once. Once the backend is settled, every method branches on m_backend:
 * PulseAudio calls forward to m_pulse, and SDL calls work on m_id. SDL's audio thread reaches the
 * stored render callback through sdlCallback. Calls go open() or adopt(), then start(); each open
 * closes first, and the destructor closes and then quits SDL's subsystem if this object started
 * it.
 */
#include "playback/AudioOutputDevice.h"

#include "platform/PulseAudioSinks.h"

#include <SDL.h>

#include <cstring>

namespace {

// Whether the settings leave the choice to the server being there.
bool pulseAllowed()
{
    // Setting CORVELLE_AUDIO_OUTPUT to sdl forces SDL whatever SDL_AUDIODRIVER says; any other
    // value falls through to the driver check.
    const QByteArray choice = qgetenv("CORVELLE_AUDIO_OUTPUT");
    if (choice == "sdl")
        return false;
    const QByteArray driver = qgetenv("SDL_AUDIODRIVER");
    // An unset SDL_AUDIODRIVER, or either spelling of PulseAudio, permits libpulse; a driver such
    // as "alsa" returns false, and SDL is used.
    return driver.isEmpty() || driver == "pulseaudio" || driver == "pulse";
}

}  // namespace

AudioOutputDevice::AudioOutputDevice()
{
    // The device counts as available while Unknown so that open() goes on to decide(); SDL is not
    // initialised on this path.
    if (pulseAllowed()) {
        m_backend = Backend::Unknown;
        m_available = true;
        return;
    }
    startSdl();
}

void AudioOutputDevice::decide(bool pulseServerAnswered)
{
    // A settled backend never changes, so a second answer is ignored.
    if (m_backend != Backend::Unknown)
        return;
    if (pulseServerAnswered) {
        m_backend.store(Backend::PulseAudio, std::memory_order_release);
        return;
    }
    // m_available was set true by the constructor; clearing it means a failing startSdl() leaves
    // it false with m_initError set.
    m_available = false;
    // The release store pairs with the acquire load in backend(), which another thread may read.
    m_backend.store(Backend::Sdl, std::memory_order_release);
    startSdl();
}

void AudioOutputDevice::startSdl()
{
    // The program handles its own signals; SDL must not install handlers.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // SDL_InitSubSystem returns 0 on success; on failure m_available keeps its previous value.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        m_available = true;
    } else {
        m_initError = QString::fromUtf8(SDL_GetError());
    }
}

AudioOutputDevice::~AudioOutputDevice()
{
    close();
    // SDL is only shut down when this object is on SDL and its init succeeded.
    if (m_available && m_backend == Backend::Sdl)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

QString AudioOutputDevice::libraryName() const
{
    if (m_backend == Backend::PulseAudio)
        return QStringLiteral("libpulse");
    if (m_backend == Backend::Unknown)
        return QStringLiteral("libpulse or SDL (not opened yet)");
    // SDL may report no current driver, which gives "(no driver)".
    const char* driver = SDL_GetCurrentAudioDriver();
    return QStringLiteral("SDL ") + QString::fromUtf8(driver ? driver : "(no driver)");
}

int AudioOutputDevice::bufferMs() const
{
    // An Unknown backend also asks m_pulse, which holds a default PulseAudioOutput until open.
    if (m_backend != Backend::Sdl)
        return m_pulse->bufferMs();
    // For example, before open m_obtainedFrames is 0, so 512 * 1000 / 44100 gives 11 ms with
    // integer division; 1024 obtained frames give 23 ms.
    return (m_obtainedFrames > 0 ? m_obtainedFrames : kPeriodFrames) * 1000 / kSampleRate;
}

void AudioOutputDevice::lockOutput()
{
    // On SDL, locking is skipped when no device is open (m_id 0).
    if (m_backend == Backend::PulseAudio)
        m_pulse->lock();
    else if (m_id != 0)
        SDL_LockAudioDevice(m_id);
}

void AudioOutputDevice::unlockOutput()
{
    if (m_backend == Backend::PulseAudio)
        m_pulse->unlock();
    else if (m_id != 0)
        SDL_UnlockAudioDevice(m_id);
}

qint64 AudioOutputDevice::cut(qint64 rampFrames, CutPlacement::Following following)
{
    // SDL has nothing queued to rewrite, so no frames are dropped.
    return m_backend == Backend::PulseAudio ? m_pulse->cut(rampFrames, following) : 0;
}

QStringList AudioOutputDevice::outputDeviceNames(bool* ok) const
{
    QStringList names;
    // *ok stays false until the list is read, so every early return reports failure.
    if (ok)
        *ok = false;
    if (!m_available)
        return names;
    // An Unknown backend is listed through the PulseAudio sinks too.
    if (m_backend != Backend::Sdl)
        return PulseAudioSinks::descriptions(ok);
    // The argument 0 asks SDL for playback devices; a negative count means the list could not be
    // read.
    const int count = SDL_GetNumAudioDevices(0);
    if (count < 0)
        return names;
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        // strnlen caps each name at 256 bytes.
        if (name && *name)
            names.append(QString::fromUtf8(name, qsizetype(strnlen(name, 256))));
    }
    if (ok)
        *ok = true;
    return names;
}

bool AudioOutputDevice::open(const QString& deviceName, RenderCallback callback, void* userData, QString* error,
                             ActiveProbe active, ContentProbe content, PositionProbe position)
{
    // Closing first stops any SDL callback before m_callback and m_userData are replaced.
    close();
    // This asks the server on the calling thread and can block there.
    if (m_backend == Backend::Unknown)
        decide(PulseAudioSinks::serverListening());
    if (!m_available) {
        if (error)
            *error = m_initError;
        return false;
    }
    if (m_backend == Backend::PulseAudio) {
        m_started = false;
        m_pulse->setRewinder(m_rewinder);
        // A failed PulseAudio open leaves periodFrames() at 0.
        m_obtainedFrames =
            m_pulse->open(deviceName, callback, active, content, userData, error, position) ? m_pulse->periodFrames() : 0;
        return m_pulse->isOpen();
    }
    // These are stored before the device opens because sdlCallback reads them through this.
    m_callback = callback;
    m_userData = userData;

    SDL_AudioSpec wanted;
    std::memset(&wanted, 0, sizeof wanted);
    wanted.freq = kSampleRate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = kChannels;
    wanted.samples = kPeriodFrames;
    wanted.callback = &AudioOutputDevice::sdlCallback;
    wanted.userdata = this;
    SDL_AudioSpec obtained;
    std::memset(&obtained, 0, sizeof obtained);

    const QByteArray name = deviceName.toUtf8();
    // No allowed changes: SDL converts to whatever the hardware needs, so
    // the callback always sees this exact format.
    m_id = SDL_OpenAudioDevice(deviceName.isEmpty() ? nullptr : name.constData(), 0, &wanted, &obtained, 0);
    // An id of 0 means SDL could not open the device.
    if (m_id == 0) {
        if (error)
            *error = QString::fromUtf8(SDL_GetError());
        return false;
    }
    // SDL may grant a different period than the 512 asked for; bufferMs() uses the granted one.
    m_obtainedFrames = obtained.samples;
    m_started = false;
    m_sdlDeviceName = deviceName;
    return true;
}

void AudioOutputDevice::adopt(std::shared_ptr<PulseAudioOutput> output, RenderCallback callback, void* userData,
                              ActiveProbe active, ContentProbe content, PositionProbe position)
{
    close();
    // On SDL, or with a missing or closed output, nothing is adopted and the device stays closed.
    if (m_backend != Backend::PulseAudio || !output || !output->isOpen())
        return;
    // The previous PulseAudioOutput is released by the shared_ptr.
    m_pulse = std::move(output);
    m_pulse->attach(callback, active, content, userData, position);
    m_pulse->setRewinder(m_rewinder);
    m_started = false;
    m_obtainedFrames = m_pulse->periodFrames();
}

void AudioOutputDevice::close()
{
    if (m_backend == Backend::PulseAudio) {
        m_pulse->close();
        m_started = false;
        return;
    }
    if (m_id == 0)
        return;
    // Returns once SDL's audio thread has ended: no callback runs afterwards.
    SDL_CloseAudioDevice(m_id);
    // With m_id at 0, lockOutput(), isOpen() and isLost() treat the SDL device as closed.
    m_id = 0;
    m_started = false;
}

bool AudioOutputDevice::start(QString* error)
{
    if (m_backend == Backend::PulseAudio) {
        if (!m_pulse->isOpen()) {
            if (error)
                *error = QStringLiteral("device not open");
            return false;
        }
        m_started = m_pulse->start(error);
        return m_started;
    }
    if (m_id == 0) {
        if (error)
            *error = QStringLiteral("device not open");
        return false;
    }
    // Unpausing lets SDL call sdlCallback; the status check afterwards is what tells whether it
    // actually runs.
    SDL_PauseAudioDevice(m_id, 0);
    if (SDL_GetAudioDeviceStatus(m_id) != SDL_AUDIO_PLAYING) {
        if (error) {
            // An empty SDL error falls back to a generic message.
            const QString sdlError = QString::fromUtf8(SDL_GetError());
            *error = sdlError.isEmpty() ? QStringLiteral("device is not running") : sdlError;
        }
        return false;
    }
    m_started = true;
    return true;
}

QString AudioOutputDevice::openedDeviceName() const
{
    // Unknown and SDL both give the name passed to the last SDL open.
    return m_backend == Backend::PulseAudio ? m_pulse->sinkDescription() : m_sdlDeviceName;
}

qint64 AudioOutputDevice::heardPosition(bool whenLastAsked)
{
    return m_backend == Backend::PulseAudio && m_pulse->isOpen() ? m_pulse->heardPosition(whenLastAsked) : -1;
}

int AudioOutputDevice::sinkWaitMs() const
{
    return m_backend == Backend::PulseAudio && m_started && m_pulse->isOpen() ? m_pulse->sinkWaitMs() : 0;
}

bool AudioOutputDevice::isLost() const
{
    if (m_backend == Backend::PulseAudio)
        return m_pulse->isOpen() && m_pulse->isLost();
    // An open SDL device whose status is stopped is taken as lost.
    return m_id != 0 && SDL_GetAudioDeviceStatus(m_id) == SDL_AUDIO_STOPPED;
}

void AudioOutputDevice::sdlCallback(void* userData, Uint8* stream, int length)
{
    auto* self = static_cast<AudioOutputDevice*>(userData);
    // Each frame is two floats, or 8 bytes, so for example 4096 bytes give 512 frames.
    const int frames = length / int(kChannels * sizeof(float));
    // Without a callback, silence is written so that SDL plays zeros.
    if (!self || !self->m_callback) {
        std::memset(stream, 0, size_t(length));
        return;
    }
    self->m_callback(self->m_userData, reinterpret_cast<float*>(stream), frames);
}
