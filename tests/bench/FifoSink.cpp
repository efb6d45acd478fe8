/*
 * Makes a FIFO in the sink's own temporary folder and holds it open; write sends each sample
 * vector in one call, and close lets the descriptor go.
 */
#include "FifoSink.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool FifoSink::open()
{
    if (!m_dir.isValid() || m_fd >= 0)
        return false;
    const QByteArray fifo = QFile::encodeName(path());
    if (::mkfifo(fifo.constData(), 0600) != 0)
        return false;
    // Read-write, so the open returns at once on Linux instead of waiting for the recorder to open
    // the reading end.
    m_fd = ::open(fifo.constData(), O_RDWR);
    return m_fd >= 0;
}

bool FifoSink::write(const std::vector<float>& samples)
{
    const ssize_t bytes = ssize_t(samples.size() * sizeof(float));
    // A short write counts as a failure and is not retried.
    return m_fd >= 0 && ::write(m_fd, samples.data(), size_t(bytes)) == bytes;
}

void FifoSink::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Reset even when nothing was open, so the destructor's close does nothing twice.
    m_fd = -1;
}
