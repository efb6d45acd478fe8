#pragma once

#include "playback/OutputOpener.h"

#include <QString>
#include <QStringList>

// The output device the operator chose, and what that means for each open:
// "Default" (or nothing) follows the system's default device; a device
// chosen by name is opened by name, on the default device when it is not
// there, until it has played. From then on it holds the sound: should it go
// away, an open fails rather than sound somewhere else.
class OutputDeviceChoice {
public:
    // A new choice: it holds nothing yet.
    void choose(const QString& name);
    // The name chosen, or "Default".
    QString name() const;
    bool isNamed() const;

    // What an open asks for: the device's name (empty: the default) and
    // what it does when that device is not there.
    QString deviceToOpen() const { return isNamed() ? m_name : QString(); }
    OutputOpener::WhenMissing whenMissing() const
    {
        return m_held ? OutputOpener::WhenMissing::Fail : OutputOpener::WhenMissing::UseDefault;
    }
    // For an output that opens by name from a list of the devices there
    // (SDL): the name to open (empty: the default), with a warning when the
    // chosen one is not listed.
    QString deviceToOpen(const QStringList& listed, bool listOk) const;

    // An output opened on the named device (empty: the default). Returns
    // the name of the device that sounds, "Default" for the default.
    QString opened(const QString& deviceName);

    // "Default" first, then the devices there.
    static QStringList withDefault(const QStringList& names);

private:
    QString m_name;
    bool m_held = false;
};
