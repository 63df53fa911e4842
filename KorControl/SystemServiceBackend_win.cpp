#include "KorControl/SystemServiceBackend.h"

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

constexpr DWORD kNotifyMask
    = SERVICE_NOTIFY_STOPPED | SERVICE_NOTIFY_START_PENDING | SERVICE_NOTIFY_STOP_PENDING | SERVICE_NOTIFY_RUNNING;

SC_HANDLE ScHandle(ServiceBackend::Handle handle)
{
    return reinterpret_cast<SC_HANDLE>(handle);
}

quint32 LastError()
{
    return quint32(::GetLastError());
}

// The notification structure of one watch. The system writes into it when a registered change
// happens, so it must outlive every pending registration.
struct NotifyBlock {
    SERVICE_NOTIFYW notify {};
    bool pending = false; // registered and not yet delivered; touched only by the watching thread
};

// The status arrives as an APC on the thread that registered: the alertable wait then returns
// WAIT_IO_COMPLETION, which is all the watch needs. The registration is over.
VOID CALLBACK OnStatusChange(PVOID parameter)
{
    auto* notify = static_cast<SERVICE_NOTIFYW*>(parameter);
    static_cast<NotifyBlock*>(notify->pContext)->pending = false;
}

// Notification structures of watches that ended while a registration was pending. Only closing
// the service handle ends such a registration, so they are kept until then.
class PendingBlocks {
public:
    void Keep(ServiceBackend::Handle service, std::unique_ptr<NotifyBlock> block)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_blocks.emplace(service, std::move(block));
    }

    // Closes a handle; what was kept for it goes with it, as no notification can reach it any more.
    // Under the lock, so that a handle of the same value opened meanwhile keeps what it keeps.
    quint32 Close(ServiceBackend::Handle handle)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!::CloseServiceHandle(ScHandle(handle)))
            return LastError();
        m_blocks.erase(handle);
        return 0;
    }

private:
    std::mutex m_mutex;
    std::multimap<ServiceBackend::Handle, std::unique_ptr<NotifyBlock>> m_blocks;
};

class StatusWatch final : public ServiceStatusWatch {
public:
    StatusWatch(ServiceBackend::Handle service, HANDLE stopEvent, std::shared_ptr<PendingBlocks> pending)
        : m_service(service)
        , m_stopEvent(stopEvent)
        , m_pending(std::move(pending))
        , m_block(std::make_unique<NotifyBlock>())
    {
    }

    ~StatusWatch() override
    {
        // The watching thread has ended; a registration it left pending keeps its structure.
        if (m_block->pending)
            m_pending->Keep(m_service, std::move(m_block));
        ::CloseHandle(m_stopEvent);
    }

    quint32 Register() override
    {
        if (m_block->pending)
            return ERROR_ALREADY_REGISTERED; // the system would write into the structure being reset
        SERVICE_NOTIFYW& notify = m_block->notify;
        notify = SERVICE_NOTIFYW {};
        notify.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
        notify.pfnNotifyCallback = OnStatusChange;
        notify.pContext = m_block.get();
        const DWORD error = ::NotifyServiceStatusChangeW(ScHandle(m_service), kNotifyMask, &notify);
        m_block->pending = error == ERROR_SUCCESS;
        return quint32(error);
    }

    WaitResult Wait(quint32* error) override
    {
        switch (::WaitForSingleObjectEx(m_stopEvent, INFINITE, TRUE)) {
        case WAIT_IO_COMPLETION:
            return WaitResult::Notified;
        case WAIT_OBJECT_0:
            return WaitResult::Stopped;
        default:
            *error = LastError();
            return WaitResult::Failed;
        }
    }

    void Cancel() override { ::SetEvent(m_stopEvent); }

private:
    const ServiceBackend::Handle m_service;
    const HANDLE m_stopEvent;
    const std::shared_ptr<PendingBlocks> m_pending;
    std::unique_ptr<NotifyBlock> m_block;
};

class SystemServiceBackend final : public ServiceBackend {
public:
    quint32 OpenManager(quint32 access, Handle* manager) override
    {
        const SC_HANDLE opened = ::OpenSCManagerW(nullptr, nullptr, access);
        if (!opened)
            return LastError();
        *manager = reinterpret_cast<Handle>(opened);
        return 0;
    }

    quint32 OpenNamedService(Handle manager, const QString& name, quint32 access, Handle* service) override
    {
        const SC_HANDLE opened
            = ::OpenServiceW(ScHandle(manager), reinterpret_cast<const wchar_t*>(name.utf16()), access);
        if (!opened)
            return LastError();
        *service = reinterpret_cast<Handle>(opened);
        return 0;
    }

    quint32 Close(Handle handle) override { return m_pending->Close(handle); }

    quint32 QueryExecutablePath(Handle service, QString* path) override
    {
        DWORD needed = 0;
        if (::QueryServiceConfigW(ScHandle(service), nullptr, 0, &needed))
            return ERROR_INVALID_DATA; // the configuration cannot be empty
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return LastError();
        // Whole structures, so that the buffer is aligned for one.
        std::vector<QUERY_SERVICE_CONFIGW> buffer(needed / sizeof(QUERY_SERVICE_CONFIGW) + 1);
        auto* config = buffer.data();
        if (!::QueryServiceConfigW(ScHandle(service), config, needed, &needed))
            return LastError();
        *path = config->lpBinaryPathName ? QString::fromWCharArray(config->lpBinaryPathName) : QString();
        return 0;
    }

    quint32 QueryState(Handle service, quint32* state) override
    {
        SERVICE_STATUS status {};
        if (!::QueryServiceStatus(ScHandle(service), &status))
            return LastError();
        *state = status.dwCurrentState;
        return 0;
    }

    quint32 SendStop(Handle service) override
    {
        SERVICE_STATUS status {};
        if (!::ControlService(ScHandle(service), SERVICE_CONTROL_STOP, &status))
            return LastError();
        return 0;
    }

    quint32 Start(Handle service) override
    {
        if (!::StartServiceW(ScHandle(service), 0, nullptr))
            return LastError();
        return 0;
    }

    quint32 CreateStatusWatch(Handle service, std::unique_ptr<ServiceStatusWatch>* watch) override
    {
        const HANDLE stopEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!stopEvent)
            return LastError();
        *watch = std::make_unique<StatusWatch>(service, stopEvent, m_pending);
        return 0;
    }

private:
    const std::shared_ptr<PendingBlocks> m_pending = std::make_shared<PendingBlocks>();
};

} // namespace

std::shared_ptr<ServiceBackend> CreateSystemServiceBackend()
{
    return std::make_shared<SystemServiceBackend>();
}
