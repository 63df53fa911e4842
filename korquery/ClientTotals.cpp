/*
 * Counts clients, local clients, clients per application and distinct users over the given reports
 * in one pass.
 */
#include "korquery/ClientTotals.h"

#include <QSet>

ClientTotals ClientTotals::Of(const QVector<ManagerReport>& managers)
{
    ClientTotals totals;
    QSet<QString> users;
    for (const ManagerReport& manager : managers) {
        for (const CClientRecord& client : manager.clients) {
            ++totals.clients;
            if (client.IsLocal())
                ++totals.localClients;
            // One user with clients in two reports adds two to clients, one to distinctUsers.
            users.insert(client.GetUserId());
            ++totals.applications[client.GetApplication()];
        }
    }
    totals.distinctUsers = users.size();
    return totals;
}

ClientTotals ClientTotals::Of(const ManagerReport& manager)
{
    return Of(QVector<ManagerReport> {manager});
}
