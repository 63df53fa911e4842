/*
 * Starts the program at MANAGER_SIM_PATH on two ports picked in the constructor and waits up to
 * ten seconds for its first output line, which must contain "ready". Stop asks it to end and kills
 * it if that fails; the destructor calls Stop while the process still runs.
 */
#include "tests/support/StandInManager.h"

#include "tests/support/StopRequest.h"

#include <QElapsedTimer>
#include <QTcpServer>

quint16 FreeTcpPort()
{
    QTcpServer probe;
    // Port 0 lets the system choose. The probe closes on return, which frees the number for the
    // program started later.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

StandInManager::StandInManager()
    : tcpPort(FreeTcpPort())
    , broadcastPort(FreeTcpPort())
{
}

StandInManager::~StandInManager()
{
    if (process.state() != QProcess::NotRunning)
        Stop();
}

bool StandInManager::Start(QStringList arguments, const QString& registryFile)
{
    arguments << QStringLiteral("--tcp-port") << QString::number(tcpPort) << QStringLiteral("--broadcast-port")
              << QString::number(broadcastPort);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!registryFile.isEmpty())
        environment.insert(QStringLiteral("KORVAN_REGISTRY_FILE"), registryFile);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Must come before the start, as it may change how the process is created.
    PrepareStopRequest(process);
    process.start(QStringLiteral(MANAGER_SIM_PATH), arguments);
    QElapsedTimer timer;
    timer.start();
    while (!process.canReadLine() && timer.elapsed() < 10000 && process.state() != QProcess::NotRunning)
        process.waitForReadyRead(200);
    readyLine = QString::fromUtf8(process.readLine()).trimmed();
    return readyLine.contains(QLatin1String("ready"));
}

int StandInManager::Stop()
{
    // A request that could not be delivered skips the five-second wait and goes straight to the
    // kill.
    if (!RequestStop(process) || !process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
