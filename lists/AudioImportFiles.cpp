/*
 * Decides which paths count as audio from their lowercased suffix, and builds the file chooser's
 * filter from the same ordered suffix list. It also turns dropped or chosen URLs into a flat list
 * of audio file paths. collect walks folders through NaturalNameOrder and reports refused,
 * directly named URLs through the optional skipped list. droppable is the lighter check made
 * during a drag: it keeps only what collect could take or explain.
 */
#include "lists/AudioImportFiles.h"

#include "lists/NaturalNameOrder.h"
#include "platform/LocalFileUrl.h"

#include <QFileInfo>
#include <QSet>

namespace {

// In the order the file chooser names them.
const QStringList& audioSuffixes()
{
    static const QStringList suffixes{QStringLiteral("mp3"), QStringLiteral("wav"), QStringLiteral("flac"),
                                      QStringLiteral("ogg"), QStringLiteral("m4a"), QStringLiteral("aac"),
                                      QStringLiteral("wma")};
    return suffixes;
}

}  // namespace

bool AudioImportFiles::isAudioFile(const QString& path)
{
    // Built once from the ordered list. Lookups use the lowercased suffix, so "Song.MP3" and
    // "song.mp3" both match, while a name without a dot has an empty suffix and never matches.
    static const QSet<QString> suffixes(audioSuffixes().cbegin(), audioSuffixes().cend());
    return suffixes.contains(QFileInfo(path).suffix().toLower());
}

QString AudioImportFiles::chooserFilter()
{
    QStringList patterns;
    for (const QString& suffix : audioSuffixes())
        patterns.append(QStringLiteral("*.") + suffix);
    // The patterns are joined with spaces in list order, "*.mp3 *.wav ... *.wma", inside the first
    // filter; ";;" starts the catch-all filter.
    return QStringLiteral("音频 (%1);;所有文件 (*.*)").arg(patterns.join(QLatin1Char(' ')));
}

QStringList AudioImportFiles::collect(const QList<QUrl>& urls, QList<Skipped>* skipped)
{
    auto skip = [skipped](const QString& name, Refusal why) {
        if (skipped)
            skipped->append(Skipped{name, why});
    };
    QStringList files;
    for (const QUrl& url : urls) {
        // Checked before any path is read: such a URL is reported by its own text, since it yields
        // no usable file name.
        if (LocalFileUrl::isIncomplete(url)) {
            skip(url.toString(), Refusal::IncompletePath);
            continue;
        }
        const QString path = LocalFileUrl::path(url);
        if (path.isEmpty())
            continue;
        const QFileInfo info(path);
        if (info.isDir()) {
            for (const QString& file : NaturalNameOrder::filesBelow(path)) {
                if (isAudioFile(file))
                    files.append(file);
            }
        } else if (info.isFile()) {
            if (isAudioFile(path))
                files.append(path);
            else
                skip(info.fileName(), Refusal::NotAudio);
        } else if (info.exists()) {
            skip(info.fileName(), Refusal::NotAFile);
        }
    }
    return files;
}

QList<QUrl> AudioImportFiles::droppable(const QList<QUrl>& urls)
{
    QList<QUrl> kept;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        if (LocalFileUrl::isIncomplete(url)) {
            // No file info is read for these; the suffix of the given text alone decides.
            if (isAudioFile(url.toLocalFile()))
                kept.append(url);
            continue;
        }
        const QFileInfo info(url.toLocalFile());
        if (info.isDir() || (info.exists() && isAudioFile(info.filePath())))
            kept.append(url);
    }
    return kept;
}
