#pragma once

#include "common/AddrPrefix.h"
#include "common/ManagerIdentity.h"

#include <QString>
#include <QVector>

/// The Manager's settings in three groups, plus its identity (known only from the
/// running Manager's shared block). Default-constructed, it holds the defaults.
struct ManagerSettings {
    /// How the log path is stored, so that writing it back keeps it so: a plain string, an
    /// expandable one (REG_EXPAND_SZ), or a value that could not be read as a path and is
    /// therefore never written over by what was read.
    enum class LogPathForm { Plain, Expandable, Unread };

    // service
    bool serviceEnabled = false;
    quint16 tcpPort = 5555;
    quint16 broadcastPort = 5555;
    bool windowsIdentification = false;
    bool quenIdIdentification = false;
    // monitoring
    bool monitoringEnabled = false;
    quint16 searchPort = 22222;
    quint32 datagramSendInterval = 20;
    bool useMonitoringAddrs = false;
    QVector<AddrPrefix> monitoringAddrs;
    // log
    QString logPath;
    LogPathForm logPathForm = LogPathForm::Plain;
    quint32 logLifetime = 30;
    // identity
    ManagerIdentity agentGuid {};
};

/// Same switches, and the same ports and identification of the groups switched on in both.
bool Equal(const ManagerSettings& a, const ManagerSettings& b);
bool Differs(const ManagerSettings& a, const ManagerSettings& b);
