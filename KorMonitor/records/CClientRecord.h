#pragma once

#include <QString>

/// One client (a protected application instance) registered at a Manager.
class CClientRecord {
public:
    CClientRecord() = default;
    CClientRecord(const QString& host, qint32 keyId, const QString& application, qint32 timeout, const QString& userId,
        quint32 address, bool isLocal);

    /// Dotted address text, or the Manager's host name for a client without address.
    QString GetHost() const { return m_host; }
    qint32 GetKeyId() const { return m_keyId; }
    QString GetApplication() const { return m_application; }
    qint32 GetTimeout() const { return m_timeout; }
    QString GetUserId() const { return m_userId; }
    /// IPv4 address in host byte order; 0 when none.
    quint32 GetAddress() const { return m_address; }
    bool IsLocal() const { return m_isLocal; }

    /// The resolved host name of the address when one is cached, else GetHost(). Never waits.
    QString GetDisplayHost() const;
    /// The key identifier as the tables show it: eight upper-case hexadecimal digits.
    QString GetKeyText() const;

private:
    QString m_host;
    qint32 m_keyId = 0;
    QString m_application;
    qint32 m_timeout = 0;
    QString m_userId;
    quint32 m_address = 0;
    bool m_isLocal = false;
};

// Relocatable: lists of clients grow by moving records, not by copying them.
Q_DECLARE_TYPEINFO(CClientRecord, Q_MOVABLE_TYPE);
