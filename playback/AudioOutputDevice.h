#pragma once

#include <QString>
#include <QStringList>

#include "platform/PulseAudioOutput.h"

#include <SDL_audio.h>

#include <atomic>
#include <memory>

// One audio output: 32-bit float, stereo, 44100 Hz, fed by a callback on an
// audio thread. Where a PulseAudio server answers (and SDL_AUDIODRIVER does
// not name another driver), the output is a libpulse stream with a deep
// buffer that is written over at every start (PulseAudioOutput); otherwise
// an SDL device with a short period (SDL's audio subsystem only, its signal
// handlers off). CORVELLE_AUDIO_OUTPUT=sdl chooses SDL whatever runs.
// Whether a server answers is not asked when the device is made: a server
// that hangs keeps the asker 2 s, and the device is made on the GUI thread.
// The first open asks (OutputOpener on its thread, then decide()).
// All calls belong to one thread (the engine's); only the callback runs on
// the audio thread.
class AudioOutputDevice {
public:
    static constexpr int kSampleRate = 44100;
    static constexpr int kChannels = 2;
    // 512 frames (11.6 ms): a start is heard within one period.
    static constexpr int kPeriodFrames = 512;

    using RenderCallback = void (*)(void* userData, float* out, int frames);
    // Whether anything is meant to sound (null: always); an idle stream rests.
    using ActiveProbe = bool (*)(void* userData);
    // Frames of cue content rendered so far (null: every frame is content).
    using ContentProbe = quint64 (*)(void* userData);
    // The callback's source position (its next frame), to tell the frame heard.
    using PositionProbe = quint64 (*)(void* userData);

    // Unknown: not asked yet whether a PulseAudio server answers.
    enum class Backend { Sdl, PulseAudio, Unknown };

    AudioOutputDevice();
    ~AudioOutputDevice();
    AudioOutputDevice(const AudioOutputDevice&) = delete;
    AudioOutputDevice& operator=(const AudioOutputDevice&) = delete;

    // False when SDL's audio subsystem could not start (initError() says why).
    bool isAvailable() const { return m_available; }
    QString initError() const { return m_initError; }

    // Names of the playback devices SDL knows, in SDL's order, without empty
    // ones. *ok is false when the list could not be read.
    QStringList outputDeviceNames(bool* ok) const;

    Backend backend() const { return m_backend.load(std::memory_order_acquire); }
    // Settles an Unknown backend by whether a PulseAudio server takes
    // connections (asked elsewhere; one that hangs does, and is waited for
    // rather than left for SDL, whose own PulseAudio driver would hang on
    // it): that server, or SDL. Nothing once settled.
    void decide(bool pulseServerAnswered);
    // The library really used, for log lines: "libpulse" or "SDL <driver>".
    QString libraryName() const;
    // How far ahead of the loudspeaker the output is written.
    int bufferMs() const;
    // What the PulseAudio server granted of it, and how far the queued sound
    // runs ahead of the ear now (ms); -1 when not known (SDL).
    int grantedBufferMs() const
    {
        return m_backend == Backend::PulseAudio && m_pulse->isOpen() ? m_pulse->grantedBufferMs() : -1;
    }
    int queuedAheadMs() const
    {
        return m_backend == Backend::PulseAudio && m_pulse->isOpen() ? m_pulse->queuedAheadMs() : -1;
    }

    // Opens the named device (empty: the system default), paused. One attempt;
    // false with *error set on failure. An Unknown backend is settled first,
    // the server asked on the calling thread.
    bool open(const QString& deviceName, RenderCallback callback, void* userData, QString* error,
              ActiveProbe active = nullptr, ContentProbe content = nullptr, PositionProbe position = nullptr);
    // Takes over a PulseAudio output opened elsewhere (see OutputOpener),
    // paused, in place of whatever was open.
    void adopt(std::shared_ptr<PulseAudioOutput> output, RenderCallback callback, void* userData,
               ActiveProbe active = nullptr, ContentProbe content = nullptr, PositionProbe position = nullptr);
    // The device the open one plays on by name; empty when it is (and
    // follows) the system default.
    QString openedDeviceName() const;
    // The source position of the frame being heard (see
    // PulseAudioOutput::heardPosition); -1 when not known (always for SDL,
    // whose period is short).
    qint64 heardPosition(bool whenLastAsked = false);
    // The piece of output being heard (see PulseAudioOutput::heardPiece);
    // false when not known (always for SDL, whose period is short: what it
    // rendered is as good as heard).
    bool heardPiece(PulseAudioOutput::HeardPiece* piece) const
    {
        return m_backend == Backend::PulseAudio && m_pulse->isOpen() && m_pulse->heardPiece(piece);
    }
    // See PulseAudioOutput::rewind and refill (with the device locked);
    // nothing to do for SDL, whose period is short. The rewinder goes to
    // every output opened or adopted from now on.
    void setRewinder(PulseAudioOutput::Rewinder rewinder) { m_rewinder = rewinder; }
    bool rewind() { return m_backend == Backend::PulseAudio && m_pulse->isOpen() && m_pulse->rewind(); }
    qint64 rewritePosition()
    {
        return m_backend == Backend::PulseAudio && m_pulse->isOpen() ? m_pulse->rewritePosition() : -1;
    }
    void refill()
    {
        if (m_backend == Backend::PulseAudio && m_pulse->isOpen())
            m_pulse->refill();
    }
    void close();
    bool isOpen() const { return m_id != 0 || m_pulse->isOpen(); }
    // What the callback renders from now on is heard now. False (with
    // *error) when the device does not run.
    bool start(QString* error);
    bool isStarted() const { return m_started; }
    // How much longer a started device waits for its sink before it asks
    // for its first block (see PulseAudioOutput::sinkWaitMs); 0 for SDL.
    int sinkWaitMs() const;
    // How long the server of a started PulseAudio stream has given no sign
    // of playing it while the output's thread listened (see
    // PulseAudioOutput::serverSilentMs); -1 where the output cannot tell
    // (SDL: its device asking for no block is all there is to go by).
    int serverSilentMs() const
    {
        if (m_backend != Backend::PulseAudio)
            return -1;
        return m_started && m_pulse->isOpen() ? m_pulse->serverSilentMs() : 0;
    }
    // What the callback renders from now on replaces queued sound at once (a
    // stop or a pause); the sound being heard falls to silence over
    // rampFrames first. Returns the frames of sound that were rendered but
    // will not be heard (the ramp is heard).
    // Followed by Start: a start() comes right after, and the cut goes with it.
    qint64 cut(qint64 rampFrames, CutPlacement::Following following = CutPlacement::Following::Nothing);
    // Whether sound the callback rendered stays queued to be rewritten by
    // cut() (a deep PulseAudio buffer); otherwise it is as good as heard,
    // and what ends it must be rendered next.
    bool rewritesQueuedSound() const { return m_backend == Backend::PulseAudio; }
    // The device went away (unplugged, server gone) while open: SDL keeps
    // calling the callback but nothing is heard.
    bool isLost() const;
    int periodFrames() const { return m_obtainedFrames; }

    // While locked, the callback is not running and does not start; hold it
    // only for a few pointer swaps (nothing allocated or freed: the callback
    // waits meanwhile). Does nothing when no device is open.
    class Lock {
    public:
        explicit Lock(AudioOutputDevice& device)
            : m_device(device)
        {
            m_device.lockOutput();
            ++s_heldByThisThread;
        }
        ~Lock()
        {
            --s_heldByThisThread;
            m_device.unlockOutput();
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

        // Whether the calling thread is inside a Lock (lets tests check what
        // happens there).
        static bool isHeldByThisThread() { return s_heldByThisThread > 0; }

    private:
        AudioOutputDevice& m_device;
        static inline thread_local int s_heldByThisThread = 0;
    };

private:
    static void sdlCallback(void* userData, Uint8* stream, int length);
    void lockOutput();
    void unlockOutput();

    void startSdl();

    // Settled on the engine's thread, read by a device list's asker too.
    std::atomic<Backend> m_backend = Backend::Sdl;
    std::shared_ptr<PulseAudioOutput> m_pulse = std::make_shared<PulseAudioOutput>();
    std::atomic<bool> m_available = false;
    QString m_initError;
    SDL_AudioDeviceID m_id = 0;
    bool m_started = false;
    int m_obtainedFrames = 0;
    RenderCallback m_callback = nullptr;
    void* m_userData = nullptr;
    QString m_sdlDeviceName;
    PulseAudioOutput::Rewinder m_rewinder;
};
