/*
 * Writes a list of text cells either as a formatted xlsx workbook through libxlsxwriter or as CSV
 * text. exportToExcel gives the library the temporary path of a CheckedFileWriter and writes a
 * title in row 0. It then sets widths, print setup and the cells, which share formats through a
 * cache of eight, closes the workbook, and only then commits the file. Any failure before the
 * commit returns false with a reason from WriteFailureReason. exportToCsv builds the whole text
 * with csvText first and writes it in one call.
 */
#include "exchange/ExcelExporter.h"

#include "platform/WriteFailureReason.h"
#include "platform/CheckedFileWriter.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <xlsxwriter.h>

#include <algorithm>

namespace {

// Returns one shared format per combination of the three flags, made on first use. The flags form
// a key from 0 to 7: bold and bordered give 1|4 = 5. The cache must belong to the same workbook,
// since a format belongs to the workbook that added it.
lxw_format* cellFormat(lxw_workbook* workbook, lxw_format* cache[8], const ExcelCell& cell)
{
    const int key = (cell.bold ? 1 : 0) | (cell.centered ? 2 : 0) | (cell.bordered ? 4 : 0);
    if (!cache[key]) {
        lxw_format* format = workbook_add_format(workbook);
        if (cell.bold)
            format_set_bold(format);
        format_set_font_size(format, 12);
        format_set_align(format, cell.centered ? LXW_ALIGN_CENTER : LXW_ALIGN_LEFT);
        // Each call sets one axis, so this adds vertical centring to the horizontal alignment
        // chosen above instead of replacing it.
        format_set_align(format, LXW_ALIGN_VERTICAL_CENTER);
        format_set_text_wrap(format);
        if (cell.bordered)
            format_set_border(format, LXW_BORDER_THIN);
        cache[key] = format;
    }
    return cache[key];
}

// A4, centred, one page wide however many pages long, the header row on
// every page: a running order stays readable on the second page.
void setUpPrinting(lxw_worksheet* worksheet, const QList<int>& columnWidths)
{
    constexpr uint8_t kA4 = 9;
    constexpr lxw_row_t kHeaderRow = 1;
    // A column of width w is w * 7 + 5 pixels at 96 dpi; a portrait A4 page
    // holds 8.27 in less the default margins of 0.7 in on each side.
    constexpr double kPortraitPixels = (8.27 - 1.4) * 96.0;
    // Example: five columns of width 20 take 5 × 145 = 725 pixels. That is more than the 659.5 a
    // portrait page holds, so the sheet prints landscape.
    double pixels = 0;
    for (int width : columnWidths)
        pixels += width * 7 + 5;
    worksheet_set_paper(worksheet, kA4);
    if (pixels > kPortraitPixels)
        worksheet_set_landscape(worksheet);
    worksheet_center_horizontally(worksheet);
    // One page wide; 0 for the height lets the rows run over as many pages as they need.
    worksheet_fit_to_pages(worksheet, 1, 0);
    // Row index 1 is the second row, the one under the title in row 0.
    worksheet_repeat_rows(worksheet, kHeaderRow, kHeaderRow);
}

}  // namespace

// Bijective base 26: subtracting 1 before each digit makes 26 give Z rather than a carry. Example
// 28: u = 27 gives B and n = 1, then u = 0 gives A, so AB. Zero or a negative column leaves the
// loop at once and returns an empty string.
QString ExcelExporter::columnLetters(int column)
{
    QString letters;
    int n = column;
    while (n >= 1) {
        const int u = n - 1;
        letters.prepend(QChar(u'A' + u % 26));
        n = u / 26;
    }
    return letters;
}

QString ExcelExporter::sheetName(const QString& title)
{
    QString name;
    for (QChar c : title) {
        // Drops the characters a sheet name may not hold, and control characters below 0x20.
        if (!QStringLiteral("[]:*?/\\").contains(c) && c.unicode() >= 0x20)
            name.append(c);
    }
    auto trimApostrophes = [&name] {
        while (name.startsWith(QLatin1Char('\'')))
            name.remove(0, 1);
        while (name.endsWith(QLatin1Char('\'')))
            name.chop(1);
    };
    trimApostrophes();
    // 31 characters, counted as code points, never splitting a surrogate pair.
    const QList<uint> codePoints = name.toUcs4();
    if (codePoints.size() > 31)
        name = QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), 31);
    // Trimmed a second time because the cut can end on an apostrophe, as when the 31st of 32
    // characters is one.
    trimApostrophes();
    return name.isEmpty() ? QStringLiteral("Sheet1") : name;
}

bool ExcelExporter::exportToExcel(const QString& path, const QString& title, const QList<ExcelCell>& cells,
                                  const QList<int>& columnWidths, int rowHeight, QString* failureReason)
{
    // The target's folder, used only to explain a failure by the state of that folder.
    const QString folder = QFileInfo(path).absolutePath();
    // The library writes the temporary file by its name; the writer syncs
    // and names it once the library has finished it without an error.
    CheckedFileWriter file(path);
    if (!file.open()) {
        qWarning() << "[ExcelExporter] Failed to create workbook:" << path << file.errorString();
        if (failureReason)
            *failureReason = WriteFailureReason::describe(folder, file.error(), file.errorString());
        return false;
    }
    // encodeName gives the path in the local 8-bit encoding that the C library opens files by.
    const QByteArray temporaryName = QFile::encodeName(file.temporaryPath());
    lxw_workbook* workbook = workbook_new(temporaryName.constData());
    if (!workbook) {
        qWarning() << "[ExcelExporter] Failed to create workbook:" << path;
        if (failureReason)
            *failureReason = WriteFailureReason::describe(folder);
        return false;
    }
    const QByteArray sheet = sheetName(title).toUtf8();
    lxw_worksheet* worksheet = workbook_add_worksheet(workbook, sheet.constData());
    if (!worksheet) {
        // Closing frees the workbook; its result is not looked at because the export has already
        // failed.
        workbook_close(workbook);
        qWarning() << "[ExcelExporter] Failed to add worksheet:" << path;
        if (failureReason)
            *failureReason = QStringLiteral("无法创建工作表");
        return false;
    }

    // The column count comes from the widths; without widths the title spans five columns.
    const int columns = columnWidths.isEmpty() ? 5 : int(columnWidths.size());
    lxw_format* titleFormat = workbook_add_format(workbook);
    format_set_bold(titleFormat);
    format_set_font_size(titleFormat, 14);
    format_set_align(titleFormat, LXW_ALIGN_CENTER);
    format_set_align(titleFormat, LXW_ALIGN_VERTICAL_CENTER);
    format_set_bottom(titleFormat, LXW_BORDER_THIN);
    const QByteArray titleText = title.toUtf8();
    // A merge needs at least two cells, so a single column gets a plain string in the same format.
    if (columns > 1)
        worksheet_merge_range(worksheet, 0, 0, 0, lxw_col_t(columns - 1), titleText.constData(), titleFormat);
    else
        worksheet_write_string(worksheet, 0, 0, titleText.constData(), titleFormat);

    for (int i = 0; i < columnWidths.size(); ++i)
        worksheet_set_column(worksheet, lxw_col_t(i), lxw_col_t(i), columnWidths[i], nullptr);
    worksheet_gridlines(worksheet, LXW_HIDE_ALL_GRIDLINES);
    setUpPrinting(worksheet, columnWidths);

    // Filled by cellFormat; it lives only as long as this workbook, which owns the formats.
    lxw_format* formats[8] = {};
    int lastRow = 0;
    for (const ExcelCell& cell : cells) {
        // Negative cells and those beyond the sheet's 1,048,576 rows or 16,384 columns are skipped
        // and do not extend the row heights.
        if (cell.row < 0 || cell.col < 0 || cell.row >= 1048576 || cell.col >= 16384)
            continue;
        lastRow = std::max(lastRow, cell.row);
        const QByteArray text = cell.text.toUtf8();
        worksheet_write_string(worksheet, lxw_row_t(cell.row), lxw_col_t(cell.col), text.constData(),
                               cellFormat(workbook, formats, cell));
    }
    // lastRow starts at 0, so the title row always gets the height, even with no cells.
    for (int row = 0; row <= lastRow; ++row)
        worksheet_set_row(worksheet, lxw_row_t(row), rowHeight, nullptr);

    // The library reports a refused write only by its code; the room left tells why.
    const lxw_error error = workbook_close(workbook);
    if (error != LXW_NO_ERROR) {
        qWarning() << "[ExcelExporter] Failed to write workbook:" << path << lxw_strerror(error);
        if (failureReason)
            *failureReason = WriteFailureReason::describe(folder);
        return false;
    }
    // The library writes the file during the close, so the commit comes only after a close without
    // an error.
    if (!file.commit()) {
        qWarning() << "[ExcelExporter] Failed to write workbook:" << path << file.errorString();
        if (failureReason)
            *failureReason = WriteFailureReason::describe(folder, file.error(), file.errorString());
        return false;
    }
    return true;
}

// Cells go into a map by row and column, and a later cell at the same place replaces an earlier
// one. The grid spans 0 to the largest row and the largest column, and missing cells become empty
// fields. With no cells the result is one empty line.
QByteArray ExcelExporter::csvText(const QList<ExcelCell>& cells)
{
    QMap<int, QMap<int, QString>> rows;
    int lastRow = 0;
    int lastCol = 0;
    for (const ExcelCell& cell : cells) {
        rows[cell.row][cell.col] = cell.text;
        lastRow = std::max(lastRow, cell.row);
        lastCol = std::max(lastCol, cell.col);
    }
    QString text;
    for (int row = 0; row <= lastRow; ++row) {
        const QMap<int, QString> fields = rows.value(row);
        for (int col = 0; col <= lastCol; ++col) {
            if (col > 0)
                text += QLatin1Char(',');
            QString field = fields.value(col);
            // A field holding a comma, quote or newline is quoted and its quotes doubled: He said
            // "hi" becomes "He said ""hi""".
            if (field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"')) || field.contains(QLatin1Char('\n')))
                field = QLatin1Char('"') + field.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
            text += field;
        }
        text += QStringLiteral("\r\n");
    }
    // The UTF-8 byte order mark goes before the text.
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

bool ExcelExporter::exportToCsv(const QString& path, const QList<ExcelCell>& cells, QString* failureReason)
{
    QFileDevice::FileError error = QFileDevice::NoError;
    QString errorText;
    // The whole text is built before the file is opened, so a failure leaves only what the writer
    // leaves.
    if (!CheckedFileWriter::writeFile(path, csvText(cells), &error, &errorText)) {
        qWarning() << "[ExcelExporter] Failed to create CSV file:" << path << errorText;
        if (failureReason)
            *failureReason = WriteFailureReason::describe(QFileInfo(path).absolutePath(), error, errorText);
        return false;
    }
    return true;
}
