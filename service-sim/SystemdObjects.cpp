/*
 * Answers the D-Bus calls of a simulated systemd manager, its units and its jobs from one virtual
 * object. handleMessage routes a call by its path, then by its interface, to the manager, to
 * property reads or to an error reply. StartUnit and StopUnit queue a job, RunJob later acts on
 * the ServiceUnit, and CheckJob closes the job once the unit's reported state settles it. State
 * changes come back through OnUnitChanged, which announces the properties before it looks at the
 * job. Methods share m_units, m_jobs and m_subscribers, and a unit has at most one job at a time.
 */
#include "service-sim/SystemdObjects.h"

#include "service-sim/BusTypes.h"
#include "service-sim/ServiceUnit.h"
#include "service-sim/UnitConfig.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

const QString kService = QStringLiteral("org.freedesktop.systemd1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/systemd1");
// The trailing slash matters: UnitAtPath cuts off exactly this prefix and takes the rest as the
// escaped label.
const QString kUnitPrefix = QStringLiteral("/org/freedesktop/systemd1/unit/");
const QString kJobPrefix = QStringLiteral("/org/freedesktop/systemd1/job/");
const QString kManager = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString kUnit = QStringLiteral("org.freedesktop.systemd1.Unit");
const QString kServiceInterface = QStringLiteral("org.freedesktop.systemd1.Service");
const QString kJob = QStringLiteral("org.freedesktop.systemd1.Job");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kIntrospectable = QStringLiteral("org.freedesktop.DBus.Introspectable");

const QString kErrorInvalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
const QString kErrorUnknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
const QString kErrorNoSuchUnit = QStringLiteral("org.freedesktop.systemd1.NoSuchUnit");

// Reported in the manager's Version property as "service-sim 1.0".
const char kProgramVersion[] = "1.0";

// The interfaces as systemd describes them, cut down to what the stand-in implements.
const char kManagerXml[] = R"xml(<interface name="org.freedesktop.systemd1.Manager">
<method name="GetUnit"><arg name="name" type="s" direction="in"/><arg name="unit" type="o" direction="out"/></method>
<method name="LoadUnit"><arg name="name" type="s" direction="in"/><arg name="unit" type="o" direction="out"/></method>
<method name="StartUnit"><arg name="name" type="s" direction="in"/><arg name="mode" type="s" direction="in"/><arg name="job" type="o" direction="out"/></method>
<method name="StopUnit"><arg name="name" type="s" direction="in"/><arg name="mode" type="s" direction="in"/><arg name="job" type="o" direction="out"/></method>
<method name="GetJob"><arg name="id" type="u" direction="in"/><arg name="job" type="o" direction="out"/></method>
<method name="Subscribe"/>
<method name="Reload"/>
<method name="Reexecute"/>
<method name="Unsubscribe"/>
<signal name="UnitNew"><arg name="id" type="s"/><arg name="unit" type="o"/></signal>
<signal name="UnitRemoved"><arg name="id" type="s"/><arg name="unit" type="o"/></signal>
<signal name="JobNew"><arg name="id" type="u"/><arg name="job" type="o"/><arg name="unit" type="s"/></signal>
<signal name="JobRemoved"><arg name="id" type="u"/><arg name="job" type="o"/><arg name="unit" type="s"/><arg name="result" type="s"/></signal>
<property name="Version" type="s" access="read"/>
</interface>
)xml";
// Covers two interfaces, since a unit object carries both. The names and types here have to agree
// with the maps built in UnitProperties and ServiceProperties; nothing checks one against the
// other.
const char kUnitXml[] = R"xml(<interface name="org.freedesktop.systemd1.Unit">
<property name="Id" type="s" access="read"/>
<property name="Names" type="as" access="read"/>
<property name="Description" type="s" access="read"/>
<property name="LoadState" type="s" access="read"/>
<property name="ActiveState" type="s" access="read"/>
<property name="SubState" type="s" access="read"/>
<property name="Job" type="(uo)" access="read"/>
<property name="FragmentPath" type="s" access="read"/>
<property name="CanStart" type="b" access="read"/>
<property name="CanStop" type="b" access="read"/>
</interface>
<interface name="org.freedesktop.systemd1.Service">
<property name="Type" type="s" access="read"/>
<property name="Restart" type="s" access="read"/>
<property name="Result" type="s" access="read"/>
<property name="MainPID" type="u" access="read"/>
<property name="ExecMainPID" type="u" access="read"/>
<property name="ExecMainCode" type="i" access="read"/>
<property name="ExecMainStatus" type="i" access="read"/>
<property name="ExecStart" type="a(sasbttttuii)" access="read"/>
<property name="Environment" type="as" access="read"/>
<property name="TimeoutStopUSec" type="t" access="read"/>
</interface>
)xml";
// The counterpart of JobProperties, which has to supply the same names and types.
const char kJobXml[] = R"xml(<interface name="org.freedesktop.systemd1.Job">
<property name="Id" type="u" access="read"/>
<property name="Unit" type="(so)" access="read"/>
<property name="JobType" type="s" access="read"/>
<property name="State" type="s" access="read"/>
</interface>
)xml";
// Appended to the description of manager, unit and job objects alike, because all three are read
// through HandleProperties.
const char kPropertiesXml[] = R"xml(<interface name="org.freedesktop.DBus.Properties">
<method name="Get"><arg name="interface" type="s" direction="in"/><arg name="property" type="s" direction="in"/><arg name="value" type="v" direction="out"/></method>
<method name="GetAll"><arg name="interface" type="s" direction="in"/><arg name="properties" type="a{sv}" direction="out"/></method>
<method name="Set"><arg name="interface" type="s" direction="in"/><arg name="property" type="s" direction="in"/><arg name="value" type="v" direction="in"/></method>
<signal name="PropertiesChanged"><arg name="interface" type="s"/><arg name="changed_properties" type="a{sv}"/><arg name="invalidated_properties" type="as"/></signal>
</interface>
)xml";

// The unit name of an escaped label; empty when the label is not one.
QString UnescapeLabel(const QString& label)
{
    // UnitPath writes a lone "_" for an empty name, so it stands for no unit.
    if (label == QLatin1String("_"))
        return {};
    const QByteArray bytes = label.toLatin1();
    QByteArray name;
    for (int i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '_') {
            name.append(bytes[i]);
            continue;
        }
        bool ok = false;
        // Each '_' must be followed by two hex digits: "a_2eservice" gives "a.service". A label
        // cut short, as in "a_2", yields one character and is rejected by the size check, and
        // "_00" is rejected so that no NUL gets into a name.
        const int value = bytes.mid(i + 1, 2).toInt(&ok, 16);
        if (!ok || bytes.mid(i + 1, 2).size() != 2 || value == 0)
            return {};
        name.append(char(value));
        // Skips the two digits; the loop's own increment steps past the underscore.
        i += 2;
    }
    // The bytes are decoded together at the end because a character outside ASCII takes several
    // escapes, one per UTF-8 byte.
    return QString::fromUtf8(name);
}

} // namespace

SystemdObjects::SystemdObjects(
    const QDBusConnection& connection, const QString& unitDir, const SimFaults& faults, QObject* parent)
    : QDBusVirtualObject(parent)
    , m_connection(connection)
    , m_unitDir(unitDir)
    , m_faults(faults)
    , m_subscriberWatch(QString(), connection, QDBusServiceWatcher::WatchForUnregistration)
{
    // A subscription ends with its client's connection, as in systemd.
    connect(&m_subscriberWatch, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& name) {
        // Without this a client that vanished without Unsubscribe would keep m_subscribers filled,
        // and Emit would go on sending signals with nobody subscribed.
        m_subscribers.remove(name);
        m_subscriberWatch.removeWatchedService(name);
    });
}

SystemdObjects::~SystemdObjects()
{
    // Ends the processes while m_units and the connection still exist; the units are created with
    // this object as parent, and QObject deletes children only after these members are gone.
    Shutdown();
}

bool SystemdObjects::Publish(QString* error)
{
    // SubPath makes this one object receive the calls for all paths below the manager's, so units
    // and jobs need no registration of their own. It is registered before the name is requested,
    // so a client that sees the name appear finds the objects already there.
    if (!m_connection.registerVirtualObject(kManagerPath, this, QDBusConnection::SubPath)) {
        *error = QStringLiteral("cannot register the object %1").arg(kManagerPath);
        return false;
    }
    if (!m_connection.registerService(kService)) {
        *error = QStringLiteral("cannot own the name %1 (another service manager has it, or the bus refuses): %2")
                     .arg(kService, m_connection.lastError().message());
        return false;
    }
    return true;
}

bool SystemdObjects::StartAtBoot(const QString& name, QString* error)
{
    ServiceUnit* unit = Load(name);
    // The test for null has to come first: Load returns null only for an invalid name, while a
    // missing or broken unit file still gives a unit whose loadError explains the failure.
    if (unit == nullptr || unit->Config().loadState != QLatin1String("loaded")) {
        *error = unit == nullptr ? QStringLiteral("%1 is not a valid unit name").arg(name) : unit->Config().loadError;
        return false;
    }
    // Starts the unit directly, without a job, so neither the start-wait nor the refuse fault
    // affects it and no JobNew is sent.
    unit->Start();
    return true;
}

void SystemdObjects::Shutdown()
{
    // Units stay in m_units afterwards, so a later call, such as the one from the destructor, goes
    // over the same units again.
    for (auto& entry : m_units)
        entry.second->Shutdown();
}

QString SystemdObjects::UnitPath(const QString& name)
{
    // Escapes byte by byte over the UTF-8 form, which keeps the result within the characters a
    // D-Bus path allows.
    const QByteArray bytes = name.toUtf8();
    QString label;
    for (int i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        // A digit is kept except in first place: "a1.service" becomes "a1_2eservice", but
        // "1a.service" becomes "_31a_2eservice". The underscore itself is escaped as "_5f", which
        // keeps the label reversible.
        if (letter || (digit && i > 0))
            label.append(QLatin1Char(c));
        else
            label.append(QStringLiteral("_%1").arg(uint(uchar(c)), 2, 16, QLatin1Char('0')));
    }
    return kUnitPrefix + (label.isEmpty() ? QStringLiteral("_") : label);
}

QString SystemdObjects::introspect(const QString& path) const
{
    // Compared for equality, as the unit and job paths begin with the manager's path as well.
    if (path == kManagerPath)
        return QString::fromLatin1(kManagerXml) + QString::fromLatin1(kPropertiesXml);
    if (path.startsWith(kUnitPrefix))
        return QString::fromLatin1(kUnitXml) + QString::fromLatin1(kPropertiesXml);
    if (path.startsWith(kJobPrefix))
        return QString::fromLatin1(kJobXml) + QString::fromLatin1(kPropertiesXml);
    return {};
}

bool SystemdObjects::handleMessage(const QDBusMessage& message, const QDBusConnection&)
{
    // Only method calls are answered here; false tells QtDBus that the message was not handled.
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    const QString path = message.path();
    const QString interface = message.interface();
    // Answered before the path is looked at, so introspecting a unit path does not load the unit,
    // and an unknown path gets an empty node instead of an error.
    if (interface == kIntrospectable && message.member() == QLatin1String("Introspect")) {
        Reply(message,
            {QString(QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\" "
                                    "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n")
                + introspect(path) + QStringLiteral("</node>\n"))});
        return true;
    }
    // A call may leave out its interface. For the manager that is taken to mean the Manager
    // interface; unit and job objects answer it with an unknown method error.
    if (path == kManagerPath) {
        if (interface == kProperties)
            HandleProperties(message,
                {{kManager,
                    {{QStringLiteral("Version"),
                        QStringLiteral("service-sim %1").arg(QLatin1String(kProgramVersion))}}}});
        else if (interface.isEmpty() || interface == kManager)
            HandleManager(message);
        else
            ReplyError(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
                QStringLiteral("Unknown interface %1.").arg(interface));
        return true;
    }
    if (path.startsWith(kUnitPrefix)) {
        // Looking a unit up by path loads it, so a mere property read can read the unit file,
        // create the unit and send UnitNew.
        ServiceUnit* unit = UnitAtPath(path);
        if (unit == nullptr)
            ReplyError(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                QStringLiteral("Unknown object '%1'.").arg(path));
        else if (interface == kProperties)
            HandleProperties(message, {{kUnit, UnitProperties(*unit)}, {kServiceInterface, ServiceProperties(*unit)}});
        else
            ReplyError(message, kErrorUnknownMethod,
                QStringLiteral("Unknown method %1 or interface %2.").arg(message.member(), interface));
        return true;
    }
    if (path.startsWith(kJobPrefix)) {
        // A job object exists only as long as its entry in m_jobs. Once FinishJob has removed it,
        // its path is answered as unknown.
        const auto job = std::find_if(m_jobs.cbegin(), m_jobs.cend(), [&path](const Job& j) { return j.path == path; });
        if (job == m_jobs.cend())
            ReplyError(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                QStringLiteral("Unknown object '%1'.").arg(path));
        else if (interface == kProperties)
            HandleProperties(message, {{kJob, JobProperties(*job)}});
        else
            ReplyError(message, kErrorUnknownMethod,
                QStringLiteral("Unknown method %1 or interface %2.").arg(message.member(), interface));
        return true;
    }
    ReplyError(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
        QStringLiteral("Unknown object '%1'.").arg(path));
    return true;
}

ServiceUnit* SystemdObjects::Load(const QString& name)
{
    // The one case that returns null; callers that have checked the name already need not test the
    // result.
    if (!IsValidUnitName(name))
        return nullptr;
    // Only service units exist here; any other type reads as not found.
    const UnitConfig config
        = name.endsWith(QLatin1String(".service")) ? UnitConfig::Load(m_unitDir, name) : UnitConfig();
    // The file was read above even for a known unit. Reload takes the new settings over only while
    // the unit is inactive, so a running service keeps those it was started with.
    const auto found = m_units.find(name);
    if (found != m_units.end()) {
        // systemd lets go of an inactive unit and reads its file again when asked for it.
        found->second->Reload(config);
        return found->second;
    }
    // Reports a masked or faulty unit file once, when the unit is first created; known units have
    // returned above. A missing file is an ordinary answer and is not logged.
    if (config.loadState != QLatin1String("loaded") && config.loadState != QLatin1String("not-found"))
        qWarning("service-sim: %s: %s", qPrintable(name), qPrintable(config.loadError));
    auto* unit = new ServiceUnit(name, config, m_faults, this);
    // Connected before the unit is handed out, so the very first change of state is already
    // announced.
    connect(unit, &ServiceUnit::StateChanged, this, [this, unit] { OnUnitChanged(unit); });
    // Entered before UnitNew goes out, so the unit is known by the time a client reacts to the
    // signal.
    m_units.emplace(name, unit);
    Emit(kManagerPath, kManager, QStringLiteral("UnitNew"),
        {name, QVariant::fromValue(QDBusObjectPath(UnitPath(name)))});
    return unit;
}

ServiceUnit* SystemdObjects::UnitAtPath(const QString& path)
{
    const QString name = UnescapeLabel(path.mid(kUnitPrefix.size()));
    // Escaping the name again must give the same path, so each unit has exactly one. "a_2Eservice"
    // decodes to "a.service" too, but is refused because UnitPath writes "_2e".
    if (name.isEmpty() || UnitPath(name) != path)
        return nullptr;
    return Load(name);
}

void SystemdObjects::HandleManager(const QDBusMessage& message)
{
    const QString member = message.member();
    const QString signature = message.signature();
    // For a received message service() is the sender's unique bus name, which identifies the
    // client in m_subscribers and in the watcher.
    const QString sender = message.service();
    // Here and below the signature is part of the match: a known method called with the wrong
    // arguments falls through to the unknown method error at the end.
    if (member == QLatin1String("Subscribe") && signature.isEmpty()) {
        if (const QString error = m_faults.ErrorFor(QStringLiteral("subscribe")); !error.isEmpty())
            return ReplyError(message, error, QStringLiteral("Access denied"));
        if (m_subscribers.contains(sender))
            return ReplyError(message, QStringLiteral("org.freedesktop.systemd1.AlreadySubscribed"),
                QStringLiteral("Client is already subscribed."));
        m_subscribers.insert(sender);
        m_subscriberWatch.addWatchedService(sender);
        return Reply(message, {});
    }
    if (member == QLatin1String("Unsubscribe") && signature.isEmpty()) {
        // remove() reports whether the sender was there, so test and removal are one step.
        if (!m_subscribers.remove(sender))
            return ReplyError(message, QStringLiteral("org.freedesktop.systemd1.NotSubscribed"),
                QStringLiteral("Client is not subscribed."));
        m_subscriberWatch.removeWatchedService(sender);
        return Reply(message, {});
    }
    if ((member == QLatin1String("GetUnit") || member == QLatin1String("LoadUnit"))
        && signature == QLatin1String("s")) {
        if (const QString error = m_faults.ErrorFor(QStringLiteral("load")); !error.isEmpty())
            return ReplyError(message, error, QStringLiteral("Access denied"));
        const QString name = message.arguments().value(0).toString();
        if (!IsValidUnitName(name))
            return ReplyError(message, kErrorInvalidArgs, QStringLiteral("Unit name %1 is not valid.").arg(name));
        // GetUnit only looks at what is in m_units and reads no file. LoadUnit enters even a unit
        // without a file, which is why an entry marked not-found must count as not loaded here.
        if (member == QLatin1String("GetUnit")) {
            const auto found = m_units.find(name);
            if (found == m_units.end() || found->second->Config().loadState == QLatin1String("not-found"))
                return ReplyError(message, kErrorNoSuchUnit, QStringLiteral("Unit %1 not loaded.").arg(name));
        } else {
            // The result can be ignored: the name was checked above, and a failed load is reported
            // through the unit's LoadState.
            Load(name);
        }
        return Reply(message, {QVariant::fromValue(QDBusObjectPath(UnitPath(name)))});
    }
    if (member == QLatin1String("Reload") && signature.isEmpty()) {
        // The reply goes first, so the caller does not wait for the unit files, and the
        // UnitRemoved signals follow it.
        Reply(message, {});
        return ReloadUnits();
    }
    if (member == QLatin1String("Reexecute") && signature.isEmpty()) {
        Reply(message, {});
        // After the reply has gone, as systemd serializes itself after answering.
        QTimer::singleShot(0, this, [this] { Reexecute(); });
        return;
    }
    if ((member == QLatin1String("StartUnit") || member == QLatin1String("StopUnit"))
        && signature == QLatin1String("ss"))
        return HandleJobRequest(
            message, member == QLatin1String("StartUnit") ? QStringLiteral("start") : QStringLiteral("stop"));
    if (member == QLatin1String("GetJob") && signature == QLatin1String("u")) {
        const quint32 id = message.arguments().value(0).toUInt();
        for (const Job& job : qAsConst(m_jobs))
            if (job.id == id)
                return Reply(message, {QVariant::fromValue(QDBusObjectPath(job.path))});
        return ReplyError(message, QStringLiteral("org.freedesktop.systemd1.NoSuchJob"),
            QStringLiteral("Job %1 does not exist.").arg(id));
    }
    ReplyError(
        message, kErrorUnknownMethod, QStringLiteral("Unknown method %1 or interface %2.").arg(member, kManager));
}

void SystemdObjects::HandleJobRequest(const QDBusMessage& message, const QString& type)
{
    // The fault is tested before the arguments, so a refused call gets this error even for a bad
    // mode or an unknown unit.
    if (const QString error = m_faults.ErrorFor(type); !error.isEmpty())
        return ReplyError(message, error,
            error.endsWith(QLatin1String("AccessDenied")) ? QStringLiteral("Access denied")
                                                          : QStringLiteral("Interactive authentication required."));
    const QString name = message.arguments().value(0).toString();
    const QString mode = message.arguments().value(1).toString();
    static const QStringList modes
        = {QStringLiteral("replace"), QStringLiteral("fail"), QStringLiteral("ignore-dependencies"),
            QStringLiteral("ignore-requirements"), QStringLiteral("replace-irreversibly")};
    if (mode == QLatin1String("isolate"))
        return ReplyError(message, QStringLiteral("org.freedesktop.systemd1.NoIsolation"),
            QStringLiteral("Operation refused, unit may not be isolated."));
    if (!modes.contains(mode))
        return ReplyError(message, kErrorInvalidArgs, QStringLiteral("Job mode %1 invalid.").arg(mode));
    // Reads the unit file again if the unit is inactive, so the load states tested below reflect
    // the file as it is now.
    ServiceUnit* unit = Load(name);
    if (unit == nullptr)
        return ReplyError(message, kErrorInvalidArgs, QStringLiteral("Unit name %1 is not valid.").arg(name));
    const QString loadState = unit->Config().loadState;
    if (loadState == QLatin1String("not-found"))
        return ReplyError(message, kErrorNoSuchUnit, QStringLiteral("Unit %1 not found.").arg(name));
    if (loadState == QLatin1String("masked"))
        return ReplyError(message, QStringLiteral("org.freedesktop.systemd1.UnitMasked"),
            QStringLiteral("Unit %1 is masked.").arg(name));
    if (loadState == QLatin1String("bad-setting"))
        return ReplyError(message, QStringLiteral("org.freedesktop.systemd1.BadUnitSetting"),
            QStringLiteral("Unit %1 has a bad unit file setting.").arg(name));
    if (loadState != QLatin1String("loaded"))
        return ReplyError(message, QStringLiteral("org.freedesktop.systemd1.LoadFailed"),
            QStringLiteral("Unit %1 failed to load properly.").arg(name));

    // Keeps the rule of one job per unit. With a stop queued, another StopUnit returns the path of
    // that same job, StartUnit in mode "fail" is refused, and in the other accepted modes it
    // cancels the stop and queues a start.
    for (int i = 0; i < m_jobs.size(); ++i) {
        if (m_jobs[i].unit != name)
            continue;
        if (m_jobs[i].type == type) // merged into the queued job
            return Reply(message, {QVariant::fromValue(QDBusObjectPath(m_jobs[i].path))});
        if (mode == QLatin1String("fail"))
            return ReplyError(message, QStringLiteral("org.freedesktop.systemd1.TransactionIsDestructive"),
                QStringLiteral("Transaction for %1/%2 is destructive (%1 has '%3' job queued, but '%2' is included in "
                               "transaction).")
                    .arg(name, type, m_jobs[i].type));
        // Canceling removes the entry and shifts the ones after it, so the loop has to end here.
        // The canceled job's timer may still fire; RunJob then finds no such id.
        FinishJob(i, QStringLiteral("canceled"));
        break;
    }
    Job job;
    job.id = m_nextJobId++;
    job.unit = name;
    job.type = type;
    job.path = kJobPrefix + QString::number(job.id);
    const int waitMs = type == QLatin1String("start") ? m_faults.startWaitMs : m_faults.stopWaitMs;
    // A waiting job is left alone by CheckJob; otherwise a start held back by start-wait would be
    // closed as failed while its unit is still inactive.
    job.waiting = waitMs > 0;
    m_jobs.append(job);
    // The job is already in m_jobs, so JobChanged below announces it as the unit's Job property.
    // JobNew and that change both go out before the reply.
    Emit(kManagerPath, kManager, QStringLiteral("JobNew"),
        {job.id, QVariant::fromValue(QDBusObjectPath(job.path)), name});
    JobChanged(name);
    Reply(message, {QVariant::fromValue(QDBusObjectPath(job.path))});
    // The job runs after the reply has gone, as systemd runs it from its event loop; a waiting one
    // once its wait is over (unless a stop has replaced it meanwhile).
    const quint32 id = job.id;
    QTimer::singleShot(waitMs, this, [this, id] { RunJob(id); });
}

void SystemdObjects::RunJob(quint32 id)
{
    const auto job = std::find_if(m_jobs.begin(), m_jobs.end(), [id](const Job& j) { return j.id == id; });
    // The job was canceled, or a change of the unit's state has already finished it.
    if (job == m_jobs.end())
        return;
    // Has to be cleared before Start or Stop: these can change the state, and CheckJob passes over
    // a job that is still waiting.
    job->waiting = false;
    const auto found = m_units.find(job->unit);
    if (found == m_units.end())
        return;
    ServiceUnit* const unit = found->second;
    // Start and Stop may report a new state that makes CheckJob remove this entry, so the iterator
    // must not be used after either call.
    if (job->type == QLatin1String("start"))
        unit->Start();
    else
        unit->Stop();
    // A start of an active unit or a stop of an inactive one changes nothing and sends no signal.
    // Without this check such a job would stay queued; with it, it ends as "done" at once.
    CheckJob(unit);
}

JobRef SystemdObjects::PendingJob(const QString& unit) const
{
    // Left as constructed when the unit has no job; ReloadUnits takes id 0 to mean none.
    JobRef ref;
    for (const Job& job : m_jobs) {
        if (job.unit == unit) {
            ref.id = job.id;
            ref.path = QDBusObjectPath(job.path);
        }
    }
    return ref;
}

void SystemdObjects::JobChanged(const QString& unit)
{
    // Called after m_jobs has changed, because the value sent is looked up there. It is the new
    // job after an append and the empty reference after a removal.
    Emit(UnitPath(unit), kProperties, QStringLiteral("PropertiesChanged"),
        {kUnit, QVariantMap {{QStringLiteral("Job"), QVariant::fromValue(PendingJob(unit))}}, QStringList()});
}

void SystemdObjects::ReloadUnits()
{
    for (auto it = m_units.begin(); it != m_units.end();) {
        ServiceUnit* const unit = it->second;
        const UnitConfig config = UnitConfig::Load(m_unitDir, it->first);
        unit->Reload(config);
        // A unit whose file is gone stays as long as it runs, has a process or has a job.
        // ActiveState is the reported one, so a report-state fault naming another state than
        // inactive also keeps the unit.
        const bool idle
            = unit->ActiveState() == QLatin1String("inactive") && unit->MainPid() == 0 && PendingJob(it->first).id == 0;
        if (config.loadState == QLatin1String("not-found") && idle) {
            // Garbage collection: nothing refers to the unit any more. Asked for again, it loads
            // afresh, as not found.
            Emit(kManagerPath, kManager, QStringLiteral("UnitRemoved"),
                {it->first, QVariant::fromValue(QDBusObjectPath(UnitPath(it->first)))});
            // Deferred to the event loop, while the entry is dropped at once so that no later
            // lookup finds the unit. erase() returns the next entry, which is why the other branch
            // does the increment itself.
            unit->deleteLater();
            it = m_units.erase(it);
        } else {
            ++it;
        }
    }
}

void SystemdObjects::Reexecute()
{
    // Without a bus address there is nothing to connect to again, so the call is answered but
    // changes nothing.
    if (m_address.isEmpty())
        return;
    // The old process leaves the bus...
    m_connection.unregisterService(kService);
    m_connection.unregisterObject(kManagerPath, QDBusConnection::UnregisterTree);
    const QString oldName = m_connection.name();
    // Clients have to subscribe again, and until one does, Emit sends nothing. Units, their
    // processes and their jobs are kept.
    m_subscribers.clear();
    // The counter gives each connection a fresh name: connectToBus hands back the existing
    // connection when the name is already in use.
    const QString name = QStringLiteral("service-sim-%1").arg(++m_generation);
    m_connection = QDBusConnection::connectToBus(m_address, name);
    // The watcher has to follow to the new connection, or clients leaving the bus would no longer
    // end their subscriptions. Its list is emptied to match m_subscribers.
    m_subscriberWatch.setConnection(m_connection);
    m_subscriberWatch.setWatchedServices({});
    // Connections opened here in an earlier round are closed, but only after m_connection has
    // moved on; the one named "service-sim" is left open.
    if (oldName != QLatin1String("service-sim"))
        QDBusConnection::disconnectFromBus(oldName);
    // ...and the new one takes the name again a moment later.
    QTimer::singleShot(300, this, [this] {
        QString error;
        if (!Publish(&error))
            qWarning("service-sim: after re-executing: %s", qPrintable(error));
    });
}

void SystemdObjects::HandleProperties(const QDBusMessage& message, const QMap<QString, QVariantMap>& interfaces)
{
    const QString member = message.member();
    const QString signature = message.signature();
    const QVariantList arguments = message.arguments();
    // Set is refused first, whatever property it names and whichever faults are active, since none
    // of the properties can be written.
    if (member == QLatin1String("Set") && signature == QLatin1String("ssv"))
        return ReplyError(message, QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"),
            QStringLiteral("Property '%1' is not writable.").arg(arguments.value(1).toString()));
    const bool get = member == QLatin1String("Get") && signature == QLatin1String("ss");
    const bool getAll = member == QLatin1String("GetAll") && signature == QLatin1String("s");
    if (!get && !getAll)
        return ReplyError(message, kErrorUnknownMethod,
            QStringLiteral("Unknown method %1 or interface %2.").arg(member, kProperties));
    if (const QString error = m_faults.ErrorFor(QStringLiteral("read")); !error.isEmpty())
        return ReplyError(message, error, QStringLiteral("Access denied"));
    const QString interface = arguments.value(0).toString();
    // An empty interface in GetAll asks for the properties of all interfaces, merged into one map;
    // for a unit these are its Unit and Service properties. Get has no such form and ends as an
    // unknown interface.
    if (getAll && interface.isEmpty()) {
        QVariantMap all;
        for (const QVariantMap& properties : interfaces)
            all.insert(properties);
        return Reply(message, {all});
    }
    if (!interfaces.contains(interface))
        return ReplyError(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
            QStringLiteral("Unknown interface %1.").arg(interface));
    const QVariantMap properties = interfaces.value(interface);
    if (getAll)
        return Reply(message, {properties});
    const QString name = arguments.value(1).toString();
    if (!properties.contains(name))
        return ReplyError(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
            QStringLiteral("Unknown property %1.").arg(name));
    // Get returns a variant, so the value is wrapped in QDBusVariant; sent bare, it would have the
    // signature of its own type instead of "v".
    Reply(message, {QVariant::fromValue(QDBusVariant(properties.value(name)))});
}

QVariantMap SystemdObjects::UnitProperties(const ServiceUnit& unit) const
{
    // Built anew for each request, so the values are those of the moment. Without a Description
    // the unit's name is shown in its place.
    return {
        {QStringLiteral("Id"), unit.Name()},
        {QStringLiteral("Names"), QStringList {unit.Name()}},
        {QStringLiteral("Description"), unit.Config().description.isEmpty() ? unit.Name() : unit.Config().description},
        {QStringLiteral("LoadState"), unit.Config().loadState},
        {QStringLiteral("ActiveState"), unit.ActiveState()},
        {QStringLiteral("SubState"), unit.SubState()},
        {QStringLiteral("Job"), QVariant::fromValue(PendingJob(unit.Name()))},
        {QStringLiteral("FragmentPath"), unit.Config().fragmentPath},
        {QStringLiteral("CanStart"), unit.Config().loadState == QLatin1String("loaded")},
        {QStringLiteral("CanStop"), unit.Config().loadState == QLatin1String("loaded")},
    };
}

QVariantMap SystemdObjects::ServiceProperties(const ServiceUnit& unit) const
{
    const UnitConfig& config = unit.Config();
    const ExecCommand command = unit.ExecStartEntry();
    ExecCommandList execStart;
    // A unit without a command has an empty ExecStart list rather than one entry with blank
    // fields.
    if (!command.path.isEmpty())
        execStart << command;
    // MainPID comes from the unit itself, while the ExecMain values are taken from the same entry
    // that ExecStart shows, so those agree with each other.
    return {
        {QStringLiteral("Type"), config.type},
        {QStringLiteral("Restart"), config.restart},
        {QStringLiteral("Result"), unit.Result()},
        {QStringLiteral("MainPID"), unit.MainPid()},
        {QStringLiteral("ExecMainPID"), command.pid},
        {QStringLiteral("ExecMainCode"), command.code},
        {QStringLiteral("ExecMainStatus"), command.status},
        {QStringLiteral("ExecStart"), QVariant::fromValue(execStart)},
        {QStringLiteral("Environment"), config.environment},
        {QStringLiteral("TimeoutStopUSec"),
            config.timeoutStopMs < 0 ? std::numeric_limits<qulonglong>::max()
                                     : qulonglong(config.timeoutStopMs) * 1000},
    };
}

QVariantMap SystemdObjects::JobProperties(const Job& job) const
{
    // State follows the waiting flag alone: a job reads "running" from the moment its wait is over
    // until FinishJob removes it.
    return {
        {QStringLiteral("Id"), job.id},
        {QStringLiteral("Unit"), QVariant::fromValue(UnitRef {job.unit, QDBusObjectPath(UnitPath(job.unit))})},
        {QStringLiteral("JobType"), job.type},
        {QStringLiteral("State"), job.waiting ? QStringLiteral("waiting") : QStringLiteral("running")},
    };
}

void SystemdObjects::OnUnitChanged(ServiceUnit* unit)
{
    const QString path = UnitPath(unit->Name());
    const QVariantMap service = ServiceProperties(*unit);
    // PropertiesChanged carries one interface at a time, so a change of state takes two signals,
    // one for Unit and one for Service.
    Emit(path, kProperties, QStringLiteral("PropertiesChanged"),
        {kUnit,
            QVariantMap {
                {QStringLiteral("ActiveState"), unit->ActiveState()}, {QStringLiteral("SubState"), unit->SubState()}},
            QStringList()});
    // ExecStart is only listed as invalidated, without its value; a client that wants it has to
    // read it again.
    Emit(path, kProperties, QStringLiteral("PropertiesChanged"),
        {kServiceInterface,
            QVariantMap {{QStringLiteral("MainPID"), service.value(QStringLiteral("MainPID"))},
                {QStringLiteral("Result"), service.value(QStringLiteral("Result"))},
                {QStringLiteral("ExecMainCode"), service.value(QStringLiteral("ExecMainCode"))},
                {QStringLiteral("ExecMainStatus"), service.value(QStringLiteral("ExecMainStatus"))}},
            QStringList {QStringLiteral("ExecStart")}});
    // Comes last, so subscribers learn the new state before JobRemoved tells them that the job is
    // over.
    CheckJob(unit);
}

void SystemdObjects::CheckJob(ServiceUnit* unit)
{
    // These are the reported states. Under report-state=maintenance/cleaning no condition below
    // holds, so a job that has run stays open until another one replaces it.
    const QString active = unit->ActiveState();
    const QString sub = unit->SubState();
    for (int i = 0; i < m_jobs.size(); ++i) {
        if (m_jobs[i].unit != unit->Name())
            continue;
        if (m_jobs[i].waiting)
            return;
        // A start is done at "active" and stays open while activating or while an earlier stop
        // still runs. Inactive counts as failure only with no start queued: a unit stopped and
        // started in quick succession passes through inactive before its queued start runs.
        if (m_jobs[i].type == QLatin1String("start")) {
            if (active == QLatin1String("active"))
                FinishJob(i, QStringLiteral("done"));
            else if (active == QLatin1String("failed")
                || (active == QLatin1String("activating") && sub == QLatin1String("auto-restart"))
                || (active == QLatin1String("inactive") && !unit->StartQueued()))
                FinishJob(i, QStringLiteral("failed"));
        } else if (active == QLatin1String("inactive") || active == QLatin1String("failed")) {
            // A stop has done its work once the process is gone, so a unit that ends as failed
            // completes the job as well.
            FinishJob(i, QStringLiteral("done"));
        }
        // The unit has no second job, and after FinishJob the index would point at another unit's
        // entry.
        return;
    }
}

void SystemdObjects::FinishJob(int index, const QString& result)
{
    // Taken out of the list before anything is sent, so JobChanged no longer finds it. The copy is
    // needed because the entry is gone by then, and callers must not go on using their index.
    const Job job = m_jobs.takeAt(index);
    Emit(kManagerPath, kManager, QStringLiteral("JobRemoved"),
        {job.id, QVariant::fromValue(QDBusObjectPath(job.path)), job.unit, result});
    JobChanged(job.unit);
}

void SystemdObjects::Reply(const QDBusMessage& message, const QVariantList& arguments)
{
    QDBusMessage reply = message.createReply(arguments);
    // Only successful answers to property calls are held back. Errors go through ReplyError and
    // leave at once, as do introspection and the manager's methods.
    if (m_faults.slowReadsMs > 0 && message.interface() == kProperties) {
        // The answer as it is now, sent late; the caller may have given up by then.
        QTimer::singleShot(m_faults.slowReadsMs, this, [this, reply] { m_connection.send(reply); });
        return;
    }
    m_connection.send(reply);
}

void SystemdObjects::ReplyError(const QDBusMessage& message, const QString& name, const QString& text)
{
    m_connection.send(message.createErrorReply(name, text));
}

void SystemdObjects::Emit(
    const QString& path, const QString& interface, const QString& member, const QVariantList& arguments)
{
    // As systemd: signals go out only while someone has subscribed.
    if (m_faults.noSignals || m_subscribers.isEmpty())
        return;
    // This is a broadcast with no destination. One subscriber is enough for other clients
    // listening on the bus to receive it too.
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, member);
    signal.setArguments(arguments);
    m_connection.send(signal);
}
