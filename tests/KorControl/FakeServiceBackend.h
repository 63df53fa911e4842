#pragma once

#include "KorControl/ServiceBackend.h"

#include <QStringList>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

/// A service manager with one service whose states, errors and status notifications a test
/// scripts, and which logs every call. Safe to call from several threads.
class FakeServiceBackend final : public ServiceBackend {
public:
    enum class Call {
        OpenManager,
        OpenNamedService,
        Close,
        QueryExecutablePath,
        QueryState,
        SendStop,
        Start,
        CreateStatusWatch,
        Register,
    };

    /// Opens the manager and the service "Korvan" as the control program does; the service handle.
    Handle OpenKorvan();
    /// The raw states the next state queries read, one each; the last one stays.
    void SetStates(const std::vector<quint32>& states);
    /// The states that follow a successful stop control or start.
    void SetStatesAfterStop(const std::vector<quint32>& states);
    void SetStatesAfterStart(const std::vector<quint32>& states);
    void SetExecutablePath(const QString& path);
    /// The next `times` calls of `call` fail with `error` (every call when times is -1).
    void Fail(Call call, quint32 error, int times = -1);
    /// The next call of `call` made on the thread that registers for status changes fails with
    /// `error`: the state read that follows a notification, not one of an operation's.
    void FailOnWatchThread(Call call, quint32 error);
    /// A status change: the watch's wait returns Notified once a registration is pending.
    void Notify();
    /// The watch's next wait fails with `error` (which may be 0).
    void FailWait(quint32 error);
    /// Calls of `call` wait until Release() (at most 20 s), as with a service manager that does
    /// not answer.
    void Hold(Call call);
    void Release(Call call);
    /// Calls of `call` that are waiting now.
    int Held(Call call) const;

    /// Every call so far, as "Name" or "Name(arguments)".
    QStringList Log() const;
    int Count(Call call) const;
    /// The raw state the last successful state query read (0 before the first).
    quint32 LastStateRead() const;
    int OpenHandles() const;
    /// How many waits ended because the watch was cancelled.
    int CancelledWaits() const;
    /// Threads that have registered for status changes and not yet ended, in the whole process.
    static int LiveWatchThreads();

    quint32 OpenManager(quint32 access, Handle* manager) override;
    quint32 OpenNamedService(Handle manager, const QString& name, quint32 access, Handle* service) override;
    quint32 Close(Handle handle) override;
    quint32 QueryExecutablePath(Handle service, QString* path) override;
    quint32 QueryState(Handle service, quint32* state) override;
    quint32 SendStop(Handle service) override;
    quint32 Start(Handle service) override;
    quint32 CreateStatusWatch(Handle service, std::unique_ptr<ServiceStatusWatch>* watch) override;

private:
    class Watch;

    struct Failure {
        quint32 error = 0;
        int times = 0;
    };

    // Waits while `call` is held; without m_mutex held.
    void AwaitRelease(Call call);
    // All with m_mutex held.
    quint32 Enter(Call call, const QString& entry);
    bool IsOpenService(Handle handle) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QStringList m_log;
    std::map<Call, int> m_counts;
    std::map<Call, Failure> m_failures;
    std::map<Call, quint32> m_watchThreadFailures;
    std::thread::id m_watchThread;
    std::set<Call> m_held;
    std::map<Call, int> m_waiting;
    std::deque<quint32> m_states {kStateStopped};
    quint32 m_lastStateRead = 0;
    std::vector<quint32> m_statesAfterStop;
    std::vector<quint32> m_statesAfterStart;
    QString m_path = QStringLiteral("C:\\Program Files\\Korvan\\korvan.exe");
    Handle m_nextHandle = 100;
    std::set<Handle> m_managers;
    std::set<Handle> m_services;
    // The watch's state.
    bool m_registered = false;
    bool m_cancelled = false;
    int m_notifications = 0;
    bool m_waitFails = false;
    quint32 m_waitError = 0;
    int m_cancelledWaits = 0;
};
