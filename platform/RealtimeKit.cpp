/*
 * Asks RealtimeKit over the system bus to raise one thread's scheduling, with blocking calls of up
 * to a second each. Both entry points follow the same order: get the bus, read rtkit's limit as a
 * D-Bus property, clamp the wanted value to it, and only then call the per-thread method. Each
 * step that fails fills Grant::why and returns at once. makeRealtime also sets the process's
 * run-time bound through RealtimeScheduling before asking.
 */
#include "platform/RealtimeKit.h"

#include "platform/RealtimeScheduling.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <algorithm>
#include <sched.h>
#include <sys/resource.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString kPath = QStringLiteral("/org/freedesktop/RealtimeKit1");
constexpr int kTimeoutMs = 1000;

bool property(const QDBusConnection& bus, const QString& name, qint64* value, QString* why)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << kService << name;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        *why = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        return false;
    }
    *value = reply.arguments().first().value<QDBusVariant>().variant().toLongLong();
    return true;
}

// One of rtkit's calls for a thread (its kernel id, then the level asked).
bool askForThread(const QDBusConnection& bus, const QString& method, qint64 threadId, const QVariant& level,
                  QString* why)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, method);
    // The thread id is sent as a D-Bus uint64; the level's type is set by the caller, uint32 for a
    // priority and int32 for a nice level.
    call << QVariant::fromValue(quint64(threadId)) << level;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        *why = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        return false;
    }
    return true;
}

// The system bus to ask rtkit over for a thread; not connected, with *why
// set, when there is no thread or no bus.
QDBusConnection busFor(qint64 threadId, QString* why)
{
    if (threadId <= 0) {
        *why = QStringLiteral("no thread");
        return QDBusConnection(QString());
    }
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        *why = QStringLiteral("no system bus");
    return bus;
}

}  // namespace

RealtimeKit::Grant RealtimeKit::makeRealtime(qint64 threadId, int wantedPriority)
{
    Grant grant;
    const QDBusConnection bus = busFor(threadId, &grant.why);
    if (!bus.isConnected())
        return grant;
    qint64 maxPriority = 0;
    qint64 maxRtTimeUs = 0;
    if (!property(bus, QStringLiteral("MaxRealtimePriority"), &maxPriority, &grant.why)
        || !property(bus, QStringLiteral("RTTimeUSecMax"), &maxRtTimeUs, &grant.why))
        return grant;
    // Clamped down to rtkit's maximum, e.g. wanting 20 with a maximum of 10 asks for 10; a maximum
    // of 0 fails the check below.
    const int priority = int(std::min<qint64>(wantedPriority, maxPriority));
    if (priority < 1) {
        grant.why = QStringLiteral("rtkit grants no real-time priority");
        return grant;
    }
    // rtkit refuses a process whose real-time threads could run unbounded.
    if (!RealtimeScheduling::boundRunTime(maxRtTimeUs, &grant.why))
        return grant;
    if (!askForThread(bus, QStringLiteral("MakeThreadRealtime"), threadId, QVariant::fromValue(quint32(priority)),
                      &grant.why))
        return grant;
    grant.granted = true;
    grant.priority = priority;
    return grant;
}

RealtimeKit::Grant RealtimeKit::raiseShare(qint64 threadId, int wantedNiceLevel)
{
    Grant grant;
    // A wanted level of 0 or above passes thread id 0, so busFor reports no thread without
    // touching the bus.
    const QDBusConnection bus = busFor(wantedNiceLevel < 0 ? threadId : 0, &grant.why);
    if (!bus.isConnected())
        return grant;
    qint64 minNice = 0;
    if (!property(bus, QStringLiteral("MinNiceLevel"), &minNice, &grant.why))
        return grant;
    // Nice levels run the other way, so the clamp is upward to rtkit's minimum, e.g. wanting -15
    // with a minimum of -11 asks for -11.
    const int level = int(std::max<qint64>(wantedNiceLevel, minNice));
    // Since the wanted level is negative, this is reached only when rtkit's minimum is 0 or above.
    if (level >= 0) {
        grant.why = QStringLiteral("rtkit grants no higher priority");
        return grant;
    }
    if (!askForThread(bus, QStringLiteral("MakeThreadHighPriority"), threadId, QVariant::fromValue(qint32(level)),
                      &grant.why))
        return grant;
    grant.granted = true;
    grant.priority = level;
    return grant;
}
