/*
 * Formats millisecond times as text in four layouts and reads typed times back as milliseconds.
 * Integer division truncates, so hundredths are rounded down; for example, 61239 ms becomes
 * "1:01.23" through position.
 */
#include "waveform/WaveformTimeText.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

QString twoDigits(qint64 value)
{
    // Pads with zeros to at least two digits and never cuts a longer value, so 125 stays "125".
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

}  // namespace

namespace WaveformTimeText {

QString position(qint64 ms)
{
    return QStringLiteral("%1:%2.%3")
        .arg(ms / 60000)
        .arg(twoDigits((ms / 1000) % 60))
        .arg(twoDigits((ms % 1000) / 10));
}

QString minutesSeconds(qint64 ms)
{
    const qint64 seconds = ms / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(twoDigits(seconds % 60));
}

QString dotted(qint64 ms)
{
    ms = std::max<qint64>(ms, 0);
    return QStringLiteral("%1.%2.%3")
        .arg(twoDigits(ms / 60000), twoDigits((ms / 1000) % 60), twoDigits((ms % 1000) / 10));
}

QString seconds(int seconds)
{
    return QStringLiteral("%1:%2").arg(twoDigits(seconds / 60), twoDigits(seconds % 60));
}

qint64 parse(const QString& text)
{
    const QString trimmed = text.trimmed();
    // The forms are tried from the most specific down, so the dotted form claims "1.02.50" before
    // anything else can. Its third field counts hundredths, so "1.02.5" gives 62000 + 50 = 62050
    // ms, not 62500.
    static const QRegularExpression dotted(QStringLiteral("^(\\d+)\\.(\\d+)\\.(\\d+)$"));
    static const QRegularExpression colon(QStringLiteral("^(\\d+):(\\d+(?:\\.\\d*)?)$"));
    static const QRegularExpression seconds(QStringLiteral("^\\d+(?:\\.\\d*)?$"));
    if (const QRegularExpressionMatch m = dotted.match(trimmed); m.hasMatch())
        return m.captured(1).toLongLong() * 60000 + m.captured(2).toLongLong() * 1000
            + m.captured(3).toLongLong() * 10;
    if (const QRegularExpressionMatch m = colon.match(trimmed); m.hasMatch())
        return m.captured(1).toLongLong() * 60000 + qRound64(m.captured(2).toDouble() * 1000.0);
    if (seconds.match(trimmed).hasMatch())
        return qRound64(trimmed.toDouble() * 1000.0);
    // A text that matches no form, including any with a minus sign, gives 0.
    return 0;
}

}  // namespace WaveformTimeText
