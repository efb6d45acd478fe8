#pragma once

// What a thread reading a sink's FIFO (or parec's pipe) needs to keep up on
// a loaded machine. A sink drops what no longer fits into its FIFO, and a
// reader kept from a core for seconds (six busy processes on the two cores
// it shares with the program and the server) then records a burst with the
// middle missing: a jump in the sound the program never made, and late
// arrival times for what it did. The reader takes little CPU, so it asks for
// the larger share the program's own GUI thread runs at, and the FIFO is
// widened as far as it will go. (Not a real-time priority: a real-time
// thread must be bounded by RLIMIT_RTTIME, and processes started after it
// would inherit that bound.)
class MonitorReaderPriority {
public:
    // Called by the reading thread itself. False where the kernel refused
    // (the reader then keeps the normal share).
    static bool raiseCallingThread();
    // Room for tens of seconds where the process may have it, else the 1 MB
    // an unprivileged process may ask for. The bytes granted.
    static int widenFifo(int fd);
};
