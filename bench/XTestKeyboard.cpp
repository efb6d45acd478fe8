/*
 * Sends synthetic key presses over one X display connection that open() sets and the destructor
 * closes. tap() injects a press and a release through XTEST, so the server routes them to whatever
 * window has the focus. sendTo() instead builds KeyPress and KeyRelease events by hand and posts
 * them straight to one window with XSendEvent. Both read the display that open() set, so open()
 * comes first. focusWindow() uses no connection: it runs xdotool to find a window by name, then
 * activates and focuses it.
 */
#include "XTestKeyboard.h"

#include <QProcess>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

XTestKeyboard::~XTestKeyboard()
{
    if (m_display)
        XCloseDisplay(m_display);
}

bool XTestKeyboard::open()
{
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return false;
    int event = 0, error = 0, major = 0, minor = 0;
    // When the display opened but XTEST is absent, false is returned with the connection still
    // held; the destructor closes it.
    return XTestQueryExtension(m_display, &event, &error, &major, &minor) == True;
}

bool XTestKeyboard::tap(unsigned long keysym)
{
    const KeyCode code = XKeysymToKeycode(m_display, KeySym(keysym));
    // A keysym with no key in the server's current keyboard mapping gives keycode 0, and then no
    // event is sent.
    if (code == 0)
        return false;
    // The press goes out on its own and is flushed at once, so that the
    // caller's clock, read just before, covers the whole way from here.
    XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    XFlush(m_display);
    XTestFakeKeyEvent(m_display, code, False, CurrentTime);
    // XSync waits until the server has processed both events, so tap returns only after it has
    // taken the release too.
    XSync(m_display, False);
    return true;
}

bool XTestKeyboard::sendTo(unsigned long window, unsigned long keysym)
{
    const KeyCode code = XKeysymToKeycode(m_display, KeySym(keysym));
    if (code == 0)
        return false;
    XKeyEvent key{};
    key.display = m_display;
    key.window = Window(window);
    key.root = DefaultRootWindow(m_display);
    key.subwindow = None;
    key.time = CurrentTime;
    key.same_screen = True;
    key.keycode = code;
    key.type = KeyPress;
    // The server marks events sent this way as synthetic, unlike the XTEST ones in tap().
    XSendEvent(m_display, Window(window), True, KeyPressMask, reinterpret_cast<XEvent*>(&key));
    XFlush(m_display);
    key.type = KeyRelease;
    XSendEvent(m_display, Window(window), True, KeyReleaseMask, reinterpret_cast<XEvent*>(&key));
    XSync(m_display, False);
    return true;
}

bool XTestKeyboard::focusWindow(const QString& name)
{
    QProcess search;
    search.start("xdotool", {"search", "--sync", "--onlyvisible", "--name", name});
    if (!search.waitForFinished(20000) || search.exitCode() != 0)
        return false;
    // Only the first line of xdotool's output is used as the window id; further matches are
    // ignored.
    const QString window = QString::fromUtf8(search.readAllStandardOutput()).split('\n').value(0).trimmed();
    for (const char* command : {"windowactivate", "windowfocus"}) {
        QProcess xdotool;
        xdotool.start("xdotool", {command, "--sync", window});
        // Neither command's outcome is checked, so the result only tells whether the search found
        // a window in time.
        xdotool.waitForFinished(10000);
    }
    return true;
}
