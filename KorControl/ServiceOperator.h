#pragma once

#include "KorControl/ServiceBackend.h"
#include "KorControl/ServiceState.h"

#include <QFuture>
#include <QObject>

#include <chrono>
#include <memory>
#include <mutex>

/// Queries the Manager service's state and runs start, stop and restart on a pool thread,
/// polling the state until the operation completes. One operation at a time: while one runs,
/// another is refused. QuerryError and StateChanged may be emitted from the pool thread; Finished is emitted in
/// the operator's own thread, right after the operation stopped counting as running, so that
/// whoever receives it sees the operator idle and may begin the next one.
class ServiceOperator final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServiceOperator)

public:
    enum Operation : quint32 { StartOperation = 0, StopOperation = 1, RestartOperation = 2 };
    /// How long an operation's stop or start phase may take unless told otherwise.
    static constexpr std::chrono::milliseconds kDefaultLimit {30000};

    /// `step` is the pause between two state queries, `limit` the time an operation's stop or
    /// start phase may take in all.
    explicit ServiceOperator(std::shared_ptr<ServiceBackend> backend,
        std::chrono::milliseconds step = std::chrono::milliseconds(100),
        std::chrono::milliseconds limit = kDefaultLimit, QObject* parent = nullptr);
    /// Waits for the operation still running.
    ~ServiceOperator() override;

    /// The handle the operations use; owned by the caller, which keeps it open.
    void SetServiceHandle(ServiceBackend::Handle service);

    /// The service's state; Undefined with QuerryError when the query fails. Any thread.
    ServiceState GetState();
    /// The state that the latest-begun GetState() read, without asking the service: what the GUI
    /// thread shows, read for it by the threads that wait anyway (operations, notifications).
    ServiceState LastState() const;
    /// From the beginning of an operation until its Finished is emitted.
    bool IsOperationRunning() const;
    /// Blocks until the running operation's work on the service is done (its Finished is then
    /// still to come, through the event loop). For teardown: the service's handles must outlive it.
    void WaitForOperation();

    /// Runs the operation on the global thread pool. False, and nothing begins, while another
    /// operation runs: two at once could end a restart half-way or leave the service stopped.
    bool BeginOperationInThread(Operation operation);

public slots:
    bool Start();
    bool Stop();
    bool Restart();

signals:
    /// The operation's result: 0, a Windows error code, kErrorServiceStopTimedOut or
    /// kErrorServiceStartFailed.
    void Finished(uint result);
    void QuerryError(uint error);
    /// A state read of the running operation differs from the state read before it (emitted from
    /// the pool thread): whoever shows the state learns it while the operation runs, also after a
    /// read that failed, when no status change follows to tell.
    void StateChanged();

private:
    quint32 Run(Operation operation);
    // Polls the stop phase; `restart` waits until the service has really stopped.
    quint32 AwaitStopped(bool restart);
    quint32 AwaitRunning();
    // GetState() for the operation's polling, with StateChanged when the state is another.
    ServiceState PollState();
    void OnOperationDone(quint32 result);

    const std::shared_ptr<ServiceBackend> m_backend;
    const std::chrono::milliseconds m_step;
    const int m_steps; // state queries allowed per phase
    ServiceBackend::Handle m_service = 0;
    QFuture<void> m_operation; ///< the last one begun

    mutable std::mutex m_stateMutex;
    quint64 m_readsBegun = 0; ///< with m_stateMutex
    quint64 m_lastRead = 0; ///< the number of the read m_lastState comes from; with m_stateMutex
    ServiceState m_lastState = ServiceState::Undefined; ///< with m_stateMutex
    bool m_busy = false; ///< only in the operator's thread
};
