/*
 * Turns a Listing into an indented JSON document. Render chooses between two shapes by
 * listing.discovered: a flat object for one named Manager, or an array of Manager objects, with
 * totals beside it when clients were asked for. Clients serves both shapes, so a client looks the
 * same in either. In the search shape a text or number that is not known is written as null, so
 * its key is still there for a reader to find.
 */
#include "korquery/JsonForm.h"

#include "korquery/ClientTotals.h"
#include "korquery/ReportText.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// An empty string stands for "not known" in a ManagerReport; null lets a reader tell that from a
// real text.
QJsonValue OrNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonArray Clients(const Listing& listing, const ManagerReport& manager)
{
    QJsonArray list;
    for (const CClientRecord& client : manager.clients) {
        list.append(QJsonObject {
            {QStringLiteral("host"), ReportText::ClientHost(listing, client)},
            {QStringLiteral("keyId"), double(quint32(client.GetKeyId()))},
            {QStringLiteral("application"), client.GetApplication()},
            {QStringLiteral("timeout"), double(quint32(client.GetTimeout()))},
            {QStringLiteral("userId"), client.GetUserId()},
            {QStringLiteral("address"),
                client.GetAddress() == 0 ? QJsonValue(QJsonValue::Null)
                                         : QJsonValue(QHostAddress(client.GetAddress()).toString())},
            {QStringLiteral("isLocal"), client.IsLocal()},
        });
    }
    return list;
}

QJsonObject Counts(const ClientTotals& totals)
{
    QJsonObject applications;
    for (auto it = totals.applications.cbegin(); it != totals.applications.cend(); ++it)
        applications.insert(it.key(), it.value());
    return QJsonObject {{QStringLiteral("clients"), totals.clients},
        {QStringLiteral("localClients"), totals.localClients}, {QStringLiteral("distinctUsers"), totals.distinctUsers},
        {QStringLiteral("applications"), applications}};
}

QJsonObject Manager(const Listing& listing, const ManagerReport& manager)
{
    // Count and time mean something only after an answer. Without one they are null, so that a
    // failed query does not look like a Manager with 0 clients.
    const bool answered = manager.Answered();
    QJsonObject object {
        {QStringLiteral("address"), manager.address},
        {QStringLiteral("port"), int(manager.port)},
        {QStringLiteral("identity"), OrNull(manager.identity)},
        {QStringLiteral("foundBy"), QJsonArray::fromStringList(ReportText::WayTokens(manager.ways))},
        {QStringLiteral("isLocal"), manager.isLocal},
        {QStringLiteral("state"), ReportText::StateToken(manager.state)},
        {QStringLiteral("querySeconds"), answered ? QJsonValue(manager.querySeconds) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("failure"), OrNull(manager.failure)},
        {QStringLiteral("clientCount"), answered ? QJsonValue(manager.clients.size()) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("localClientCount"),
            answered ? QJsonValue(ClientTotals::Of(manager).localClients) : QJsonValue(QJsonValue::Null)},
    };
    if (listing.withClients)
        object.insert(QStringLiteral("clients"), Clients(listing, manager));
    return object;
}

} // namespace

QByteArray JsonForm::Render(const Listing& listing)
{
    if (!listing.discovered) {
        // first() needs a non-empty list, so the caller must supply the named Manager. withClients
        // is not consulted in this shape: the clients are part of it either way.
        const ManagerReport& manager = listing.managers.first();
        const QJsonObject document {{QStringLiteral("identity"), manager.identity},
            {QStringLiteral("address"), manager.address}, {QStringLiteral("port"), int(manager.port)},
            {QStringLiteral("querySeconds"), manager.querySeconds},
            {QStringLiteral("clients"), Clients(listing, manager)}};
        return QJsonDocument(document).toJson(QJsonDocument::Indented);
    }
    QJsonArray managers;
    for (const ManagerReport& manager : listing.managers)
        managers.append(Manager(listing, manager));
    QJsonObject document {{QStringLiteral("managers"), managers}};
    if (listing.withClients)
        document.insert(QStringLiteral("totals"), Counts(ClientTotals::Of(listing.managers)));
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}
