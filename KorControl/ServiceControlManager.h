#pragma once

#include "KorControl/ServiceBackend.h"
#include "KorControl/ServiceOperator.h"
#include "KorControl/ServiceState.h"
#include "KorControl/ServiceStatusNotifier.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

/// The Manager service "Korvan" as the control program sees it: opens it, owns the handles,
/// the operator and the status notifier, and forwards their signals.
class ServiceControlManager final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServiceControlManager)

public:
    /// `step` and `limit` are those of the operator (the pause between state queries and the
    /// time limit of an operation's stop or start phase).
    explicit ServiceControlManager(std::shared_ptr<ServiceBackend> backend,
        std::chrono::milliseconds step = std::chrono::milliseconds(100),
        std::chrono::milliseconds limit = ServiceOperator::kDefaultLimit, QObject* parent = nullptr);
    /// Waits for a running operation to end and stops the notifier, both of which use the
    /// service handle; then closes the service handle and the manager handle.
    ~ServiceControlManager() override;

    /// Opens the service manager and the service and starts the status notifier: 0 or the
    /// Windows error. A lagging notification client (1294) is retried with a new service
    /// handle, 5 attempts in all. Reads the first state. Blocks on the service manager: not for
    /// the GUI thread.
    quint32 Connect();
    /// The service's configured executable; empty, with Error, on failure. Blocks like Connect().
    QString GetServiceExecutablePath();

    /// Asks the service (blocking: not for the GUI thread).
    ServiceState GetState();
    /// The state as last read, without asking: read on Connect(), on the notifier's thread before
    /// each StateUpdated, and on the operation's thread before each OperationFinished.
    ServiceState State() const;
    bool IsOperationRunning() const;
    /// False when another operation still runs (nothing begins then).
    bool Start();
    bool Stop();
    bool Restart();

signals:
    void Disconnected();
    /// The service's state changed (a status notification, or a running operation read another
    /// state); State() has read the new one.
    void StateUpdated();
    void Error(uint error);
    void OperationFinished(uint result);

private:
    struct Handles;

    const std::shared_ptr<ServiceBackend> m_backend;
    ServiceOperator m_operator;
    ServiceStatusNotifier m_notifier;
    std::unique_ptr<Handles> m_handles;
};
