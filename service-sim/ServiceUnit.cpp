/*
 * Simulates one systemd service unit around a real child process. Start and Stop drive a state
 * machine held in m_active and m_sub, and Spawn launches the process. Its signals and four
 * single-shot timers bring events back, and the ways a run can end meet in MainExited, which picks
 * the resulting state and a possible restart or queued start. Configured faults bend single steps
 * of this path, while SetState announces the changes.
 */
#include "service-sim/ServiceUnit.h"

#include "service-sim/NotifySocket.h"
#include "service-sim/ServiceProcess.h"

#include <algorithm>
#include <utility>

#include <csignal>
#include <ctime>

namespace {

constexpr int kExitOnStartMs = 1000; // long enough for a client to see it starting
constexpr int kShutdownTermMs = 5000;
constexpr int kShutdownKillMs = 2000;
constexpr int kExecFailedStatus = 203; // systemd's EXIT_EXEC

quint64 RealtimeUs(const QDateTime& time)
{
    return time.isValid() ? quint64(time.toMSecsSinceEpoch()) * 1000 : 0;
}

// Qt gives wall-clock times, so the age of the moment is subtracted from the monotonic clock. With
// the clock at 500 s and a time 2 s ago the result is 498000000. A moment before the clock's zero
// is held at 0, since the unsigned result would otherwise wrap.
quint64 MonotonicUs(const QDateTime& time)
{
    if (!time.isValid())
        return 0;
    // The monotonic clock at that moment, from the distance to now.
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const qint64 nowUs = qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    return quint64(std::max<qint64>(0, nowUs - time.msecsTo(QDateTime::currentDateTime()) * 1000));
}

} // namespace

ServiceUnit::ServiceUnit(const QString& name, const UnitConfig& config, const SimFaults& faults, QObject* parent)
    : QObject(parent)
    , m_name(name)
    , m_config(config)
    , m_faults(faults)
    , m_process(new ServiceProcess(this))
{
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    connect(m_process, &QProcess::started, this, &ServiceUnit::OnStarted);
    connect(m_process, &QProcess::errorOccurred, this, &ServiceUnit::OnErrorOccurred);
    connect(m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, &ServiceUnit::OnFinished);
    // Without this a timer would repeat, and the restart timer would spawn again and again.
    for (QTimer* timer : {&m_startDelay, &m_stopTimeout, &m_restartTimer, &m_exitOnStart})
        timer->setSingleShot(true);
    connect(&m_startDelay, &QTimer::timeout, this, &ServiceUnit::OnStartDelayOver);
    connect(&m_stopTimeout, &QTimer::timeout, this, &ServiceUnit::OnStopTimeout);
    connect(&m_restartTimer, &QTimer::timeout, this, &ServiceUnit::Spawn);
    // Stands in for the process exit under the exit-on-start fault, where no process was started
    // and so no finished signal will come.
    connect(&m_exitOnStart, &QTimer::timeout, this, [this] {
        m_exitCode = CLD_EXITED;
        m_exitStatus = 1;
        m_exitTime = QDateTime::currentDateTime();
        MainExited(false, false);
    });
}

ServiceUnit::~ServiceUnit()
{
    Shutdown();
}

// A call in any other state is silently ignored, so a running process keeps the configuration it
// was started with.
void ServiceUnit::Reload(const UnitConfig& config)
{
    if (m_active == QLatin1String("inactive") && m_process->state() == QProcess::NotRunning)
        m_config = config;
}

QString ServiceUnit::ActiveState() const
{
    return m_faults.activeState.isEmpty() ? m_active : m_faults.activeState;
}

QString ServiceUnit::SubState() const
{
    return m_faults.subState.isEmpty() ? m_sub : m_faults.subState;
}

quint32 ServiceUnit::MainPid() const
{
    // Drops to 0 once the process has ended, while ExecStartEntry goes on reporting the last pid.
    return m_process->state() == QProcess::NotRunning ? 0 : quint32(m_process->processId());
}

ExecCommand ServiceUnit::ExecStartEntry() const
{
    ExecCommand command;
    if (m_config.execStart.isEmpty())
        return command;
    // The path is the first word of the command line and is repeated as argv[0]. Both come from
    // the configuration, before Spawn expands variables.
    command.path = m_config.execStart.first();
    command.argv = m_config.execStart;
    command.ignoreFailure = m_config.ignoreFailure;
    command.startRealtimeUs = RealtimeUs(m_startTime);
    command.startMonotonicUs = MonotonicUs(m_startTime);
    command.exitRealtimeUs = RealtimeUs(m_exitTime);
    command.exitMonotonicUs = MonotonicUs(m_exitTime);
    command.pid = m_lastPid;
    command.code = m_exitCode;
    command.status = m_exitStatus;
    return command;
}

void ServiceUnit::Start()
{
    if (m_config.loadState != QLatin1String("loaded"))
        return;
    // The old process is still ending, so the request is only remembered; MainExited carries it
    // out.
    if (m_active == QLatin1String("deactivating")) {
        m_startQueued = true;
        return;
    }
    // A unit waiting in auto-restart does not count as starting: the request cancels the wait and
    // spawns at once.
    if (m_active == QLatin1String("active")
        || (m_active == QLatin1String("activating") && m_sub != QLatin1String("auto-restart")))
        return;
    m_restartTimer.stop();
    m_result = QStringLiteral("success");
    Spawn();
}

void ServiceUnit::Spawn()
{
    SetState(QStringLiteral("activating"), QStringLiteral("start"));
    m_startTime = QDateTime::currentDateTime();
    m_exitTime = QDateTime();
    m_exitCode = 0;
    m_exitStatus = 0;
    if (m_faults.exitOnStart) {
        m_exitOnStart.start(kExitOnStartMs);
        return;
    }
    // The stand-in's own environment reaches the service (systemd would give it a clean one), so
    // that a test's private names reach the service it starts; Environment= goes over it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& assignment : m_config.environment) {
        // Splits at the first equals sign, so A=b=c sets A to b=c.
        const int equals = assignment.indexOf(QLatin1Char('='));
        environment.insert(assignment.left(equals), assignment.mid(equals + 1));
    }
    // Expansion sees the unit's own assignments but not NOTIFY_SOCKET, which is added later.
    const QStringList argv = ExpandEnvironment(m_config.execStart, environment);
    // With nothing to run, the unit ends as if exec had failed, and the restart rules still apply.
    if (argv.isEmpty()) {
        m_exitCode = CLD_EXITED;
        m_exitStatus = kExecFailedStatus;
        MainExited(false, false);
        return;
    }
    // Dropping the old socket and the ready flag together keeps a late READY=1 of the previous run
    // from counting for this one.
    delete m_notify;
    m_notify = nullptr;
    m_ready = false;
    if (m_config.type == QLatin1String("notify")) {
        m_notify = new NotifySocket(this);
        if (!m_notify->IsOpen())
            qWarning("service-sim: %s: cannot make its notification socket", qPrintable(m_name));
        connect(m_notify, &NotifySocket::Ready, this, [this] {
            m_ready = true;
            OnReady();
        });
        environment.insert(QStringLiteral("NOTIFY_SOCKET"), m_notify->Path());
    }
    m_process->setProcessEnvironment(environment);
    m_process->setProgram(argv.first());
    m_process->setArguments(argv.mid(1));
    m_process->start();
}

void ServiceUnit::OnStarted()
{
    m_lastPid = quint32(m_process->processId());
    // A Type=notify service is started once it says so.
    if (m_config.type != QLatin1String("notify") || m_ready)
        OnReady();
}

void ServiceUnit::OnReady()
{
    // Readiness counts while the unit is activating with a live process. A message that arrives
    // during a stop must not turn the unit active again.
    if (m_active != QLatin1String("activating") || m_faults.startHang || m_process->state() != QProcess::Running)
        return;
    if (m_faults.startDelayMs > 0)
        m_startDelay.start(m_faults.startDelayMs);
    else
        SetState(QStringLiteral("active"), QStringLiteral("running"));
}

void ServiceUnit::OnStartDelayOver()
{
    if (m_active == QLatin1String("activating") && m_process->state() == QProcess::Running)
        SetState(QStringLiteral("active"), QStringLiteral("running"));
}

void ServiceUnit::OnErrorOccurred(QProcess::ProcessError error)
{
    // FailedToStart is the one error after which QProcess emits no finished signal, so the end
    // must be handled here.
    if (error != QProcess::FailedToStart)
        return; // the rest ends in finished()
    qWarning("service-sim: %s: cannot run %s: %s", qPrintable(m_name), qPrintable(m_process->program()),
        qPrintable(m_process->errorString()));
    m_exitCode = CLD_EXITED;
    m_exitStatus = kExecFailedStatus;
    m_exitTime = QDateTime::currentDateTime();
    MainExited(false, false);
}

void ServiceUnit::OnFinished(int exitCode, QProcess::ExitStatus status)
{
    const bool killed = status == QProcess::CrashExit;
    // A crashed process's exit code is the signal that ended it.
    m_exitCode = killed ? CLD_KILLED : CLD_EXITED;
    m_exitStatus = exitCode;
    m_exitTime = QDateTime::currentDateTime();
    // As systemd's default SuccessExitStatus: exit 0 and the signals HUP, INT, TERM and PIPE are clean.
    const bool clean = killed ? (exitCode == SIGHUP || exitCode == SIGINT || exitCode == SIGTERM || exitCode == SIGPIPE)
                              : (exitCode == 0 || m_config.ignoreFailure);
    MainExited(clean, killed);
}

void ServiceUnit::MainExited(bool clean, bool killed)
{
    // A stop timeout left running could kill the next process.
    m_startDelay.stop();
    m_stopTimeout.stop();
    if (m_active == QLatin1String("deactivating")) {
        // An earlier result is kept. After a stop timeout the process dies by SIGKILL, but the
        // result stays "timeout" and the unit ends failed; a SIGTERM death is clean and gives
        // inactive/dead.
        if (!clean && m_result == QLatin1String("success"))
            m_result = killed ? QStringLiteral("signal") : QStringLiteral("exit-code");
        if (m_result == QLatin1String("success"))
            SetState(QStringLiteral("inactive"), QStringLiteral("dead"));
        else
            SetState(QStringLiteral("failed"), QStringLiteral("failed"));
        // The flag is cleared before Start runs, and the state has already left deactivating, so
        // Start spawns instead of queueing again.
        if (std::exchange(m_startQueued, false))
            Start();
        return;
    }
    if (!clean)
        m_result = killed ? QStringLiteral("signal") : QStringLiteral("exit-code");
    const QString& restart = m_config.restart;
    // Example: exit code 1 restarts under always and on-failure, but not under on-abnormal, which
    // needs an unclean signal.
    const bool again = restart == QLatin1String("always") || (restart == QLatin1String("on-failure") && !clean)
        || (restart == QLatin1String("on-success") && clean)
        || ((restart == QLatin1String("on-abnormal") || restart == QLatin1String("on-abort")) && killed && !clean);
    if (again) {
        SetState(QStringLiteral("activating"), QStringLiteral("auto-restart"));
        // Capped at one hour, which also keeps the 64-bit value within the timer's int.
        m_restartTimer.start(int(std::min<qint64>(m_config.restartMs, 3600000)));
    } else if (clean) {
        SetState(QStringLiteral("inactive"), QStringLiteral("dead"));
    } else {
        SetState(QStringLiteral("failed"), QStringLiteral("failed"));
    }
}

void ServiceUnit::Stop()
{
    // Cleared before the state check, so a stop during a running stop still cancels the queued
    // start.
    m_startQueued = false;
    if (m_active == QLatin1String("inactive") || m_active == QLatin1String("failed")
        || m_active == QLatin1String("deactivating"))
        return;
    if (m_process->state() == QProcess::NotRunning) {
        // Nothing runs: a pending restart or a start that has not got its process yet.
        m_restartTimer.stop();
        m_exitOnStart.stop();
        SetState(QStringLiteral("inactive"), QStringLiteral("dead"));
        return;
    }
    m_startDelay.stop();
    SetState(QStringLiteral("deactivating"), QStringLiteral("stop-sigterm"));
    // No signal and no timeout: the unit stays deactivating until its process ends by itself.
    if (m_faults.stopHang)
        return;
    m_process->terminate();
    // A negative timeout means waiting without limit, so SIGKILL never follows.
    if (m_config.timeoutStopMs >= 0)
        m_stopTimeout.start(int(std::min<qint64>(m_config.timeoutStopMs, 3600000)));
}

void ServiceUnit::OnStopTimeout()
{
    // Set before the kill so that MainExited finds a result other than success and reports failed.
    m_result = QStringLiteral("timeout");
    SetState(QStringLiteral("deactivating"), QStringLiteral("stop-sigkill"));
    m_process->kill();
}

void ServiceUnit::Shutdown()
{
    for (QTimer* timer : {&m_startDelay, &m_stopTimeout, &m_restartTimer, &m_exitOnStart})
        timer->stop();
    if (m_process->state() == QProcess::NotRunning)
        return;
    // Cut off first, or the finished signal would run MainExited, emit state changes and perhaps
    // arrange a restart. The waits below block the caller, up to 7 s together.
    m_process->disconnect(this);
    m_process->terminate();
    if (!m_process->waitForFinished(kShutdownTermMs)) {
        m_process->kill();
        m_process->waitForFinished(kShutdownKillMs);
    }
}

void ServiceUnit::SetState(const QString& active, const QString& sub)
{
    // Repeated states stay silent. Both fields are set before the signal, so a receiver reads a
    // matching pair.
    if (active == m_active && sub == m_sub)
        return;
    m_active = active;
    m_sub = sub;
    emit StateChanged();
}
