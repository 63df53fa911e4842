#pragma once

#include "manager-sim/SimClient.h"

#include <QString>
#include <QVector>

#include <optional>
#include <random>

/// The stand-in's registered clients: generated or loaded from a JSON file, optionally
/// coming and going.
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

private:
    SimClient MakeClient();

    QVector<SimClient> m_clients;
    std::mt19937 m_random {1};
    int m_serial = 0;
};
