#pragma once

#include "KorControl/ServiceBackend.h"

#include <QObject>

#include <future>
#include <memory>
#include <thread>

/// Runs a thread that waits for the service's status changes and reports each one. The
/// signals are emitted from that thread.
class ServiceStatusNotifier final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServiceStatusNotifier)

public:
    explicit ServiceStatusNotifier(std::shared_ptr<ServiceBackend> backend, QObject* parent = nullptr);
    /// Stops and joins the thread.
    ~ServiceStatusNotifier() override;

    /// Stops a running thread, then starts watching `service` on a new one. Blocks until the
    /// first registration for changes is done: 0, or its error (or that of creating the watch).
    quint32 Start(ServiceBackend::Handle service);
    /// Ends the thread without a signal and joins it. Nothing happens when it does not run.
    void Stop();

signals:
    /// The watch ended: a registration or the wait failed.
    void Disconnected();
    /// The status changed; the state is to be queried.
    void StateUpdated();

private:
    void Watch(std::promise<quint32> firstRegistration);

    const std::shared_ptr<ServiceBackend> m_backend;
    std::thread m_thread;
    std::unique_ptr<ServiceStatusWatch> m_watch; // stands for the stop event
};
