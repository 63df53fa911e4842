#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <optional>
#include <random>

/// One client registered with the stand-in Manager.
struct SimClient {
    QString hostId;      ///< the host name the Manager knows (sent as "HostID")
    qint32 keyId = 0;
    QString application;
    qint32 timeout = 0;
    QString userId;
    quint32 address = 0; ///< IPv4, host byte order; 0 when none
    bool isLocal = false;
};

/// The stand-in's registered clients: generated or loaded from a JSON file, optionally
/// coming and going, and encoded as the client containers of a query reply.
class ClientCatalog {
public:
    /// `count` clients with plausible host names, keys, applications and users.
    static ClientCatalog Generated(int count, quint32 seed);
    /// A JSON list of objects with the fields host, hostId, keyId, application, timeout,
    /// userId, address (dotted text or null) and isLocal.
    static std::optional<ClientCatalog> FromJsonFile(const QString& path, QString* error);

    /// One client leaves and a new one arrives.
    void Churn();
    int Size() const { return m_clients.size(); }
    const QVector<SimClient>& Clients() const { return m_clients; }

    /// The reply payload: one container per client, fields in a fixed order.
    QByteArray EncodePayload() const;

private:
    SimClient MakeClient();

    QVector<SimClient> m_clients;
    std::mt19937 m_random{1};
    int m_serial = 0;
};
