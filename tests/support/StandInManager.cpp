#include "tests/support/StandInManager.h"

#include "tests/support/LoopbackPorts.h"
#include "tests/support/StopRequest.h"
#include "generated/TestPrograms.h"

#include <QElapsedTimer>

#include <algorithm>

StandInManager::~StandInManager()
{
    if (process.state() != QProcess::NotRunning)
        Stop();
}

bool StandInManager::Start(QStringList arguments, const QString& registryFile)
{
    // Several Managers serve on consecutive ports.
    const int option = arguments.indexOf(QStringLiteral("--instances"));
    const int count = option >= 0 && option + 1 < arguments.size() ? std::max(1, arguments.at(option + 1).toInt()) : 1;
    if (tcpPort == 0)
        tcpPort = FreePort(count);
    if (broadcastPort == 0)
        broadcastPort = FreePort(count);
    arguments << QStringLiteral("--tcp-port") << QString::number(tcpPort) << QStringLiteral("--broadcast-port")
              << QString::number(broadcastPort);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!registryFile.isEmpty())
        environment.insert(QStringLiteral("KORVAN_REGISTRY_FILE"), registryFile);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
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
