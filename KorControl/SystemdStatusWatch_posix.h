#pragma once

#include "KorControl/ServiceBackend.h"

#include <QDBusConnection>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

class SystemdWatchReceiver;

/// Waits for ActiveState/SubState changes of one systemd unit. It has a bus connection of its own
/// and a thread with an event loop where the signals arrive (SystemdWatchReceiver); Wait() blocks
/// the waiting thread on a condition variable that the receiver feeds, so that thread needs no
/// event loop. Changes that arrive between a Wait() and the next Register() are kept for the next
/// Wait(), so that no change is lost.
class SystemdStatusWatch final : public ServiceStatusWatch {
public:
    /// Connects to the bus and listens to the unit at `unitPath`: 0 or the Windows code.
    static quint32 Create(const QString& unitPath, std::unique_ptr<ServiceStatusWatch>* watch);
    /// Ends the receiving thread, joins it and closes the connection (and with it the subscription).
    ~SystemdStatusWatch() override;
    SystemdStatusWatch(const SystemdStatusWatch&) = delete;
    SystemdStatusWatch& operator=(const SystemdStatusWatch&) = delete;

    /// The first call subscribes to systemd's signals (Manager.Subscribe, without which systemd
    /// sends none); later calls only check that watching goes on. 0, or the Windows code.
    quint32 Register() override;
    WaitResult Wait(quint32* error) override;
    void Cancel() override;

private:
    SystemdStatusWatch(const QString& connectionName, const QDBusConnection& connection);
    void OnChanged();
    void OnFailed(quint32 error);

    const QString m_connectionName;
    QDBusConnection m_connection;
    bool m_subscribed = false; // only the registering thread touches it
    QThread m_thread;
    SystemdWatchReceiver* m_receiver = nullptr; // lives in m_thread, deleted when it finishes

    std::mutex m_mutex;
    std::condition_variable m_wake;
    // With m_mutex held.
    bool m_registered = false;
    quint64 m_changes = 0; // changes seen
    quint64 m_reported = 0; // changes a Wait() has reported, or that came before the first Register()
    bool m_cancelled = false; // the stop event: reset by the Wait() that sees it
    quint32 m_failure = 0;
};
