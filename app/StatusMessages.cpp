#include "app/StatusMessages.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSizeGrip>
#include <QStatusBar>

#include <algorithm>

StatusMessages::StatusMessages(QStatusBar* bar, QObject* parent, int holdMs)
    : QObject(parent)
    , m_bar(bar)
    , m_holdMs(holdMs)
{
    QCoreApplication::instance()->installEventFilter(this);
}

StatusMessages::~StatusMessages()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool StatusMessages::isHolding() const
{
    return m_heldSince.isValid() && !m_heldSince.hasExpired(m_holdMs);
}

int StatusMessages::messageRoom() const
{
    if (!m_bar)
        return 0;
    // As the bar draws a message: from 6 px in, up to 2 px before the first
    // control it keeps at its right (or 12 px before its end).
    int right = m_bar->width() - 12;
    for (const QWidget* child : m_bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible() && !qobject_cast<const QSizeGrip*>(child))
            right = std::min(right, child->x() - 2);
    }
    return std::max(0, right - 6);
}

QFont StatusMessages::font() const
{
    return m_bar ? m_bar->font() : QFont();
}

void StatusMessages::show(const QString& message, int timeoutMs)
{
    if (!m_bar || isHolding())
        return;
    m_heldSince.invalidate();
    m_bar->showMessage(message, timeoutMs);
}

void StatusMessages::showWarning(const QString& message, int timeoutMs)
{
    if (!m_bar)
        return;
    m_bar->showMessage(message, timeoutMs);
    m_heldSince.start();
    // Installed again, the filter is the first to see the next act, before
    // any other filter (the window's key routing) runs what it brings
    // about: the message of the act itself already replaces the warning.
    QCoreApplication::instance()->installEventFilter(this);
}

void StatusMessages::onOperatorInput()
{
    m_heldSince.invalidate();
}

bool StatusMessages::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:  // a key, before a shortcut takes it
    case QEvent::Shortcut:
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
        onOperatorInput();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
