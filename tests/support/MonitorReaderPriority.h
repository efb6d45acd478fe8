#pragma once

#include <QString>

// What a thread reading a sink's FIFO (or parec's pipe) needs to keep up on
// a loaded machine. A sink drops what no longer fits into its FIFO, and a
// reader kept from a core for seconds (six busy processes on the two cores
// it shares with the program and the server) then records a burst with the
// middle missing: a jump in the sound the program never made, and late
// arrival times for what it did. The reader takes little CPU, so it runs at
// a real-time priority just above the program's output thread where the
// kernel allows it, and the FIFO is widened as far as it will go.
class MonitorReaderPriority {
public:
    static constexpr int kReaderPriority = 5;

    // Called by the reading thread itself. False, with *why, where the
    // kernel refused (the reader then keeps the normal scheduler).
    static bool raiseCallingThread(QString* why = nullptr);
    // Room for tens of seconds where the process may have it, else the 1 MB
    // an unprivileged process may ask for. The bytes granted.
    static int widenFifo(int fd);
};
