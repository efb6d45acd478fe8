#pragma once

#include "playback/OutputDeviceChoice.h"
#include "playback/OutputOpener.h"
#include "platform/PulseAudioOutput.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class AudioOutputDevice;
class HeardReadings;
class PlaybackRenderer;

// Keeps the engine's renderer connected to an output device: the device's
// callbacks into the renderer, and the opening, switching and reopening of
// the device. A PulseAudio output is opened in the background (the server
// may take seconds to answer); a device switch while a cue sounds opens the
// new device beside the old one, which plays on until the sound moves over.
//
// It exists so that the engine deals in cues and buffers and this in devices:
// which device is wanted, what an open under way will do when it lands, and
// what the operator is told when it fails. Everything here belongs to the
// GUI thread, except the callbacks, which run on the output's thread.
class OutputConnection : public QObject {
    Q_OBJECT

public:
    OutputConnection(AudioOutputDevice& device, PlaybackRenderer& renderer, const HeardReadings& heard,
                     QObject* parent = nullptr);

    // Opens the output (paused) unless it is open: one attempt. A PulseAudio
    // output is opened in the background: false meanwhile (isOpening()),
    // and deviceOpenFinished() tells how it went.
    bool open();
    void close();
    // Closes and opens the device again, keeping the renderer's position.
    bool reopen();
    // The output goes to another device (see PlaybackEngine::setOutputDevice).
    bool choose(const QString& deviceName);
    QString deviceName() const { return m_choice.name(); }
    // "Default" and the devices on offer; *listed (when given) is false
    // when the devices could not be asked for. May be called on any thread.
    QStringList availableDevices(bool* listed = nullptr) const;

    bool isOpening() const { return m_opener.isOpening(); }
    bool isSwitching() const { return m_switchPending; }
    // Closed by a device switch: reopening it is the plan, not a fault.
    bool wasClosedForSwitch() const { return m_closedForSwitch; }
    // A start failed for want of a device: told now, or, while an open is
    // under way, should that open fail.
    void reportStartFailure(const QString& message);
    // Nobody waits for a start any more.
    void dropStartFailure() { m_openFailureMessage.clear(); }
    // Set while a rewrite of the queued sound may go back across the last
    // crossfade's hand-over (with the device locked).
    void setRewriteAcrossHandover(bool across) { m_rewriteAcrossHandover = across; }

Q_SIGNALS:
    void errorOccurred(const QString& message);
    void deviceOpenFinished(bool opened);
    void outputDeviceChanged(const QString& deviceName);
    // A switched-to device would not start: nothing sounds.
    void outputLost();
    // The device was opened, closed or started: what the engine watches may
    // have changed.
    void changed();

private:
    static void renderCallback(void* userData, float* out, int frames);
    static bool activeProbe(void* userData);
    static quint64 contentProbe(void* userData);
    static quint64 positionProbe(void* userData);
    static quint64 markProbe(void* userData);
    static quint64 readyProbe(void* userData);
    static bool rewindProbe(void* userData, quint64 mark);
    static bool canRewindProbe(void* userData, quint64 mark);
    static void reportProbe(void* userData, PulseAudioOutput::PieceReport* report);

    void onOpened(std::shared_ptr<PulseAudioOutput> output, const QString& error, bool serverAnswered);
    void adopt(std::shared_ptr<PulseAudioOutput> output);
    // The sound moves to an output opened for a device switch.
    void switchTo(std::shared_ptr<PulseAudioOutput> output);
    void announceOpenedDevice();

    AudioOutputDevice& m_device;
    PlaybackRenderer& m_renderer;
    const HeardReadings& m_heard;
    OutputDeviceChoice m_choice;
    OutputOpener m_opener;
    QString m_openFailureMessage;
    bool m_closedForSwitch = false;
    // The device switch's output is being opened beside the sounding one.
    bool m_switchPending = false;
    bool m_rewriteAcrossHandover = false;
};
