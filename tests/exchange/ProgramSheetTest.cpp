/*
 * Tests the programme sheet export, from helper functions up to a finished file. It covers
 * ExcelExporter's column letters, sheet-name cleaning and CSV text, and ProgramSheet's time
 * format. It checks the cell layout that ProgramSheet::build makes from a list of entries, then a
 * full export that is opened back by unzipping the .xlsx and searching its XML, and finally the
 * failure paths. Layout rows count from 0: row 0 is left for the title, row 1 holds the bold
 * headers, and cues start at row 2, which the sheet shows as row 3. FakeExportUi stands in for the
 * folder chooser and message boxes and records what they were asked to show.
 */
#include "ExchangeFixture.h"
#include "FakeExportUi.h"
#include "exchange/ExcelExporter.h"
#include "exchange/ProgramSheet.h"
#include "support/LogCapture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

// The programme sheet: column letters, sheet names, the CSV text, the rows
// as a pure function of the playlist, the workbook opened back from its zip,
// and failures reported as failures.
class ProgramSheetTest : public QObject {
    Q_OBJECT

private:
    // Shared database and temporary folder; initTestCase sets the database up once and init resets
    // it before every test function.
    ExchangeFixture f;
    static QString unzip(const QString& archive, const QString& member);
    static ProgramSheet::Entry entry(const QString& path, qint64 duration, qint64 start = 0, qint64 end = 0,
                                     const QString& remark = {}, const QString& alias = {});
    static QString cellText(const ProgramSheet::Layout& layout, int row, int col);

private Q_SLOTS:
    void initTestCase();
    void init();
    void columnLetters_data();
    void columnLetters();
    void sheetNames_data();
    void sheetNames();
    void csv_data();
    void csv();
    void programTime_data();
    void programTime();
    void rows_data();
    void rows();
    void workbookOpensBack();
    void unwritableTargetFails();
};

// Runs the external unzip tool with -p, which writes the member's bytes to standard output. If the
// tool, the archive or the member is missing, or the 30 s wait runs out, the result is empty or
// partial, and the caller's contains checks then fail.
QString ProgramSheetTest::unzip(const QString& archive, const QString& member)
{
    QProcess process;
    process.start("unzip", {"-p", archive, member});
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The entry is marked valid and its file as present. Start and end default to 0, which build
// treats like a whole file: b.wav's 0..0 in the rows data adds no range column.
ProgramSheet::Entry ProgramSheetTest::entry(const QString& path, qint64 duration, qint64 start, qint64 end,
                                            const QString& remark, const QString& alias)
{
    ProgramSheet::Entry e;
    e.valid = true;
    e.fileExists = true;
    e.filePath = path;
    e.durationMs = duration;
    e.loopStartMs = start;
    e.loopEndMs = end;
    e.remark = remark;
    e.alias = alias;
    return e;
}

QString ProgramSheetTest::cellText(const ProgramSheet::Layout& layout, int row, int col)
{
    for (const ExcelCell& c : layout.cells) {
        if (c.row == row && c.col == col)
            return c.text;
    }
    return "<none>";
}

void ProgramSheetTest::initTestCase()
{
    QVERIFY(f.initDatabase());
}

void ProgramSheetTest::init()
{
    f.reset();
}

// Letters in bijective base 26, with no zero digit. For example, 52 = 1*26 + 26 gives AZ, 702 =
// 26*26 + 26 gives ZZ, and 703 = 676 + 26 + 1 gives AAA. Column 0 has no letters at all.
void ProgramSheetTest::columnLetters_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("letters");
    QTest::newRow("0") << 0 << "";
    QTest::newRow("1") << 1 << "A";
    QTest::newRow("26") << 26 << "Z";
    QTest::newRow("27") << 27 << "AA";
    QTest::newRow("52") << 52 << "AZ";
    QTest::newRow("53") << 53 << "BA";
    QTest::newRow("702") << 702 << "ZZ";
    QTest::newRow("703") << 703 << "AAA";
}

void ProgramSheetTest::columnLetters()
{
    QFETCH(int, column);
    QFETCH(QString, letters);
    QCOMPARE(ExcelExporter::columnLetters(column), letters);
}

void ProgramSheetTest::sheetNames_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("name");
    QTest::newRow("31 characters") << QString(31, 'a') << QString(31, 'a');
    QTest::newRow("32 characters") << QString(32, 'b') << QString(31, 'b');
    QTest::newRow("forbidden characters") << "a[b]:c*d?e/f\\g" << "abcdefg";
    QTest::newRow("apostrophes at the ends") << "'x'" << "x";
    QTest::newRow("nothing left") << "[]" << "Sheet1";
    QTest::newRow("chinese") << "婚礼节目单" << "婚礼节目单";
}

void ProgramSheetTest::sheetNames()
{
    QFETCH(QString, title);
    QFETCH(QString, name);
    QCOMPARE(ExcelExporter::sheetName(title), name);
}

// A field is quoted only if it holds a comma, a double quote or a line feed, and quotes inside it
// are doubled. A lone carriage return stays unquoted.
void ProgramSheetTest::csv_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << "abc" << "abc";
    QTest::newRow("comma") << "a,b" << "\"a,b\"";
    QTest::newRow("quote") << "say \"hi\"" << "\"say \"\"hi\"\"\"";
    QTest::newRow("line feed") << "a\nb" << "\"a\nb\"";
    QTest::newRow("carriage return only") << "a\rb" << "a\rb";
    QTest::newRow("chinese") << "开场" << "开场";
}

void ProgramSheetTest::csv()
{
    QFETCH(QString, field);
    QFETCH(QString, written);
    // Cells are {row, col, text}. The highest column is 1, so each line has two fields and the
    // empty row 0 is written as a single comma. Row 2 column 0 is given twice, "x" and then "1",
    // and the expected "1," shows that the later cell wins.
    const QList<ExcelCell> cells = {{1, 0, "h1"}, {1, 1, "h2"}, {2, 1, field}, {2, 0, "x"}, {2, 0, "1"}};
    const QByteArray text = ExcelExporter::csvText(cells);
    // BOM, an empty title row, later cells replace earlier ones, CR LF endings.
    QCOMPARE(text, QByteArray("\xEF\xBB\xBF,\r\nh1,h2\r\n1,") + written.toUtf8() + "\r\n");
}

// The format is mm:ss.hh. For example, 83450 ms is 83 s, which gives 01:23, and the remaining 450
// ms gives 45 hundredths. 5999 ms gives 5 s and 99 hundredths, cut rather than rounded up. Minutes
// are never carried into hours.
void ProgramSheetTest::programTime_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "00:00.00";
    QTest::newRow("83450") << qint64(83450) << "01:23.45";
    QTest::newRow("an hour does not wrap") << qint64(3600000) << "60:00.00";
    QTest::newRow("hundredths truncate") << qint64(5999) << "00:05.99";
}

void ProgramSheetTest::programTime()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(ProgramSheet::formatProgramTime(ms), text);
}

// The first three columns are always there. The range column appears when any entry's loop does
// not cover its whole file, and the remark column when any trimmed remark is non-empty. The second
// column shows the alias, or else the file name without its extension; the third shows the file
// name.
void ProgramSheetTest::rows_data()
{
    QTest::addColumn<QList<ProgramSheet::Entry>>("entries");
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QStringList>("row2");  // texts of the first cue's row
    QTest::addColumn<int>("emptyRow");      // a row that must hold no cell, -1 none

    // The loop 0..60000 on a 60000 ms file covers all of it, so it adds no range column.
    const ProgramSheet::Entry whole = entry("/m/Walk In.mp3", 60000, 0, 60000);
    QTest::newRow("whole files, no remarks") << QList<ProgramSheet::Entry>{whole, entry("/m/b.wav", 1000, 0, 0)}
                                             << QStringList{"顺序", "流程", "配乐"}
                                             << QStringList{"1", "Walk In", "Walk In.mp3"} << -1;
    QTest::newRow("blank remark makes no column")
        << QList<ProgramSheet::Entry>{entry("/m/a.mp3", 1000, 0, 1000, "   ")} << QStringList{"顺序", "流程", "配乐"}
        << QStringList{"1", "a", "a.mp3"} << -1;
    // The remark " go " is trimmed to "go", and the alias "Intro" takes the place of the file's
    // base name.
    QTest::newRow("remark without range") << QList<ProgramSheet::Entry>{entry("/m/a.mp3", 1000, 0, 1000, " go ", "Intro")}
                                          << QStringList{"顺序", "流程", "配乐", "备注"}
                                          << QStringList{"1", "Intro", "a.mp3", "go"} << -1;
    // The end, 83450, comes before the 90000 ms length while the start is 0, so the start is
    // written as fixed text and the end as a time.
    QTest::newRow("from the start") << QList<ProgramSheet::Entry>{entry("/m/a.mp3", 90000, 0, 83450)}
                                    << QStringList{"顺序", "流程", "配乐", "起止时间"}
                                    << QStringList{"1", "a", "a.mp3", "开始~01:23.45"} << -1;
    // Here the start is 5000 and the end equals the length, so the start becomes a time and the
    // end becomes fixed text.
    QTest::newRow("to the end") << QList<ProgramSheet::Entry>{entry("/m/a.mp3", 90000, 5000, 90000)}
                                << QStringList{"顺序", "流程", "配乐", "起止时间"}
                                << QStringList{"1", "a", "a.mp3", "00:05.00~结束"} << -1;
    QTest::newRow("range and remark") << QList<ProgramSheet::Entry>{entry("/m/a.mp3", 90000, 5000, 6000, "r")}
                                      << QStringList{"顺序", "流程", "配乐", "起止时间", "备注"}
                                      << QStringList{"1", "a", "a.mp3", "00:05.00~00:06.00", "r"} << -1;
    // The missing file's range 5..9 and its remark are never written as a row, yet they still add
    // both columns.
    ProgramSheet::Entry missing = entry("/m/c.mp3", 1000, 5, 9, "unseen");
    missing.fileExists = false;  // still decides the columns
    // A default-constructed entry is not marked valid.
    ProgramSheet::Entry invalid;
    // Numbers follow list positions: d.mp3, the fourth entry, has number 4 in row 5, since a row
    // index is the list index plus 2. The skipped entries leave rows 3 and 4 without cells.
    QTest::newRow("skipped cues leave their rows empty")
        << QList<ProgramSheet::Entry>{whole, invalid, missing, entry("/m/d.mp3", 1000)}
        << QStringList{"顺序", "流程", "配乐", "起止时间", "备注"} << QStringList{"1", "Walk In", "Walk In.mp3", "", ""}
        << 4;
}

// There is one width per column. Row 0 must hold no cell, because the title is added by the
// exporter. Every cell has a border, and only the header row is bold.
void ProgramSheetTest::rows()
{
    QFETCH(QList<ProgramSheet::Entry>, entries);
    QFETCH(QStringList, headers);
    QFETCH(QStringList, row2);
    QFETCH(int, emptyRow);
    const ProgramSheet::Layout layout = ProgramSheet::build(entries);
    QCOMPARE(int(layout.widths.size()), int(headers.size()));
    for (int c = 0; c < headers.size(); ++c)
        QCOMPARE(cellText(layout, 1, c), headers[c]);
    for (int c = 0; c < row2.size(); ++c)
        QCOMPARE(cellText(layout, 2, c), row2[c]);
    QCOMPARE(cellText(layout, 0, 0), QString("<none>"));
    if (emptyRow >= 0) {
        for (const ExcelCell& cell : layout.cells)
            QVERIFY(cell.row != emptyRow);
        QCOMPARE(cellText(layout, emptyRow + 1, 0), QString::number(emptyRow));  // numbers are not reused
    }
    for (const ExcelCell& cell : layout.cells) {
        QVERIFY(cell.bordered);
        QCOMPARE(cell.bold, cell.row == 1);
    }
}

// Exports a playlist of one real cue. Its alias holds XML special characters, its loop runs from
// 5000 to the end, and it has a remark. The fake UI picks the folder and presses the open button.
// The test checks the file name, the message and the folder left behind, and then the workbook's
// XML.
void ProgramSheetTest::workbookOpensBack()
{
    const int playlist = f.newPlaylist("婚礼");
    const QString audio = f.path("march.wav");
    // An empty file is enough for the cue's file to exist.
    QFile(audio).open(QIODevice::WriteOnly);
    Cue* cue = f.addCue(playlist, audio, 90000);
    cue->setAlias("Entrance & <March>");
    cue->setLoopRange(5000, 90000, true);
    cue->setRemark("lights down");
    const QString folder = f.makeFolder("sheet");

    FakeExportUi ui;
    ui.folder = folder;
    ui.pressOpen = true;
    const QString written = ProgramSheet::exportExcelProgram({playlist, "婚礼", "婚礼", "/last"}, ui, f.cues.get());
    QCOMPARE(written, folder + "/婚礼.xlsx");
    QCOMPARE(ui.results.value(0).title, QString("导出成功"));
    QCOMPARE(ui.results.value(0).text, QString("婚礼节目单已导出到：\n%1\n\n共导出 1 条记录").arg(written));
    QCOMPARE(ui.openedFolders, QStringList{folder});
    // Hidden files are listed too, so a temporary file left beside the workbook would show here.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"婚礼.xlsx"});

    const QString sheet = unzip(written, "xl/worksheets/sheet1.xml");
    const QString strings = unzip(written, "xl/sharedStrings.xml");
    const QString book = unzip(written, "xl/workbook.xml");
    // The title is merged across A to E, because the range and remark make five columns.
    QVERIFY2(sheet.contains("<mergeCell ref=\"A1:E1\"/>"), qPrintable(sheet));
    QVERIFY(sheet.contains("showGridLines=\"0\""));
    QVERIFY(sheet.contains("ht=\"30\""));
    QVERIFY(sheet.contains("<col min=\"1\" max=\"1\" width=\"7.7"));
    // The sheet name is the playlist title followed by the same suffix the success message uses.
    QVERIFY(book.contains("name=\"婚礼节目单\""));
    for (const char* text : {"婚礼节目单", "顺序", "流程", "配乐", "起止时间", "备注", "Entrance &amp; &lt;March&gt;",
                             "march.wav", "00:05.00~结束", "lights down"})
        QVERIFY2(strings.contains(QString::fromUtf8(text)), text);
    // Cells of the first cue sit in sheet row 3.
    QVERIFY(QRegularExpression("<row r=\"3\"[^>]*>.*<c r=\"A3\"").match(sheet).hasMatch());
    // Printed, the five columns fit one landscape A4 page's width, and the
    // header row heads every page.
    QVERIFY2(sheet.contains("<pageSetUpPr fitToPage=\"1\"/>"), qPrintable(sheet));
    // This captures the first pageSetup start tag, or an empty string if there is none, so the
    // setting checks below then fail.
    const QString pageSetup = QRegularExpression("<pageSetup [^>]*>").match(sheet).captured();
    for (const char* setting : {"paperSize=\"9\"", "orientation=\"landscape\"", "fitToHeight=\"0\""})
        QVERIFY2(pageSetup.contains(QLatin1String(setting)), qPrintable(pageSetup));
    // Sheet row 2 is layout row 1, the headers, which are repeated on every printed page.
    QVERIFY2(book.contains("<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"0\">'婚礼节目单'!$2:$2</definedName>"),
             qPrintable(book));
    // The chosen folder is remembered for the next export.
    QCOMPARE(QSettings().value("export/lastDir").toString(), folder);
}

// A regular file named blocker stands where a folder is needed, so no path beneath it can be
// created.
void ProgramSheetTest::unwritableTargetFails()
{
    const QString blocker = f.path("blocker");
    QFile(blocker).open(QIODevice::WriteOnly);
    LogCapture log;
    // Both low-level exporters report false; only the CSV failure is checked in the log.
    QVERIFY(!ExcelExporter::exportToExcel(blocker + "/a.xlsx", "t", {{1, 0, "x"}}, {7}, 30));
    QVERIFY(!ExcelExporter::exportToCsv(blocker + "/a.csv", {{1, 0, "x"}}));
    QVERIFY(log.contains("[ExcelExporter] Failed to create CSV file:"));

    const int playlist = f.newPlaylist("p");
    // The cue's audio file does not exist, yet the export still gets as far as the folder check.
    f.addCue(playlist, f.path("none.wav"), 1000);
    FakeExportUi ui;
    ui.folder = blocker;
    // The export returns an empty path, shows one error box and no result box.
    QCOMPARE(ProgramSheet::exportExcelProgram({playlist, "p", "p", ""}, ui, f.cues.get()), QString());
    QCOMPARE(ui.messageTexts(), QStringList{"错误/导出失败\n原因：目标不是文件夹\n未留下任何文件。"});
    QVERIFY(ui.results.isEmpty());

    // An empty playlist gets only a notice; the return value is not checked here.
    FakeExportUi empty;
    empty.folder = f.makeFolder("x");
    ProgramSheet::exportExcelProgram({f.newPlaylist("e"), "e", "e", ""}, empty, f.cues.get());
    QCOMPARE(empty.messageTexts(), QStringList{"提示/该播放列表为空"});
}

QTEST_MAIN(ProgramSheetTest)
#include "ProgramSheetTest.moc"
