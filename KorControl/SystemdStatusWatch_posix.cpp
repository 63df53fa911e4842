/*
 * Turns D-Bus signals about one systemd unit into a blocking wait that another thread can cancel.
 * The receiver's callbacks raise a change counter or store an error under the mutex and wake the
 * waiter; Wait() compares that counter with the value it last reported. Register() has to succeed
 * once before Wait() can report a change. A stored error is never cleared.
 */
#include "KorControl/SystemdStatusWatch_posix.h"
#include "KorControl/SystemdBus_posix.h"
#include "KorControl/SystemdWatchReceiver_posix.h"

#include <QAtomicInteger>
#include <QDBusError>

namespace {

QString NewConnectionName()
{
    // connectToBus() hands back the existing connection when a name is already in use, so each
    // watch needs a fresh name; closing one then cuts off no other.
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("korcontrol-systemd-watch-%1").arg(++counter);
}

} // namespace

quint32 SystemdStatusWatch::Create(const QString& unitPath, std::unique_ptr<ServiceStatusWatch>* watch)
{
    const QString name = NewConnectionName();
    const QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SystemBus, name);
    if (!connection.isConnected()) {
        QDBusConnection::disconnectFromBus(name);
        return SystemdBus::kErrorServerUnavailable;
    }
    std::unique_ptr<SystemdStatusWatch> created(new SystemdStatusWatch(name, connection));
    // The callbacks keep this raw pointer. Moving the unique_ptr does not move the object, and the
    // destructor joins the receiver's thread before the members go.
    SystemdStatusWatch* self = created.get();
    self->m_receiver = new SystemdWatchReceiver(
        connection, unitPath, [self] { self->OnChanged(); }, [self](quint32 error) { self->OnFailed(error); });
    self->m_receiver->moveToThread(&self->m_thread);
    QObject::connect(&self->m_thread, &QThread::finished, self->m_receiver, &QObject::deleteLater);
    self->m_thread.start();
    // Queued, because a QTimer has to be started in the thread it lives in.
    QMetaObject::invokeMethod(self->m_receiver, "Begin", Qt::QueuedConnection);
    if (!self->m_receiver->Listen()) { // the destructor joins the thread
        const quint32 error = SystemdBus::ErrorCode(connection.lastError().name());
        return error != 0 ? error : SystemdBus::kErrorCallFailed;
    }
    *watch = std::move(created);
    return 0;
}

SystemdStatusWatch::SystemdStatusWatch(const QString& connectionName, const QDBusConnection& connection)
    : m_connectionName(connectionName)
    , m_connection(connection)
{
    m_thread.setObjectName(QStringLiteral("systemd status watch"));
}

SystemdStatusWatch::~SystemdStatusWatch()
{
    m_thread.quit();
    m_thread.wait();
    QDBusConnection::disconnectFromBus(m_connectionName);
}

quint32 SystemdStatusWatch::Register()
{
    if (!m_subscribed) {
        QString errorName;
        const quint32 error = SystemdBus::Call(m_connection, SystemdBus::kManagerPath, SystemdBus::kManagerInterface,
            QStringLiteral("Subscribe"), {}, nullptr, &errorName);
        // A second subscription of one client is refused by some versions; it is one all the same.
        if (error != 0 && errorName != QLatin1String("org.freedesktop.systemd1.AlreadySubscribed"))
            return error;
        m_subscribed = true;
    }
    // Taken only after the bus call, which may last 10 seconds: the receiver's callbacks need this
    // mutex meanwhile.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_failure != 0)
        return m_failure;
    // With 2 changes counted by now, m_reported becomes 2 and Wait() sleeps until the third. Later
    // calls leave m_reported alone.
    if (!m_registered) {
        m_registered = true;
        m_reported = m_changes;
    }
    return 0;
}

ServiceStatusWatch::WaitResult SystemdStatusWatch::Wait(quint32* error)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait(lock, [this] { return m_cancelled || m_failure != 0 || (m_registered && m_changes > m_reported); });
    // Cancelling wins over a failure or a change. The flag stays set until seen here, so a
    // Cancel() that comes before Wait() still ends it.
    if (m_cancelled) {
        m_cancelled = false;
        return WaitResult::Stopped;
    }
    if (m_failure != 0) {
        *error = m_failure;
        return WaitResult::Failed;
    }
    // Changes are merged: with m_changes at 5 and m_reported at 2, the caller gets one Notified,
    // not three.
    m_reported = m_changes;
    return WaitResult::Notified;
}

void SystemdStatusWatch::Cancel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled = true;
    m_wake.notify_all();
}

void SystemdStatusWatch::OnChanged()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_changes;
    m_wake.notify_all();
}

void SystemdStatusWatch::OnFailed(quint32 error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failure = error;
    m_wake.notify_all();
}
