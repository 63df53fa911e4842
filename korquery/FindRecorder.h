#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

class CSearcher;

/// Notes how the searcher found Managers, beside the agent manager that admits them: the
/// identities of local and announced Managers, the DNS records, and the addresses that
/// answered the search broadcast.
class FindRecorder final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FindRecorder)

public:
    explicit FindRecorder(const CSearcher& searcher);

    QSet<QString> LocalIdentities() const { return m_local; }
    /// Identity (hexadecimal) to the announcing address (host order).
    QHash<QString, quint32> Announced() const { return m_announced; }
    /// "target:port" (target in lower case) to target and port.
    QHash<QString, QPair<QString, quint16>> DnsRecords() const { return m_dns; }
    QSet<quint32> ActiveAddresses() const { return m_active; }

private slots:
    void OnFoundManagerByActive(qlonglong socket, uint addr, ushort port);
    void OnFoundManagerByPassive(QByteArray guid, uint addr, ushort port);
    void OnFoundLocalManager(QByteArray guid, ushort port);
    void OnFoundManagerByDns(QString target, ushort port);

private:
    QSet<QString> m_local;
    QHash<QString, quint32> m_announced;
    QHash<QString, QPair<QString, quint16>> m_dns;
    QSet<quint32> m_active;
};
