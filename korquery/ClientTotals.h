#pragma once

#include "korquery/ManagerReport.h"

#include <QMap>
#include <QString>

/// Client counts across the Managers that answered.
struct ClientTotals {
    int clients = 0;
    int localClients = 0;
    int distinctUsers = 0; ///< distinct user identifiers (letter case counts)
    QMap<QString, int> applications; ///< clients per application name, in name order

    static ClientTotals Of(const QVector<ManagerReport>& managers);
    /// The counts of one Manager's clients.
    static ClientTotals Of(const ManagerReport& manager);
};
