/*
 * Writes the metrics one family after another, each with its HELP and TYPE lines followed by its
 * samples. The format wants the samples of a family together, so Render goes through the Managers
 * once for each family instead of once in all. A Manager that did not answer appears in
 * korvan_manager_up with 0 and has no samples elsewhere. Labels gives every sample the same
 * leading labels, which lets the families be joined on them.
 */
#include "korquery/PrometheusForm.h"

#include "korquery/ClientTotals.h"

#include <QMap>

namespace {

// The braces are left to Sample, so that a caller can append a further label. An unknown identity
// gives an empty label value.
QString Labels(const ManagerReport& manager)
{
    return QStringLiteral("host=\"") + PrometheusForm::EscapeLabel(manager.address) + QStringLiteral("\",port=\"")
        + QString::number(manager.port) + QStringLiteral("\",identity=\"")
        + PrometheusForm::EscapeLabel(manager.identity) + QLatin1Char('"');
}

// One sample; texts are joined, never passed through arg(), so that no label value is read
// as a place marker.
QString Sample(const char* name, const QString& labels, const QString& value)
{
    return QLatin1String(name) + QLatin1Char('{') + labels + QStringLiteral("} ") + value + QLatin1Char('\n');
}

QString Family(const char* name, const char* help)
{
    return QStringLiteral("# HELP %1 %2\n# TYPE %1 gauge\n").arg(QLatin1String(name), QLatin1String(help));
}

} // namespace

// A single pass over the characters never sees the backslashes it has added, so nothing is escaped
// twice: a\b" becomes a\\b\".
QString PrometheusForm::EscapeLabel(const QString& value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        if (c == QLatin1Char('\\'))
            escaped += QStringLiteral("\\\\");
        else if (c == QLatin1Char('"'))
            escaped += QStringLiteral("\\\"");
        else if (c == QLatin1Char('\n'))
            escaped += QStringLiteral("\\n");
        else
            escaped += c;
    }
    return escaped;
}

QByteArray PrometheusForm::Render(const Listing& listing)
{
    QString text = Family("korvan_manager_up", "Whether the Manager answered korquery's query (1) or not (0).");
    for (const ManagerReport& manager : listing.managers)
        text += Sample("korvan_manager_up", Labels(manager), QString::number(manager.Answered() ? 1 : 0));

    // From here on an unanswered query gives no sample: a 0 would claim that the Manager has no
    // clients.
    text += Family("korvan_manager_clients", "Clients registered with the Manager.");
    for (const ManagerReport& manager : listing.managers) {
        if (manager.Answered())
            text += Sample("korvan_manager_clients", Labels(manager), QString::number(manager.clients.size()));
    }
    text += Family("korvan_manager_local_clients", "Clients running on the Manager's own machine.");
    for (const ManagerReport& manager : listing.managers) {
        if (manager.Answered())
            text += Sample("korvan_manager_local_clients", Labels(manager),
                QString::number(ClientTotals::Of(manager).localClients));
    }
    text += Family("korvan_manager_query_seconds", "Duration of the query that the Manager answered, in seconds.");
    for (const ManagerReport& manager : listing.managers) {
        if (manager.Answered())
            text += Sample(
                "korvan_manager_query_seconds", Labels(manager), QString::number(manager.querySeconds, 'f', 6));
    }
    text += Family("korvan_application_clients", "Clients of one application registered with the Manager.");
    for (const ManagerReport& manager : listing.managers) {
        if (!manager.Answered())
            continue;
        // Names that differ only in what UTF-8 cannot carry (a lone surrogate) are written
        // alike: they are counted as one series, never printed as two identical ones.
        QMap<QByteArray, int> applications;
        const ClientTotals totals = ClientTotals::Of(manager);
        // Counting is done on the escaped UTF-8 bytes, because they are what makes two series the
        // same in the output. A new key starts at 0, so two names with 2 and 3 clients that encode
        // alike become one series of 5.
        for (auto it = totals.applications.cbegin(); it != totals.applications.cend(); ++it)
            applications[EscapeLabel(it.key()).toUtf8()] += it.value();
        // The key is already escaped and must not go through EscapeLabel again. QMap iterates in
        // key order, so the series keep their order from one run to the next.
        for (auto it = applications.cbegin(); it != applications.cend(); ++it)
            text += Sample("korvan_application_clients",
                Labels(manager) + QStringLiteral(",application=\"") + QString::fromUtf8(it.key()) + QLatin1Char('"'),
                QString::number(it.value()));
    }
    return text.toUtf8();
}
