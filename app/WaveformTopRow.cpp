/*
 * Prepares the waveform strip's top row and then places its widgets by hand. The constructor
 * styles and sizes the play-mode selector and puts it first in the row's layout. It also creates
 * the checkable cart button. It takes the panel toggle out of the layout and reparents it and the
 * indicator onto the row, so that only place() positions those widgets.
 */
#include "app/WaveformTopRow.h"

#include "app/ControlStyleSheets.h"
#include "app/TextFit.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

WaveformTopRow::WaveformTopRow(const Parts& parts, QObject* parent)
    : QObject(parent)
    , m_row(parts.row)
    , m_selector(parts.selector)
    , m_indicator(parts.indicator)
    , m_panelToggle(parts.panelToggle)
{
    QComboBox* selector = parts.selector;
    selector->setStyleSheet(ControlStyleSheets::playModeSelector());
    // 68 px at the least, and wide enough for "自定义列表循环"; so is its list.
    selector->setFixedSize(TextFit::comboWidthForItems(selector, 68, 3), 18);
    TextFit::fitOpenList(selector);
    parts.rowLayout->insertWidget(0, selector, 0, Qt::AlignVCenter);

    m_cartButton = new QPushButton(QStringLiteral("卡片"), parts.row);
    m_cartButton->setFixedSize(50, 18);
    m_cartButton->setCheckable(true);
    m_cartButton->setCursor(Qt::PointingHandCursor);

    // The indicator, the cart switch and the toggle are placed by place().
    parts.rowLayout->removeWidget(parts.panelToggle);
    for (QWidget* widget : {static_cast<QWidget*>(parts.indicator), static_cast<QWidget*>(parts.panelToggle)}) {
        // Changing the parent hides a widget in Qt, so show() is needed afterwards.
        widget->setParent(parts.row);
        widget->show();
        widget->raise();
    }
    m_cartButton->raise();
}

QPushButton* WaveformTopRow::cartButton() const
{
    return m_cartButton;
}

void WaveformTopRow::place()
{
    // If any of the widgets has been destroyed, nothing is moved.
    if (!m_row || !m_selector || !m_indicator || !m_cartButton || !m_panelToggle)
        return;
    const int cartWidth = m_cartButton->sizeHint().width();
    // For example, a row 400 wide with widths of 80, 100, 50 and 20 leaves 138, so each gap is 46.
    // If 5 or less is left, each gap falls to 2.
    const int free = m_row->width() - 12 - m_selector->width() - m_indicator->width() - cartWidth
        - m_panelToggle->width();
    const int gap = free > 5 ? free / 3 : 2;
    const int y = (m_row->height() - 18) / 2;
    m_selector->move(6, y);
    const int indicatorX = 6 + m_selector->width() + gap;
    m_indicator->move(indicatorX, y);
    const int cartX = indicatorX + m_indicator->width() + gap;
    m_cartButton->move(cartX, y);
    m_panelToggle->move(cartX + cartWidth + gap, y);
}
