/*
 * Turns the bytes of a saved project into a ProjectDocument, and each of its cue values into a
 * ProjectCueEntry. Every field is read defensively: a missing or non-number value falls back to a
 * default, and out-of-range values are clamped or left out, with a note on the entry for each
 * change. parse() checks the root and its top-level fields and keeps the raw cue array. cueEntry()
 * is then called for each cue with the project folder, and it resolves the file path before
 * anything else, so a cue whose path cannot be used returns with only skipReason set.
 */
#include "exchange/ProjectFileReader.h"

#include "model/WaveformStorage.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// About 30 years: far past any audio file, far from overflowing.
constexpr double kMaxAbsMs = 1e12;

// Keeps a converted number within ±limit before it is rounded to an integer type, so the rounding
// stays in range; e.g. 1e20 ms becomes 1e12.
double boundedNumber(double value, double limit)
{
    return std::clamp(value, -limit, limit);
}

// What a value outside low..high does to its envelope: volume gains are
// clamped by the cue; a pan position there makes the cue refuse the points,
// and an envelope the notice calls not imported must not be switched on.
enum class OutsideValues { Clamped, EnvelopeLeftOut };

// Reads an array of {time, value} points into the parallel lists times and values, one entry each
// in file order, and sets *has only when the envelope is kept. A missing, non-array or empty value
// leaves everything untouched and adds no note.
void readEnvelope(const QJsonValue& value, double defaultValue, double low, double high, const QString& name,
                  OutsideValues outsideValues, bool* has, QList<qint64>* times, QList<double>* values,
                  ImportNotes* notes)
{
    if (!value.isArray())
        return;
    const QJsonArray points = value.toArray();
    if (points.isEmpty())
        return;
    // With too many points, the whole envelope is dropped with a note rather than cut short.
    if (points.size() > ProjectFileReader::kMaxEnvelopePoints) {
        notes->add(QStringLiteral("%1的点超过 %2 个，该包络未导入").arg(name).arg(ProjectFileReader::kMaxEnvelopePoints));
        return;
    }
    bool outside = false;
    for (const QJsonValue& point : points) {
        // A point that is not an object reads as empty: time 0 and the default value.
        const QJsonObject object = point.toObject();
        times->append(ProjectFileReader::secondsToMs(object.value(QLatin1String("time")), 0));
        const QJsonValue v = object.value(QLatin1String("value"));
        // A missing, non-number or non-finite value becomes defaultValue, which lies inside
        // low..high for both callers, so a fallback never counts as outside.
        const double d = v.isDouble() && std::isfinite(v.toDouble()) ? v.toDouble() : defaultValue;
        outside = outside || d < low || d > high;
        values->append(d);
    }
    // One bad value drops every point, so both lists are emptied and *has is not set.
    if (outside && outsideValues == OutsideValues::EnvelopeLeftOut) {
        notes->add(QStringLiteral("%1的值超出 %2 到 %3，该包络未导入").arg(name).arg(low).arg(high));
        times->clear();
        values->clear();
        return;
    }
    // In the Clamped case the values are stored as read; only the note reports them as out of
    // range.
    if (outside)
        notes->add(QStringLiteral("%1的值超出 %2 到 %3，已限制到范围内").arg(name).arg(low).arg(high));
    *has = true;
}

// Returns value unchanged when it is within low..high; otherwise it records the given note text
// and clamps, e.g. 130 with 0..100 gives 100 and one note.
template <typename T>
T bounded(T value, T low, T high, const QString& what, ImportNotes* notes)
{
    if (value >= low && value <= high)
        return value;
    notes->add(what);
    return std::clamp(value, low, high);
}

// The project folder + "/CUESOUND/" + the file-name part, or empty when the
// name could leave that folder.
QString resolveSoundPath(const QString& path, const QString& baseFolder)
{
    // Takes whichever separator comes last, so 'CUESOUND\sub/a.wav' keeps only 'a.wav'; with no
    // separator, slash is -1 and mid(0) is the whole string.
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QString fileName = path.mid(slash + 1);
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String(".."))
        return {};
    return QDir(baseFolder).absolutePath() + QStringLiteral("/CUESOUND/") + fileName;
}

// Maps a stored path to a local one. CUESOUND names go into the project's CUESOUND folder by file
// name alone; absolute paths come back with forward slashes; anything else is joined to the
// project folder and cleaned. Only the CUESOUND branch can return empty, and then *skipReason is
// set.
QString resolvePath(const QString& stored, const QString& baseFolder, QString* skipReason)
{
    // The prefix match ignores case and takes either separator, so 'cuesound\a.wav' goes this way.
    if (stored.startsWith(QLatin1String("CUESOUND/"), Qt::CaseInsensitive)
        || stored.startsWith(QLatin1String("CUESOUND\\"), Qt::CaseInsensitive)) {
        const QString resolved = resolveSoundPath(stored, baseFolder);
        if (resolved.isEmpty())
            *skipReason = QStringLiteral("unsafe CUESOUND path");
        return resolved;
    }
    QString path = stored;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Only a leading "/" makes a path absolute: QDir takes ":/" for Qt's
    // resources too, and a cue ":/../x" would name no file anywhere.
    if (path.startsWith(QLatin1Char('/')))
        return path;
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:/"));
    // Returned unchanged instead of being joined to baseFolder, which would build a path like
    // '/p/C:/x.wav'.
    if (drive.match(path).hasMatch())
        return path;  // made on Windows; names nothing here
    // cleanPath folds '.' and '..' segments, e.g. 'audio/../a.wav' under /p becomes /p/a.wav.
    return QDir::cleanPath(QDir(baseFolder).absolutePath() + QLatin1Char('/') + path);
}

}  // namespace

// Reads seconds as whole milliseconds: 1.5 gives 1500, and 0.0004 rounds to 0. Non-numbers and
// products that overflow to infinity give fallback; finite results are clamped to ±kMaxAbsMs.
qint64 ProjectFileReader::secondsToMs(const QJsonValue& value, qint64 fallback)
{
    if (!value.isDouble())
        return fallback;
    const double ms = value.toDouble() * 1000.0;
    if (!std::isfinite(ms))
        return fallback;
    return qint64(std::llround(boundedNumber(ms, kMaxAbsMs)));
}

// Turns a fraction into a percentage, e.g. 0.8 gives 80. The ±1e6 bound only keeps the int
// conversion defined; the 0..100 check is left to the caller.
int ProjectFileReader::fractionToVolume(const QJsonValue& value, int fallback)
{
    if (!value.isDouble())
        return fallback;
    const double volume = value.toDouble() * 100.0;
    if (!std::isfinite(volume))
        return fallback;
    return int(std::lround(boundedNumber(volume, 1e6)));
}

// Rounds any JSON number to an int, e.g. 2.6 gives 3, after clamping to ±INT_MAX. Non-numbers,
// numeric strings among them, give fallback.
int ProjectFileReader::toInt(const QJsonValue& value, int fallback)
{
    if (!value.isDouble())
        return fallback;
    const double d = value.toDouble();
    if (!std::isfinite(d))
        return fallback;
    return int(std::lround(boundedNumber(d, double(std::numeric_limits<int>::max()))));
}

// Malformed JSON or a non-object root gives NotAnObject at once. Otherwise every field is filled
// before an error is chosen, so a document with an error still carries its name, cues and play
// mode.
ProjectDocument ProjectFileReader::parse(const QByteArray& bytes)
{
    ProjectDocument document;
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !json.isObject()) {
        document.error = ProjectDocument::Error::NotAnObject;
        return document;
    }
    const QJsonObject root = json.object();
    // The version as the file writes it: a number (2.0) or other value is
    // named in the warning too, not left out.
    const QJsonValue version = root.value(QLatin1String("version"));
    // A number is written with 15 significant digits in 'g' form, so 2.0 reads '2'. Any other
    // value is serialized inside a one-element array whose brackets are then cut off, e.g. true
    // becomes 'true'. A missing or null version stays empty.
    if (version.isString())
        document.version = version.toString();
    else if (version.isDouble())
        document.version = QString::number(version.toDouble(), 'g', 15);
    else if (!version.isUndefined() && !version.isNull())
        document.version = QString::fromUtf8(QJsonDocument(QJsonArray{version}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    document.playlistName = root.value(QLatin1String("playlistName")).toString();
    document.cues = root.value(QLatin1String("cues")).toArray();
    // A missing playMode reads as 0. Anything outside 0..kMaxPlayMode, such as -1, is replaced by
    // kFallbackPlayMode and flagged in playModeAdjusted.
    document.playMode = toInt(root.value(QLatin1String("playMode")), 0);
    if (document.playMode < 0 || document.playMode > kMaxPlayMode) {
        document.playMode = kFallbackPlayMode;
        document.playModeAdjusted = true;
    }
    // The name is checked first, so a file with neither a name nor cues reports EmptyName.
    if (document.playlistName.isEmpty())
        document.error = ProjectDocument::Error::EmptyName;
    else if (document.cues.isEmpty())
        document.error = ProjectDocument::Error::NoCues;
    return document;
}

ProjectCueEntry ProjectFileReader::cueEntry(const QJsonValue& value, const QString& baseFolder)
{
    ProjectCueEntry entry;
    const QJsonObject cue = value.toObject();
    // Separates an absent key (nullopt, so the field keeps its default) from a present non-string,
    // which becomes an empty string.
    auto text = [&cue](const char* key) -> std::optional<QString> {
        const QJsonValue v = cue.value(QLatin1String(key));
        if (v.isUndefined())
            return std::nullopt;
        return v.toString();
    };

    const QString stored = cue.value(QLatin1String("filePath")).toString();
    if (stored.isEmpty()) {
        entry.skipReason = QStringLiteral("empty filePath");
        return entry;
    }
    // An empty result comes only from a CUESOUND path, and resolvePath has then set skipReason.
    entry.filePath = resolvePath(stored, baseFolder, &entry.skipReason);
    if (entry.filePath.isEmpty())
        return entry;

    // Negative times are raised to 0 here and for start and end below.
    entry.durationMs = std::max<qint64>(secondsToMs(cue.value(QLatin1String("duration")), 0), 0);
    entry.name = text("name");
    entry.alias = text("alias");
    entry.remark = text("remark");
    entry.color = text("color");

    ImportNotes* notes = &entry.notes;
    const QString volumeRange = QStringLiteral("音量超出 0 到 100，已限制到范围内");
    const QJsonValue volumeA = cue.value(QLatin1String("volumeA"));
    // volumeA is used when present; otherwise a 'volume' key fills volumeA. A non-number gives 100
    // before the range check.
    if (!volumeA.isUndefined())
        entry.volumeA = bounded(fractionToVolume(volumeA, 100), 0, 100, volumeRange, notes);
    else if (cue.contains(QLatin1String("volume")))
        entry.volumeA = bounded(fractionToVolume(cue.value(QLatin1String("volume")), 100), 0, 100, volumeRange, notes);
    if (cue.contains(QLatin1String("volumeB")))
        entry.volumeB = bounded(fractionToVolume(cue.value(QLatin1String("volumeB")), 100), 0, 100, volumeRange, notes);
    // Only 1 selects B. Any other number gives A, with a note unless it was 0. A non-number reads
    // as 0 and passes without a note.
    if (cue.contains(QLatin1String("volumeChoose"))) {
        const int choose = toInt(cue.value(QLatin1String("volumeChoose")), 0);
        entry.volumeChoose = choose == 1 ? 1 : 0;
        if (choose != 0 && choose != 1)
            notes->add(QStringLiteral("音量选择不是 A 或 B，已改为 A"));
    }

    entry.startMs = std::max<qint64>(secondsToMs(cue.value(QLatin1String("start")), 0), 0);
    entry.endMs = std::max<qint64>(secondsToMs(cue.value(QLatin1String("end")), 0), 0);

    if (cue.contains(QLatin1String("preWait"))) {
        // Read as a whole number with toInt, not converted from seconds like the nearby times,
        // then held to 0..kMaxPreWaitMs with a note at either end.
        const int preWait = toInt(cue.value(QLatin1String("preWait")), 0);
        if (preWait < 0)
            notes->add(QStringLiteral("预等待为负数，已改为 0 秒"));
        else if (preWait > kMaxPreWaitMs)
            notes->add(QStringLiteral("预等待超过 60 秒，已改为 60 秒"));
        entry.preWaitMs = std::clamp(preWait, 0, kMaxPreWaitMs);
    }
    const QString fadeRange = QStringLiteral("淡入淡出时间超出 0 到 20 秒，已限制到范围内");
    // Fades are read in seconds and bounded in ms; e.g. -0.5 becomes 0 with a note. Each
    // out-of-range fade adds its own note.
    entry.fadeInMs = bounded(secondsToMs(cue.value(QLatin1String("fadeIn")), 0), qint64(0), kMaxFadeMs, fadeRange, notes);
    entry.fadeOutMs =
        bounded(secondsToMs(cue.value(QLatin1String("fadeOut")), 0), qint64(0), kMaxFadeMs, fadeRange, notes);
    entry.fadeEnabled = cue.value(QLatin1String("fadeEnabled")).toBool(false);
    if (cue.contains(QLatin1String("playCount"))) {
        // 0 means endless: a negative count is no request for that.
        const int count = toInt(cue.value(QLatin1String("playCount")), 1);
        if (count < 0)
            notes->add(QStringLiteral("播放次数为负数，已改为 1 次"));
        else if (count > kMaxLoopCount)
            notes->add(QStringLiteral("播放次数超过 99 次，已改为 99 次"));
        entry.loopCount = count < 0 ? 1 : std::min(count, kMaxLoopCount);
    }

    // Volume points default to full gain 1.0, and out-of-range gains stay with a note. Pan points
    // default to centre 0.0, and any value outside -1..1 drops the whole pan envelope.
    readEnvelope(cue.value(QLatin1String("volumeEnvelope")), 1.0, 0.0, 1.0, QStringLiteral("音量包络"),
                 OutsideValues::Clamped, &entry.hasVolumeEnvelope, &entry.volumeTimes, &entry.volumeGains, notes);
    readEnvelope(cue.value(QLatin1String("panEnvelope")), 0.0, -1.0, 1.0, QStringLiteral("声像包络"),
                 OutsideValues::EnvelopeLeftOut, &entry.hasPanEnvelope, &entry.panTimes, &entry.panPositions,
                 notes);

    const QJsonValue waveform = cue.value(QLatin1String("waveformData"));
    const QJsonValue target = cue.value(QLatin1String("waveformTargetPoints"));
    // Both keys must be present. A non-number target reads as 2000, and the target is stored even
    // when no blob is.
    if (!waveform.isUndefined() && !target.isUndefined()) {
        const QString encoded = waveform.toString();
        entry.waveformTargetPoints = toInt(target, 2000);
        // An empty string stores nothing and does not count as rejected.
        if (!encoded.isEmpty()) {
            // AbortOnBase64DecodingErrors makes any invalid character fail the whole decode
            // instead of being skipped.
            const auto decoded =
                QByteArray::fromBase64Encoding(encoded.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            // Only a blob that reads back as peaks is stored: anything else
            // would sit in the database as a waveform that never shows.
            if (decoded && !decoded.decoded.isEmpty()
                && !WaveformStorage::decodeCompressed(decoded.decoded, nullptr).isEmpty())
                entry.waveformBlob = decoded.decoded;
            else
                entry.waveformRejected = true;
            if (entry.waveformRejected)
                notes->add(QStringLiteral("波形数据无法读取，未导入（之后会重新生成）"));
        }
    }
    return entry;
}
