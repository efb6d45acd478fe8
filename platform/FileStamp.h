#pragma once

#include <QString>
#include <QtGlobal>

// Which version of a file a path names: its size, modification time (to the
// nanosecond) and inode. A file written anew or replaced by another under the
// same name gets another stamp. Reads the file's status only (a few
// microseconds); any thread.
struct FileStamp {
    qint64 size = -1;  // -1: the file could not be read
    qint64 modifiedNs = 0;
    quint64 inode = 0;

    static FileStamp of(const QString& path);
    bool isValid() const { return size >= 0; }
    bool operator==(const FileStamp& other) const
    {
        return size == other.size && modifiedNs == other.modifiedNs && inode == other.inode;
    }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};
