#include "KorControl/SystemServiceBackend.h"

#include "KorControl/ServiceErrors.h"
#include "KorControl/SystemdBus_posix.h"
#include "KorControl/SystemdStatusWatch_posix.h"

#include <QAtomicInteger>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QRegularExpression>

#include <map>
#include <mutex>

namespace {

using namespace SystemdBus;

QString NewConnectionName()
{
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("korcontrol-systemd-%1").arg(++counter);
}

// The unit of a service name: "Korvan" is korvan.service. Empty when the name cannot be one.
QString UnitName(const QString& serviceName)
{
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9:_.@-]{1,200}$"));
    if (!valid.match(serviceName).hasMatch())
        return {};
    return serviceName.toLower() + QStringLiteral(".service");
}

/// systemd's service manager as ServiceBackend. Handles stand for the manager (a checked
/// connection) and for units (name and object path); they live in a map under a mutex that is
/// never held during a call on the bus. The calls go over a private connection of the backend
/// (Qt D-Bus connections may be used from any thread); each status watch has one of its own.
class SystemdServiceBackend final : public ServiceBackend {
public:
    SystemdServiceBackend() = default;
    ~SystemdServiceBackend() override;
    SystemdServiceBackend(const SystemdServiceBackend&) = delete;
    SystemdServiceBackend& operator=(const SystemdServiceBackend&) = delete;

    quint32 OpenManager(quint32 access, Handle* manager) override;
    quint32 OpenNamedService(Handle manager, const QString& name, quint32 access, Handle* service) override;
    quint32 Close(Handle handle) override;
    quint32 QueryExecutablePath(Handle service, QString* path) override;
    quint32 QueryState(Handle service, quint32* state) override;
    quint32 SendStop(Handle service) override;
    quint32 Start(Handle service) override;
    quint32 CreateStatusWatch(Handle service, std::unique_ptr<ServiceStatusWatch>* watch) override;

private:
    struct Entry {
        bool isService = false;
        QString unit; // korvan.service
        QString path; // its object path
    };

    // The connection, opened again when it has broken; false if the bus cannot be reached.
    bool Connect(QDBusConnection* connection);
    // The connection as it is (possibly broken: calls then fail with 1722).
    QDBusConnection Connection();
    Handle Add(const Entry& entry);
    bool FindService(Handle handle, Entry* entry);
    // The unit's ActiveState and SubState (the latter only where it matters, for "activating").
    quint32 ReadStates(const Entry& unit, QString* active, QString* sub);
    // The raw state as the operations see it: that of ActiveState/SubState, or the state a
    // pending job leads to (a start job held in the job queue is a start in progress).
    quint32 ReadState(const Entry& unit, quint32* state, QString* sub);
    // The type of the unit's pending job ("start", "stop"...), empty when there is none.
    QString PendingJobType(const Entry& unit);

    std::mutex m_mutex;
    QString m_connectionName; // with m_mutex
    QDBusConnection m_connection {QString()}; // with m_mutex
    std::map<Handle, Entry> m_handles; // with m_mutex
    Handle m_nextHandle = 1; // with m_mutex
};

SystemdServiceBackend::~SystemdServiceBackend()
{
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
}

bool SystemdServiceBackend::Connect(QDBusConnection* connection)
{
    *connection = Connection();
    if (connection->isConnected())
        return true;
    // Connecting may take a while: not under the mutex.
    const QString name = NewConnectionName();
    QDBusConnection fresh = QDBusConnection::connectToBus(QDBusConnection::SystemBus, name);
    if (!fresh.isConnected()) {
        QDBusConnection::disconnectFromBus(name);
        return false;
    }
    QString old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        old = std::exchange(m_connectionName, name);
        m_connection = fresh;
    }
    if (!old.isEmpty())
        QDBusConnection::disconnectFromBus(old);
    *connection = fresh;
    return true;
}

QDBusConnection SystemdServiceBackend::Connection()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connection;
}

ServiceBackend::Handle SystemdServiceBackend::Add(const Entry& entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Handle handle = m_nextHandle++;
    m_handles.emplace(handle, entry);
    return handle;
}

bool SystemdServiceBackend::FindService(Handle handle, Entry* entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_handles.find(handle);
    if (found == m_handles.end() || !found->second.isService)
        return false;
    *entry = found->second;
    return true;
}

quint32 SystemdServiceBackend::OpenManager(quint32 /*access*/, Handle* manager)
{
    // There is no manager handle in systemd: opening it means that the bus answers and that
    // systemd is on it (it answers for its Manager object). No bus, or no systemd: 1722, as
    // Windows reports a Service Control Manager it cannot reach.
    QDBusConnection connection(QString {});
    if (!Connect(&connection))
        return kErrorServerUnavailable;
    QVariant version;
    const quint32 error = GetProperty(connection, kManagerPath, kManagerInterface, QStringLiteral("Version"), &version);
    if (error != 0)
        return error;
    *manager = Add(Entry {});
    return 0;
}

quint32 SystemdServiceBackend::OpenNamedService(
    Handle manager, const QString& name, quint32 /*access*/, Handle* service)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_handles.find(manager);
        if (found == m_handles.end() || found->second.isService)
            return kErrorInvalidHandle;
    }
    const QString unit = UnitName(name);
    if (unit.isEmpty())
        return kErrorInvalidName;
    const QDBusConnection connection = Connection();
    // LoadUnit, not GetUnit: systemd lets go of units that are not running, and GetUnit does not
    // know those.
    QVariantList answer;
    quint32 error = Call(connection, kManagerPath, kManagerInterface, QStringLiteral("LoadUnit"), {unit}, &answer);
    if (error != 0)
        return error;
    if (answer.size() != 1 || answer[0].userType() != qMetaTypeId<QDBusObjectPath>())
        return kErrorInvalidData;
    const QString path = answer[0].value<QDBusObjectPath>().path();
    QVariant loadState;
    error = GetProperty(connection, path, kUnitInterface, QStringLiteral("LoadState"), &loadState);
    if (error != 0)
        return error;
    // LoadState: loaded; not-found (no unit file) -> 1060; masked -> 1058; a unit file that does
    // not load (error, bad-setting) -> 2; anything else (stub, merged) -> 1060.
    const QString state = loadState.toString();
    if (state == QLatin1String("masked"))
        return kErrorServiceDisabled;
    if (state == QLatin1String("error") || state == QLatin1String("bad-setting"))
        return kErrorFileNotFound;
    if (state != QLatin1String("loaded"))
        return kErrorServiceDoesNotExist;
    *service = Add(Entry {true, unit, path});
    return 0;
}

quint32 SystemdServiceBackend::Close(Handle handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handles.erase(handle) == 1 ? 0 : kErrorInvalidHandle;
}

quint32 SystemdServiceBackend::QueryExecutablePath(Handle service, QString* path)
{
    Entry unit;
    if (!FindService(service, &unit))
        return kErrorInvalidHandle;
    QVariant value;
    const quint32 error = GetProperty(Connection(), unit.path, kServiceInterface, QStringLiteral("ExecStart"), &value);
    if (error != 0)
        return error;
    // a(sasbttttuii): per command its path, argv, ignore-failure flag, timestamps, PID and status.
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return kErrorInvalidData;
    const QDBusArgument commands = value.value<QDBusArgument>();
    if (commands.currentSignature() != QLatin1String("a(sasbttttuii)"))
        return kErrorInvalidData;
    commands.beginArray();
    if (commands.atEnd())
        return kErrorFileNotFound; // a service that runs no program
    QString program;
    commands.beginStructure();
    commands >> program;
    if (program.isEmpty())
        return kErrorFileNotFound;
    *path = program;
    return 0;
}

quint32 SystemdServiceBackend::ReadStates(const Entry& unit, QString* active, QString* sub)
{
    const QDBusConnection connection = Connection();
    QVariant value;
    quint32 error = GetProperty(connection, unit.path, kUnitInterface, QStringLiteral("ActiveState"), &value);
    if (error != 0)
        return error;
    *active = value.toString();
    sub->clear();
    if (*active == QLatin1String("activating")) {
        error = GetProperty(connection, unit.path, kUnitInterface, QStringLiteral("SubState"), &value);
        if (error != 0)
            return error;
        *sub = value.toString();
    }
    return 0;
}

QString SystemdServiceBackend::PendingJobType(const Entry& unit)
{
    // Job is (uo): the job's id and object path, 0 and "/" when none is pending. A job can be
    // gone by the time its type is read: then there is none.
    const QDBusConnection connection = Connection();
    QVariant value;
    if (GetProperty(connection, unit.path, kUnitInterface, QStringLiteral("Job"), &value) != 0
        || value.userType() != qMetaTypeId<QDBusArgument>())
        return {};
    const QDBusArgument job = value.value<QDBusArgument>();
    if (job.currentSignature() != QLatin1String("(uo)"))
        return {};
    quint32 id = 0;
    QDBusObjectPath path;
    job.beginStructure();
    job >> id >> path;
    job.endStructure();
    if (id == 0 || path.path() == QLatin1String("/"))
        return {};
    QVariant type;
    if (GetProperty(connection, path.path(), kJobInterface, QStringLiteral("JobType"), &type) != 0)
        return {};
    return type.toString();
}

quint32 SystemdServiceBackend::ReadState(const Entry& unit, quint32* state, QString* sub)
{
    QString active;
    quint32 error = ReadStates(unit, &active, sub);
    if (error != 0)
        return error;
    *state = RawState(active, *sub);
    // systemd answers StartUnit and StopUnit with a job that may wait in its queue (behind a unit
    // the service is ordered after, or behind another job) before the state changes at all. The
    // Service Control Manager reports such a service as start or stop pending at once.
    if (*state != kStateStopped && *state != kStateRunning)
        return 0;
    const QString job = PendingJobType(unit);
    if (*state == kStateStopped && job == QLatin1String("start")) {
        *state = kStateStartPending;
    } else if (*state == kStateRunning && job == QLatin1String("stop")) {
        *state = kStateStopPending;
    } else if (*state == kStateStopped && job.isEmpty()) {
        // A start job may have run and ended between the two reads: the unit read inactive
        // before it and has no job after it. Read again, so that a start that succeeded is
        // not taken for one that left the unit stopped.
        error = ReadStates(unit, &active, sub);
        if (error != 0)
            return error;
        *state = RawState(active, *sub);
    }
    return 0;
}

quint32 SystemdServiceBackend::QueryState(Handle service, quint32* state)
{
    Entry unit;
    if (!FindService(service, &unit))
        return kErrorInvalidHandle;
    QString sub;
    return ReadState(unit, state, &sub);
}

quint32 SystemdServiceBackend::SendStop(Handle service)
{
    Entry unit;
    if (!FindService(service, &unit))
        return kErrorInvalidHandle;
    // systemd accepts a stop of a stopped unit (its job is done at once); the Service Control
    // Manager refuses it with 1062, which the control program relies on.
    quint32 state = 0;
    QString sub;
    const quint32 error = ReadState(unit, &state, &sub);
    if (error != 0)
        return error;
    if (state == kStateStopped && sub != QLatin1String("auto-restart"))
        return kErrorServiceNotActive;
    // A pending restart ("auto-restart") or a start job still waiting in the queue is cancelled by
    // the stop, as a Windows stop would end a start in progress.
    return Call(Connection(), kManagerPath, kManagerInterface, QStringLiteral("StopUnit"),
        {unit.unit, QStringLiteral("replace")});
}

quint32 SystemdServiceBackend::Start(Handle service)
{
    Entry unit;
    if (!FindService(service, &unit))
        return kErrorInvalidHandle;
    // systemd accepts a start of a running unit, and queues one behind a running stop; the
    // Service Control Manager refuses the first with 1056 and the second with 1061.
    quint32 state = 0;
    QString sub;
    const quint32 error = ReadState(unit, &state, &sub);
    if (error != 0)
        return error;
    if (state == kStateRunning || state == kStateStartPending)
        return kErrorServiceAlreadyRunning;
    if (state == kStateStopPending)
        return kErrorServiceCannotAcceptControl;
    return Call(Connection(), kManagerPath, kManagerInterface, QStringLiteral("StartUnit"),
        {unit.unit, QStringLiteral("replace")});
}

quint32 SystemdServiceBackend::CreateStatusWatch(Handle service, std::unique_ptr<ServiceStatusWatch>* watch)
{
    Entry unit;
    if (!FindService(service, &unit))
        return kErrorInvalidHandle;
    return SystemdStatusWatch::Create(unit.path, watch);
}

} // namespace

std::shared_ptr<ServiceBackend> CreateSystemServiceBackend()
{
    return std::make_shared<SystemdServiceBackend>();
}
