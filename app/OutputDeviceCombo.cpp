#include "app/OutputDeviceCombo.h"

#include <QAbstractItemView>
#include <QFuture>
#include <QSignalBlocker>
#include <QtConcurrent/QtConcurrentRun>

OutputDeviceCombo::OutputDeviceCombo(std::function<QStringList()> lister, QWidget* parent)
    : QComboBox(parent)
    , m_lister(std::move(lister))
{
    m_asker.setMaxThreadCount(1);
    m_asker.setObjectName(QStringLiteral("OutputDeviceList"));
}

OutputDeviceCombo::~OutputDeviceCombo()
{
    // A question still out holds no reference to the list; its answer is
    // dropped with the list.
    m_asker.waitForDone();
}

void OutputDeviceCombo::setDevices(const QStringList& names)
{
    QStringList shown;
    for (int i = 0; i < count(); ++i)
        shown.append(itemData(i).toString());
    if (shown == names)
        return;
    const QString current = currentData().toString();
    const bool popupOpen = view() && view()->isVisible();
    {
        const QSignalBlocker blocker(this);
        clear();
        for (const QString& name : names)
            addItem(name, name);
        const int index = findData(current, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
        setCurrentIndex(index >= 0 ? index : 0);
    }
    // An open list takes the size of its new items.
    if (popupOpen)
        QComboBox::showPopup();
}

void OutputDeviceCombo::refresh()
{
    if (m_asking || !m_lister)
        return;
    m_asking = true;
    QtConcurrent::run(&m_asker, m_lister).then(this, [this](const QStringList& names) {
        m_asking = false;
        if (!names.isEmpty())
            setDevices(names);
        Q_EMIT devicesRefreshed(!names.isEmpty());
    });
}

void OutputDeviceCombo::showPopup()
{
    refresh();
    QComboBox::showPopup();
}

void OutputDeviceCombo::enterEvent(QEnterEvent* event)
{
    refresh();
    QComboBox::enterEvent(event);
}
