#pragma once

#include <QString>

/// One client registered with the stand-in Manager.
struct SimClient {
    QString hostId; ///< the host name the Manager knows (sent as "HostID")
    qint32 keyId = 0;
    QString application;
    qint32 timeout = 0;
    QString userId;
    quint32 address = 0; ///< IPv4, host byte order; 0 when none
    bool isLocal = false;
};
