#pragma once

#include <QString>

// Key presses sent by this process through the X server with the XTEST
// extension, on a Display connection of its own: the server delivers them to
// the focused window exactly as it would a key of a real keyboard, with no
// helper program started per press.
class XTestKeyboard {
public:
    XTestKeyboard() = default;
    ~XTestKeyboard();
    XTestKeyboard(const XTestKeyboard&) = delete;
    XTestKeyboard& operator=(const XTestKeyboard&) = delete;

    // Connects to $DISPLAY; false when there is no server or no XTEST on it.
    bool open();
    // Press and release of the key with that X keysym (XK_F5, XK_Escape...);
    // returns once the server has taken both.
    bool tap(unsigned long keysym);
    // Press and release sent to one window (XSendEvent) without taking the
    // focus from the window that has it: for a second program that answers
    // keys while the first keeps the keyboard.
    bool sendTo(unsigned long window, unsigned long keysym);

    // Focuses the first visible window whose name matches name (xdotool);
    // false when none showed within 20 s.
    static bool focusWindow(const QString& name);

private:
    struct _XDisplay* m_display = nullptr;
};
