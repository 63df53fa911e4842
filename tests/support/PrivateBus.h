#pragma once

// A D-Bus bus of the test's own: dbus-daemon on a socket in a new directory under the test's
// temporary directory, where the current user may own and call every name; and, on request, the
// stand-in service manager (service-sim) on it. Both are stopped when it goes.

#include "tests/support/TiedProcess.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class PrivateBus {
public:
    PrivateBus();
    /// Stops the service manager, then the bus.
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    /// Starts the bus (again, on the same socket, after StopBus); false with `error` if it did not come up.
    bool StartBus(QString* error);
    /// Ends the bus daemon: every connection to it breaks.
    void StopBus();
    /// The address to connect to. It names no server identity, so it stays valid across a restart.
    QString Address() const { return m_address; }

    /// Starts `program` (service-sim) on the bus with `arguments` and `environment`; false with
    /// `error` unless it reported that it is ready.
    bool StartServiceManager(
        const QString& program, const QStringList& arguments, const QProcessEnvironment& environment, QString* error);
    /// Asks it to stop (SIGTERM); its exit code, or -1 when it had to be killed or crashed.
    int StopServiceManager();
    bool ServiceManagerRunning() const { return m_serviceManager.state() != QProcess::NotRunning; }
    /// Its process id (for freezing it with SIGSTOP), 0 when it does not run.
    qint64 ServiceManagerPid() const { return m_serviceManager.processId(); }
    /// What it printed on standard output so far.
    QString ServiceManagerOutput();

private:
    QTemporaryDir m_dir;
    TiedProcess m_daemon;
    TiedProcess m_serviceManager;
    QString m_address;
    QByteArray m_serviceManagerOutput;
};
