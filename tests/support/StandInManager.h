#pragma once

// A stand-in Manager process for tests, on free ports (tests/support/LoopbackPorts.h), stopped
// when it goes.

#include <QProcess>
#include <QString>
#include <QStringList>

class StandInManager {
public:
    StandInManager() = default;
    ~StandInManager();
    StandInManager(const StandInManager&) = delete;
    StandInManager& operator=(const StandInManager&) = delete;

    /// Starts it with `arguments` plus its ports; true once it reported that it is ready.
    bool Start(QStringList arguments, const QString& registryFile = QString());
    /// Asks it to stop (RequestStop); the exit code, or -1 when it had to be killed or crashed.
    int Stop();

    /// Given by the test before Start, or else chosen there: free ones, with --instances N the
    /// first of N consecutive free ones (FreePort).
    quint16 tcpPort = 0;
    quint16 broadcastPort = 0;
    QString readyLine;
    QProcess process;
};
