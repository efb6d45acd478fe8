/*
 * Starts a single-shot timer when built. When the timer fires, it logs a warning only if neither
 * an active modal window nor a visible QFileDialog is on screen.
 */
#include "lists/FileChooserWatchdog.h"

#include <QApplication>
#include <QDebug>
#include <QFileDialog>

#include <algorithm>

FileChooserWatchdog::FileChooserWatchdog(int timeoutMs, QObject* parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &FileChooserWatchdog::onTimeout);
    m_timer.start(timeoutMs);
}

bool FileChooserWatchdog::chooserShown()
{
    // Any active modal window counts as the chooser being up, since a chooser may run inside a
    // modal window that is not a QFileDialog.
    if (QApplication::activeModalWidget())
        return true;
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(),
                       [](const QWidget* window) { return window->isVisible() && qobject_cast<const QFileDialog*>(window); });
}

void FileChooserWatchdog::onTimeout()
{
    if (!chooserShown())
        qWarning() << "[Import] 文件选择器 3 秒后仍未出现";
}
