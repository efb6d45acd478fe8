#pragma once

#include <QObject>

class QBoxLayout;
class QLayout;
class QScrollArea;
class QWidget;

// The settings window's pages that are longer than the window: their
// content is put into a scroll area, and the mouse wheel scrolls the page.
// A box, list or slider takes the wheel only once the operator has given it
// the focus (clicked or tabbed into it); a wheel turned over one that has
// not scrolls the page, so that scrolling past a control never changes a
// setting (the sample rate or a device) on the way.
class ScrollingPages : public QObject {
    Q_OBJECT

public:
    // Applies the wheel rule to every box, list and slider under window.
    explicit ScrollingPages(QWidget* window);

    // Puts content into tab as a frameless scroll area filling it.
    static QScrollArea* makeScrollable(QWidget* tab, QWidget* content);
    // Moves the widgets of a layout, in order, into another; spacers are dropped.
    static void moveWidgets(QLayout* from, QBoxLayout* to);

    // Whether the wheel rule holds widget: a box, list or slider, not a
    // scroll bar.
    static bool isWheelControl(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
