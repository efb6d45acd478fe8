/*
 * Turns free text into file names. clean strips characters that names may not hold, and component
 * also refuses blank text, "." and "..". The playlist and cue name builders rest on these two.
 * listedFileName and uniqueFileName adjust a finished name, and isInside compares resolved paths.
 * All members are static and share no state.
 */
#include "exchange/ExportNames.h"

#include <QDir>
#include <QFileInfo>

namespace {

bool isRemoved(QChar c)
{
    switch (c.unicode()) {
    case '<':
    case '>':
    case ':':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
    case '"':
        return true;
    default:
        // DEL (0x7f) and every character below 0x20 are removed as well.
        return c.unicode() < 0x20 || c.unicode() == 0x7f;
    }
}

}  // namespace

QString ExportNames::clean(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (!isRemoved(c))
            out.append(c);
    }
    return out;
}

QString ExportNames::component(const QString& text)
{
    const QString cleaned = clean(text);
    // trimmed is used only for the test: a name of spaces alone is refused, but a usable name
    // keeps its own spaces.
    if (cleaned.trimmed().isEmpty() || cleaned == QLatin1String(".") || cleaned == QLatin1String(".."))
        return {};
    return cleaned;
}

QString ExportNames::playlistFileName(const QString& displayText)
{
    const QString name = displayText.isEmpty() ? QStringLiteral("未命名") : displayText;
    const QString cleaned = component(name);
    return cleaned.isEmpty() ? QStringLiteral("playlist") : cleaned;
}

QString ExportNames::cueFileName(const CueNaming& naming, int number, const QString& alias,
                                 const QString& audioFilePath, int cueId)
{
    const QString base = clean(QFileInfo(audioFilePath).completeBaseName());
    const bool hasAlias = !alias.isEmpty();
    QString name;
    bool first = true;
    auto add = [&](QLatin1Char separator, const QString& part) {
        name = first ? part : name + separator + part;
        first = false;
    };
    // Example with all three flags, number 3, alias Intro and /a/song.wav: 03, then 03.Intro, then
    // 03.Intro-song. Without an alias the alias step is skipped, giving 03.song.
    if (naming.useSeq)
        add(QLatin1Char('.'), QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0')));
    // Without an alias the base would stand in for it and then again as the
    // file-name part; it is written once.
    if (naming.useAlias && (hasAlias || !naming.useFilename))
        add(QLatin1Char('.'), hasAlias ? clean(alias) : base);
    if (naming.useFilename)
        add(naming.useAlias && hasAlias ? QLatin1Char('-') : QLatin1Char('.'), base);
    // No flag set: the base name alone.
    if (first)
        name = base;
    // An unusable result, such as a file name made only of removed characters, falls back to cue_
    // and the id.
    if (component(name).isEmpty())
        name = QStringLiteral("cue_%1").arg(cueId);
    return name;
}

QString ExportNames::listedFileName(const QString& name)
{
    QString listed = name;
    listed.replace(QLatin1Char('#'), QChar(0xFF03)).replace(QLatin1Char('%'), QChar(0xFF05));
    return listed;
}

QString ExportNames::uniqueFileName(const QString& folder, const QString& name, const QString& extension,
                                    const QSet<QString>& taken, bool avoidExisting)
{
    auto isFree = [&](const QString& candidate) {
        // Only the candidate is lowercased, so taken must already hold lower-case names. Example:
        // with a.mp3 taken, a_1.mp3 is tried next.
        if (taken.contains(candidate.toLower()))
            return false;
        return !avoidExisting || !QFileInfo::exists(folder + QLatin1Char('/') + candidate);
    };
    QString candidate = name + extension;
    for (int counter = 1; !isFree(candidate); ++counter)
        candidate = QStringLiteral("%1_%2%3").arg(name).arg(counter).arg(extension);
    return candidate;
}

bool ExportNames::isInside(const QString& folder, const QString& path)
{
    const QString root = QDir::cleanPath(QDir(folder).absolutePath());
    const QString target = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The added slash keeps /music2 from counting as inside /music, and folder itself is never
    // inside. The root is a case of its own because its path already ends in a slash.
    return target.startsWith(root + QLatin1Char('/')) || (root == QLatin1String("/") && target.size() > 1);
}
