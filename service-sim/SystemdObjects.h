#pragma once

#include "service-sim/BusTypes.h"
#include "service-sim/SimFaults.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QVariantMap>

#include <map>

class ServiceUnit;

/// The objects systemd's service manager puts on the bus, as far as a client that loads, starts,
/// stops and watches service units uses them: the Manager at /org/freedesktop/systemd1, one object
/// per loaded unit at /org/freedesktop/systemd1/unit/<escaped name> (interfaces
/// org.freedesktop.systemd1.Unit and .Service), one per job at /org/freedesktop/systemd1/job/<id>,
/// each with org.freedesktop.DBus.Properties. Signals go out only while a client is subscribed.
class SystemdObjects final : public QDBusVirtualObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SystemdObjects)

public:
    SystemdObjects(
        const QDBusConnection& connection, const QString& unitDir, const SimFaults& faults, QObject* parent = nullptr);
    ~SystemdObjects() override;

    /// Registers the objects and claims org.freedesktop.systemd1; false with `error` if that fails.
    bool Publish(QString* error);
    /// The bus to connect to again after a re-execution (Manager.Reexecute).
    void SetBusAddress(const QString& address) { m_address = address; }
    /// Starts a unit as at boot; false with `error` if it cannot be loaded.
    bool StartAtBoot(const QString& name, QString* error);
    /// Ends every service's process (bounded), without signals.
    void Shutdown();

    /// systemd's object path of a unit: the name with every byte but letters (and digits after the
    /// first) written as _xx.
    static QString UnitPath(const QString& name);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    struct Job {
        quint32 id = 0;
        QString unit;
        QString type; // start or stop
        QString path;
        bool waiting = false; // queued, not yet run (a start-wait or stop-wait fault)
    };

    // The unit, loaded (or read again) from the unit directory; nullptr for an invalid name.
    ServiceUnit* Load(const QString& name);
    ServiceUnit* UnitAtPath(const QString& path);
    void HandleManager(const QDBusMessage& message);
    void HandleProperties(const QDBusMessage& message, const QMap<QString, QVariantMap>& interfaces);
    // StartUnit and StopUnit.
    void HandleJobRequest(const QDBusMessage& message, const QString& type);
    QVariantMap UnitProperties(const ServiceUnit& unit) const;
    QVariantMap ServiceProperties(const ServiceUnit& unit) const;
    QVariantMap JobProperties(const Job& job) const;
    void OnUnitChanged(ServiceUnit* unit);
    // Emits the unit's Job property after a job came or went.
    void JobChanged(const QString& unit);
    JobRef PendingJob(const QString& unit) const;
    // Runs the job once it no longer waits.
    void RunJob(quint32 id);
    // Manager.Reload: reads every unit file again and lets go of inactive units whose file is gone.
    void ReloadUnits();
    // Manager.Reexecute: leaves the bus, forgetting the subscriptions, and comes back on a new
    // connection (a new unique name for org.freedesktop.systemd1).
    void Reexecute();
    // Ends the unit's job, if its state finishes it.
    void CheckJob(ServiceUnit* unit);
    void FinishJob(int index, const QString& result);
    void Reply(const QDBusMessage& message, const QVariantList& arguments);
    void ReplyError(const QDBusMessage& message, const QString& name, const QString& text);
    void Emit(const QString& path, const QString& interface, const QString& member, const QVariantList& arguments);

    QDBusConnection m_connection;
    QString m_address;
    int m_generation = 0; // re-executions so far
    const QString m_unitDir;
    const SimFaults m_faults;
    std::map<QString, ServiceUnit*> m_units; // children, by name
    QList<Job> m_jobs;
    quint32 m_nextJobId = 1;
    QSet<QString> m_subscribers; // unique names
    QDBusServiceWatcher m_subscriberWatch;
};
