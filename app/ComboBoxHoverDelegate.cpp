/*
 * Item delegate that draws each drop-down entry itself: a plain background by state, then the
 * text, and a fixed row height.
 */
#include "app/ComboBoxHoverDelegate.h"

#include <QColor>
#include <QPainter>

namespace {
constexpr int kItemHeight = 28;
}  // namespace

ComboBoxHoverDelegate::ComboBoxHoverDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

void ComboBoxHoverDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    QStyleOptionViewItem item(option);
    // Fills the copy with the model's text and font for this index, which the drawing below uses.
    initStyleOption(&item, index);

    // The painter is saved and restored so the pen and font set here do not carry over to the next
    // entry.
    painter->save();
    // Selection is checked first, so a selected entry under the mouse keeps the selected colour.
    if (item.state & QStyle::State_Selected)
        painter->fillRect(item.rect, QColor(0x00, 0x78, 0xd7));
    else if (item.state & QStyle::State_MouseOver)
        painter->fillRect(item.rect, QColor(0x2a, 0x2a, 0x2a));

    painter->setFont(item.font);
    painter->setPen(QColor(0xbb, 0xbb, 0xbb));
    // Text is inset by kTextMargin on both sides; a 200-pixel-wide entry leaves 184 pixels for
    // text.
    painter->drawText(item.rect.adjusted(kTextMargin, 0, -kTextMargin, 0),
                      Qt::AlignLeft | Qt::AlignVCenter, item.text);
    painter->restore();
}

QSize ComboBoxHoverDelegate::sizeHint(const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const
{
    // Width comes from the base delegate; only the height is fixed.
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), kItemHeight);
}
