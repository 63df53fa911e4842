#pragma once

#include <QString>

#include <cstdint>
#include <memory>

/// Waits on one thread for status changes of one service. Register() and Wait() are called
/// only on that thread (on Windows the notification is delivered to the thread that registered);
/// Cancel() may be called from any thread.
class ServiceStatusWatch {
public:
    enum class WaitResult {
        Notified, ///< a registered status change arrived; register again for the next one
        Stopped, ///< Cancel() was called
        Failed, ///< the wait itself failed; the error (possibly 0) is given back
    };

    virtual ~ServiceStatusWatch() = default;

    /// Asks for the next change to stopped, start pending, stop pending or running
    /// (NotifyServiceStatusChangeW, mask 15). 0 or the error, e.g. 1294 for a lagging client.
    virtual quint32 Register() = 0;
    /// Waits without a time limit for a registered change, the stop request or a failure
    /// (an alertable wait on the stop event); on Failed, *error is the last error.
    virtual WaitResult Wait(quint32* error) = 0;
    /// Makes the running or the next Wait() return Stopped (signals the auto-reset stop event).
    virtual void Cancel() = 0;
};

/// The system's service functions as the control program uses them, on the local machine.
/// Every call returns 0 or a Windows error code; handles are opaque, 0 means none. The member
/// names avoid the Win32 macros (OpenService, StartService) so that a Windows implementation
/// can include <windows.h>. The calls are safe to make from several threads at once.
class ServiceBackend {
public:
    using Handle = std::uintptr_t;

    /// Raw service states (SERVICE_STATUS::dwCurrentState).
    static constexpr quint32 kStateStopped = 1;
    static constexpr quint32 kStateStartPending = 2;
    static constexpr quint32 kStateStopPending = 3;
    static constexpr quint32 kStateRunning = 4;
    static constexpr quint32 kStateContinuePending = 5;
    static constexpr quint32 kStatePausePending = 6;
    static constexpr quint32 kStatePaused = 7;

    static constexpr quint32 kManagerAccess = 0x20001; ///< SC_MANAGER_CONNECT | READ_CONTROL
    static constexpr quint32 kServiceAccess = 0x35; ///< query config and status, start, stop

    virtual ~ServiceBackend() = default;

    /// Opens the active service database of the local machine (OpenSCManagerW).
    virtual quint32 OpenManager(quint32 access, Handle* manager) = 0;
    /// Opens the named service (OpenServiceW).
    virtual quint32 OpenNamedService(Handle manager, const QString& name, quint32 access, Handle* service) = 0;
    /// Closes a manager or service handle (CloseServiceHandle).
    virtual quint32 Close(Handle handle) = 0;
    /// The service's configured executable path (lpBinaryPathName of QueryServiceConfigW, which is
    /// asked first for the buffer size and then with a buffer of that size).
    virtual quint32 QueryExecutablePath(Handle service, QString* path) = 0;
    /// The service's current raw state, one of kState... (QueryServiceStatus).
    virtual quint32 QueryState(Handle service, quint32* state) = 0;
    /// Sends the stop control (ControlService with SERVICE_CONTROL_STOP).
    virtual quint32 SendStop(Handle service) = 0;
    /// Starts the service without arguments (StartServiceW).
    virtual quint32 Start(Handle service) = 0;
    /// Creates a watch of the service's status changes (with its stop event); nothing is
    /// registered yet. The service handle must stay open while the watch lives.
    virtual quint32 CreateStatusWatch(Handle service, std::unique_ptr<ServiceStatusWatch>* watch) = 0;
};
