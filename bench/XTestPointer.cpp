#include "XTestPointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

XTestPointer::~XTestPointer()
{
    if (m_display)
        XCloseDisplay(m_display);
}

bool XTestPointer::open()
{
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return false;
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(m_display, &event, &error, &major, &minor) == True;
}

void XTestPointer::moveTo(int x, int y)
{
    XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
    XSync(m_display, False);
}

void XTestPointer::click()
{
    // The press goes out on its own and is flushed at once, so that the
    // caller's clock, read just before, covers the whole way from here.
    XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
    XFlush(m_display);
    XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
    XSync(m_display, False);
}

void XTestPointer::press()
{
    XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
    XSync(m_display, False);
}

void XTestPointer::release()
{
    XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
    XSync(m_display, False);
}
