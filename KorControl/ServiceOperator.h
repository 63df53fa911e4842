#pragma once

#include "KorControl/ServiceBackend.h"
#include "KorControl/ServiceState.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QList>
#include <QObject>

#include <chrono>
#include <memory>

/// Queries the Manager service's state and runs start, stop and restart on a pool thread,
/// polling the state until the operation completes. Finished and QuerryError may be emitted
/// from the pool thread; receivers in other threads get them queued.
class ServiceOperator final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServiceOperator)

public:
    enum Operation : quint32 { StartOperation = 0, StopOperation = 1, RestartOperation = 2 };

    /// `step` is the pause between two state queries, `limit` the time an operation's stop or
    /// start phase may take in all.
    explicit ServiceOperator(std::shared_ptr<ServiceBackend> backend,
        std::chrono::milliseconds step = std::chrono::milliseconds(100),
        std::chrono::milliseconds limit = std::chrono::milliseconds(30000), QObject* parent = nullptr);
    /// Waits for every operation still running.
    ~ServiceOperator() override;

    /// The handle the operations use; owned by the caller, which keeps it open.
    void SetServiceHandle(ServiceBackend::Handle service);

    /// The service's state; Undefined with QuerryError when the query fails. Any thread.
    ServiceState GetState();
    bool IsOperationRunning() const;

    /// Runs the operation on the global thread pool and watches it. Another operation may still
    /// run (the dialog offers every button while the state is unknown); it is no longer watched,
    /// but the destructor waits for it too.
    void BeginOperationInThread(Operation operation);

public slots:
    void Start();
    void Stop();
    void Restart();

signals:
    /// The operation's result: 0, a Windows error code, kErrorServiceStopTimedOut or
    /// kErrorServiceStartFailed.
    void Finished(uint result);
    void QuerryError(uint error);

private:
    quint32 Run(Operation operation);

    const std::shared_ptr<ServiceBackend> m_backend;
    const std::chrono::milliseconds m_step;
    const int m_steps; // state queries allowed per phase
    ServiceBackend::Handle m_service = 0;
    QFutureWatcher<void> m_watcher;
    QList<QFuture<void>> m_operations; ///< not yet seen finished, the watched one included
};
