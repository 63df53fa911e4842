#pragma once

#include <QByteArray>
#include <QString>

/// A Manager as the usage history names it: its 16 identity bytes when known, and the address
/// and port it answered at.
struct ManagerRef {
    /// Empty when unknown: the Manager is then known by its address and port.
    QByteArray identity;
    QString address;
    quint16 port = 0;

    /// Tells the Manager from every other: its identity, else its address and port.
    QByteArray Key() const
    {
        return !identity.isEmpty() ? identity : address.toUtf8() + '\0' + QByteArray::number(port);
    }
};
