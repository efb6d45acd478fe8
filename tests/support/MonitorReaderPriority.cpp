#include "support/MonitorReaderPriority.h"

#include "platform/RealtimeScheduling.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

bool MonitorReaderPriority::raiseCallingThread(QString* why)
{
    QString refused;
    const bool granted = RealtimeScheduling::makeRealtime(qint64(::syscall(SYS_gettid)), kReaderPriority, &refused);
    if (!granted && why)
        *why = refused;
    return granted;
}

int MonitorReaderPriority::widenFifo(int fd)
{
    for (int bytes : {16 << 20, 1 << 20}) {
        const int granted = ::fcntl(fd, F_SETPIPE_SZ, bytes);
        if (granted > 0)
            return granted;
    }
    return ::fcntl(fd, F_GETPIPE_SZ);
}
