/*
 * Checks WaveformTimeText's time formats and its parser from one data table. Each row names the
 * function to call, the input as text, and the expected text; parse's result is compared as a
 * number.
 */
#include "waveform/WaveformTimeText.h"

#include <QtTest>

// The waveform view's time texts, in both directions.
class WaveformTimeTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void timeTexts_data();
    void timeTexts();
};

void WaveformTimeTextTest::timeTexts_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    QTest::newRow("position") << "position" << "65432" << "1:05.43";
    // Minutes do not roll over into hours: 3725000 ms is 62 min 5 s.
    QTest::newRow("position past an hour") << "position" << "3725000" << "62:05.00";
    QTest::newRow("tick label") << "minutesSeconds" << "65000" << "1:05";
    QTest::newRow("dotted") << "dotted" << "65432" << "01.05.43";
    // A negative time is shown as zero.
    QTest::newRow("dotted negative") << "dotted" << "-500" << "00.00.00";
    // This input is whole seconds, not ms: 125 s is 02:05.
    QTest::newRow("seconds") << "seconds" << "125" << "02:05";
    QTest::newRow("parse dotted") << "parse" << "1.02.50" << "62500";
    // Surrounding spaces are ignored. 1 min 2.5 s is 62500 ms.
    QTest::newRow("parse colon") << "parse" << " 1:02.5 " << "62500";
    QTest::newRow("parse decimal seconds") << "parse" << "62.5" << "62500";
    QTest::newRow("parse plain seconds") << "parse" << "62" << "62000";
    // Text that cannot be read, and empty text, give 0.
    QTest::newRow("parse nonsense") << "parse" << "1:xx" << "0";
    QTest::newRow("parse empty") << "parse" << "" << "0";
}

void WaveformTimeTextTest::timeTexts()
{
    QFETCH(QString, format);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QString result;
    if (format == "position")
        result = WaveformTimeText::position(input.toLongLong());
    else if (format == "minutesSeconds")
        result = WaveformTimeText::minutesSeconds(input.toLongLong());
    else if (format == "dotted")
        result = WaveformTimeText::dotted(input.toLongLong());
    else if (format == "seconds")
        result = WaveformTimeText::seconds(input.toInt());
    else
        result = QString::number(WaveformTimeText::parse(input));
    QCOMPARE(result, expected);
}

QTEST_GUILESS_MAIN(WaveformTimeTextTest)
#include "WaveformTimeTextTest.moc"
