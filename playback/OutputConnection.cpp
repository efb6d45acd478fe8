#include "playback/OutputConnection.h"

#include "audiofile/PcmBuffer.h"
#include "playback/AudioOutputDevice.h"
#include "playback/HeardReadings.h"
#include "playback/PlaybackRenderer.h"

#include <QDebug>

#include <utility>

OutputConnection::OutputConnection(AudioOutputDevice& device, PlaybackRenderer& renderer, const HeardReadings& heard,
                                   QObject* parent)
    : QObject(parent)
    , m_device(device)
    , m_renderer(renderer)
    , m_heard(heard)
{
    connect(&m_opener, &OutputOpener::opened, this, &OutputConnection::onOpened);
    m_device.setRewinder({&OutputConnection::markProbe, &OutputConnection::rewindProbe,
                          &OutputConnection::canRewindProbe, &OutputConnection::reportProbe,
                          &OutputConnection::readyProbe});
}

// ---------------------------------------------------------------------------
// On the output's thread

void OutputConnection::renderCallback(void* userData, float* out, int frames)
{
    if (!userData)
        return;
    static_cast<OutputConnection*>(userData)->m_renderer.render(out, frames);
}

bool OutputConnection::activeProbe(void* userData)
{
    return userData && static_cast<OutputConnection*>(userData)->m_renderer.isPlaying();
}

quint64 OutputConnection::contentProbe(void* userData)
{
    return userData ? static_cast<OutputConnection*>(userData)->m_renderer.contentFrames() : 0;
}

quint64 OutputConnection::positionProbe(void* userData)
{
    return userData ? static_cast<OutputConnection*>(userData)->m_renderer.positionFrames() : 0;
}

quint64 OutputConnection::markProbe(void* userData)
{
    return userData ? static_cast<OutputConnection*>(userData)->m_renderer.mark() : 0;
}

bool OutputConnection::rewindProbe(void* userData, quint64 mark)
{
    auto* self = static_cast<OutputConnection*>(userData);
    return self && self->m_renderer.rewindTo(mark, self->m_rewriteAcrossHandover);
}

bool OutputConnection::canRewindProbe(void* userData, quint64 mark)
{
    const auto* self = static_cast<OutputConnection*>(userData);
    return self && self->m_renderer.canRewindTo(mark, self->m_rewriteAcrossHandover);
}

void OutputConnection::reportProbe(void* userData, PulseAudioOutput::PieceReport* report)
{
    // With the output locked: the load generation is written under it too.
    if (userData)
        static_cast<const OutputConnection*>(userData)->m_heard.report(report);
}

quint64 OutputConnection::readyProbe(void* userData)
{
    // On the output's thread, which renders: the renderer's own state.
    return userData ? static_cast<const OutputConnection*>(userData)->m_renderer.framesReady() : 0;
}

// ---------------------------------------------------------------------------
// Opening, closing and switching

bool OutputConnection::open()
{
    if (m_device.isOpen())
        return true;
    // A backend not settled yet is the server's to settle, asked by the
    // opener's thread.
    if (m_device.isAvailable() && m_device.backend() != AudioOutputDevice::Backend::Sdl) {
        if (m_switchPending) {
            // The device is closed under the switch: its open is this one.
            m_switchPending = false;
            m_opener.cancel();
        }
        if (!m_opener.isOpening())
            m_opener.open(m_choice.deviceToOpen(), m_choice.whenMissing());
        return false;
    }

    QString wanted;
    if (m_choice.isNamed() && m_device.isAvailable()) {
        bool listed = false;
        const QStringList names = m_device.outputDeviceNames(&listed);
        wanted = m_choice.deviceToOpen(names, listed);
    }

    QString error;
    if (m_device.open(wanted, &OutputConnection::renderCallback, this, &error, &OutputConnection::activeProbe,
                      &OutputConnection::contentProbe, &OutputConnection::positionProbe)) {
        Q_EMIT changed();
        announceOpenedDevice();
        return true;
    }
    qWarning() << "PlaybackEngine - device init failed:" << m_device.libraryName() << error;
    return false;
}

void OutputConnection::adopt(std::shared_ptr<PulseAudioOutput> output)
{
    m_device.adopt(std::move(output), &OutputConnection::renderCallback, this, &OutputConnection::activeProbe,
                   &OutputConnection::contentProbe, &OutputConnection::positionProbe);
}

void OutputConnection::onOpened(std::shared_ptr<PulseAudioOutput> output, const QString& error, bool serverAnswered)
{
    if (m_device.backend() == AudioOutputDevice::Backend::Unknown) {
        m_device.decide(output || serverAnswered);
        if (m_device.backend() == AudioOutputDevice::Backend::Sdl) {
            // No server to play on: SDL's device, opened here as always.
            m_switchPending = false;
            m_openFailureMessage.clear();
            Q_EMIT deviceOpenFinished(open());
            return;
        }
    }
    if (std::exchange(m_switchPending, false)) {
        if (output) {
            switchTo(std::move(output));
            return;
        }
        // The old device plays on; it stays the one that sounds.
        qWarning() << "PlaybackEngine - device switch failed, playing on:" << m_device.libraryName() << error;
        Q_EMIT errorOccurred(QStringLiteral("音频设备初始化失败，请检查音频输出设备"));
        announceOpenedDevice();
        return;
    }
    const QString failure = std::exchange(m_openFailureMessage, QString());
    if (output) {
        adopt(std::move(output));
        Q_EMIT changed();
        announceOpenedDevice();
    } else {
        qWarning() << "PlaybackEngine - device init failed:" << m_device.libraryName() << error;
        if (!failure.isEmpty())
            Q_EMIT errorOccurred(failure);
    }
    Q_EMIT deviceOpenFinished(m_device.isOpen());
}

void OutputConnection::switchTo(std::shared_ptr<PulseAudioOutput> output)
{
    // The old output stops where it is heard, and the new one takes the
    // sound from there: nothing is skipped, nothing restarts, and the
    // silence between is the new stream's start.
    const qint64 heard = m_renderer.isCrossfading() ? -1 : m_device.heardPosition();
    m_device.close();  // no callback runs on it afterwards
    if (heard >= 0)
        m_renderer.setPosition(quint64(heard), PcmBuffer::framesToMs(heard));
    m_renderer.forgetLastOutput();  // the new device has heard nothing yet
    if (m_renderer.isPlaying())
        m_renderer.play();  // ramps in from that silence
    adopt(std::move(output));
    announceOpenedDevice();
    QString error;
    if (m_renderer.isPlaying() && !m_device.start(&error)) {
        qWarning() << "PlaybackEngine - switched device did not start:" << error;
        m_renderer.pause();
        Q_EMIT outputLost();
    }
    Q_EMIT changed();
}

void OutputConnection::announceOpenedDevice()
{
    Q_EMIT outputDeviceChanged(m_choice.opened(m_device.openedDeviceName()));
}

void OutputConnection::reportStartFailure(const QString& message)
{
    if (m_opener.isOpening())
        m_openFailureMessage = message;
    else
        Q_EMIT errorOccurred(message);
}

void OutputConnection::close()
{
    if (std::exchange(m_switchPending, false))
        m_opener.cancel();
    m_device.close();
    m_renderer.forgetLastOutput();  // the next device has heard nothing
    m_closedForSwitch = false;
    m_renderer.setOutputLost(false);
    Q_EMIT changed();
}

bool OutputConnection::reopen()
{
    const quint64 frames = m_renderer.positionFrames();
    const qint64 ms = m_renderer.positionMs();
    m_renderer.pause();
    close();
    const bool ok = open();
    if (ok)
        m_renderer.setPosition(frames, ms);  // the device is open but not started: no callback runs
    else if (!m_opener.isOpening())
        qWarning() << "PlaybackEngine::reinitializeDevice - Reinit failed";
    return ok;
}

bool OutputConnection::choose(const QString& deviceName)
{
    if (m_device.backend() == AudioOutputDevice::Backend::PulseAudio && m_device.isOpen() && m_device.isStarted()
        && !m_device.isLost() && m_renderer.isPlaying()) {
        // The cue plays on here until the new device is ready.
        m_choice.choose(deviceName);
        m_openFailureMessage.clear();
        m_switchPending = true;
        m_opener.open(m_choice.deviceToOpen(), m_choice.whenMissing());
        return true;
    }
    close();
    m_closedForSwitch = true;
    m_opener.cancel();  // an open under way is for the old device
    m_openFailureMessage.clear();
    m_choice.choose(deviceName);
    // Opened now, silent, rather than by the first cue: an output stream can
    // take a second or more to start asking for blocks (a PulseAudio stream
    // does), and the first cue of a show must not wait for that. A cue still
    // sounding reopens the device through play(); a failure here is tried
    // again, with retries, when a cue loads.
    if (m_device.isAvailable() && !m_renderer.isPlaying())
        open();
    return true;
}

QStringList OutputConnection::availableDevices(bool* listed) const
{
    bool asked = false;
    const QStringList names = m_device.isAvailable() ? m_device.outputDeviceNames(&asked) : QStringList();
    if (m_device.isAvailable() && !asked)
        qWarning() << "PlaybackEngine - device enumeration failed";
    if (listed)
        *listed = asked || !m_device.isAvailable();  // without an output there is only "Default"
    return OutputDeviceChoice::withDefault(names);
}
