#include "manager-sim/ManagerService.h"

#include "common/CommandLineArgument.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

const wchar_t kServiceName[] = L"Korvan";
const wchar_t kDisplayName[] = L"Korvan Manager (stand-in)";

// How long the pieces of the service may take before giving up on them.
constexpr auto kConnectLimit = 30s; // from the process start to the service's start
constexpr auto kDispatcherLimit = 10s; // from the stopped report to the end of the connection
constexpr auto kRemoveStopLimit = 5s; // a stop during removal, before the process is ended
constexpr auto kRemoveStep = 100ms;
// A deleted service stays until the last handle to it is closed and its process has ended.
constexpr auto kRemoveGoneLimit = 20s;

const wchar_t* Wide(const QString& text)
{
    // The pointer is into `text` itself, so it is good only while that string lives unchanged. The
    // cast works because wchar_t has 16 bits on Windows.
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

QString ErrorText(DWORD error)
{
    // The system allocates the buffer and stores its address here, hence the cast of the pointer's
    // own address below and the LocalFree afterwards.
    wchar_t* text = nullptr;
    const DWORD length
        = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const QString message = length > 0 ? QString::fromWCharArray(text, int(length)).trimmed() : QString();
    ::LocalFree(text);
    return message.isEmpty() ? QStringLiteral("error %1").arg(error)
                             : QStringLiteral("error %1: %2").arg(error).arg(message);
}

int Fail(const QString& message)
{
    std::fprintf(stderr, "manager-sim: %s\n", qPrintable(message));
    return 1;
}

QString ExecutablePath()
{
    std::wstring path(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    // A length equal to the buffer's size means the path was cut off; that gives an empty string,
    // as a failed call does.
    return length > 0 && length < path.size() ? QString::fromWCharArray(path.data(), int(length)) : QString();
}

// Closes a service or manager handle when it goes.
struct ScHandle {
    explicit ScHandle(SC_HANDLE opened)
        : handle(opened)
    {
    }
    ~ScHandle()
    {
        if (handle)
            ::CloseServiceHandle(handle);
    }
    // A copy would close the same handle a second time.
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;

    const SC_HANDLE handle;
};

// What the service's threads share: the dispatcher thread (which also runs the control handler),
// the thread of ServiceMain and the thread of the event loop.
struct ServiceRun {
    // Set before the dispatcher thread starts and not changed afterwards, so it is read without
    // the mutex in places.
    FaultPlan faults;
    std::thread dispatcher;

    std::mutex mutex;
    std::condition_variable changed;
    bool dispatcherEnded = false;
    DWORD dispatcherError = 0;
    bool serviceMainCalled = false;
    DWORD registerError = 0;
    SERVICE_STATUS_HANDLE statusHandle = nullptr;
    SERVICE_STATUS status {};
    bool running = false;
    bool stopRequested = false;
    bool finished = false; // the servers are down: ServiceMain reports stopped

    // With the mutex held.
    void Report(DWORD state, DWORD waitHintMs = 0)
    {
        status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        status.dwCurrentState = state;
        // Stop is accepted in the running state alone, so the system turns a stop request away
        // while the service is pending.
        status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
        const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
        // The checkpoint rises with each pending report and falls back to 0 otherwise: 1 at start
        // pending, 0 at running, 1 again at stop pending.
        status.dwCheckPoint = pending ? status.dwCheckPoint + 1 : 0;
        status.dwWaitHint = waitHintMs;
        ::SetServiceStatus(statusHandle, &status);
    }
};

// The one service of this process, for ServiceMain, which has no context.
ServiceRun* g_state = nullptr;

DWORD WINAPI OnControl(DWORD control, DWORD, LPVOID, LPVOID context)
{
    auto* state = static_cast<ServiceRun*>(context);
    switch (control) {
    case SERVICE_CONTROL_STOP: {
        const std::lock_guard<std::mutex> lock(state->mutex);
        // Before Running() there may be no event loop to end, and a second stop has nothing to
        // add.
        if (!state->running || state->stopRequested)
            return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        state->stopRequested = true;
        state->Report(SERVICE_STOP_PENDING, 5000);
        // This runs on the dispatcher thread, so quit is queued to the application's own thread.
        // With the hang fault nothing is queued and the service stays in stop pending.
        if (!state->faults.serviceStopHang)
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

VOID WINAPI ServiceMain(DWORD, LPWSTR*)
{
    ServiceRun* state = g_state;
    // Held from before the handler is registered, so a control arriving at once waits until the
    // first status has been reported.
    std::unique_lock<std::mutex> lock(state->mutex);
    state->serviceMainCalled = true;
    state->statusHandle = ::RegisterServiceCtrlHandlerExW(kServiceName, OnControl, state);
    if (!state->statusHandle) {
        state->registerError = ::GetLastError();
        state->changed.notify_all();
        return;
    }
    // The hint covers the delay that WaitForStart will sleep plus 10 seconds: a delay of 3000 ms
    // gives 13000.
    state->Report(SERVICE_START_PENDING, DWORD(state->faults.serviceStartDelayMs) + 10000);
    state->changed.notify_all();
    // The service lives until the event loop has ended and the servers are down.
    state->changed.wait(lock, [state] { return state->finished; });
    // A stop request is recorded only once the service is running, so a failed start, or an event
    // loop that ended for another reason, counts as a failure.
    const bool failed = !state->stopRequested;
    // This code tells the system to look for the actual exit code in the service-specific field
    // set next.
    state->status.dwWin32ExitCode = failed ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    state->status.dwServiceSpecificExitCode = failed ? 1 : 0;
    state->Report(SERVICE_STOPPED);
}

// Stops the service when it runs and deletes it: 0, or 1 with the reason printed.
int StopAndDelete(SC_HANDLE manager)
{
    const ScHandle service(::OpenServiceW(manager, kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (!service.handle) {
        const DWORD error = ::GetLastError();
        return Fail(error == ERROR_SERVICE_DOES_NOT_EXIST
                ? QStringLiteral("the service Korvan is not installed")
                : QStringLiteral("cannot open the service Korvan (%1)").arg(ErrorText(error)));
    }

    // Stopped first: asked to stop once it accepts it, and its process ended when it does not stop
    // in time (the service manager may not notice that, so the process is waited for instead).
    bool stopSent = false;
    bool stopped = false;
    DWORD processId = 0;
    for (int step = 0; step < int(kRemoveStopLimit / kRemoveStep) && !stopped; ++step) {
        SERVICE_STATUS_PROCESS status {};
        DWORD size = 0;
        if (!::QueryServiceStatusEx(
                service.handle, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &size))
            return Fail(QStringLiteral("cannot query the service Korvan (%1)").arg(ErrorText(::GetLastError())));
        stopped = status.dwCurrentState == SERVICE_STOPPED;
        processId = status.dwProcessId;
        if (!stopped && !stopSent && (status.dwControlsAccepted & SERVICE_ACCEPT_STOP)) {
            SERVICE_STATUS ignored {};
            stopSent = ::ControlService(service.handle, SERVICE_CONTROL_STOP, &ignored) != FALSE;
        }
        if (!stopped)
            std::this_thread::sleep_for(kRemoveStep);
    }
    if (!stopped && processId != 0) {
        if (const HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId)) {
            ::TerminateProcess(process, 1);
            ::WaitForSingleObject(process, DWORD(std::chrono::milliseconds(kRemoveStopLimit).count()));
            ::CloseHandle(process);
        }
        std::fprintf(stderr, "manager-sim: the service Korvan did not stop; its process was ended\n");
    }
    if (!::DeleteService(service.handle))
        return Fail(QStringLiteral("cannot remove the service Korvan (%1)").arg(ErrorText(::GetLastError())));
    return 0;
}

} // namespace

// Inherits everything from ServiceRun, since the free functions above cannot name the private
// State.
struct ManagerService::State final : ServiceRun { };

QString ManagerService::Unavailable()
{
    return QString();
}

int ManagerService::Install(const QStringList& arguments)
{
    const QString executable = ExecutablePath();
    if (executable.isEmpty())
        return Fail(QStringLiteral("cannot tell this program's path (%1)").arg(ErrorText(::GetLastError())));
    // The path quoted in any case, so that the system never splits it at a space.
    QString command = QLatin1Char('"') + executable + QStringLiteral("\" --service");
    for (const QString& argument : arguments)
        command += QLatin1Char(' ') + QuotedArgument(argument);

    const ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager.handle)
        return Fail(QStringLiteral("cannot open the Service Control Manager (%1)").arg(ErrorText(::GetLastError())));
    const ScHandle service(
        ::CreateServiceW(manager.handle, kServiceName, kDisplayName, SERVICE_QUERY_CONFIG, SERVICE_WIN32_OWN_PROCESS,
            SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, Wide(command), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service.handle) {
        const DWORD error = ::GetLastError();
        return Fail(error == ERROR_SERVICE_EXISTS
                ? QStringLiteral("the service Korvan is already installed (--remove-service removes it)")
                : error == ERROR_SERVICE_MARKED_FOR_DELETE
                ? QStringLiteral("the service Korvan is being removed; a handle to it is still open")
                : QStringLiteral("cannot install the service Korvan (%1)").arg(ErrorText(error)));
    }
    std::printf("manager-sim: installed the service Korvan: %s\n", qPrintable(command));
    std::fflush(stdout);
    return 0;
}

int ManagerService::Remove()
{
    const ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager.handle)
        return Fail(QStringLiteral("cannot open the Service Control Manager (%1)").arg(ErrorText(::GetLastError())));
    if (const int failed = StopAndDelete(manager.handle))
        return failed;

    // Removed only once the name is free again, so that an install right after it succeeds.
    DWORD error = 0;
    for (int step = 0; step < int(kRemoveGoneLimit / kRemoveStep); ++step) {
        const ScHandle probe(::OpenServiceW(manager.handle, kServiceName, SERVICE_QUERY_STATUS));
        error = probe.handle ? ERROR_SERVICE_MARKED_FOR_DELETE : ::GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST)
            break;
        std::this_thread::sleep_for(kRemoveStep);
    }
    if (error != ERROR_SERVICE_DOES_NOT_EXIST)
        return Fail(QStringLiteral("the service Korvan was deleted but is still there (%1)").arg(ErrorText(error)));
    std::printf("manager-sim: removed the service Korvan\n");
    std::fflush(stdout);
    return 0;
}

ManagerService::ManagerService(const FaultPlan& faults)
    : m_state(std::make_unique<State>())
{
    m_state->faults = faults;
    // Must be set before the thread below starts, because ServiceMain reads it as soon as the
    // system calls it.
    g_state = m_state.get();
    // The thread captures the state and not `this`, so it can outlive this object when the
    // destructor has to detach it.
    m_state->dispatcher = std::thread([state = m_state.get()] {
        wchar_t name[std::size(kServiceName)];
        // The table takes a pointer to writable characters, so the constant name is copied,
        // terminator included.
        std::copy(std::begin(kServiceName), std::end(kServiceName), name);
        const SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
        // Returns when the service has reported stopped.
        const DWORD error = ::StartServiceCtrlDispatcherW(table) ? 0 : ::GetLastError();
        const std::lock_guard<std::mutex> lock(state->mutex);
        state->dispatcherError = error;
        state->dispatcherEnded = true;
        // Wakes WaitForStart at once when the connection fails, for example in a program started
        // by hand, instead of leaving it to run into its time limit.
        state->changed.notify_all();
    });
}

ManagerService::~ManagerService()
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->finished = true;
    m_state->changed.notify_all();
    // Waiting gives up the mutex, which ServiceMain needs to report stopped and the dispatcher
    // thread to set dispatcherEnded. If the dispatcher ended earlier, this returns immediately.
    const bool ended = m_state->changed.wait_for(lock, kDispatcherLimit, [this] { return m_state->dispatcherEnded; });
    // The mutex is part of the state, so it has to be unlocked before the state is destroyed with
    // this object.
    lock.unlock();
    if (ended) {
        m_state->dispatcher.join();
        g_state = nullptr;
    } else {
        // The system holds on to the connection: the thread keeps what it uses until the process ends.
        m_state->dispatcher.detach();
        // Given up on purpose and not deleted: the detached thread and ServiceMain may still use
        // the state, which g_state goes on pointing to.
        m_state.release();
    }
}

bool ManagerService::WaitForStart(QString* error)
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    // Either event ends the wait: ServiceMain was called, or the dispatcher gave up without it.
    // The checks below tell the timeout, a failed connection and a failed handler registration
    // apart, in that order.
    const bool called = m_state->changed.wait_for(
        lock, kConnectLimit, [this] { return m_state->serviceMainCalled || m_state->dispatcherEnded; });
    if (!called) {
        *error = QStringLiteral("the Service Control Manager did not start the service Korvan");
        return false;
    }
    if (!m_state->serviceMainCalled) {
        *error = m_state->dispatcherError == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
            ? QStringLiteral("--service runs only as the service Korvan, started by the Service Control Manager")
            : QStringLiteral("cannot connect to the Service Control Manager (%1)")
                  .arg(ErrorText(m_state->dispatcherError));
        return false;
    }
    if (!m_state->statusHandle) {
        *error = QStringLiteral("cannot register the service's control handler (%1)")
                     .arg(ErrorText(m_state->registerError));
        return false;
    }
    // The delay is slept without the mutex, so the other threads are not held up; the service
    // remains start pending meanwhile.
    lock.unlock();
    if (m_state->faults.serviceStartDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_state->faults.serviceStartDelayMs));
    return true;
}

bool ManagerService::Running(QString* error)
{
    // Returning before `running` is set means no stop request can be accepted, so the destructor
    // has the service report a failure.
    if (m_state->faults.serviceStartFails) {
        *error = QStringLiteral("the start fails, as asked (--fault service-start-fails)");
        return false;
    }
    // The flag and the report change under one lock, so a stop sent as soon as the system sees the
    // service running finds `running` already true.
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->running = true;
    m_state->Report(SERVICE_RUNNING);
    return true;
}
