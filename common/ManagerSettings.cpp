/*
 * Compares the switches first, then ports and Windows identification only in groups that are on,
 * so a new port in a switched-off group makes no difference.
 */
#include "common/ManagerSettings.h"

bool Equal(const ManagerSettings& a, const ManagerSettings& b)
{
    if (a.serviceEnabled != b.serviceEnabled || a.monitoringEnabled != b.monitoringEnabled)
        return false;
    // Both records have the same switches from here on, so testing those of `a` is enough.
    if (a.serviceEnabled
        && (a.windowsIdentification != b.windowsIdentification || a.tcpPort != b.tcpPort
            || a.broadcastPort != b.broadcastPort))
        return false;
    return !a.monitoringEnabled || a.searchPort == b.searchPort;
}

bool Differs(const ManagerSettings& a, const ManagerSettings& b)
{
    return !Equal(a, b);
}
