#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <atomic>

class QIODevice;

// Writes a file under a temporary name beside its target and gives it the
// target's name only once every write, the sync to the disk and the close
// have succeeded: a full disk or a refused write leaves nothing behind, and a
// file of that name stays as it was until it is replaced whole. Every write
// goes straight to the system and is checked there; nothing waits in a
// buffer for a flush whose failure could go unseen (QSaveFile of Qt 6.4
// commits a small write whose flush failed, as an empty file).
class CheckedFileWriter {
public:
    CheckedFileWriter() = default;
    explicit CheckedFileWriter(const QString& path);
    ~CheckedFileWriter();  // discards a file not committed
    CheckedFileWriter(const CheckedFileWriter&) = delete;
    CheckedFileWriter& operator=(const CheckedFileWriter&) = delete;

    void setFileName(const QString& path);
    QString fileName() const { return m_target; }

    // Creates the temporary file. False with error() when the folder takes
    // no new file.
    bool open();
    bool isOpen() const { return m_fd >= 0; }
    // The temporary file, for a library that writes the file by its name:
    // commit() then syncs and renames what it wrote.
    QString temporaryPath() const { return m_temporary; }
    int handle() const { return m_fd; }

    // Appends; false unless every byte was taken.
    bool write(const char* data, qint64 size);
    bool write(const QByteArray& data) { return write(data.constData(), data.size()); }
    // Appends what source yields up to its end, a block at a time: false
    // after a failed read (the source's error), a failed write (error()), or
    // once cancel is set. permille receives the share of source read.
    bool writeFrom(QIODevice& source, const std::atomic<bool>* cancel = nullptr,
                   std::atomic<int>* permille = nullptr);
    // Writes over bytes already written (a header filled in at the end);
    // the end of the file stays where it is.
    bool writeAt(qint64 offset, const char* data, qint64 size);
    // Bytes appended so far.
    qint64 size() const { return m_size; }

    // Syncs the file to the disk, closes it and renames it over the target;
    // on any failure the temporary file is removed. False after any earlier
    // failed write as well.
    bool commit();
    // Closes and removes the temporary file.
    void discard();

    // The first failure: ResourceError for a full disk, PermissionsError for
    // a folder or file system that refuses writes, else OpenError,
    // WriteError or RenameError; errorString() is the system's text.
    QFileDevice::FileError error() const { return m_error; }
    QString errorString() const { return m_errorString; }

    // The whole file in one call: true when path holds exactly data.
    static bool writeFile(const QString& path, const QByteArray& data, QFileDevice::FileError* error = nullptr,
                          QString* errorString = nullptr);

private:
    bool fail(QFileDevice::FileError kind, int systemError);
    // Writes all of data at offset, or appends it when offset is negative;
    // done counts the bytes written.
    bool put(const char* data, qint64 size, qint64 offset, qint64* done);
    void closeHandle();

    QString m_target;
    QString m_temporary;
    int m_fd = -1;
    qint64 m_size = 0;
    QFileDevice::FileError m_error = QFileDevice::NoError;
    QString m_errorString;
};
