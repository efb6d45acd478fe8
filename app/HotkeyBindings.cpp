/*
 * Reads the key and device bindings from QSettings at each call, using fixed tables of action ids
 * to decide which actions are offered where. kShortcutRows gives the transport and loop actions
 * with the scope their shortcut acts in. kShowModeHotkeyActions lists the actions that may become
 * system-wide hotkeys, and kDeviceDispatchOrder sets the order in which a device identifier is
 * looked up. storedSequence() is the one parser for stored key text, so a cleared or unparsable
 * binding yields neither a shortcut nor a hotkey.
 */
#include "app/HotkeyBindings.h"

#include "settings/SettingsKeys.h"

#include <QSettings>

#include <array>

namespace {

struct ShortcutRow {
    const char* actionId;
    HotkeyBindings::Scope scope;
};

// The order here is the order shortcuts() returns; the loop and audio-edge actions act only in the
// waveform view.
constexpr std::array<ShortcutRow, 9> kShortcutRows = {{
    {"playPause", HotkeyBindings::Scope::Application},
    {"prev", HotkeyBindings::Scope::Application},
    {"next", HotkeyBindings::Scope::Application},
    {"stop", HotkeyBindings::Scope::Application},
    {"volumeSwitch", HotkeyBindings::Scope::Application},
    {"setLoopStart", HotkeyBindings::Scope::WaveformView},
    {"setLoopEnd", HotkeyBindings::Scope::WaveformView},
    {"audioStart", HotkeyBindings::Scope::WaveformView},
    {"audioEnd", HotkeyBindings::Scope::WaveformView},
}};

// The actions a device press can run, in the order they are looked up:
// every action the shortcut table offers a device cell for.
constexpr std::array<const char*, 11> kDeviceDispatchOrder = {
    "playPause", "prev", "next", "stop", "setLoopStart", "setLoopEnd", "audioStart", "audioEnd",
    "volumeSwitch", "copy", "paste",
};

// Only these transport actions can be hotkeys in show mode, and each one also needs its
// show-global flag set.
constexpr std::array<const char*, 5> kShowModeHotkeyActions = {
    "playPause", "prev", "next", "stop", "volumeSwitch",
};

// The stored key of an action, parsed; empty when cleared or unparsable.
QKeySequence storedSequence(const QSettings& settings, const QString& actionId)
{
    // An unwritten key falls back to the default hotkey; a key stored as empty text stays empty
    // and means the binding was cleared.
    const QString text =
        settings.value(SettingsKeys::shortcutKey(actionId), SettingsKeys::defaultHotkey(actionId)).toString();
    if (text.isEmpty())
        return {};
    const QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
    // Qt reads a name it does not know as an unknown key, which no press
    // matches: such a binding does not parse.
    for (int i = 0; i < sequence.count(); ++i) {
        // If any one combination of the sequence names a key Qt does not know, the whole sequence
        // is rejected, not just that combination.
        if (sequence[i].key() == Qt::Key_unknown)
            return {};
    }
    return sequence;
}

}  // namespace

QList<HotkeyBindings::Shortcut> HotkeyBindings::shortcuts()
{
    const QSettings settings;
    QList<Shortcut> result;
    for (const ShortcutRow& row : kShortcutRows) {
        const QString id = QLatin1String(row.actionId);
        const QKeySequence sequence = storedSequence(settings, id);
        // Empty sequences are dropped, so the result can hold fewer than nine entries.
        if (!sequence.isEmpty())
            result.append({id, sequence, row.scope});
    }
    return result;
}

QList<std::pair<QString, QKeySequence>> HotkeyBindings::showModeHotkeys()
{
    const QSettings settings;
    QList<std::pair<QString, QKeySequence>> result;
    for (const char* action : kShowModeHotkeyActions) {
        const QString id = QLatin1String(action);
        if (!settings.value(SettingsKeys::shortcutShowGlobalKey(id), SettingsKeys::shortcutShowGlobalDefault(id))
                 .toBool())
            continue;
        const QKeySequence sequence = storedSequence(settings, id);
        if (!sequence.isEmpty())
            result.append({id, sequence});
    }
    return result;
}

QString HotkeyBindings::deviceAction(const QString& identifier)
{
    if (identifier.isEmpty())
        return {};
    const QSettings settings;
    // When two actions are bound to the same identifier, the one earlier in this order wins; for
    // example, playPause wins over stop.
    for (const char* action : kDeviceDispatchOrder) {
        const QString id = QLatin1String(action);
        // There is no default here: an action with no stored device binding reads as empty text,
        // which never equals the non-empty identifier.
        if (settings.value(SettingsKeys::shortcutDeviceKey(id)).toString() == identifier)
            return id;
    }
    return {};
}

QSet<QString> HotkeyBindings::boundDeviceIdentifiers()
{
    const QSettings settings;
    QSet<QString> bound;
    // Walks the settings' own list of hotkey actions; an identifier bound to several actions
    // appears once in the set.
    for (const SettingsKeys::HotkeyAction& action : SettingsKeys::kHotkeyActions) {
        const QString identifier =
            settings.value(SettingsKeys::shortcutDeviceKey(QLatin1String(action.id))).toString();
        if (!identifier.isEmpty())
            bound.insert(identifier);
    }
    return bound;
}

int HotkeyBindings::deviceKeyCode(const QKeySequence& sequence)
{
    if (sequence.isEmpty())
        return 0;
    // Only the first key of the sequence decides the code and its modifiers are ignored, so
    // Shift+Space also gives 32.
    switch (sequence[0].key()) {
    case Qt::Key_Space:
        return 32;
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Return:
        return 13;
    case Qt::Key_Home:
        return 36;
    case Qt::Key_End:
        return 35;
    case Qt::Key_Left:
        return 37;
    case Qt::Key_Up:
        return 38;
    case Qt::Key_Right:
        return 39;
    case Qt::Key_Down:
        return 40;
    case Qt::Key_PageUp:
        return 33;
    case Qt::Key_PageDown:
        return 34;
    default:
        return 0;
    }
}
