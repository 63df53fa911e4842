#pragma once

#include "common/ManagerSettings.h"

/// Manager settings with every value a user sets away from its default, so that what is
/// written, shown or published shows where it came from. The identification is by Windows
/// user (the other one stays off); the identity is left to the test.
inline ManagerSettings SampleManagerSettings()
{
    ManagerSettings settings;
    settings.serviceEnabled = true;
    settings.tcpPort = 6001;
    settings.broadcastPort = 6002;
    settings.windowsIdentification = true;
    settings.monitoringEnabled = true;
    settings.searchPort = 6003;
    settings.datagramSendInterval = 45;
    settings.useMonitoringAddrs = true;
    settings.monitoringAddrs = {AddrPrefix::FromText(QStringLiteral("10.1.2.0/24"))};
    settings.logPath = QStringLiteral("C:\\Korvan\\log");
    settings.logLifetime = 7;
    return settings;
}
