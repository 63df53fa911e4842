#include "KorControl/ServiceOperator.h"
#include "KorControl/ServiceErrors.h"

#include <QtConcurrent>

#include <algorithm>
#include <thread>

namespace {

// The state queries of one phase: one per step, at least one.
int StepsWithin(std::chrono::milliseconds limit, std::chrono::milliseconds step)
{
    return static_cast<int>(
        std::max<std::chrono::milliseconds::rep>(1, limit / std::max(step, std::chrono::milliseconds(1))));
}

ServiceState StateOf(quint32 raw)
{
    switch (raw) {
    case ServiceBackend::kStateStartPending:
        return ServiceState::Starting;
    case ServiceBackend::kStateStopPending:
        return ServiceState::Stopping;
    case ServiceBackend::kStateRunning:
        return ServiceState::Running;
    case ServiceBackend::kStateStopped:
        return ServiceState::Stopped;
    default:
        return ServiceState::Undefined;
    }
}

} // namespace

ServiceOperator::ServiceOperator(std::shared_ptr<ServiceBackend> backend, std::chrono::milliseconds step,
    std::chrono::milliseconds limit, QObject* parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_step(step)
    , m_steps(StepsWithin(limit, step))
{
}

ServiceOperator::~ServiceOperator()
{
    // An operation uses this object and the backend: it may not outlive them.
    WaitForOperation();
}

void ServiceOperator::SetServiceHandle(ServiceBackend::Handle service)
{
    m_service = service;
}

ServiceState ServiceOperator::GetState()
{
    quint64 read = 0;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        read = ++m_readsBegun;
    }
    quint32 raw = 0;
    const quint32 error = m_backend->QueryState(m_service, &raw);
    const ServiceState state = error != 0 ? ServiceState::Undefined : StateOf(raw);
    {
        // Reads on several threads may end out of order: the one begun last tells.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (read > m_lastRead) {
            m_lastRead = read;
            m_lastState = state;
        }
    }
    if (error != 0)
        emit QuerryError(error);
    return state;
}

ServiceState ServiceOperator::LastState() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_lastState;
}

bool ServiceOperator::IsOperationRunning() const
{
    return m_busy;
}

void ServiceOperator::WaitForOperation()
{
    m_operation.waitForFinished();
}

bool ServiceOperator::BeginOperationInThread(Operation operation)
{
    if (m_busy)
        return false;
    m_busy = true;
    // The result comes back to this object's thread: the busy flag ends there, just before
    // Finished, never after a receiver of Finished has looked at it. Dropped with the object.
    m_operation = QtConcurrent::run([this, operation] {
        const quint32 result = Run(operation);
        // The state the operation left, for whoever shows it when Finished arrives.
        GetState();
        QMetaObject::invokeMethod(
            this, [this, result] { OnOperationDone(result); }, Qt::QueuedConnection);
    });
    return true;
}

void ServiceOperator::OnOperationDone(quint32 result)
{
    m_busy = false;
    emit Finished(result);
}

bool ServiceOperator::Start()
{
    return BeginOperationInThread(StartOperation);
}

bool ServiceOperator::Stop()
{
    return BeginOperationInThread(StopOperation);
}

bool ServiceOperator::Restart()
{
    return BeginOperationInThread(RestartOperation);
}

quint32 ServiceOperator::Run(Operation operation)
{
    quint32 result = 0;
    if (operation == StopOperation || operation == RestartOperation) {
        result = m_backend->SendStop(m_service);
        if (result == 0)
            result = AwaitStopped(operation == RestartOperation);
    }
    if (operation == StartOperation || (operation == RestartOperation && result == 0)) {
        result = m_backend->Start(m_service);
        // The service did not acknowledge the start in time (1053, which a stop control also
        // gives): told as the start that timed out, not as a stop.
        if (result == kErrorServiceRequestNotAcknowledged)
            result = kErrorServiceRequestTimeout;
        if (result == 0)
            result = AwaitRunning();
    }
    return result;
}

ServiceState ServiceOperator::PollState()
{
    const ServiceState before = LastState();
    const ServiceState state = GetState();
    if (state != before)
        emit StateChanged();
    return state;
}

quint32 ServiceOperator::AwaitStopped(bool restart)
{
    for (int i = 0; i < m_steps; ++i) {
        std::this_thread::sleep_for(m_step);
        const ServiceState state = PollState();
        if (state == ServiceState::Stopping || state == ServiceState::Running)
            continue;
        // A stop that can no longer read the state has done what it could. A restart must not
        // start a service that may still be stopping (the start would fail with 1056 or 1061, or
        // race the stop): it goes on only once the service reads as stopped.
        if (restart && state == ServiceState::Undefined)
            continue;
        return 0;
    }
    return kErrorServiceStopTimedOut;
}

quint32 ServiceOperator::AwaitRunning()
{
    for (int i = 0; i < m_steps; ++i) {
        std::this_thread::sleep_for(m_step);
        const ServiceState state = PollState();
        if (state == ServiceState::Starting)
            continue;
        return state == ServiceState::Running ? 0 : kErrorServiceStartFailed;
    }
    return kErrorServiceRequestTimeout;
}
