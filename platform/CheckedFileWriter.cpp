/*
 * Writes a file through POSIX calls on a temporary file beside the target. A writer goes open,
 * then write, writeFrom or writeAt, then commit or discard. The first failure is kept in m_error
 * and makes every later write and the commit fail, and the destructor discards whatever was not
 * committed.
 */
#include "platform/CheckedFileWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace {

// Maps errno to a Qt error kind; any other value keeps the kind the caller gave.
QFileDevice::FileError kindOf(int systemError, QFileDevice::FileError otherwise)
{
    switch (systemError) {
    case ENOSPC:
    case EDQUOT:
        return QFileDevice::ResourceError;
    case EACCES:
    case EPERM:
    case EROFS:
        return QFileDevice::PermissionsError;
    default:
        return otherwise;
    }
}

}  // namespace

CheckedFileWriter::CheckedFileWriter(const QString& path)
    : m_target(path)
{
}

CheckedFileWriter::~CheckedFileWriter()
{
    discard();
}

void CheckedFileWriter::setFileName(const QString& path)
{
    // Changing the name drops a temporary file in progress.
    discard();
    m_target = path;
}

bool CheckedFileWriter::fail(QFileDevice::FileError kind, int systemError)
{
    // Only the first failure is kept. The result is always false, so callers can return it
    // directly.
    if (m_error == QFileDevice::NoError) {
        m_error = kindOf(systemError, kind);
        m_errorString = qt_error_string(systemError);
    }
    return false;
}

bool CheckedFileWriter::open()
{
    // Reopening removes an earlier temporary file and clears the error and size.
    discard();
    m_error = QFileDevice::NoError;
    m_errorString.clear();
    m_size = 0;
    const QFileInfo target(m_target);
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The name is the target's name plus eight random hex digits and ".part", in the target's
        // folder. O_EXCL never reuses an existing file; EEXIST and EINTR retry up to 16 times, any
        // other error fails at once.
        const QString candidate = QStringLiteral("%1/%2.%3.part")
                                      .arg(target.absolutePath(), target.fileName())
                                      .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        const int fd = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_temporary = candidate;
            // A replaced file keeps its permissions.
            struct stat existing;
            // stat follows links and only a regular file lends its mode bits (07777, the special
            // bits included); with no target the mode from 0666 and the umask stays.
            if (::stat(QFile::encodeName(m_target).constData(), &existing) == 0 && S_ISREG(existing.st_mode))
                ::fchmod(fd, existing.st_mode & 07777);
            return true;
        }
        if (errno != EEXIST && errno != EINTR)
            return fail(QFileDevice::OpenError, errno);
    }
    return fail(QFileDevice::OpenError, EEXIST);
}

bool CheckedFileWriter::put(const char* data, qint64 size, qint64 offset, qint64* done)
{
    // After any failure nothing more is written.
    if (!isOpen() || m_error != QFileDevice::NoError)
        return false;
    while (*done < size) {
        const char* from = data + *done;
        const size_t count = size_t(size - *done);
        // A negative offset appends at the file position; pwrite leaves that position alone, so
        // writeAt never moves the append point.
        const ssize_t n = offset < 0 ? ::write(m_fd, from, count) : ::pwrite(m_fd, from, count, off_t(offset + *done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(QFileDevice::WriteError, errno);
        }
        // A write of zero bytes counts as EIO, so the loop cannot spin forever.
        if (n == 0)
            return fail(QFileDevice::WriteError, EIO);
        *done += n;
    }
    return true;
}

bool CheckedFileWriter::write(const char* data, qint64 size)
{
    qint64 done = 0;
    const bool ok = put(data, size, -1, &done);
    // Counts the bytes taken even when the write then failed partway.
    m_size += done;
    return ok;
}

bool CheckedFileWriter::writeFrom(QIODevice& source, const std::atomic<bool>* cancel, std::atomic<int>* permille)
{
    const qint64 total = source.size();
    qint64 done = 0;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        // A cancel returns false without recording an error; the temporary file stays until commit
        // or discard.
        if (cancel && cancel->load(std::memory_order_relaxed))
            return false;
        const qint64 n = source.read(block.data(), block.size());
        if (n < 0)
            return false;
        // At the end, a sequential source passes at any length, but a random-access one only when
        // exactly size() bytes were read.
        if (n == 0)
            return source.isSequential() || done == total;
        if (!write(block.constData(), n))
            return false;
        done += n;
        // 3 MiB read of 4 MiB stores 750; the cap holds at 1000 if the source grows while read.
        if (permille && total > 0)
            permille->store(int(std::min<qint64>(done * 1000 / total, 1000)), std::memory_order_relaxed);
    }
}

bool CheckedFileWriter::writeAt(qint64 offset, const char* data, qint64 size)
{
    qint64 done = 0;
    return put(data, size, offset, &done);
}

void CheckedFileWriter::closeHandle()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool CheckedFileWriter::commit()
{
    if (!isOpen()) {
        // A commit without an open file records EBADF unless a failure is already kept.
        if (m_error == QFileDevice::NoError)
            fail(QFileDevice::OpenError, EBADF);
        discard();
        return false;
    }
    // A file system may report a write it could not keep only now.
    if (m_error == QFileDevice::NoError && ::fsync(m_fd) != 0)
        fail(QFileDevice::WriteError, errno);
    // m_fd is cleared before closing, so discard cannot close it twice; EINTR from close is not
    // counted as a failure.
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0 && errno != EINTR)
        fail(QFileDevice::WriteError, errno);
    if (m_error != QFileDevice::NoError) {
        discard();
        return false;
    }
    // The temporary file sits in the target's folder, so rename replaces the target in one step on
    // the same file system.
    if (::rename(QFile::encodeName(m_temporary).constData(), QFile::encodeName(m_target).constData()) != 0) {
        fail(QFileDevice::RenameError, errno);
        discard();
        return false;
    }
    // Cleared before anything else so that a later discard or the destructor cannot unlink the
    // committed file.
    m_temporary.clear();
    // The new name on the disk as well; the file itself is complete either way.
    const int folder = ::open(QFile::encodeName(QFileInfo(m_target).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The folder's sync result is ignored; commit succeeds regardless.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

void CheckedFileWriter::discard()
{
    closeHandle();
    if (!m_temporary.isEmpty()) {
        ::unlink(QFile::encodeName(m_temporary).constData());
        m_temporary.clear();
    }
}

bool CheckedFileWriter::writeFile(const QString& path, const QByteArray& data, QFileDevice::FileError* error,
                                  QString* errorString)
{
    CheckedFileWriter file(path);
    // Each step runs only if the previous one succeeded; on failure the writer's destructor
    // removes the temporary file.
    const bool ok = file.open() && file.write(data) && file.commit();
    if (error)
        *error = file.error();
    if (errorString)
        *errorString = file.errorString();
    return ok;
}
