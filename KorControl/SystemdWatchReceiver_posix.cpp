#include "KorControl/SystemdWatchReceiver_posix.h"
#include "KorControl/ServiceErrors.h"
#include "KorControl/SystemdBus_posix.h"

namespace {

// How often the connection is checked: a broken bus shows in at most this time.
constexpr int kConnectionCheckMs = 250;

} // namespace

SystemdWatchReceiver::SystemdWatchReceiver(const QDBusConnection& connection, const QString& unitPath,
    std::function<void()> changed, std::function<void(quint32)> failed)
    : m_connection(connection)
    , m_unitPath(unitPath)
    , m_changed(std::move(changed))
    , m_failed(std::move(failed))
    , m_ownerWatch(SystemdBus::kService, connection, QDBusServiceWatcher::WatchForOwnerChange, this)
    , m_connectionCheck(this)
{
    // systemd gone from the bus, or another owner of its name: this watch's subscription is lost.
    connect(&m_ownerWatch, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString&, const QString&, const QString&) { Fail(SystemdBus::kErrorServerUnavailable); });
    m_connectionCheck.setInterval(kConnectionCheckMs);
    connect(&m_connectionCheck, &QTimer::timeout, this, [this] {
        if (!m_connection.isConnected())
            Fail(SystemdBus::kErrorServerUnavailable);
    });
}

bool SystemdWatchReceiver::Listen()
{
    return m_connection.connect(SystemdBus::kService, m_unitPath, SystemdBus::kPropertiesInterface,
        QStringLiteral("PropertiesChanged"), this, SLOT(OnPropertiesChanged(QString, QVariantMap, QStringList)));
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
    const QString active = QStringLiteral("ActiveState");
    const QString sub = QStringLiteral("SubState");
    if (changed.contains(active) || changed.contains(sub) || invalidated.contains(active) || invalidated.contains(sub))
        m_changed();
}

void SystemdWatchReceiver::Fail(quint32 error)
{
    if (m_failedAlready)
        return;
    m_failedAlready = true;
    m_connectionCheck.stop();
    m_failed(error);
}
