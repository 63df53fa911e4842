#include "korquery/CsvForm.h"

#include "korquery/ClientTotals.h"
#include "korquery/ReportText.h"
#include "KorMonitor/history/ReportCsv.h"

#include <QHostAddress>

namespace {

QString Bool(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QStringList ClientFields(const Listing& listing, const CClientRecord& client)
{
    return {ReportText::ClientHost(listing, client), QString::number(quint32(client.GetKeyId())),
        client.GetApplication(), QString::number(quint32(client.GetTimeout())), client.GetUserId(),
        client.GetAddress() == 0 ? QString() : QHostAddress(client.GetAddress()).toString(), Bool(client.IsLocal())};
}

} // namespace

QByteArray CsvForm::Render(const Listing& listing)
{
    const QStringList managerHeader
        = {QStringLiteral("managerAddress"), QStringLiteral("managerPort"), QStringLiteral("managerIdentity")};
    const QStringList clientHeader = {QStringLiteral("host"), QStringLiteral("keyId"), QStringLiteral("application"),
        QStringLiteral("timeout"), QStringLiteral("userId"), QStringLiteral("address"), QStringLiteral("isLocal")};
    const QStringList stateHeader
        = {QStringLiteral("foundBy"), QStringLiteral("isLocalManager"), QStringLiteral("state"),
            QStringLiteral("clients"), QStringLiteral("localClients"), QStringLiteral("querySeconds")};
    QString text;
    if (!listing.discovered) {
        // One Manager that answered: its clients.
        text += ReportCsv::Record(managerHeader + clientHeader);
        for (const ManagerReport& manager : listing.managers) {
            for (const CClientRecord& client : manager.clients)
                text += ReportCsv::Record(QStringList {manager.address, QString::number(manager.port), manager.identity}
                    + ClientFields(listing, client));
        }
        return text.toUtf8();
    }
    text += ReportCsv::Record(managerHeader + stateHeader + (listing.withClients ? clientHeader : QStringList()));
    for (const ManagerReport& manager : listing.managers) {
        const bool answered = manager.Answered();
        const QStringList fields = QStringList {manager.address, QString::number(manager.port), manager.identity}
            + QStringList {ReportText::WayTokens(manager.ways).join(QLatin1Char(' ')), Bool(manager.isLocal),
                ReportText::StateToken(manager.state), answered ? QString::number(manager.clients.size()) : QString(),
                answered ? QString::number(ClientTotals::Of(manager).localClients) : QString(),
                answered ? ReportText::Seconds(manager.querySeconds) : QString()};
        if (!listing.withClients || manager.clients.isEmpty()) {
            text += ReportCsv::Record(listing.withClients
                    ? fields + QStringList {QString(), QString(), QString(), QString(), QString(), QString(), QString()}
                    : fields);
            continue;
        }
        for (const CClientRecord& client : manager.clients)
            text += ReportCsv::Record(fields + ClientFields(listing, client));
    }
    return text.toUtf8();
}
