#pragma once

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
    /// The Manager's 16 identity bytes; empty when unknown (the Manager is then known by
    /// its address and port).
    QByteArray managerIdentity;
    QString managerAddress;
    quint16 managerPort = 0;
    /// When the list arrived, in UTC.
    QDateTime time;
    QVector<UsageClient> clients;

    /// Tells the sample's Manager from every other: its identity, else its address and port.
    QByteArray ManagerKey() const
    {
        return !managerIdentity.isEmpty() ? managerIdentity
                                          : managerAddress.toUtf8() + '\0' + QByteArray::number(managerPort);
    }
};
