#pragma once

#include "common/ManagerRef.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>

/// Clients of a Manager as the history keeps them: the application they use, who they are,
/// and how many of the Manager's clients that pair has (SampleClients gathers a list so).
struct UsageClient {
    QString application;
    QString userId;
    int clients = 1;
};

/// One client list one Manager delivered: a sample of that Manager at one time. A Manager
/// that does not answer gives no sample (a gap, never an empty list).
struct UsageSample {
    ManagerRef manager;
    /// When the list arrived, in UTC.
    QDateTime time;
    QVector<UsageClient> clients;
};
