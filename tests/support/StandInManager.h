#pragma once

// A stand-in Manager process for tests, on free loopback ports, stopped when it goes.

#include <QProcess>
#include <QString>
#include <QStringList>

quint16 FreeTcpPort();

class StandInManager {
public:
    StandInManager();
    ~StandInManager();
    StandInManager(const StandInManager&) = delete;
    StandInManager& operator=(const StandInManager&) = delete;

    /// Starts it with `arguments` plus its ports; true once it reported that it is ready.
    bool Start(QStringList arguments, const QString& registryFile = QString());
    /// Asks it to stop (RequestStop); the exit code, or -1 when it had to be killed or crashed.
    int Stop();

    quint16 tcpPort;
    quint16 broadcastPort;
    QString readyLine;
    QProcess process;
};
