#pragma once

#include "KorMonitor/records/CClientRecord.h"

#include <QString>

/// A client record for a test, field by field, each unset one at its plain default (empty
/// texts, key and time-out 0, no address, not local):
///     ClientBuilder().Host("10.0.0.5").Key(0x1A2B).Application("Склад").User("ivanov")
/// Texts given as char literals are UTF-8.
class ClientBuilder final {
public:
    ClientBuilder& Host(const QString& host) { return Set(m_host, host); }
    ClientBuilder& Host(const char* host) { return Set(m_host, QString::fromUtf8(host)); }
    ClientBuilder& Key(quint32 key) { return Set(m_keyId, key); }
    ClientBuilder& Application(const QString& application) { return Set(m_application, application); }
    ClientBuilder& Application(const char* application) { return Set(m_application, QString::fromUtf8(application)); }
    ClientBuilder& Timeout(quint32 timeout) { return Set(m_timeout, timeout); }
    ClientBuilder& User(const QString& user) { return Set(m_userId, user); }
    ClientBuilder& User(const char* user) { return Set(m_userId, QString::fromUtf8(user)); }
    /// IPv4 address in host byte order.
    ClientBuilder& Address(quint32 address) { return Set(m_address, address); }
    ClientBuilder& Local(bool local = true) { return Set(m_local, local); }

    /// The record, where a list of records is wanted as well.
    operator CClientRecord() const
    {
        return CClientRecord(m_host, qint32(m_keyId), m_application, qint32(m_timeout), m_userId, m_address, m_local);
    }

private:
    template <typename T>
    ClientBuilder& Set(T& field, const T& value)
    {
        field = value;
        return *this;
    }

    QString m_host;
    quint32 m_keyId = 0;
    QString m_application;
    quint32 m_timeout = 0;
    QString m_userId;
    quint32 m_address = 0;
    bool m_local = false;
};
