/*
 * Ties the status bar's main volume bar to the registry: each move sets and stores the volume and
 * names it for 2 seconds, and a double click on the bar puts the default back instead of reaching
 * the bar.
 */
#include "app/MainVolumeControl.h"

#include "app/StatusMessages.h"
#include "playback/CueManager.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsWriter.h"

#include <QEvent>
#include <QScrollBar>

MainVolumeControl::MainVolumeControl(QScrollBar* bar, CueManager* registry, StatusMessages* status, QObject* parent)
    : QObject(parent)
    , m_bar(bar)
    , m_registry(registry)
    , m_status(status)
{
    connect(m_bar, &QScrollBar::valueChanged, this, &MainVolumeControl::onMainVolumeChanged);
    m_bar->installEventFilter(this);
}

void MainVolumeControl::onMainVolumeChanged(int value)
{
    // While resetMainVolume runs, the bar's own valueChanged is ignored, since the reset sets,
    // stores and reports the default itself, once.
    if (m_resetting)
        return;
    m_registry->setMainVolume(value);
    SettingsWriter::write(SettingsKeys::kMainVolume, value);
    m_status->show(QStringLiteral("主音量: %1").arg(value), 2000);
}

void MainVolumeControl::resetMainVolume()
{
    m_resetting = true;
    m_bar->setValue(SettingsKeys::kMainVolumeDefault);
    m_registry->setMainVolume(SettingsKeys::kMainVolumeDefault);
    SettingsWriter::write(SettingsKeys::kMainVolume, SettingsKeys::kMainVolumeDefault);
    m_status->show(QStringLiteral("主音量已恢复默认: %1").arg(SettingsKeys::kMainVolumeDefault), 2000);
    m_resetting = false;
}

bool MainVolumeControl::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_bar && event->type() == QEvent::MouseButtonDblClick) {
        resetMainVolume();
        // Returning true consumes the double click, so the bar does not act on it as well.
        return true;
    }
    return QObject::eventFilter(watched, event);
}
