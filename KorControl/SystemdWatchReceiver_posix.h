#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <functional>

/// Receives, in a thread with an event loop, what a status watch waits for: systemd's
/// PropertiesChanged of one unit (ActiveState, SubState or its pending Job), the unit let go of
/// with its file gone, systemd leaving the bus (for good, or to come back as after
/// daemon-reexec, when it subscribes again), the connection breaking. It reports each through the
/// callbacks, from its own thread.
class SystemdWatchReceiver final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SystemdWatchReceiver)

public:
    /// `changed` for a state change; `failed` with a Windows code when watching can go on no more.
    SystemdWatchReceiver(const QDBusConnection& connection, const QString& unitPath, std::function<void()> changed,
        std::function<void(quint32)> failed);

    /// Subscribes to the unit's PropertiesChanged (a match rule on the bus): false if the bus
    /// refused it. Safe to call from another thread than the receiver's.
    bool Listen();
    /// Starts checking the connection; to be run in the receiver's thread.
    Q_INVOKABLE void Begin();

private slots:
    // Connected by name: Qt D-Bus has no pointer-to-member form.
    void OnPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
    void OnUnitRemoved(const QString& unit, const QDBusObjectPath& path);

private:
    void OnOwnerChanged(const QString& newOwner);
    void Fail(quint32 error);

    QDBusConnection m_connection;
    const QString m_unitPath;
    const std::function<void()> m_changed;
    const std::function<void(quint32)> m_failed;
    QDBusServiceWatcher m_ownerWatch;
    QTimer m_connectionCheck;
    QTimer m_ownerReturn; ///< runs while systemd's name has no owner
    bool m_failedAlready = false;
};
