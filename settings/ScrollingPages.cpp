/*
 * Keeps the mouse wheel from changing combo boxes, spin boxes and sliders that the user has not
 * focused, and builds the scroll areas that long pages sit in. The constructor walks only the
 * widgets under the window at that moment, so it must run after the pages are built. Each control
 * it finds gets this object as its event filter. The filter sends an unfocused control's wheel
 * events to the nearest scroll area above it.
 */
#include "settings/ScrollingPages.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QBoxLayout>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

namespace {

const char kScrollAreaStyleSheet[] = "QScrollArea { background-color: transparent; }";

}  // namespace

ScrollingPages::ScrollingPages(QWidget* window)
    : QObject(window)
{
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!isWheelControl(widget))
            continue;
        // The focus comes from a click or Tab only, never from the wheel.
        if ((widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
            widget->setFocusPolicy(Qt::StrongFocus);
        widget->installEventFilter(this);
    }
}

bool ScrollingPages::isWheelControl(const QWidget* widget)
{
    // Scroll bars are sliders too; they are left out so they keep scrolling under the wheel.
    if (qobject_cast<const QScrollBar*>(widget))
        return false;
    return qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)
        || qobject_cast<const QAbstractSlider*>(widget);
}

QScrollArea* ScrollingPages::makeScrollable(QWidget* tab, QWidget* content)
{
    auto* scrollArea = new QScrollArea(tab);
    scrollArea->setWidget(content);
    // Resizable, so the content follows the area's size and only a page taller than the area
    // scrolls.
    scrollArea->setWidgetResizable(true);
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setStyleSheet(QString::fromLatin1(kScrollAreaStyleSheet));
    // The tab must not have a layout yet, because a widget takes only one; callers delete the old
    // layout first.
    auto* tabLayout = new QVBoxLayout(tab);
    tabLayout->setContentsMargins(0, 0, 0, 0);
    tabLayout->addWidget(scrollArea);
    return scrollArea;
}

void ScrollingPages::moveWidgets(QLayout* from, QBoxLayout* to)
{
    // takeAt(0) returns null once the layout is empty. Every item that is not a widget, such as a
    // spacer or a nested layout, is deleted.
    while (QLayoutItem* item = from->takeAt(0)) {
        if (QWidget* widget = item->widget())
            to->addWidget(widget);
        delete item;
    }
}

bool ScrollingPages::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel || !watched->isWidgetType())
        return false;
    auto* control = static_cast<QWidget*>(watched);
    if (control->hasFocus())
        return false;
    // The page under the control scrolls; on a page that does not, the
    // wheel does nothing.
    for (QWidget* up = control->parentWidget(); up; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) {
            // The event goes to the viewport, where a scroll area handles the wheel.
            QCoreApplication::sendEvent(area->viewport(), event);
            break;
        }
    }
    // Returned even when no scroll area was found, so an unfocused control never sees the wheel.
    return true;
}
