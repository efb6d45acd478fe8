/*
 * Sets each row of the cue table to one line or, when its name or remark would wrap, to Qt's
 * height for its contents. Each pass fits the rows on screen at once. A zero-interval timer then
 * fits the rest in timed slices and skips the range already done; m_nextRow, m_sliceLast and
 * m_doneFirst..m_doneLast carry that state from slice to slice. fitAllSoon() gathers width or font
 * changes into one fitAll(), and hold() pauses the slices where they are.
 */
#include "lists/RowHeightFitter.h"

#include "lists/PlayingRowHighlightDelegate.h"
#include "lists/SongTableModel.h"
#include "lists/TablePage.h"

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <utility>

RowHeightFitter::RowHeightFitter(QTableView* table, SongTableModel* model, PlayingRowHighlightDelegate* delegate,
                                 QObject* parent)
    : QObject(parent)
    , m_table(table)
    , m_model(model)
    , m_delegate(delegate)
    , m_delayTimer(new QTimer(this))
    , m_sliceTimer(new QTimer(this))
{
    // Restarting a single-shot timer pushes its timeout back, so a burst of fitAllSoon() calls
    // gives one fitAll() 50 ms after the last.
    m_delayTimer->setSingleShot(true);
    m_delayTimer->setInterval(kFitDelayMs);
    connect(m_delayTimer, &QTimer::timeout, this, &RowHeightFitter::fitAll);
    // Zero interval: fires on each pass through the event loop until fitNextSlice() stops it.
    m_sliceTimer->setInterval(0);
    connect(m_sliceTimer, &QTimer::timeout, this, &RowHeightFitter::fitNextSlice);
}

void RowHeightFitter::fitAllSoon()
{
    m_delayTimer->start();
}

bool RowHeightFitter::isFitting() const
{
    return m_sliceTimer->isActive() || m_heldBack;
}

void RowHeightFitter::hold(bool held)
{
    m_held = held;
    // Slices resume on release only if one came due while held; std::exchange clears that mark in
    // the same step.
    if (!held && std::exchange(m_heldBack, false))
        m_sliceTimer->start();
}

RowHeightFitter::Measure RowHeightFitter::measure() const
{
    const PlayingRowHighlightDelegate::OneLine line = m_delegate->oneLine(m_table);
    Measure m;
    // The row number's own label may need more than the cells.
    m.oneLine = std::max(line.height, m_table->verticalHeader()->sectionSizeHint(0));
    m.margins = line.margins;
    m.nameWidth = m_table->columnWidth(SongTableModel::NameColumn);
    m.remarkWidth = m_table->columnWidth(SongTableModel::RemarkColumn);
    return m;
}

void RowHeightFitter::fitAll()
{
    // A full pass replaces a pending delayed one and any slices still running, including one held
    // back.
    m_delayTimer->stop();
    m_sliceTimer->stop();
    m_heldBack = false;
    if (!m_table)
        return;
    const Measure m = measure();
    QHeaderView* rows = m_table->verticalHeader();
    // Rows not yet reached by a slice show the default height, so it follows the one-line height.
    if (rows->defaultSectionSize() != m.oneLine)
        rows->setDefaultSectionSize(m.oneLine);
    const QFontMetrics metrics(m_table->font());
    const auto [first, last] = TablePage::rowsOnScreen(*m_table, kMaxPageRows);
    m_doneFirst = first;
    m_doneLast = last;
    for (int row = first; row >= 0 && row <= last; ++row)
        fitRow(row, m, metrics);
    m_nextRow = 0;
    // INT_MAX lets the slices run to the table's end, however many rows it has by then.
    m_sliceLast = std::numeric_limits<int>::max();
    // Slices start only when rows lie off screen: with rows 0..29 shown, a table of 30 rows needs
    // none and one of 31 does.
    if (m_model->rowCount() > last - std::max(first, 0) + 1)
        m_sliceTimer->start();
}

void RowHeightFitter::fitInsertedRows(int first, int last)
{
    if (!m_table || first < 0 || last < first)
        return;
    const Measure m = measure();
    // Rows still waiting for their slice moved with the insertion, and a new
    // one-line height concerns every row: all of them again.
    if (isFitting() || m_table->verticalHeader()->defaultSectionSize() != m.oneLine) {
        fitAll();
        return;
    }
    last = std::min(last, m_model->rowCount() - 1);
    const QFontMetrics metrics(m_table->font());
    const auto [shownFirst, shownLast] = TablePage::rowsOnScreen(*m_table, kMaxPageRows);
    // Only the part of the insertion on screen is fitted now: inserting 100..149 with 120..159
    // shown fits 120..149 and leaves 100..119 to the slices.
    m_doneFirst = std::max(first, shownFirst);
    m_doneLast = std::min(last, shownLast);
    for (int row = m_doneFirst; row >= 0 && row <= m_doneLast; ++row)
        fitRow(row, m, metrics);
    m_nextRow = first;
    m_sliceLast = last;
    // The max with 0 covers an insertion wholly off screen, where m_doneLast is below m_doneFirst.
    if (last - first + 1 > std::max(m_doneLast - m_doneFirst + 1, 0))
        m_sliceTimer->start();
}

void RowHeightFitter::fitRows(int first, int last)
{
    if (!m_table || first < 0 || last < first)
        return;
    const Measure m = measure();
    last = std::min(last, m_model->rowCount() - 1);
    // A new one-line height touches every row, and a range longer than a page would hold the GUI
    // thread, so both go through fitAll() and its slices.
    if (m_table->verticalHeader()->defaultSectionSize() != m.oneLine || last - first + 1 > kMaxPageRows) {
        fitAll();
        return;
    }
    const QFontMetrics metrics(m_table->font());
    for (int row = first; row <= last; ++row)
        fitRow(row, m, metrics);
}

void RowHeightFitter::fitRow(int row, const Measure& m, const QFontMetrics& metrics)
{
    const QString name = m_model->data(m_model->index(row, SongTableModel::NameColumn)).toString();
    const QString remark = m_model->data(m_model->index(row, SongTableModel::RemarkColumn)).toString();
    const bool wraps =
        !PlayingRowHighlightDelegate::fitsOnOneLine(SongTableModel::NameColumn, metrics, name, m.nameWidth, m.margins)
        || !PlayingRowHighlightDelegate::fitsOnOneLine(SongTableModel::RemarkColumn, metrics, remark, m.remarkWidth,
                                                       m.margins);
    // Only a wrapping row pays for Qt's measuring of its cells; the others are set to one line,
    // with no resize when the height already matches.
    if (wraps)
        m_table->resizeRowToContents(row);
    else if (m_table->verticalHeader()->sectionSize(row) != m.oneLine)
        m_table->verticalHeader()->resizeSection(row, m.oneLine);
}

void RowHeightFitter::fitNextSlice()
{
    if (!m_table) {
        m_sliceTimer->stop();
        return;
    }
    // The slice is marked due instead of run; m_nextRow keeps its place for hold(false).
    if (m_held) {
        m_sliceTimer->stop();
        m_heldBack = true;
        return;
    }
    const int rows = m_model->rowCount();
    // Measured again each slice, as column widths may have changed since the last one.
    const Measure m = measure();
    const QFontMetrics metrics(m_table->font());
    QElapsedTimer clock;
    clock.start();
    // Computed in qint64 because m_sliceLast may be INT_MAX, where adding one would overflow an
    // int.
    const int end = int(std::min<qint64>(rows, qint64(m_sliceLast) + 1));
    // The clock is checked before each row, so a slice ends after the row that passes kSliceNs.
    while (m_nextRow < end && clock.nsecsElapsed() < kSliceNs) {
        if (m_nextRow >= m_doneFirst && m_nextRow <= m_doneLast) {
            m_nextRow = m_doneLast + 1;
            continue;
        }
        fitRow(m_nextRow++, m, metrics);
    }
    if (m_nextRow >= end)
        m_sliceTimer->stop();
}
