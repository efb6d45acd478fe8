#include "app/OutputDeviceCombo.h"

#include "playback/WorkerThread.h"

#include <QAbstractItemView>
#include <QSignalBlocker>

#include <mutex>

// What the asking thread shares with the list: whether the list still
// exists, and the answer until the list takes it. The answer passes here,
// under the mutex, not in the posted call.
struct OutputDeviceCombo::Shared {
    std::mutex mutex;
    OutputDeviceCombo* list = nullptr;
    bool answered = false;
    QStringList names;
};

OutputDeviceCombo::OutputDeviceCombo(std::function<QStringList()> lister, QWidget* parent)
    : QComboBox(parent)
    , m_lister(std::move(lister))
    , m_shared(std::make_shared<Shared>())
{
    m_shared->list = this;
}

OutputDeviceCombo::~OutputDeviceCombo()
{
    // A question still out finishes on its own thread and drops its answer.
    std::lock_guard lock(m_shared->mutex);
    m_shared->list = nullptr;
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
    WorkerThread::start(QStringLiteral("OutputDeviceList"), [shared = m_shared, lister = m_lister] {
        QStringList names = lister();
        std::lock_guard lock(shared->mutex);
        if (!shared->list)
            return;
        shared->answered = true;
        shared->names = std::move(names);
        QMetaObject::invokeMethod(shared->list, "takeAnswer", Qt::QueuedConnection);
    });
}

void OutputDeviceCombo::takeAnswer()
{
    QStringList names;
    {
        std::lock_guard lock(m_shared->mutex);
        if (!m_shared->answered)
            return;
        m_shared->answered = false;
        names = std::exchange(m_shared->names, {});
    }
    m_asking = false;
    if (!names.isEmpty())
        setDevices(names);
    Q_EMIT devicesRefreshed(!names.isEmpty());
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
