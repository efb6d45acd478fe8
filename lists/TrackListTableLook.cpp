/*
 * Applies the cue table's look and behaviour to a QTableView it does not own, held through a
 * QPointer. setUpTable styles the table and its headers, fixes row heights and creates the two
 * header buttons once. setUpView sets column widths and drop handling once a model is set, and
 * setShowMode turns editing, drops and the context menu off or back on. placeHeaderButtons pins
 * both buttons to the right edge of the remark column, first on the event loop's next turn and
 * then whenever a header section resizes or the header's geometry changes, and hides them in show
 * mode.
 */
#include "lists/TrackListTableLook.h"

#include "lists/SongTableModel.h"

#include <QHeaderView>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <algorithm>

namespace {

const char* const kTableStyle =
    "QTableView {   background-color: #1e1e1e;   gridline-color: transparent;   font-size: 18px;}"
    "QTableView::item {   background: none;   border: none;}"
    "QTableView::item:selected {   background: none;   border: none;}"
    "QTableView::item:focus {   background: none;   border: none;}"
    "QTableView::item:pressed {   background: none;   border: none;}"
    "QTableView::item:active {   background: none;   border: none;}";

const char* const kVerticalHeaderStyle =
    "QHeaderView::section {   color: #aaaaaa;   font-weight: normal;   font-size: 18px;   border: none;   "
    "padding-left: 8px;   padding-right: 4px;   padding-top: 4px;   padding-bottom: 4px;   text-align: center;}";

const char* const kHorizontalHeaderStyle =
    "QHeaderView::section {   background-color: #2b2b2b;   color: #bbbbbb;   font-weight: bold;   "
    "font-size: 18px;   border: none;   padding: 5px;}";

const char* const kImportButtonStyle =
    "QPushButton {   background-color: transparent;   color: #0078d7;   border: none;   font-size: %1px;   "
    "font-weight: bold;   padding: 0px;}QPushButton:hover {   color: #4aa3ff;}";

const char* const kAddGroupButtonStyle =
    "QPushButton {   background-color: transparent;   border: none;   padding: 0px;}"
    "QPushButton:hover {   background-color: rgba(0, 120, 212, 30);   border-radius: 3px;}";

constexpr int kImportButtonFontPx = 20;
constexpr int kImportButtonMargin = 4;
constexpr int kAddGroupButtonOffset = 60;
constexpr int kVerticalSectionSize = 30;
// Pixel widths of the first five columns, applied in order by setUpView; any further columns keep
// their default width.
constexpr int kColumnWidths[] = {50, 250, 60, 80, 50};

// Paints three 12x10 rounded rectangles on a transparent 20x20 pixmap, each 3 px further left and
// 4 px lower than the one before and painted over it; the last spans x 0 to 12 and y 8 to 18, so
// all three fit.
QPixmap addGroupIcon()
{
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    const struct {
        int x, y;
        const char* color;
    } layers[] = {{6, 0, "#7fbcff"}, {3, 4, "#4aa3ff"}, {0, 8, "#0078D4"}};
    for (const auto& layer : layers) {
        painter.setBrush(QColor(QString::fromLatin1(layer.color)));
        painter.drawRoundedRect(QRectF(layer.x, layer.y, 12, 10), 2, 2);
    }
    return pixmap;
}

// The header is the button's parent, so it is drawn over the header sections and goes with the
// header; the caller positions it.
QPushButton* makeHeaderButton(QWidget* header, const QString& toolTip, const QString& styleSheet)
{
    auto* button = new QPushButton(header);
    button->setFixedSize(TrackListTableLook::kHeaderButtonSize, TrackListTableLook::kHeaderButtonSize);
    button->setToolTip(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(styleSheet);
    return button;
}

}  // namespace

TrackListTableLook::TrackListTableLook(QTableView* table, QObject* parent)
    : QObject(parent)
    , m_table(table)
{
}

void TrackListTableLook::setUpTable()
{
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->horizontalHeader()->setSectionsMovable(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    m_table->setWordWrap(true);
    m_table->setTextElideMode(Qt::ElideNone);
    // Rows fit their contents through fitRowHeights(): Qt's own sizing to
    // contents lays out every cell of every row on each layout pass, far too
    // slow for a playlist of thousands of cues.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);

    m_table->setStyleSheet(QString::fromUtf8(kTableStyle));
    m_table->verticalHeader()->setVisible(true);
    m_table->verticalHeader()->setDefaultSectionSize(kVerticalSectionSize);
    m_table->verticalHeader()->setStyleSheet(QString::fromUtf8(kVerticalHeaderStyle));
    m_table->horizontalHeader()->setStyleSheet(QString::fromUtf8(kHorizontalHeaderStyle));

    QHeaderView* header = m_table->horizontalHeader();
    // Calling setUpTable again reuses the existing buttons rather than adding another pair, and
    // the clicked connection is made only once.
    if (!m_importButton) {
        m_importButton = makeHeaderButton(header, tr("导入音频文件"),
                                          QString::fromUtf8(kImportButtonStyle).arg(kImportButtonFontPx));
        m_importButton->setText(QStringLiteral("+"));
        connect(m_importButton, &QPushButton::clicked, this, &TrackListTableLook::importClicked);
    }
    if (!m_addGroupButton) {
        m_addGroupButton = makeHeaderButton(header, tr("添加群组"), QString::fromUtf8(kAddGroupButtonStyle));
        m_addGroupButton->setIcon(QIcon(addGroupIcon()));
        m_addGroupButton->setIconSize(QSize(20, 20));
    }
    // Deferred to the next turn of the event loop so the header has laid out its sections before
    // the first placement.
    QTimer::singleShot(0, this, &TrackListTableLook::placeHeaderButtons);
    // UniqueConnection keeps a repeated setUpTable from connecting the same slot twice, which
    // would place the buttons twice per resize.
    connect(header, &QHeaderView::sectionResized, this, &TrackListTableLook::placeHeaderButtons,
            Qt::UniqueConnection);
    connect(header, &QHeaderView::geometriesChanged, this, &TrackListTableLook::placeHeaderButtons,
            Qt::UniqueConnection);
}

void TrackListTableLook::placeHeaderButtons()
{
    // Import button: 26 + 4 = 30 px left of the column's right edge, so it spans right-30 to
    // right-4. The add-group button, 60 px left, spans right-60 to right-34, leaving a 4 px gap
    // between the two.
    placeHeaderButton(m_importButton, kHeaderButtonSize + kImportButtonMargin);
    placeHeaderButton(m_addGroupButton, kAddGroupButtonOffset);
}

void TrackListTableLook::placeHeaderButton(QPushButton* button, int xFromRight)
{
    if (!button || !m_table)
        return;
    // Show mode hides the button even when the remark column exists.
    if (m_showMode) {
        button->hide();
        return;
    }
    QHeaderView* header = m_table->horizontalHeader();
    // Without a remark column (no model yet, or fewer columns) the button stays where it was.
    if (header->count() <= SongTableModel::RemarkColumn)
        return;
    // sectionViewportPosition includes horizontal scrolling, so the buttons follow the column;
    // e.g. a section at x 200 that is 300 wide gives right = 500 and the import button at x 470.
    const int right = header->sectionViewportPosition(SongTableModel::RemarkColumn)
        + header->sectionSize(SongTableModel::RemarkColumn);
    // Centres the button vertically, clamped to 0: a 30 px header gives (30 - 26) / 2 = 2, while a
    // header shorter than the button gives 0.
    const int y = std::max((header->height() - button->height()) / 2, 0);
    // The 0 clamp keeps a narrow column from pushing the button past the header's left edge.
    button->move(std::max(right - xFromRight, 0), y);
    button->raise();
    // show() is needed because show mode may have hidden the button earlier.
    button->show();
}

void TrackListTableLook::setUpView()
{
    for (int column = 0; column < int(std::size(kColumnWidths)); ++column)
        m_table->setColumnWidth(column, kColumnWidths[column]);

    // The view takes drops but never starts a drag of its own: DropOnly
    // turns its drag off again.
    m_table->setDragEnabled(true);
    m_table->setAcceptDrops(true);
    m_table->viewport()->setAcceptDrops(true);
    m_table->setDragDropMode(QAbstractItemView::DropOnly);
    m_table->setDropIndicatorShown(true);
    m_table->setMouseTracking(true);
    m_table->viewport()->setMouseTracking(true);
    m_table->verticalHeader()->setVisible(true);
    m_table->verticalHeader()->setSectionsMovable(false);
    m_table->verticalHeader()->setDragEnabled(false);
}

// The mode is stored before the null check, so later placements follow it even if the table is
// gone now.
void TrackListTableLook::setShowMode(bool showMode)
{
    m_showMode = showMode;
    if (!m_table)
        return;
    if (showMode) {
        m_table->setDragEnabled(false);
        m_table->setAcceptDrops(false);
        m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_table->setContextMenuPolicy(Qt::NoContextMenu);
        m_table->setDragDropMode(QAbstractItemView::NoDragDrop);
    } else {
        m_table->setDragEnabled(true);
        m_table->setAcceptDrops(true);
        m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
        m_table->setContextMenuPolicy(Qt::CustomContextMenu);
        // Editing restores the same drop-only mode and edit triggers that setUpView and setUpTable
        // set.
        m_table->setDragDropMode(QAbstractItemView::DropOnly);
    }
    m_table->horizontalHeader()->setSectionsMovable(false);
    m_table->verticalHeader()->setSectionsMovable(false);
    // Places the buttons again so they disappear or reappear at once rather than on the next
    // resize.
    placeHeaderButtons();
}
