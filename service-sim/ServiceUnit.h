#pragma once

#include "service-sim/BusTypes.h"
#include "service-sim/SimFaults.h"
#include "service-sim/UnitConfig.h"

#include <QDateTime>
#include <QObject>
#include <QProcess>
#include <QTimer>

class NotifySocket;
class ServiceProcess;

/// One service unit at run time: its states as systemd names them and its main process, which
/// it really starts and stops. ActiveState/SubState go: inactive/dead -> activating/start ->
/// active/running on a start; active -> deactivating/stop-sigterm (-> stop-sigkill after
/// TimeoutStopSec=) -> inactive/dead or failed/failed on a stop; a process that exits on its own
/// leaves inactive/dead (clean) or failed/failed, or activating/auto-restart under Restart=.
class ServiceUnit final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServiceUnit)

public:
    ServiceUnit(const QString& name, const UnitConfig& config, const SimFaults& faults, QObject* parent = nullptr);
    /// Ends the process (Shutdown).
    ~ServiceUnit() override;

    QString Name() const { return m_name; }
    const UnitConfig& Config() const { return m_config; }
    /// Reads the unit file again (systemd does so for a unit it has let go); only while inactive.
    void Reload(const UnitConfig& config);

    /// The states as reported (a report-state fault overrides them).
    QString ActiveState() const;
    QString SubState() const;
    QString Result() const { return m_result; }
    quint32 MainPid() const;
    /// Whether a start waits for the running stop to end.
    bool StartQueued() const { return m_startQueued; }
    ExecCommand ExecStartEntry() const;

    /// As systemd's start job: nothing when active or activating, queued behind a running stop.
    void Start();
    /// As systemd's stop job: nothing when inactive; cancels a pending restart or queued start.
    void Stop();
    /// Ends the process for good, without state signals: SIGTERM, then SIGKILL after 5 s.
    void Shutdown();

signals:
    /// ActiveState or SubState changed.
    void StateChanged();

private:
    void SetState(const QString& active, const QString& sub);
    void Spawn();
    void OnStarted();
    /// The service has started (at once, or when a Type=notify service says it is ready).
    void OnReady();
    void OnStartDelayOver();
    void OnErrorOccurred(QProcess::ProcessError error);
    void OnFinished(int exitCode, QProcess::ExitStatus status);
    // The main process ended (or never ran): the state it leaves behind.
    void MainExited(bool clean, bool killed);
    void OnStopTimeout();

    const QString m_name;
    UnitConfig m_config;
    const SimFaults m_faults;
    QString m_active = QStringLiteral("inactive");
    QString m_sub = QStringLiteral("dead");
    QString m_result = QStringLiteral("success");
    bool m_startQueued = false;
    ServiceProcess* m_process;
    NotifySocket* m_notify = nullptr; ///< for Type=notify, while its process runs
    bool m_ready = false;
    quint32 m_lastPid = 0;
    qint32 m_exitCode = 0; // CLD_* of the last run
    qint32 m_exitStatus = 0;
    QDateTime m_startTime;
    QDateTime m_exitTime;
    QTimer m_startDelay;
    QTimer m_stopTimeout;
    QTimer m_restartTimer;
    QTimer m_exitOnStart;
};
