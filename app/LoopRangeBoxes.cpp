/*
 * Styles the settings bar's three loop-range boxes and their locks as joined pairs, keeps the
 * group inside the narrowest window, and writes a region's start, length and end into the boxes.
 * The pairs are held in a fixed order (start, length, end), and keepInsideWindow relies on index 2
 * being the end pair. style() runs once after the form is built; setUsable() and show() can follow
 * at any time, and every member skips a null box or lock.
 */
#include "app/LoopRangeBoxes.h"

#include "app/StyleSheetSetter.h"
#include "app/TextFit.h"

#include <QDoubleSpinBox>
#include <QList>
#include <QPushButton>
#include <QSignalBlocker>
#include <QWidget>

LoopRangeBoxes::LoopRangeBoxes(QDoubleSpinBox* start, QDoubleSpinBox* length, QDoubleSpinBox* end,
                               QPushButton* startLock, QPushButton* lengthLock, QPushButton* endLock,
                               QWidget* caption)
    : m_pairs{{start, startLock}, {length, lengthLock}, {end, endLock}}
    , m_caption(caption)
{
}

// Box and lock read as one control: the box keeps its frame, its right
// corners square where the lock continues it; the lock closes the frame
// on the right with the same border and background.
QString LoopRangeBoxes::boxStyle(bool usable)
{
    // Only the text and border colours depend on usable; the background stays the same dark fill,
    // so the dim look comes from grey text and a darker frame.
    const QString text = usable ? QStringLiteral("#cccccc") : QStringLiteral("#888");
    const QString border = usable ? QStringLiteral("#555555") : QStringLiteral("#333333");
    // Zero-sized up and down buttons hide the spin arrows, leaving the whole box to the digits;
    // MinSecSpinBox is named too so boxes of that type take the same sheet.
    return QStringLiteral(
               "QDoubleSpinBox, MinSecSpinBox { background-color: #2a2a2a; color: %1; border: 1px solid %2;"
               " border-top-left-radius: 2px; border-bottom-left-radius: 2px;"
               " border-top-right-radius: 0px; border-bottom-right-radius: 0px;"
               " padding: 0px; font-family: monospace; }"
               "QDoubleSpinBox::up-button, QDoubleSpinBox::down-button, MinSecSpinBox::up-button,"
               " MinSecSpinBox::down-button { width: 0px; height: 0px; }")
        .arg(text, border);
}

QString LoopRangeBoxes::lockStyle(bool usable)
{
    const QString text = usable ? QStringLiteral("#999999") : QStringLiteral("#4a4a4a");
    const QString border = usable ? QStringLiteral("#555555") : QStringLiteral("#333333");
    // border-left: none lets the box's right border serve as the seam, so the joined pair shows
    // one divider rather than two.
    return QStringLiteral(
               "QPushButton { background-color: #2a2a2a; color: %1; font-size: 6px; padding: 0px;"
               " border: 1px solid %2; border-left: none;"
               " border-top-right-radius: 2px; border-bottom-right-radius: 2px; }"
               "QPushButton:hover { color: #dddddd; }")
        .arg(text, border);
}

void LoopRangeBoxes::style()
{
    keepInsideWindow();
    for (const Pair& pair : m_pairs) {
        // Each box's font is sized so the sample 00.00.00 fits its width; the sample stands for
        // the widest value the box must show.
        if (pair.box)
            TextFit::fitNumberFont(pair.box, QStringLiteral("00.00.00"));
    }
}

// The form puts the last lock's right edge on the window's least width:
// its border was cut off at the default size. The bar spans the window from
// its left edge.
void LoopRangeBoxes::keepInsideWindow()
{
    // Index 2 is the end pair, the rightmost control of the group; a lock without a parent widget
    // has no place in a window to measure.
    QPushButton* last = m_pairs[2].lock;
    if (!last || !last->parentWidget())
        return;
    // Example: a minimum width of 600 and the margin of 10 give right = 590; a lock at x 570 with
    // width 30 ends at 600, so overshoot is 10 and the whole group moves 10 px left.
    const int right = last->window()->minimumWidth() - kBarMargin;
    const int overshoot = last->x() + last->width() - right;
    if (overshoot <= 0)
        return;
    // The caption and all six controls move by the same amount, so the spacing the form laid out
    // is kept; a null caption stays in the list and is skipped below.
    QList<QWidget*> group{m_caption};
    for (const Pair& pair : m_pairs)
        group << pair.box << pair.lock;
    for (QWidget* widget : std::as_const(group)) {
        if (widget)
            widget->move(widget->x() - overshoot, widget->y());
    }
}

void LoopRangeBoxes::setUsable(bool usable)
{
    for (const Pair& pair : m_pairs) {
        if (pair.box) {
            // Sheet and enabled state change together, so a box and its lock never show different
            // looks.
            StyleSheetSetter::apply(pair.box, boxStyle(usable));
            pair.box->setEnabled(usable);
        }
        if (pair.lock) {
            StyleSheetSetter::apply(pair.lock, lockStyle(usable));
            pair.lock->setEnabled(usable);
        }
    }
}

void LoopRangeBoxes::show(qint64 startMs, qint64 endMs)
{
    // The length is derived: start 1500 ms and end 4000 ms put 1.5, 2.5 and 4.0 seconds into the
    // three boxes.
    const qint64 values[3] = {startMs, endMs - startMs, endMs};
    for (int i = 0; i < 3; ++i) {
        QDoubleSpinBox* box = m_pairs[i].box;
        if (!box)
            continue;
        // The blocker keeps setValue from emitting valueChanged, so showing a cue's region is not
        // taken for an edit of it.
        const QSignalBlocker blocker(box);
        box->setValue(double(values[i]) / 1000.0);
    }
}

void LoopRangeBoxes::clear()
{
    // show(0, 0) writes 0 into all three boxes, the length being 0 - 0.
    show(0, 0);
}
