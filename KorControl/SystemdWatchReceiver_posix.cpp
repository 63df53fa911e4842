#include "KorControl/SystemdWatchReceiver_posix.h"
#include "KorControl/ServiceErrors.h"
#include "KorControl/SystemdBus_posix.h"

namespace {

// How often the connection is checked: a broken bus shows in at most this time.
constexpr int kConnectionCheckMs = 250;
// How long systemd's name may stay without an owner before systemd counts as gone: daemon-reexec
// (and a package update, which runs it) leaves the bus and comes back within about a second.
constexpr int kOwnerReturnMs = 5000;

} // namespace

SystemdWatchReceiver::SystemdWatchReceiver(const QDBusConnection& connection, const QString& unitPath,
    std::function<void()> changed, std::function<void(quint32)> failed)
    : m_connection(connection)
    , m_unitPath(unitPath)
    , m_changed(std::move(changed))
    , m_failed(std::move(failed))
    , m_ownerWatch(SystemdBus::kService, connection, QDBusServiceWatcher::WatchForOwnerChange, this)
    , m_connectionCheck(this)
    , m_ownerReturn(this)
{
    connect(&m_ownerWatch, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString&, const QString&, const QString& newOwner) { OnOwnerChanged(newOwner); });
    m_ownerReturn.setSingleShot(true);
    m_ownerReturn.setInterval(kOwnerReturnMs);
    connect(&m_ownerReturn, &QTimer::timeout, this, [this] { Fail(SystemdBus::kErrorServerUnavailable); });
    m_connectionCheck.setInterval(kConnectionCheckMs);
    connect(&m_connectionCheck, &QTimer::timeout, this, [this] {
        if (!m_connection.isConnected())
            Fail(SystemdBus::kErrorServerUnavailable);
    });
}

bool SystemdWatchReceiver::Listen()
{
    return m_connection.connect(SystemdBus::kService, m_unitPath, SystemdBus::kPropertiesInterface,
               QStringLiteral("PropertiesChanged"), this, SLOT(OnPropertiesChanged(QString, QVariantMap, QStringList)))
        && m_connection.connect(SystemdBus::kService, SystemdBus::kManagerPath, SystemdBus::kManagerInterface,
            QStringLiteral("UnitRemoved"), this, SLOT(OnUnitRemoved(QString, QDBusObjectPath)));
}

void SystemdWatchReceiver::OnOwnerChanged(const QString& newOwner)
{
    if (m_failedAlready)
        return;
    if (newOwner.isEmpty()) {
        // systemd has left the bus: gone for good, or re-executing.
        m_ownerReturn.start();
        return;
    }
    // A new systemd (after daemon-reexec) does not know this client's subscription: without it no
    // signal would come. Subscribing again may also meet one it kept.
    m_ownerReturn.stop();
    QString errorName;
    const quint32 error = SystemdBus::Call(m_connection, SystemdBus::kManagerPath, SystemdBus::kManagerInterface,
        QStringLiteral("Subscribe"), {}, nullptr, &errorName);
    if (error != 0 && errorName != QLatin1String("org.freedesktop.systemd1.AlreadySubscribed")) {
        Fail(error);
        return;
    }
    // Whatever changed while nobody was told.
    m_changed();
}

void SystemdWatchReceiver::OnUnitRemoved(const QString& /*unit*/, const QDBusObjectPath& path)
{
    if (path.path() != m_unitPath)
        return;
    // systemd lets go of inactive units all the time; the unit is gone only if its file is.
    QVariant loadState;
    const quint32 error = SystemdBus::GetProperty(
        m_connection, m_unitPath, SystemdBus::kUnitInterface, QStringLiteral("LoadState"), &loadState);
    if (error == 0 && loadState.toString() == QLatin1String("not-found"))
        Fail(kErrorServiceDoesNotExist);
    else
        m_changed();
}

void SystemdWatchReceiver::Begin()
{
    m_connectionCheck.start();
}

void SystemdWatchReceiver::OnPropertiesChanged(
    const QString& interface, const QVariantMap& changed, const QStringList& invalidated)
{
    if (interface != SystemdBus::kUnitInterface)
        return;
    // A unit whose file has gone (after a daemon-reload) is no service any more.
    if (changed.value(QStringLiteral("LoadState")).toString() == QLatin1String("not-found")) {
        Fail(kErrorServiceDoesNotExist);
        return;
    }
    // The pending Job counts too: a queued start or stop reads as starting or stopping.
    for (const QString& name : {QStringLiteral("ActiveState"), QStringLiteral("SubState"), QStringLiteral("Job")}) {
        if (changed.contains(name) || invalidated.contains(name)) {
            m_changed();
            return;
        }
    }
}

void SystemdWatchReceiver::Fail(quint32 error)
{
    if (m_failedAlready)
        return;
    m_failedAlready = true;
    m_connectionCheck.stop();
    m_ownerReturn.stop();
    m_failed(error);
}
