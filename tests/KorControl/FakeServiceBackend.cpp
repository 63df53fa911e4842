#include "tests/KorControl/FakeServiceBackend.h"
#include "KorControl/ServiceErrors.h"

#include <atomic>
#include <chrono>

namespace {

constexpr quint32 kErrorAlreadyRegistered = 1242;
constexpr quint32 kErrorTimeout = 1460;
// A wait that nothing ends fails after this, so that a broken test cannot hang.
constexpr std::chrono::seconds kWaitBound(20);

std::atomic<int> g_liveWatchThreads {0};

struct WatchThreadMark {
    WatchThreadMark() { ++g_liveWatchThreads; }
    ~WatchThreadMark() { --g_liveWatchThreads; }
};

} // namespace

class FakeServiceBackend::Watch final : public ServiceStatusWatch {
public:
    explicit Watch(FakeServiceBackend* backend)
        : m_backend(backend)
    {
    }

    ~Watch() override
    {
        std::lock_guard<std::mutex> lock(m_backend->m_mutex);
        m_backend->m_registered = false;
        m_backend->m_cancelled = false;
    }

    quint32 Register() override
    {
        thread_local WatchThreadMark mark;
        (void)mark;
        std::lock_guard<std::mutex> lock(m_backend->m_mutex);
        const quint32 error = m_backend->Enter(Call::Register, QStringLiteral("Register"));
        if (error != 0)
            return error;
        if (m_backend->m_registered)
            return kErrorAlreadyRegistered;
        m_backend->m_watchThread = std::this_thread::get_id();
        m_backend->m_registered = true;
        return 0;
    }

    WaitResult Wait(quint32* error) override
    {
        std::unique_lock<std::mutex> lock(m_backend->m_mutex);
        FakeServiceBackend& b = *m_backend;
        const bool ended = b.m_changed.wait_for(lock, kWaitBound,
            [&b] { return b.m_cancelled || b.m_waitFails || (b.m_registered && b.m_notifications > 0); });
        if (!ended) {
            *error = kErrorTimeout;
            return WaitResult::Failed;
        }
        if (b.m_cancelled) {
            b.m_cancelled = false;
            ++b.m_cancelledWaits;
            return WaitResult::Stopped;
        }
        if (b.m_waitFails) {
            b.m_waitFails = false;
            *error = b.m_waitError;
            return WaitResult::Failed;
        }
        --b.m_notifications;
        b.m_registered = false;
        return WaitResult::Notified;
    }

    void Cancel() override
    {
        std::lock_guard<std::mutex> lock(m_backend->m_mutex);
        m_backend->m_cancelled = true;
        m_backend->m_changed.notify_all();
    }

private:
    FakeServiceBackend* m_backend;
};

ServiceBackend::Handle FakeServiceBackend::OpenKorvan()
{
    Handle manager = 0;
    Handle service = 0;
    OpenManager(kManagerAccess, &manager);
    OpenNamedService(manager, QStringLiteral("Korvan"), kServiceAccess, &service);
    return service;
}

void FakeServiceBackend::SetStates(const std::vector<quint32>& states)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_states.assign(states.begin(), states.end());
}

void FakeServiceBackend::SetStatesAfterStop(const std::vector<quint32>& states)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_statesAfterStop = states;
}

void FakeServiceBackend::SetStatesAfterStart(const std::vector<quint32>& states)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_statesAfterStart = states;
}

void FakeServiceBackend::SetExecutablePath(const QString& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_path = path;
}

void FakeServiceBackend::Fail(Call call, quint32 error, int times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failures[call] = {error, times};
}

void FakeServiceBackend::FailOnWatchThread(Call call, quint32 error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_watchThreadFailures[call] = error;
}

void FakeServiceBackend::Notify()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_notifications;
    m_changed.notify_all();
}

void FakeServiceBackend::FailWait(quint32 error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waitFails = true;
    m_waitError = error;
    m_changed.notify_all();
}

void FakeServiceBackend::Hold(Call call)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held.insert(call);
}

void FakeServiceBackend::Release(Call call)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held.erase(call);
    m_changed.notify_all();
}

int FakeServiceBackend::Held(Call call) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_waiting.find(call);
    return it == m_waiting.end() ? 0 : it->second;
}

void FakeServiceBackend::AwaitRelease(Call call)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_waiting[call];
    m_changed.wait_for(lock, kWaitBound, [this, call] { return m_held.count(call) == 0; });
    --m_waiting[call];
}

QStringList FakeServiceBackend::Log() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

int FakeServiceBackend::Count(Call call) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_counts.find(call);
    return it == m_counts.end() ? 0 : it->second;
}

int FakeServiceBackend::OpenHandles() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_managers.size() + m_services.size());
}

int FakeServiceBackend::CancelledWaits() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancelledWaits;
}

int FakeServiceBackend::LiveWatchThreads()
{
    return g_liveWatchThreads;
}

quint32 FakeServiceBackend::OpenManager(quint32 access, Handle* manager)
{
    AwaitRelease(Call::OpenManager);
    std::lock_guard<std::mutex> lock(m_mutex);
    *manager = 0;
    const quint32 error = Enter(Call::OpenManager, QStringLiteral("OpenManager(0x%1)").arg(access, 0, 16));
    if (error != 0)
        return error;
    *manager = m_nextHandle++;
    m_managers.insert(*manager);
    return 0;
}

quint32 FakeServiceBackend::OpenNamedService(Handle manager, const QString& name, quint32 access, Handle* service)
{
    AwaitRelease(Call::OpenNamedService);
    std::lock_guard<std::mutex> lock(m_mutex);
    *service = 0;
    const quint32 error
        = Enter(Call::OpenNamedService, QStringLiteral("OpenNamedService(%1,0x%2)").arg(name).arg(access, 0, 16));
    if (error != 0)
        return error;
    if (m_managers.count(manager) == 0)
        return kErrorInvalidHandle;
    if (name != QStringLiteral("Korvan"))
        return kErrorServiceDoesNotExist;
    *service = m_nextHandle++;
    m_services.insert(*service);
    return 0;
}

quint32 FakeServiceBackend::Close(Handle handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool isService = m_services.count(handle) != 0;
    const quint32 error
        = Enter(Call::Close, isService ? QStringLiteral("Close(service)") : QStringLiteral("Close(manager)"));
    if (error != 0)
        return error;
    if (m_services.erase(handle) + m_managers.erase(handle) == 0)
        return kErrorInvalidHandle;
    return 0;
}

quint32 FakeServiceBackend::QueryExecutablePath(Handle service, QString* path)
{
    AwaitRelease(Call::QueryExecutablePath);
    std::lock_guard<std::mutex> lock(m_mutex);
    const quint32 error = Enter(Call::QueryExecutablePath, QStringLiteral("QueryExecutablePath"));
    if (error != 0)
        return error;
    if (!IsOpenService(service))
        return kErrorInvalidHandle;
    *path = m_path;
    return 0;
}

quint32 FakeServiceBackend::LastStateRead() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastStateRead;
}

quint32 FakeServiceBackend::QueryState(Handle service, quint32* state)
{
    AwaitRelease(Call::QueryState);
    std::lock_guard<std::mutex> lock(m_mutex);
    const quint32 error = Enter(Call::QueryState, QStringLiteral("QueryState"));
    if (error != 0)
        return error;
    if (!IsOpenService(service))
        return kErrorInvalidHandle;
    *state = m_states.front();
    m_lastStateRead = *state;
    if (m_states.size() > 1)
        m_states.pop_front();
    return 0;
}

quint32 FakeServiceBackend::SendStop(Handle service)
{
    AwaitRelease(Call::SendStop);
    std::lock_guard<std::mutex> lock(m_mutex);
    const quint32 error = Enter(Call::SendStop, QStringLiteral("SendStop"));
    if (error != 0)
        return error;
    if (!IsOpenService(service))
        return kErrorInvalidHandle;
    if (!m_statesAfterStop.empty())
        m_states.assign(m_statesAfterStop.begin(), m_statesAfterStop.end());
    return 0;
}

quint32 FakeServiceBackend::Start(Handle service)
{
    AwaitRelease(Call::Start);
    std::lock_guard<std::mutex> lock(m_mutex);
    const quint32 error = Enter(Call::Start, QStringLiteral("Start"));
    if (error != 0)
        return error;
    if (!IsOpenService(service))
        return kErrorInvalidHandle;
    if (!m_statesAfterStart.empty())
        m_states.assign(m_statesAfterStart.begin(), m_statesAfterStart.end());
    return 0;
}

quint32 FakeServiceBackend::CreateStatusWatch(Handle service, std::unique_ptr<ServiceStatusWatch>* watch)
{
    AwaitRelease(Call::CreateStatusWatch);
    std::lock_guard<std::mutex> lock(m_mutex);
    const quint32 error = Enter(Call::CreateStatusWatch, QStringLiteral("CreateStatusWatch"));
    if (error != 0)
        return error;
    if (!IsOpenService(service))
        return kErrorInvalidHandle;
    m_registered = false;
    m_cancelled = false;
    *watch = std::make_unique<Watch>(this);
    return 0;
}

quint32 FakeServiceBackend::Enter(Call call, const QString& entry)
{
    m_log << entry;
    ++m_counts[call];
    const auto onWatchThread = m_watchThreadFailures.find(call);
    if (onWatchThread != m_watchThreadFailures.end() && std::this_thread::get_id() == m_watchThread) {
        const quint32 error = onWatchThread->second;
        m_watchThreadFailures.erase(onWatchThread);
        return error;
    }
    auto it = m_failures.find(call);
    if (it == m_failures.end() || it->second.times == 0)
        return 0;
    if (it->second.times > 0)
        --it->second.times;
    return it->second.error;
}

bool FakeServiceBackend::IsOpenService(Handle handle) const
{
    return m_services.count(handle) != 0;
}
