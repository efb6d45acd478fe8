#pragma once

// Mouse clicks sent by this process through the X server with the XTEST
// extension, on a Display connection of its own: the server moves its
// pointer and delivers the button to the window under it exactly as it
// would a real mouse's, with no helper program started per click.
class XTestPointer {
public:
    XTestPointer() = default;
    ~XTestPointer();
    XTestPointer(const XTestPointer&) = delete;
    XTestPointer& operator=(const XTestPointer&) = delete;

    // Connects to $DISPLAY; false when there is no server or no XTEST on it.
    bool open();
    // Moves the pointer to the root window's (x, y); returns once the
    // server has taken it.
    void moveTo(int x, int y);
    // Press and release of the left button where the pointer is; returns
    // once the server has taken both.
    void click();
    // The left button pressed, or released, where the pointer is (a drag).
    void press();
    void release();

private:
    struct _XDisplay* m_display = nullptr;
};
