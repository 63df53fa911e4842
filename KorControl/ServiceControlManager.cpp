#include "KorControl/ServiceControlManager.h"
#include "KorControl/ServiceErrors.h"

#include <utility>

namespace {

const int kConnectAttempts = 5;

} // namespace

// 0 marks a handle that is not open; the closing code tests for it, so no handle is closed twice.
struct ServiceControlManager::Handles {
    ServiceBackend::Handle manager = 0;
    ServiceBackend::Handle service = 0;
};

ServiceControlManager::ServiceControlManager(std::shared_ptr<ServiceBackend> backend, std::chrono::milliseconds step,
    std::chrono::milliseconds limit, QObject* parent)
    : QObject(parent)
    , m_backend(backend)
    , m_operator(backend, step, limit)
    , m_notifier(backend)
    , m_handles(std::make_unique<Handles>())
{
    connect(&m_notifier, &ServiceStatusNotifier::Disconnected, this, &ServiceControlManager::Disconnected);
    // The state is read here, on the notifier's thread, which waits anyway: receivers of
    // StateUpdated on the GUI thread take it from State() without a call to the service.
    connect(
        &m_notifier, &ServiceStatusNotifier::StateUpdated, this,
        [this] {
            m_operator.GetState();
            emit StateUpdated();
        },
        Qt::DirectConnection);
    // A running operation's reads tell changes too: after a failed read the state shown would
    // otherwise stay undefined until the service's next status change.
    connect(&m_operator, &ServiceOperator::StateChanged, this, &ServiceControlManager::StateUpdated);
    connect(&m_operator, &ServiceOperator::Finished, this, &ServiceControlManager::OperationFinished);
    connect(&m_operator, &ServiceOperator::QuerryError, this, &ServiceControlManager::Error);
}

ServiceControlManager::~ServiceControlManager()
{
    // A restart cut off here would leave the Manager stopped: it ends first, with its handle open.
    m_operator.WaitForOperation();
    // The notifier's watch needs an open service handle, so it ends before the handle is closed.
    m_notifier.Stop();
    if (m_handles->service != 0)
        m_backend->Close(m_handles->service);
    if (m_handles->manager != 0)
        m_backend->Close(m_handles->manager);
}

quint32 ServiceControlManager::Connect()
{
    // Connecting again starts afresh.
    m_notifier.Stop();
    m_operator.SetServiceHandle(0);
    if (m_handles->service != 0)
        m_backend->Close(std::exchange(m_handles->service, 0));
    if (m_handles->manager != 0)
        m_backend->Close(std::exchange(m_handles->manager, 0));

    quint32 error = m_backend->OpenManager(ServiceBackend::kManagerAccess, &m_handles->manager);
    if (error != 0) {
        m_handles->manager = 0;
        return error;
    }
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        error = m_backend->OpenNamedService(
            m_handles->manager, QStringLiteral("Korvan"), ServiceBackend::kServiceAccess, &m_handles->service);
        if (error != 0) {
            m_handles->service = 0;
            return error;
        }
        // The operator has the handle before the watch starts: the watch's first change is
        // read through the operator on the watch's thread, at once.
        m_operator.SetServiceHandle(m_handles->service);
        error = m_notifier.Start(m_handles->service);
        if (error != kErrorServiceNotifyClientLagging)
            break;
        m_operator.SetServiceHandle(0);
        m_backend->Close(std::exchange(m_handles->service, 0));
    }
    if (error != 0) {
        m_operator.SetServiceHandle(0);
        return error;
    }
    m_operator.GetState();
    return 0;
}

QString ServiceControlManager::GetServiceExecutablePath()
{
    QString path;
    const quint32 error = m_backend->QueryExecutablePath(m_handles->service, &path);
    if (error != 0) {
        emit Error(error);
        return {};
    }
    return path;
}

ServiceState ServiceControlManager::GetState()
{
    return m_operator.GetState();
}

ServiceState ServiceControlManager::State() const
{
    return m_operator.LastState();
}

bool ServiceControlManager::IsOperationRunning() const
{
    return m_operator.IsOperationRunning();
}

bool ServiceControlManager::Start()
{
    return m_operator.Start();
}

bool ServiceControlManager::Stop()
{
    return m_operator.Stop();
}

bool ServiceControlManager::Restart()
{
    return m_operator.Restart();
}
