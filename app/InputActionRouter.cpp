/*
 * Routes keyboard keys, device button presses and system-wide hotkeys to named actions held in a
 * hash of callables. setupShortcuts() builds QShortcut objects from HotkeyBindings and records
 * each one's action id. followDevices() connects the input manager's presses and hotkeys to
 * onDeviceButtonPressed() and onGlobalHotkeyTriggered(). An application-wide event filter sees
 * ShortcutOverride and KeyPress events first. In the main window it passes transport keys on to
 * the shortcuts and runs the window's own navigation keys; in windows registered through
 * passShowKeysFrom() it runs the show's actions directly unless the window keeps the key.
 */
#include "app/InputActionRouter.h"

#include "app/HotkeyBindings.h"
#include "input/HidDeviceManager.h"
#include "settings/SettingsKeys.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QShortcut>
#include <QTextEdit>

InputActionRouter::InputActionRouter(QWidget* window, QWidget* waveformView, QHash<QString, Action> actions)
    : QObject(window)
    , m_window(window)
    , m_waveformView(waveformView)
    , m_actions(std::move(actions))
{
    // Installed on the application rather than the window, so every widget's keys, in every
    // window, pass through eventFilter() before reaching their targets.
    qApp->installEventFilter(this);
}

InputActionRouter::~InputActionRouter()
{
    // qApp is null once the application object has been destroyed, so the check covers a router
    // that outlives it.
    if (qApp)
        qApp->removeEventFilter(this);
}

bool InputActionRouter::runAction(const QString& actionId)
{
    const auto it = m_actions.constFind(actionId);
    // A missing id and an empty function both return false instead of being called.
    if (it == m_actions.constEnd() || !*it)
        return false;
    (*it)();
    return true;
}

void InputActionRouter::setupShortcuts()
{
    // Deletes the old shortcuts first, so a rebuild never leaves a key bound twice. The action map
    // is cleared with them because it is keyed by their pointers.
    qDeleteAll(m_shortcuts);
    m_shortcuts.clear();
    m_shortcutActions.clear();
    if (!m_window)
        return;
    const HidDeviceManager* input = HidDeviceManager::instance();
    for (const HotkeyBindings::Shortcut& binding : HotkeyBindings::shortcuts()) {
        QShortcut* shortcut = nullptr;
        if (binding.scope == HotkeyBindings::Scope::Application) {
            // A key bound as a device key acts through the input manager
            // only, not twice.
            const int code = HotkeyBindings::deviceKeyCode(binding.sequence);
            // For example, if Space is bound to playPause and is also bound as device key 32, no
            // QShortcut is made and only the input manager's press runs the action.
            if (code != 0 && input->isKeyboardKeyBound(code))
                continue;
            shortcut = new QShortcut(binding.sequence, m_window);
            shortcut->setContext(Qt::ApplicationShortcut);
        } else {
            // Falls back to the main window when the waveform view is gone;
            // WidgetWithChildrenShortcut then limits the key to that widget and its children.
            QWidget* view = m_waveformView ? m_waveformView.data() : m_window.data();
            shortcut = new QShortcut(binding.sequence, view);
            shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        }
        const QString actionId = binding.actionId;
        connect(shortcut, &QShortcut::activated, this, [this, actionId] { runAction(actionId); });
        m_shortcuts.append(shortcut);
        m_shortcutActions.insert(shortcut, actionId);
    }
}

void InputActionRouter::onDeviceButtonPressed(const QString& identifier)
{
    // The settings window takes presses while it captures a binding.
    if (HidDeviceManager::instance()->isCapturing())
        return;
    const QString actionId = HotkeyBindings::deviceAction(identifier);
    if (!actionId.isEmpty())
        runAction(actionId);
}

void InputActionRouter::passShowKeysFrom(QWidget* window)
{
    // Destroyed windows are pruned on each call, so the list does not keep windows that have
    // closed.
    m_passingWindows.removeIf([](const QPointer<QWidget>& gone) { return gone.isNull(); });
    if (window && !m_passingWindows.contains(window))
        m_passingWindows.append(window);
}

void InputActionRouter::registerShowModeGlobalHotkeys()
{
    HidDeviceManager* input = HidDeviceManager::instance();
    for (const auto& [actionId, sequence] : HotkeyBindings::showModeHotkeys())
        input->registerGlobalHotkey(actionId, sequence);
}

void InputActionRouter::followDevices(HidDeviceManager* input)
{
    connect(input, &HidDeviceManager::buttonPressed, this, &InputActionRouter::onDeviceButtonPressed);
    connect(input, &HidDeviceManager::globalHotkeyTriggered, this, &InputActionRouter::onGlobalHotkeyTriggered);
    input->setBoundIdentifiers(HotkeyBindings::boundDeviceIdentifiers());
    input->setGlobalMode(
        QSettings().value(SettingsKeys::kDeviceGlobalEnabled, SettingsKeys::kDeviceGlobalEnabledDefault).toBool());
}

void InputActionRouter::onGlobalHotkeyTriggered(const QString& id)
{
    // Only the five transport ids run; any other hotkey id is ignored even if an action exists for
    // it.
    static const QStringList dispatched = {QStringLiteral("playPause"), QStringLiteral("prev"),
                                           QStringLiteral("next"), QStringLiteral("stop"),
                                           QStringLiteral("volumeSwitch")};
    if (dispatched.contains(id))
        runAction(id);
}

bool InputActionRouter::isTypingField(const QWidget* widget)
{
    // A spin box or combo box embeds a QLineEdit; that inner edit is not treated as a typing
    // field, so transport keys still pass over it.
    if (const auto* line = qobject_cast<const QLineEdit*>(widget)) {
        const QObject* owner = line->parent();
        if (qobject_cast<const QAbstractSpinBox*>(owner) || qobject_cast<const QComboBox*>(owner))
            return false;
        return !line->isReadOnly();
    }
    if (const auto* text = qobject_cast<const QTextEdit*>(widget))
        return !text->isReadOnly();
    if (const auto* text = qobject_cast<const QPlainTextEdit*>(widget))
        return !text->isReadOnly();
    return false;
}

bool InputActionRouter::isInWindow(const QObject* object) const
{
    if (!m_window || !object || !object->isWidgetType())
        return false;
    // Compares top-level windows, so any widget inside the main window matches, while a dialog's
    // widgets have their own window and do not.
    return static_cast<const QWidget*>(object)->window() == m_window;
}

QWidget* InputActionRouter::passingWindowOf(const QObject* object) const
{
    if (!object || !object->isWidgetType())
        return nullptr;
    const QWidget* window = static_cast<const QWidget*>(object)->window();
    for (const QPointer<QWidget>& passing : m_passingWindows) {
        // Each entry is checked for null because a window in the list may have been destroyed
        // since it was added.
        if (passing && passing == window)
            return passing;
    }
    return nullptr;
}

QString InputActionRouter::transportShortcutAction(const QKeyEvent* event) const
{
    const QKeySequence pressed(event->keyCombination());
    for (const QShortcut* shortcut : m_shortcuts) {
        // Unlike matchesTransportShortcut(), this ignores isEnabled(), so a passing window can
        // still run an action whose shortcut has been disabled.
        if (shortcut->context() == Qt::ApplicationShortcut && shortcut->key() == pressed)
            return m_shortcutActions.value(shortcut);
    }
    return {};
}

bool InputActionRouter::matchesTransportShortcut(const QKeyEvent* event) const
{
    const QKeySequence pressed(event->keyCombination());
    for (const QShortcut* shortcut : m_shortcuts) {
        // Only enabled application-wide shortcuts count; waveform-view shortcuts keep Qt's normal
        // dispatch.
        if (shortcut->context() == Qt::ApplicationShortcut && shortcut->isEnabled() && shortcut->key() == pressed)
            return true;
    }
    return false;
}

QString InputActionRouter::windowKeyAction(const QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // KeypadModifier is allowed so that the keypad's arrow and page keys act too; any other
    // modifier, such as Shift+Left, leaves the key alone.
    if (modifiers != Qt::NoModifier && modifiers != Qt::KeypadModifier)
        return {};
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_PageUp:
        return QStringLiteral("prev");
    case Qt::Key_Right:
    case Qt::Key_PageDown:
        return QStringLiteral("next");
    case Qt::Key_F5:
        return QStringLiteral("playPause");
    default:
        return {};
    }
}

bool InputActionRouter::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress)
        return false;
    if (!isInWindow(watched)) {
        QWidget* passing = passingWindowOf(watched);
        // Outside the main window, keys are handled only for registered passing windows; every
        // other window gets them unfiltered.
        return passing
            && filterPassingWindow(passing, static_cast<const QWidget*>(watched), static_cast<QKeyEvent*>(event), type);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    const auto* widget = static_cast<const QWidget*>(watched);

    if (type == QEvent::ShortcutOverride) {
        // A widget that would take a transport key as input (a spin box
        // takes Space as text) is not asked: left unclaimed, the key goes
        // to the shortcut. A name or remark being typed keeps its keys.
        if (!isTypingField(widget) && matchesTransportShortcut(key)) {
            // Ignoring the override and returning true denies the widget the key, so Qt delivers
            // it to the matching QShortcut instead.
            key->ignore();
            return true;
        }
        return false;
    }

    // The window's own keys, from whichever widget has the focus; the
    // arrows still move the cursor in a field that is typed into.
    const QString action = windowKeyAction(key);
    if (action.isEmpty())
        return false;
    const bool arrow = key->key() == Qt::Key_Left || key->key() == Qt::Key_Right;
    // Only Left and Right are left to typing fields and spin boxes, including a spin box's inner
    // line edit, whose parent is the box. Page Up, Page Down and F5 act everywhere.
    if (arrow && (isTypingField(widget) || qobject_cast<const QAbstractSpinBox*>(widget)
                  || qobject_cast<const QAbstractSpinBox*>(widget->parent())))
        return false;
    key->accept();
    // Accepting the event and returning true keeps the key from the focused widget, so the action
    // runs once.
    runAction(action);
    return true;
}

bool InputActionRouter::filterPassingWindow(QWidget* window, const QWidget* widget, QKeyEvent* key,
                                            QEvent::Type type)
{
    // A binding being captured in the settings takes every key.
    if (HidDeviceManager::instance()->isCapturing())
        return false;
    const QString windowAction = windowKeyAction(key);
    // When a key matches both, the window's own keys take priority over a bound transport key.
    const QString action = windowAction.isEmpty() ? transportShortcutAction(key) : windowAction;
    if (action.isEmpty())
        return false;
    // As in the main window: a name being typed keeps the bound keys, a
    // field or box keeps the arrows that move in it.
    const bool arrow = key->key() == Qt::Key_Left || key->key() == Qt::Key_Right;
    // Any typing field keeps a bound transport key, but a window key is kept only when it is an
    // arrow in a field or spin box, as in the main window.
    if (windowAction.isEmpty() ? isTypingField(widget)
                               : arrow && (isTypingField(widget) || qobject_cast<const QAbstractSpinBox*>(widget)
                                           || qobject_cast<const QAbstractSpinBox*>(widget->parent())))
        return false;

    const QKeySequence pressed(key->keyCombination());
    if (type == QEvent::ShortcutOverride) {
        // Esc closes the window; Tab moves between its fields, as an
        // operator filling a form expects; a key the window has a shortcut
        // of its own for is the window's. The show does not get any of them.
        bool kept = key->key() == Qt::Key_Escape || movesFocus(key);
        // If the passing window has an enabled shortcut of its own on this key, the window keeps
        // the key. The signal reports this, and returning false lets the window's shortcut run.
        for (const QShortcut* own : window->findChildren<QShortcut*>()) {
            if (own->isEnabled() && own->key() == pressed)
                kept = true;
        }
        if (kept)
            Q_EMIT showKeyKeptByWindow(window, action, pressed.toString(QKeySequence::PortableText));
        return false;
    }
    // Esc and Tab are also let through at KeyPress, so the window can close or move the focus.
    if (key->key() == Qt::Key_Escape || movesFocus(key))
        return false;
    key->accept();
    runAction(action);
    return true;
}

bool InputActionRouter::movesFocus(const QKeyEvent* key)
{
    // The keypad flag is masked out so that Tab counts from either source; Ctrl+Tab and other
    // combinations do not count as moving the focus.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    return (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
        && (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier);
}
