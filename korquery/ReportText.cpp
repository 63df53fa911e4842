/*
 * Supplies the shared wording: fixed English tokens for machine-readable output and Russian labels
 * for the table. Both lists of ways are read from one table, so they agree in order and content.
 */
#include "korquery/ReportText.h"

namespace {

struct WayName {
    ManagerReport::Way way;
    const char* token;
    const char* label; // UTF-8
};

// A new Way needs a row here, or both lists leave it out silently. The row order is the output
// order.
const WayName kWayNames[] = {
    {ManagerReport::FoundLocal, "local", "локальный"},
    {ManagerReport::FoundAnnouncement, "announcement", "пассивный поиск"},
    {ManagerReport::FoundActive, "active", "активный поиск"},
    {ManagerReport::FoundDns, "dns", "DNS-поиск"},
    {ManagerReport::Bound, "bound", "закреплён"},
    {ManagerReport::Named, "named", "указан"},
};

} // namespace

QStringList ReportText::WayTokens(unsigned ways)
{
    QStringList tokens;
    for (const WayName& name : kWayNames) {
        // Ways 9, which is 1 + 8, yields "local" and "dns".
        if (ways & name.way)
            tokens << QString::fromLatin1(name.token);
    }
    return tokens;
}

QStringList ReportText::WayLabels(unsigned ways)
{
    QStringList labels;
    for (const WayName& name : kWayNames) {
        if (ways & name.way)
            labels << QString::fromUtf8(name.label);
    }
    return labels;
}

QString ReportText::StateToken(ManagerReport::State state)
{
    switch (state) {
    case ManagerReport::State::Answering:
        return QStringLiteral("answering");
    case ManagerReport::State::Lagging:
        return QStringLiteral("lagging");
    // A value outside the enumeration ends up as "offline" too.
    case ManagerReport::State::Offline:
        break;
    }
    return QStringLiteral("offline");
}

QString ReportText::StateLabel(ManagerReport::State state)
{
    switch (state) {
    case ManagerReport::State::Answering:
        return QStringLiteral("отвечает");
    case ManagerReport::State::Lagging:
        return QStringLiteral("сбои связи");
    case ManagerReport::State::Offline:
        break;
    }
    return QStringLiteral("не отвечает");
}

QString ReportText::ClientHost(const Listing& listing, const CClientRecord& client)
{
    // Address 0 means that none is known, so there is nothing to look up. An address without an
    // entry yields an empty name, and the client's own host is used.
    if (client.GetAddress() != 0) {
        const QString name = listing.clientNames.value(client.GetAddress());
        if (!name.isEmpty())
            return name;
    }
    return client.GetHost();
}

QString ReportText::Seconds(double seconds)
{
    // Fixed notation with three decimals: 0.0034 becomes "0.003".
    return QString::number(seconds, 'f', 3);
}
