#include "exchange/M3U8Text.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

QString M3U8Text::title(const QString& alias, const QString& audioFilePath)
{
    QString text = alias.isEmpty() ? QFileInfo(audioFilePath).completeBaseName() : alias;
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]"));
    return text.remove(breaks);
}

bool M3U8Text::needsUrl(const QString& location)
{
    if (location.isEmpty())
        return false;
    // A URL reader (VLC) resolves a bare line as a URL reference: "#" starts
    // a fragment, "?" a query, "%41" is a letter, "name:" a scheme. Lists
    // are read trimmed, and a line beginning with "#" is a comment.
    static const QRegularExpression special(QStringLiteral("[#?%]|^[A-Za-z][A-Za-z0-9+.-]*:"));
    return special.match(location).hasMatch() || location.front().isSpace() || location.back().isSpace();
}

QByteArray M3U8Text::write(const QList<Entry>& entries, const QString& listFolder)
{
    QString text = QStringLiteral("#EXTM3U\n");
    for (const Entry& entry : entries) {
        text += QStringLiteral("#EXTINF:%1,%2\n").arg(double(entry.durationMs) / 1000.0, 0, 'f', 2).arg(entry.title);
        QString location = entry.location;
        location.replace(QLatin1Char('\\'), QLatin1Char('/'));
        location.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        if (needsUrl(location)) {
            // As in reading: only a leading "/" is absolute, ":/" is a folder here.
            const QString path = location.startsWith(QLatin1Char('/'))
                ? location
                : QDir(listFolder).absolutePath() + QLatin1Char('/') + location;
            location = QString::fromLatin1(QUrl::fromLocalFile(QDir::cleanPath(path)).toEncoded());
        }
        text += location + QLatin1Char('\n');
    }
    return text.toUtf8();
}

QString M3U8Text::resolve(const QString& line, const QString& folder)
{
    QString path = line;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Only a leading "/" makes a line absolute: QDir takes ":/" for Qt's
    // resources too, and a line ":/../x" then read as "x" (or as nothing).
    if (path.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(path);
    // A drive letter keeps its path as it is: it names nothing here.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:/"));
    if (drive.match(path).hasMatch())
        return path;
    return QDir::cleanPath(QDir(folder).absolutePath() + QLatin1Char('/') + path);
}

M3U8Text::Reading M3U8Text::read(const QByteArray& bytes, const QString& folder)
{
    Reading reading;
    QByteArray data = bytes;
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    const QString text = QString::fromUtf8(data);
    static const QRegularExpression url(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+://"));
    bool first = true;
    for (QStringView raw : QStringView(text).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed().toString();
        if (line.isEmpty())
            continue;
        if (first) {
            reading.empty = false;
            reading.hasHeader = line.startsWith(QLatin1String("#EXTM3U"));
            first = false;
        }
        if (line.startsWith(QLatin1Char('#'))) {
            if (!line.startsWith(QLatin1String("#EXT")))
                reading.comments.append({line, resolve(line, folder)});
            continue;
        }
        if (url.match(line).hasMatch()) {
            const QUrl parsed(line);
            if (parsed.isLocalFile() && !parsed.toLocalFile().isEmpty())
                reading.paths.append(QDir::cleanPath(parsed.toLocalFile()));
            else
                reading.urls.append(line);
            continue;
        }
        reading.paths.append(resolve(line, folder));
    }
    return reading;
}
