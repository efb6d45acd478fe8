#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The text of an M3U8 playlist, without any file system access: the lines we
// write, and the paths read from a list made here or by other programs
// (with or without a byte order mark, LF or CR LF, "\" or "/" separators).
class M3U8Text {
public:
    struct Entry {
        qint64 durationMs = 0;
        QString title;
        QString location;  // "MUSIC/<name>", a path relative to the list, or an absolute path
    };

    // The alias, else the audio file's complete base name, without line
    // breaks. Commas stay: the title is everything after the first comma.
    static QString title(const QString& alias, const QString& audioFilePath);
    // UTF-8 without a byte order mark (VLC takes one for an entry): "#EXTM3U",
    // then "#EXTINF:<seconds with two decimals>,<title>" and the location per
    // entry. No "#EXT-X-" line: VLC opens a list with one as an HTTP live
    // stream and plays nothing. A location as it stands when every reader
    // takes it for the path it is; otherwise (a "#" that a URL reader takes
    // for a fragment, "?", "%", a leading "#" or space, a scheme look-alike)
    // a percent-encoded file:// URL of the file, a relative location resolved
    // against listFolder.
    static QByteArray write(const QList<Entry>& entries, const QString& listFolder);
    // Whether a location must be written as a file:// URL (see write).
    static bool needsUrl(const QString& location);

    struct Reading {
        bool empty = true;       // no line with any text
        bool hasHeader = false;  // the first line begins with "#EXTM3U"
        QStringList paths;       // every path line, resolved, in order
        QStringList urls;        // lines naming something other than a local file
        // Comment lines (beginning with "#", other than the "#EXT" directives)
        // as written, each with its text resolved as a path: a list written
        // elsewhere may name a file beginning with "#" bare.
        QList<QPair<QString, QString>> comments;
    };
    // Lines are trimmed; empty lines and lines beginning with "#" are
    // skipped. A relative path resolves against folder.
    static Reading read(const QByteArray& bytes, const QString& folder);
    static QString resolve(const QString& line, const QString& folder);
};
