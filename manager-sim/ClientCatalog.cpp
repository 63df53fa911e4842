/*
 * Holds the list of simulated clients, either made up from small name tables with a seeded
 * generator or read from a JSON file. MakeClient is the single source of invented clients:
 * Generated calls it in a loop and Churn calls it for each newcomer. The generator and the serial
 * counter are part of the catalog, so later churn continues the same sequence.
 */
#include "manager-sim/ClientCatalog.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const char* const kDepartments[] = {"buh", "sklad", "kadry", "proekt", "snab", "it", "ceh", "kassa"};
const char* const kApplications[] = {"1С:Предприятие 8.3", "Склад 2.1", "Расчёт зарплаты", "КАД-Проект 12", "Сметчик",
    "Документооборот", "Kompas-3D", "Налогоплательщик ЮЛ"};
const char* const kUsers[] = {"ivanov", "petrova", "sidorov", "kuznetsova", "smirnov", "volkova", "morozov",
    "SKLAD\\operator", "nikolaev", "fedorova"};

} // namespace

ClientCatalog ClientCatalog::Generated(int count, quint32 seed)
{
    ClientCatalog catalog;
    catalog.m_random.seed(seed);
    // The catalog after a given seed is repeatable, because std::mt19937 yields the same numbers
    // on every platform. A count of zero or less gives an empty catalog.
    for (int i = 0; i < count; ++i)
        catalog.m_clients.append(catalog.MakeClient());
    return catalog;
}

SimClient ClientCatalog::MakeClient()
{
    // The table is taken by reference to keep its array type; as a pointer, sizeof would no longer
    // give the number of entries.
    auto pick = [this](auto& table) { return table[m_random() % (sizeof table / sizeof table[0])]; };
    const int serial = ++m_serial;
    SimClient client;
    client.hostId
        = QStringLiteral("%1-pc%2").arg(QString::fromUtf8(pick(kDepartments))).arg(serial, 2, 10, QLatin1Char('0'));
    // The sum runs from 0x10000000 to 0xEFFFFFFF and never wraps in 32 bits; values above
    // 0x7FFFFFFF become negative in the signed field.
    client.keyId = qint32(0x10000000u + (m_random() % 0xE0000000u));
    client.application = QString::fromUtf8(pick(kApplications));
    client.timeout = qint32(30 + m_random() % 570);
    client.userId = QString::fromUtf8(pick(kUsers));
    // One client in ten is local, one has no address and the other eight get a network address, on
    // average. Each draw advances the generator, so adding or moving one changes all clients that
    // follow for the same seed.
    const quint32 kind = m_random() % 10;
    if (kind == 0) {
        client.isLocal = true; // runs on the Manager's own machine
        client.address = 0x7F000001;
    } else if (kind == 1) {
        client.address = 0; // known by name only
    } else {
        client.address = 0x0A140000u | ((serial / 250) << 8) | (1 + serial % 250); // 10.20.x.y
    }
    return client;
}

std::optional<ClientCatalog> ClientCatalog::FromJsonFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    // Text that does not parse gives a null document, so this one test covers both broken JSON and
    // a top level that is not a list.
    if (!document.isArray()) {
        *error = QStringLiteral("%1: expected a JSON list of clients (%2)").arg(path, parseError.errorString());
        return std::nullopt;
    }
    ClientCatalog catalog;
    for (const QJsonValue item : document.array()) {
        const QJsonObject object = item.toObject();
        SimClient client;
        // JSON numbers are doubles, and toInt would return 0 for one above 2147483647. Going
        // through quint32 keeps the bits instead: 4294967295 is stored as -1.
        client.keyId = qint32(quint32(object.value(QStringLiteral("keyId")).toDouble()));
        client.application = object.value(QStringLiteral("application")).toString();
        client.timeout = qint32(quint32(object.value(QStringLiteral("timeout")).toDouble()));
        client.userId = object.value(QStringLiteral("userId")).toString();
        client.isLocal = object.value(QStringLiteral("isLocal")).toBool();
        const QJsonValue address = object.value(QStringLiteral("address"));
        // A null or absent address is accepted and leaves the client's default; only a string has
        // to parse, and one bad string rejects the whole file.
        if (address.isString()) {
            bool ok = false;
            client.address = QHostAddress(address.toString()).toIPv4Address(&ok);
            if (!ok) {
                *error = QStringLiteral("%1: \"%2\" is not an IPv4 address").arg(path, address.toString());
                return std::nullopt;
            }
        }
        client.hostId
            = object.value(QStringLiteral("hostId")).toString(object.value(QStringLiteral("host")).toString());
        catalog.m_clients.append(client);
    }
    // Newcomers are numbered after the loaded clients: with 5 loaded, the first one from Churn
    // ends in "pc06".
    catalog.m_serial = catalog.m_clients.size();
    return catalog;
}

void ClientCatalog::Churn()
{
    // The guard avoids a remainder by zero. An empty catalog therefore grows to one client, while
    // any other keeps its size.
    if (!m_clients.isEmpty())
        m_clients.removeAt(int(m_random() % quint32(m_clients.size())));
    m_clients.append(MakeClient());
}
