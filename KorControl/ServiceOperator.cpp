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
    // An operation emits from this object and uses the backend: none may outlive them.
    m_watcher.waitForFinished();
    for (QFuture<void>& operation : m_operations)
        operation.waitForFinished();
}

void ServiceOperator::SetServiceHandle(ServiceBackend::Handle service)
{
    m_service = service;
}

ServiceState ServiceOperator::GetState()
{
    quint32 state = 0;
    const quint32 error = m_backend->QueryState(m_service, &state);
    if (error != 0) {
        emit QuerryError(error);
        return ServiceState::Undefined;
    }
    switch (state) {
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

bool ServiceOperator::IsOperationRunning() const
{
    return m_watcher.isRunning();
}

void ServiceOperator::BeginOperationInThread(Operation operation)
{
    m_operations.erase(std::remove_if(m_operations.begin(), m_operations.end(),
                           [](const QFuture<void>& running) { return running.isFinished(); }),
        m_operations.end());
    m_operations.append(QtConcurrent::run([this, operation] { emit Finished(Run(operation)); }));
    m_watcher.setFuture(m_operations.last());
}

void ServiceOperator::Start()
{
    BeginOperationInThread(StartOperation);
}

void ServiceOperator::Stop()
{
    BeginOperationInThread(StopOperation);
}

void ServiceOperator::Restart()
{
    BeginOperationInThread(RestartOperation);
}

quint32 ServiceOperator::Run(Operation operation)
{
    quint32 result = 0;
    if (operation == StopOperation || operation == RestartOperation) {
        result = m_backend->SendStop(m_service);
        if (result == 0) {
            result = kErrorServiceStopTimedOut;
            for (int i = 0; i < m_steps; ++i) {
                std::this_thread::sleep_for(m_step);
                const ServiceState state = GetState();
                if (state != ServiceState::Stopping && state != ServiceState::Running) {
                    result = 0;
                    break;
                }
            }
        }
    }
    if (operation == StartOperation || (operation == RestartOperation && result == 0)) {
        result = m_backend->Start(m_service);
        if (result == 0) {
            result = kErrorServiceRequestTimeout;
            for (int i = 0; i < m_steps; ++i) {
                std::this_thread::sleep_for(m_step);
                const ServiceState state = GetState();
                if (state == ServiceState::Starting)
                    continue;
                result = state == ServiceState::Running ? 0 : kErrorServiceStartFailed;
                break;
            }
        }
    }
    return result;
}
