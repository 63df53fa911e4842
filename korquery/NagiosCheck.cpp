/*
 * Judges a Listing and writes the verdict as one line: the status word, a summary, the notes on
 * what went wrong, then the performance data after a bar. Evaluate starts from Ok and lets
 * unanswered queries and crossed thresholds raise the status. Check does this for one measured
 * value and adds a note, so status and notes stay in step. The numeric order of Status matters,
 * because the worse of two is found with std::max.
 */
#include "korquery/NagiosCheck.h"

#include "korquery/ClientTotals.h"
#include "korquery/ReportText.h"

#include <QStringList>

#include <algorithm>

namespace {

QString Target(const ManagerReport& manager)
{
    return manager.address + QLatin1Char(':') + QString::number(manager.port);
}

// The fields are label=value;warning;critical;minimum;maximum, with the minimum fixed at 0 and the
// maximum left empty. Value 12 with the range texts 10 and 20 gives "clients=12;10;20;0;".
QString Perf(const QString& label, const QString& value, const ThresholdRange& warning, const ThresholdRange& critical)
{
    return label + QLatin1Char('=') + value + QLatin1Char(';') + warning.Text() + QLatin1Char(';') + critical.Text()
        + QStringLiteral(";0;");
}

// Raises `status` by the thresholds on `value`, noting which one was crossed.
void Check(double value, const QString& what, const ThresholdRange& warning, const ThresholdRange& critical,
    NagiosCheck::Status* status, QStringList* notes)
{
    // The critical range is tried first, so a value outside both ranges gets one note, the graver
    // one. std::max keeps an earlier, worse status from being lowered.
    if (critical.Alerts(value)) {
        *status = std::max(*status, NagiosCheck::Critical);
        *notes << QStringLiteral("%1 outside the critical range %2").arg(what, critical.Text());
    } else if (warning.Alerts(value)) {
        *status = std::max(*status, NagiosCheck::Warning);
        *notes << QStringLiteral("%1 outside the warning range %2").arg(what, warning.Text());
    }
}

} // namespace

QString NagiosCheck::StatusWord(Status status)
{
    switch (status) {
    case Ok:
        return QStringLiteral("OK");
    case Warning:
        return QStringLiteral("WARNING");
    case Critical:
        return QStringLiteral("CRITICAL");
    // Unknown leaves the switch for the final return, which also serves a value outside the
    // enumeration.
    case Unknown:
        break;
    }
    return QStringLiteral("UNKNOWN");
}

NagiosCheck::Result NagiosCheck::UsageError(const QString& message)
{
    // Nothing was measured, so the line ends without performance data.
    return {Unknown, OneLine(QStringLiteral("KORVAN UNKNOWN - ") + message)};
}

QString NagiosCheck::OneLine(QString line)
{
    // A status line is one line, and "|" starts its performance data.
    line.replace(QLatin1Char('|'), QLatin1Char('/'));
    // Each character is replaced one for one, so a CR LF becomes two spaces.
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return line;
}

NagiosCheck::Result NagiosCheck::Evaluate(const Listing& listing, const Thresholds& thresholds)
{
    Status status = Ok;
    QStringList notes;
    QString summary;
    QStringList perf;
    if (!listing.discovered) {
        // The list must hold the named Manager; first() may not be called on an empty one.
        const ManagerReport& manager = listing.managers.first();
        // The duration is negative when there was no answer; it is raised to 0 to respect the
        // minimum that Perf states.
        const QString time = QString::number(std::max(manager.querySeconds, 0.0), 'f', 6) + QLatin1Char('s');
        if (!manager.Answered()) {
            status = Critical;
            // Both texts go into one arg() call, so a "%1" inside the failure text is not taken
            // for a place marker.
            summary = QStringLiteral("%1 does not answer: %2").arg(Target(manager), manager.failure);
            perf << Perf(QStringLiteral("time"), time, thresholds.warningTime, thresholds.criticalTime);
        } else {
            const int clients = manager.clients.size();
            summary = QStringLiteral("%1 answers, %2 clients in %3 s")
                          .arg(Target(manager), QString::number(clients), ReportText::Seconds(manager.querySeconds));
            Check(clients, QStringLiteral("clients %1").arg(clients), thresholds.warningClients,
                thresholds.criticalClients, &status, &notes);
            Check(manager.querySeconds, QStringLiteral("time %1 s").arg(ReportText::Seconds(manager.querySeconds)),
                thresholds.warningTime, thresholds.criticalTime, &status, &notes);
            perf << Perf(QStringLiteral("clients"), QString::number(clients), thresholds.warningClients,
                thresholds.criticalClients)
                 << Perf(QStringLiteral("time"), time, thresholds.warningTime, thresholds.criticalTime);
        }
    } else {
        int answering = 0;
        double slowest = 0;
        for (const ManagerReport& manager : listing.managers) {
            if (manager.Answered()) {
                ++answering;
                slowest = std::max(slowest, manager.querySeconds);
                continue;
            }
            // A Manager that the user named or bound is expected to be there, so its silence is
            // critical; one that was merely found gives a warning. With ways 18 (Bound 16 and
            // FoundAnnouncement 2), 18 & 48 leaves 16, which is true.
            const bool named = manager.ways & (ManagerReport::Bound | ManagerReport::Named);
            status = std::max(status, named ? Critical : Warning);
            notes << QStringLiteral("%1%2 %3").arg(named ? QStringLiteral("bound ") : QString(), Target(manager),
                manager.state == ManagerReport::State::Lagging ? QStringLiteral("is lagging")
                                                               : QStringLiteral("is off-line"));
        }
        const ClientTotals totals = ClientTotals::Of(listing.managers);
        // With no Managers the loop above left no notes, and the thresholds are not applied:
        // finding nothing is critical whatever they say.
        if (listing.managers.isEmpty()) {
            status = Critical;
            summary = QStringLiteral("no Manager found");
        } else {
            summary = QStringLiteral("%1 of %2 Managers answer, %3 clients")
                          .arg(QString::number(answering), QString::number(listing.managers.size()),
                              QString::number(totals.clients));
            Check(totals.clients, QStringLiteral("clients %1").arg(totals.clients), thresholds.warningClients,
                thresholds.criticalClients, &status, &notes);
            // When nobody answered, slowest is still its initial 0, which is not a measurement to
            // be judged.
            if (answering > 0)
                Check(slowest, QStringLiteral("slowest answer %1 s").arg(ReportText::Seconds(slowest)),
                    thresholds.warningTime, thresholds.criticalTime, &status, &notes);
        }
        // No thresholds exist for these two counts, hence their empty warning and critical fields.
        perf << QStringLiteral("managers=%1;;;0;").arg(listing.managers.size())
             << QStringLiteral("answering=%1;;;0;").arg(answering)
             << Perf(QStringLiteral("clients"), QString::number(totals.clients), thresholds.warningClients,
                    thresholds.criticalClients)
             << Perf(QStringLiteral("time"), QString::number(slowest, 'f', 6) + QLatin1Char('s'),
                    thresholds.warningTime, thresholds.criticalTime);
    }
    // No line break of a host name or a reason may split the status line.
    QString line = QStringLiteral("KORVAN ") + StatusWord(status) + QStringLiteral(" - ") + summary;
    if (!notes.isEmpty())
        line += QStringLiteral("; ") + notes.join(QStringLiteral("; "));
    // OneLine must run before the separator is added, or it would turn that bar into "/" as well
    // and the performance data would be lost in the text.
    return {status, OneLine(line) + QStringLiteral(" | ") + perf.join(QLatin1Char(' '))};
}
