#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

// Shows a message box over the settings window and returns the button the
// operator chose; the window's tabs ask through it, so that tests answer.
using SettingsQuestion = std::function<QMessageBox::StandardButton(
    QMessageBox::Icon icon, const QString& title, const QString& text, QMessageBox::StandardButtons buttons)>;
