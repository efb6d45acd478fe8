#pragma once

#include "settings/SettingsQuestion.h"

#include <QCoreApplication>
#include <QList>
#include <QString>

#include <functional>

class HidDeviceManager;
class QCheckBox;
class QEvent;
class QLineEdit;
class QObject;
class QSettings;
class QTimer;
class QWidget;
class Ui_SettingsPanel;

// The settings window's shortcut table: one row per action with its key,
// its show-mode global box and its device button. A click into a cell
// captures the next key or device press from the input manager (a capture
// that gets nothing ends after a while); a binding another row already has
// is bound only when the operator agrees. It loads the cells when it is
// built, stores them on OK, and keeps the input manager told which device
// identifiers are bound.
class SettingsShortcutTab {
    Q_DECLARE_TR_FUNCTIONS(SettingsPanel)

public:
    // One row of the shortcut table.
    struct ShortcutEntry {
        QString label;
        QString id;
        QString defaultKey;
    };

    // Fills the table of window's form from the store. The window installs
    // itself as the application's event filter and hands its events to
    // filterEvent.
    SettingsShortcutTab(QWidget& window, Ui_SettingsPanel& ui, HidDeviceManager& input, int captureTimeoutMs,
                        SettingsQuestion ask);

    // Starts a capture on a click into a binding cell, keeps typed text and
    // dropped text out of the cells; true when the event is taken.
    bool filterEvent(QObject* watched, QEvent* event);
    bool isCapturing() const { return captureRow >= 0; }
    void stopShortcutCapture();

    void updateBoundDeviceIdentifiers();
    // Key cells to their default keys, device cells empty, the global boxes
    // to their defaults, device global mode on.
    void resetShortcutEditors();
    void save(QSettings& settings) const;

private:
    void startShortcutCapture(int row, int column);
    void onShortcutCaptured(const QString& identifier);
    QCheckBox* showGlobalCheck(int row) const;

    QWidget& m_window;
    Ui_SettingsPanel& ui;
    HidDeviceManager* m_input;
    int m_captureTimeoutMs;
    SettingsQuestion m_ask;
    QTimer* m_captureTimer = nullptr;

    QList<ShortcutEntry> shortcutEntries;
    int captureRow = -1;
    int captureColumn = -1;
    QList<QLineEdit*> keyEdits;
    QList<QLineEdit*> deviceEdits;
    QString savedPlaceholder;
};
