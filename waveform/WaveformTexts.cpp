/*
 * Builds the labels and reserved marks that the waveform view draws over its waveform. Each
 * function turns a font, a mark's x position and the widget size into a WaveformLabel: a preferred
 * rect, an ordered list of other top-left points, and slack limits that WaveformLabelLayout uses
 * to place it. The loop marks also return a handle rect, and loopGrip returns the grip rect
 * between the loop lines, which the labels must keep clear of. A label's first side depends on how
 * close its mark lies to a widget edge or a loop line, with 60 px as the threshold.
 */
#include "waveform/WaveformTexts.h"

#include <QFontMetrics>

#include <algorithm>
#include <cmath>

namespace WaveformTexts {

namespace {

// Least width of a playhead time box; boxWidth widens it only when the text plus 6 px of padding
// needs more.
constexpr int kTimeBoxWidth = 60;
constexpr int kPlayheadBoxHeight = 20;
constexpr int kLoopBoxHeight = 18;
constexpr int kHandleWidth = 18;
constexpr int kHandleHeight = 12;

const QColor kWhite(255, 255, 255);

// At least the given width, wider for a text that needs more.
int boxWidth(const QFont& font, const QString& text, int minimum)
{
    // For example, a text 70 px wide with a minimum of 60 gives max(60, 76) = 76.
    return std::max(minimum, QFontMetrics(font).horizontalAdvance(text) + 6);
}

}  // namespace

WaveformLabel tick(const QFont& font, const QColor& colour, int x, int height, const QString& text)
{
    const QFontMetrics metrics(font);
    WaveformLabel label;
    label.kind = WaveformLabel::Kind::Tick;
    label.text = text;
    // The baseline 5 px above the bottom edge, as the axis has always had it.
    label.rect = QRect(QPoint(x + 3, height - 5 - metrics.ascent()), WaveformLabelLayout::textBox(font, text));
    label.font = font;
    label.textColour = colour;
    label.alignment = Qt::AlignLeft | Qt::AlignVCenter;
    return label;
}

WaveformLabel totalLength(const QFont& font, int width, const QString& text)
{
    const QFontMetrics metrics(font);
    const QSize size = WaveformLabelLayout::textBox(font, text, 3);
    WaveformLabel label;
    label.kind = WaveformLabel::Kind::Total;
    label.text = text;
    // The baseline at the font's height + 5, the text ending 5 px before
    // the right edge.
    label.rect = QRect(QPoint(width - size.width() - 2, metrics.height() + 5 - metrics.ascent()), size);
    // A horizontal slack equal to the whole width lets the box slide as far as the left edge of
    // the top row, while a slack of 6 allows only a small step down.
    label.slackX = width;
    label.slackY = 6;
    label.font = font;
    label.textColour = QColor(200, 200, 210);
    label.fill = QColor(0, 0, 0, 120);
    label.alignment = Qt::AlignCenter;
    return label;
}

// The box is 10 px wider than its text and sits 5 px off the loop line at x, on the side that
// preferLeft picks. yb is the handle row, 12 px above the bottom, and the box top is 22 px above
// that. For example, with height 100, yb is 88 and the box spans 66..84.
static WaveformLabel loopBox(const QFont& font, float x, int height, const QString& text, bool preferLeft)
{
    const int yb = height - 12;
    const int w = QFontMetrics(font).horizontalAdvance(text) + 10;
    const int right = int(x + 5);
    const int left = int(x - 5) - w;
    const int first = preferLeft ? left : right;
    const int second = preferLeft ? right : left;
    WaveformLabel label;
    label.kind = WaveformLabel::Kind::LoopMark;
    label.text = text;
    label.rect = QRect(first, yb - 22, w, kLoopBoxHeight);
    // The other side of the line, then both sides one row higher, then the
    // bottom row beside the handle.
    const int higher = yb - 22 - kLoopBoxHeight - 2;
    // With height 100 the higher row starts at 66 - 18 - 2 = 46, which leaves a 2 px gap. The last
    // two points drop to the bottom row, 14 px clear of the line on either side, past the handle.
    label.alternatives = {QPoint(second, yb - 22), QPoint(first, higher), QPoint(second, higher),
                          QPoint(int(x + 14), height - kLoopBoxHeight), QPoint(int(x - 14) - w, height - kLoopBoxHeight)};
    label.slackX = 120;
    label.slackY = 4;
    label.font = font;
    label.textColour = kWhite;
    label.fill = QColor(0, 0, 0, 150);
    label.frame = QColor(0, 0, 0, 180);
    return label;
}

LoopMark loopStart(const QFont& font, float xs, int height, const QString& text)
{
    const int yb = height - 12;
    // The box goes left of the start line only when the line is more than 60 px from the left
    // edge, so near that edge it opens into the view. The handle spans xs-6..xs+12, mostly inside
    // the loop.
    return {QRect(int(xs - 6), yb, kHandleWidth, kHandleHeight), loopBox(font, xs, height, text, xs > 60)};
}

LoopMark loopEnd(const QFont& font, float xe, int width, int height, const QString& text)
{
    const int yb = height - 12;
    // The box goes left only when fewer than 60 px remain to the right edge. The handle spans
    // xe-12..xe+6, which mirrors the start handle toward the inside of the loop.
    return {QRect(int(xe - 12), yb, kHandleWidth, kHandleHeight),
            loopBox(font, xe, height, text, float(width) - xe < 60)};
}

QRect loopGrip(float xs, float xe, int height)
{
    // Lines that coincide or cross get no grip; the default QRect is invalid, so a caller can test
    // for that.
    if (xe <= xs)
        return {};
    // A 40 by 6 rect centred between the lines on the bottom 6 px. For example, xs 100 and xe 300
    // give a rect from x 180 to 220.
    return QRect(int((xs + xe) * 0.5f - 20), height - 6, 40, 6);
}

QList<WaveformLabel> playheadBoxes(const QFont& font, float x, float xs, float xe, int width, int height,
                                   const QString& position, const QString& remaining)
{
    Q_UNUSED(width);
    // Each box sits 3 px off the playhead on its preferred side, and its only alternative is the
    // same row on the other side.
    auto box = [&](const QString& text, int y, bool preferRight) {
        WaveformLabel label;
        label.kind = WaveformLabel::Kind::Playhead;
        label.text = text;
        const int w = boxWidth(font, text, kTimeBoxWidth);
        const int right = int(x + 3);
        const int left = int(x - 3) - w;
        label.rect = QRect(preferRight ? right : left, y, w, kPlayheadBoxHeight);
        label.alternatives = {QPoint(preferRight ? left : right, y)};
        // Past a loop handle beside the line, or off a fade handle or the
        // loop grip, not farther.
        label.slackX = 16;
        label.slackY = 12;
        label.font = font;
        label.textColour = kWhite;
        label.fill = QColor(0, 0, 0, 100);
        label.frame = QColor(0, 0, 0, 100);
        return label;
    };
    // The position box sits at y 3. It prefers the right side when the playhead lies less than 60
    // px after the loop start; for example, x 120 and xs 100 give 20 < 60, so it goes right. The
    // remaining-time box is 20 px tall at height - 23, which leaves 3 px at the bottom. It prefers
    // the right side unless the loop end is less than 60 px ahead.
    return {box(position, 3, x - xs < 60), box(remaining, height - 23, !(xe - x < 60))};
}

WaveformLabel fadeLength(const QFont& font, const QColor& colour, qreal x, qreal y, bool fadeIn,
                         const QString& text)
{
    const QSize size = WaveformLabelLayout::textBox(font, text, 1);
    WaveformLabel label;
    label.kind = WaveformLabel::Kind::Fade;
    label.text = text;
    // floor is used, not truncation, so a handle at a fractional or negative x still lands on the
    // pixel to its left.
    const int left = fadeIn ? int(std::floor(x + 5)) : int(std::floor(x - 5)) - size.width();
    const int top = int(std::floor(y));
    label.rect = QRect(QPoint(left, top), size);
    // Below the first choice, then on the other side of the handle.
    const int other = fadeIn ? int(std::floor(x - 5)) - size.width() : int(std::floor(x + 5));
    // For example, a fade-in at x 100.4 with a text 50 px wide prefers left 105, then the same
    // left one row down, then the other side at 95 - 50 = 45.
    label.alternatives = {QPoint(left, top + size.height() + 2), QPoint(other, top)};
    label.slackX = 40;
    label.slackY = 12;
    label.font = font;
    label.textColour = colour;
    label.alignment = fadeIn ? int(Qt::AlignLeft | Qt::AlignVCenter) : int(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

WaveformLabel envelopeValue(const QFont& font, const QColor& colour, const QRectF& preferred, qreal pointY,
                            const QString& text)
{
    const QSize size = WaveformLabelLayout::textBox(font, text, 1);
    WaveformLabel label;
    label.kind = WaveformLabel::Kind::EnvelopePoint;
    label.text = text;
    // The preferred rect is used only for its centre; the text box is centred there at its own
    // size.
    const int centreX = int(std::floor(preferred.center().x()));
    const int top = int(std::floor(preferred.center().y())) - size.height() / 2;
    label.rect = QRect(QPoint(centreX - size.width() / 2, top), size);
    // The other side of the point: below it when the label sat above.
    const bool above = preferred.center().y() < pointY;
    const int otherTop = above ? int(std::floor(pointY)) + 6 : int(std::floor(pointY)) - 6 - size.height();
    label.alternatives = {QPoint(label.rect.left(), otherTop)};
    label.slackX = 40;
    label.slackY = 14;
    label.font = font;
    label.textColour = colour;
    return label;
}

}  // namespace WaveformTexts
