/*
 * Keeps the chosen device name and whether it has held the sound: an empty name and the settings'
 * default name both mean the system default. opened() marks the choice held only once the named
 * device sounds, and choose() clears that again.
 */
#include "playback/OutputDeviceChoice.h"

#include "settings/SettingsKeys.h"

#include <QDebug>

namespace {

QString defaultName()
{
    return QString::fromLatin1(SettingsKeys::kAudioOutputDeviceDefault);
}

}  // namespace

void OutputDeviceChoice::choose(const QString& name)
{
    m_name = name;
    m_held = false;
}

QString OutputDeviceChoice::name() const
{
    return m_name.isEmpty() ? defaultName() : m_name;
}

bool OutputDeviceChoice::isNamed() const
{
    return !m_name.isEmpty() && m_name != defaultName();
}

QString OutputDeviceChoice::deviceToOpen(const QStringList& listed, bool listOk) const
{
    if (!isNamed() || !listOk)
        return QString();
    // A name that is not listed falls back to the default, with a warning, even when the choice is
    // held.
    if (listed.contains(m_name))
        return m_name;
    qWarning() << "PlaybackEngine - device not found:" << m_name;
    return QString();
}

QString OutputDeviceChoice::opened(const QString& deviceName)
{
    if (isNamed() && deviceName == m_name)
        m_held = true;
    return deviceName.isEmpty() ? defaultName() : deviceName;
}

QStringList OutputDeviceChoice::withDefault(const QStringList& names)
{
    return QStringList{defaultName()} + names;
}
