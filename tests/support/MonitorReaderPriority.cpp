/*
 * Thin wrappers: one raises the calling thread's CPU share, the other enlarges a pipe's buffer.
 */
#include "support/MonitorReaderPriority.h"

#include "platform/RealtimeScheduling.h"

#include <fcntl.h>

bool MonitorReaderPriority::raiseCallingThread()
{
    return RealtimeScheduling::raiseCallerShare();
}

int MonitorReaderPriority::widenFifo(int fd)
{
    // 16 MB is tried first, then 1 MB; fcntl returns the granted size, or -1 on refusal.
    for (int bytes : {16 << 20, 1 << 20}) {
        const int granted = ::fcntl(fd, F_SETPIPE_SZ, bytes);
        if (granted > 0)
            return granted;
    }
    return ::fcntl(fd, F_GETPIPE_SZ);
}
