/*
 * Sizes fonts and widths so that text fits controls whose size is fixed. A spin box's font shrinks
 * until a given text fits its width, and a combo's closed width or its open list's width grows to
 * fit its longest item. The combo helpers polish the widget before measuring, so a font set by a
 * style sheet is counted.
 */
#include "app/TextFit.h"

#include "app/ComboBoxHoverDelegate.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFontMetrics>

#include <algorithm>

void TextFit::fitNumberFont(QAbstractSpinBox* box, const QString& text)
{
    constexpr int kFrameAndMargins = 2 + 4;
    const int available = box->width() - kFrameAndMargins;
    QFont font(QStringLiteral("monospace"));
    int pixels = 12;
    // Tries 12 px down to 9 px; if none fits, the loop ends at 8 px, which is used without
    // measuring. For example, with 24 px available and a text 27, 25 and 22 px wide at 12, 11 and
    // 10 px, the result is 10 px.
    for (; pixels > 8; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).horizontalAdvance(text) <= available)
            break;
    }
    // Only the pixel size is taken from the measured font; the box keeps its own family.
    QFont boxFont = box->font();
    boxFont.setPixelSize(pixels);
    box->setFont(boxFont);
}

int TextFit::comboWidthForItems(QComboBox* combo, int minimumWidth, int paddingPerSide)
{
    // The style sheet's font size reaches the widget when it is polished.
    combo->ensurePolished();
    const QFontMetrics metrics(combo->font());
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(combo->itemText(i)));
    // Frame of 1 px on each side and a pixel of air, so no glyph touches it.
    constexpr int kFrameAndAir = 2 * (1 + 1);
    // For example, the widest item 60 px with padding 6 gives 60 + 12 + 4 = 76, unless
    // minimumWidth is larger.
    return std::max(minimumWidth, widest + 2 * paddingPerSide + kFrameAndAir);
}

void TextFit::fitOpenList(QComboBox* combo)
{
    combo->setItemDelegate(new ComboBoxHoverDelegate(combo));
    QAbstractItemView* list = combo->view();
    list->ensurePolished();
    const QFontMetrics metrics(list->font());
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(combo->itemText(i)));
    constexpr int kAir = 2;
    list->setMinimumWidth(widest + 2 * ComboBoxHoverDelegate::kTextMargin + 2 * list->frameWidth() + kAir);
}
