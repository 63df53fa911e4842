#include "KorMonitor/records/CClientRecord.h"

#include "KorMonitor/records/CachedHostNames.h"

CClientRecord::CClientRecord(const QString& host, qint32 keyId, const QString& application, qint32 timeout,
    const QString& userId, quint32 address, bool isLocal)
    : m_host(host)
    , m_keyId(keyId)
    , m_application(application)
    , m_timeout(timeout)
    , m_userId(userId)
    , m_address(address)
    , m_isLocal(isLocal)
{
}

QString CClientRecord::GetKeyText() const
{
    return QStringLiteral("%1").arg(quint32(m_keyId), 8, 16, QLatin1Char('0')).toUpper();
}

QString CClientRecord::GetDisplayHost() const
{
    if (m_address != 0) {
        QString name = CachedHostNames::Find(m_address);
        if (!name.isEmpty())
            return name;
    }
    return m_host;
}
