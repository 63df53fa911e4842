#pragma once

#include "korquery/ManagerReport.h"

#include <QString>
#include <QStringList>

/// The words and numbers that every output form shares.
class ReportText final {
public:
    /// "local", "announcement", "active", "dns", "bound", "named", in this order.
    static QStringList WayTokens(unsigned ways);
    /// The same in Russian, for the table.
    static QStringList WayLabels(unsigned ways);
    /// "answering", "lagging", "offline".
    static QString StateToken(ManagerReport::State state);
    static QString StateLabel(ManagerReport::State state);
    /// A client's looked-up host name when there is one, else its host.
    static QString ClientHost(const Listing& listing, const CClientRecord& client);
    /// Seconds with millisecond precision ("0.003").
    static QString Seconds(double seconds);
};
