/*
 * Runs a dbus-daemon and a second program as child processes and judges each ready by what it
 * prints on standard output. StartBus writes a configuration into the temporary directory and must
 * succeed before StartServiceManager, which hands the bus address to its program through the
 * environment. Both waits end early when the child exits, and a failure is described through the
 * error pointer, which must not be null. The second program's output gathers in one buffer, shared
 * by the ready check and ServiceManagerOutput.
 */
#include "tests/support/PrivateBus.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <unistd.h>

namespace {

constexpr int kReadyWaitMs = 20000;
constexpr int kStopWaitMs = 10000;
constexpr int kKillWaitMs = 3000;
constexpr int kMaxSocketPath = 100; // sun_path holds 108 bytes

// Goes from SIGTERM to SIGKILL, so it can block for up to 13 seconds (10 + 3); a process that is
// not running is left alone.
void Stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(kStopWaitMs)) {
        process.kill();
        process.waitForFinished(kKillWaitMs);
    }
}

} // namespace

PrivateBus::PrivateBus()
    : m_dir(QDir::tempPath() + QStringLiteral("/bus-XXXXXX")) // short: the socket's path has a limit
{
}

PrivateBus::~PrivateBus()
{
    // The order matters: with the bus gone first, the service manager would lose its connection
    // before it was asked to stop.
    StopServiceManager();
    StopBus();
}

bool PrivateBus::StartBus(QString* error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary directory");
        return false;
    }
    const QString socket = m_dir.filePath(QStringLiteral("bus"));
    // The limit counts UTF-8 bytes, not characters: a Cyrillic letter in the temporary path takes
    // two.
    if (socket.toUtf8().size() > kMaxSocketPath) {
        *error = QStringLiteral("the socket path %1 is too long").arg(socket);
        return false;
    }
    // A socket file left by an earlier run would make the daemon's bind fail, so a restart on the
    // same path clears it.
    QFile::remove(socket);
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot write %1").arg(config);
        return false;
    }
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig>\n"
                              "  <listen>unix:path=%1</listen>\n"
                              "  <auth>EXTERNAL</auth>\n"
                              "  <policy context=\"default\">\n"
                              "    <allow user=\"%2\"/>\n"
                              "    <allow own=\"*\"/>\n"
                              "    <allow send_destination=\"*\"/>\n"
                              "    <allow receive_sender=\"*\"/>\n"
                              "  </policy>\n"
                              "</busconfig>\n")
                   .arg(socket)
                   .arg(::getuid())
                   .toUtf8());
    // Closing flushes the buffered text, so that the daemon started next reads a whole file.
    file.close();

    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_daemon.start(QStringLiteral("dbus-daemon"),
        {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
            QStringLiteral("--print-address")});
    QElapsedTimer timer;
    timer.start();
    // Waits in slices of at most 200 ms, so that an early exit or the 20-second limit is noticed
    // between them.
    while (!m_daemon.canReadLine() && timer.elapsed() < kReadyWaitMs && m_daemon.state() != QProcess::NotRunning)
        m_daemon.waitForReadyRead(200);
    const QString printed = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (!printed.startsWith(QLatin1String("unix:"))) {
        *error = QStringLiteral("dbus-daemon did not start (%1)").arg(m_daemon.errorString());
        Stop(m_daemon);
        return false;
    }
    // Built from the path, not from the printed line, which also carries an identity that changes
    // with each start.
    m_address = QStringLiteral("unix:path=") + socket;
    return true;
}

void PrivateBus::StopBus()
{
    Stop(m_daemon);
}

bool PrivateBus::StartServiceManager(
    const QString& program, const QStringList& arguments, const QProcessEnvironment& environment, QString* error)
{
    // Output of an earlier run must go, or its ready line would satisfy the wait below at once.
    m_serviceManagerOutput.clear();
    QProcessEnvironment withBus = environment;
    withBus.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
    m_serviceManager.setProcessEnvironment(withBus);
    m_serviceManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_serviceManager.start(program, arguments);
    QElapsedTimer timer;
    timer.start();
    // The search covers everything gathered so far, so a ready line split across two reads is
    // still found.
    while (!m_serviceManagerOutput.contains(" ready: ") && timer.elapsed() < kReadyWaitMs
        && m_serviceManager.state() != QProcess::NotRunning) {
        m_serviceManager.waitForReadyRead(200);
        m_serviceManagerOutput += m_serviceManager.readAllStandardOutput();
    }
    if (!m_serviceManagerOutput.contains(" ready: ")) {
        *error = QStringLiteral("service-sim is not ready: %1 %2")
                     .arg(QString::fromUtf8(m_serviceManagerOutput), m_serviceManager.errorString());
        Stop(m_serviceManager);
        return false;
    }
    return true;
}

// Also gives -1 when nothing is running, so a program that ended by itself reports no exit code
// here.
int PrivateBus::StopServiceManager()
{
    if (m_serviceManager.state() == QProcess::NotRunning)
        return -1;
    m_serviceManager.terminate();
    if (!m_serviceManager.waitForFinished(kStopWaitMs)) {
        m_serviceManager.kill();
        m_serviceManager.waitForFinished(kKillWaitMs);
        return -1;
    }
    return m_serviceManager.exitStatus() == QProcess::NormalExit ? m_serviceManager.exitCode() : -1;
}

QString PrivateBus::ServiceManagerOutput()
{
    // Adds what arrived since the last read and keeps it, so each call returns the text from the
    // start of the run.
    m_serviceManagerOutput += m_serviceManager.readAllStandardOutput();
    return QString::fromUtf8(m_serviceManagerOutput);
}
