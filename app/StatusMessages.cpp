#include "app/StatusMessages.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QSizeGrip>
#include <QStatusBar>

#include <algorithm>
#include <utility>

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

QString StatusMessages::fitted(const QString& message) const
{
    const int room = messageRoom();
    const QFontMetrics metrics(font());
    if (!m_bar || room <= 0 || metrics.horizontalAdvance(message) <= room)
        return message;
    // A name in quotes gives way first (a cue's name can be long); what the
    // message says about it stays whole.
    for (const auto& [open, close] : {std::pair{QChar(0x201C), QChar(0x201D)}, std::pair{QChar(0x300C), QChar(0x300D)}}) {
        const qsizetype from = message.indexOf(open);
        const qsizetype to = from < 0 ? -1 : message.indexOf(close, from + 1);
        if (to < 0)
            continue;
        const QString before = message.left(from + 1);
        const QString name = message.mid(from + 1, to - from - 1);
        const QString after = message.mid(to);
        // A few characters of the name stay, whatever the room.
        const QString shortest = name.size() > 4 ? name.left(4) + QStringLiteral("…") : name;
        const int nameRoom = room - metrics.horizontalAdvance(before + after);
        if (nameRoom <= metrics.horizontalAdvance(shortest))
            return before + shortest + after;
        return before + metrics.elidedText(name, Qt::ElideRight, nameRoom) + after;
    }
    return message;
}

void StatusMessages::show(const QString& message, int timeoutMs)
{
    if (!m_bar || isHolding())
        return;
    m_heldSince.invalidate();
    m_bar->showMessage(fitted(message), timeoutMs);
}

void StatusMessages::showWarning(const QString& message, int timeoutMs)
{
    if (!m_bar)
        return;
    m_bar->showMessage(fitted(message), timeoutMs);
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
