#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QEvent>
#include <QWidget>

#include <functional>

class HidDeviceManager;
class QKeyEvent;
class QShortcut;

// Brings the operator's keys, device buttons and show mode's system-wide
// hotkeys to the window's actions. It owns the window's shortcuts (rebuilt
// from the settings store), runs the action bound to a device press or a
// hotkey, and sees every key of the program first, so that a transport key
// reaches the transport whichever widget of the window has the focus: a
// spin box or a list must not swallow Space or a presenter's Page Down.
// Only a field into which a name or remark is being typed keeps the keys
// that type text. A window opened over the main window (the settings, the
// recording window) passes the show's keys on the same way, keeping only
// Esc, which closes it, Tab, which moves between its fields, and the keys it
// has shortcuts of its own for; a key it keeps is reported, so that the
// operator can be told.
class InputActionRouter : public QObject {
    Q_OBJECT

public:
    using Action = std::function<void()>;

    // actions maps the action ids of the shortcut table to what they run;
    // waveformView holds the keys that act only while it has the focus.
    InputActionRouter(QWidget* window, QWidget* waveformView, QHash<QString, Action> actions);
    ~InputActionRouter() override;

    // (Re)builds the shortcuts from the settings store.
    void setupShortcuts();
    QList<QShortcut*> shortcuts() const { return m_shortcuts; }

    // Runs the action of an id; false for an id without one.
    bool runAction(const QString& actionId);

    // The show's keys pressed in window (a top-level window of the
    // program) reach the show, as in the main window.
    void passShowKeysFrom(QWidget* window);

    // Registers show mode's system-wide hotkeys with the input manager.
    void registerShowModeGlobalHotkeys();
    // Runs what the input manager's device presses and hotkeys bring about
    // from now on, and hands it the bound device identifiers and the global
    // mode as stored.
    void followDevices(HidDeviceManager* input);

    // True when a focused widget is a field for typing a name or remark:
    // a plain line edit or text editor, not the text of a spin box or list.
    static bool isTypingField(const QWidget* widget);

Q_SIGNALS:
    // A key bound to one of the show's actions was kept by a window that
    // passes the show's keys on: Esc that closes it, or a key it has a
    // shortcut of its own for. The action did not run.
    void showKeyKeptByWindow(QWidget* window, const QString& actionId, const QString& keyText);

public Q_SLOTS:
    void onDeviceButtonPressed(const QString& identifier);
    void onGlobalHotkeyTriggered(const QString& id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isInWindow(const QObject* object) const;
    // The window that passes the show's keys on and holds object, or null.
    QWidget* passingWindowOf(const QObject* object) const;
    bool matchesTransportShortcut(const QKeyEvent* event) const;
    // The action of the application-wide shortcut with the key pressed,
    // enabled or not (a dialog's guard disables them); empty for none.
    QString transportShortcutAction(const QKeyEvent* event) const;
    // A key pressed in a window that passes the show's keys on.
    bool filterPassingWindow(QWidget* window, const QWidget* widget, QKeyEvent* key, QEvent::Type type);
    // Tab or Shift+Tab, which move the focus between a window's fields.
    static bool movesFocus(const QKeyEvent* key);
    // The window's own keys (Left, Page Up, Right, Page Down, F5): the
    // action they run, empty for any other key.
    static QString windowKeyAction(const QKeyEvent* event);

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_waveformView;
    QHash<QString, Action> m_actions;
    QList<QShortcut*> m_shortcuts;
    QHash<const QShortcut*, QString> m_shortcutActions;
    QList<QPointer<QWidget>> m_passingWindows;
};
