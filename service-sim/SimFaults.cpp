/*
 * Turns fault texts such as "start-delay=2" into the fields of SimFaults and answers, per kind of
 * D-Bus call, which error that call should meet. Add stores one fault per call, so a set of faults
 * is built up by calling it repeatedly on the same object. ErrorFor only reads the two sets that
 * refuse= and interactive= fill. Help repeats the accepted kinds as text, so a new kind needs a
 * branch in Add and a line there.
 */
#include "service-sim/SimFaults.h"

#include <utility>

namespace {

// The values refuse= and interactive= accept. "read" is absent although ErrorFor is asked about
// it, so property reads can only be refused through "all".
const QStringList kRefusable = {QStringLiteral("start"), QStringLiteral("stop"), QStringLiteral("load"),
    QStringLiteral("subscribe"), QStringLiteral("all")};

} // namespace

bool SimFaults::Add(const QString& text, QString* error)
{
    // Only the first '=' separates kind from value. hasValue keeps "refuse" and "refuse=" apart,
    // as both leave an empty value.
    const int equals = text.indexOf(QLatin1Char('='));
    const QString kind = equals < 0 ? text : text.left(equals);
    const QString value = equals < 0 ? QString() : text.mid(equals + 1);
    const bool hasValue = equals >= 0;
    // The faults that take seconds, and where each keeps them.
    const std::pair<const char*, int*> timed[] = {{"start-delay", &startDelayMs}, {"slow-reads", &slowReadsMs},
        {"start-wait", &startWaitMs}, {"stop-wait", &stopWaitMs}};
    for (const auto& [name, milliseconds] : timed) {
        // A timed kind without '=' is skipped here, matches no branch below either and ends as an
        // unknown fault.
        if (kind != QLatin1String(name) || !hasValue)
            continue;
        bool ok = false;
        const double seconds = value.toDouble(&ok);
        // Fractions are accepted: "start-delay=1.5" is stored as 1500 ms. The upper limit of 3600
        // s gives 3600000 ms, which fits an int.
        if (!ok || seconds < 0 || seconds > 3600) {
            *error = QStringLiteral("--fault %1 needs seconds from 0 to 3600").arg(kind);
            return false;
        }
        *milliseconds = int(seconds * 1000);
        return true;
    }
    if (kind == QLatin1String("start-hang") && !hasValue) {
        startHang = true;
    } else if (kind == QLatin1String("stop-hang") && !hasValue) {
        stopHang = true;
    } else if (kind == QLatin1String("exit-on-start") && !hasValue) {
        exitOnStart = true;
    } else if (kind == QLatin1String("no-signals") && !hasValue) {
        noSignals = true;
    } else if ((kind == QLatin1String("refuse") || kind == QLatin1String("interactive")) && hasValue) {
        // An empty value fails this check too. Accepted values are added to a set, so repeated
        // refuse= faults accumulate, while a repeated timed fault replaces the earlier number.
        if (!kRefusable.contains(value)) {
            *error = QStringLiteral("--fault %1 needs one of %2").arg(kind, kRefusable.join(QLatin1Char('|')));
            return false;
        }
        (kind == QLatin1String("refuse") ? refused : interactive).insert(value);
    } else if (kind == QLatin1String("report-state") && hasValue) {
        const QStringList parts = value.split(QLatin1Char('/'));
        // Exactly one '/' with text on both sides: "a/b/c" gives three parts and "a/" an empty
        // second one, and both are turned down before either field changes.
        if (parts.size() != 2 || parts[0].isEmpty() || parts[1].isEmpty()) {
            *error = QStringLiteral("--fault report-state needs ACTIVE/SUB, e.g. maintenance/cleaning");
            return false;
        }
        activeState = parts[0];
        subState = parts[1];
    } else {
        *error = QStringLiteral("unknown fault \"%1\" (see --help)").arg(text);
        return false;
    }
    return true;
}

QString SimFaults::ErrorFor(const QString& what) const
{
    // Reading properties is refused only by "all": polkit never guards reads in systemd.
    const auto matches = [&what](const QSet<QString>& kinds) {
        return kinds.contains(QStringLiteral("all")) || (what != QLatin1String("read") && kinds.contains(what));
    };
    // Refusal wins over the interactive error. With refuse=start and interactive=all, a start
    // meets AccessDenied and a stop InteractiveAuthorizationRequired.
    if (matches(refused))
        return QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
    if (matches(interactive))
        return QStringLiteral("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired");
    return {};
}

QString SimFaults::Help()
{
    return QStringLiteral(
        "  start-delay=SECONDS  a started unit stays activating that long before it is active\n"
        "  slow-reads=SECONDS   every property read (Get, GetAll) is answered that late, as by a\n"
        "                       service manager too busy to answer (calls and signals are not held)\n"
        "  start-wait=SECONDS   a start job waits that long in the job queue before it runs (as one\n"
        "                       ordered after a unit that is still starting); the unit stays inactive\n"
        "                       meanwhile, with the job in its Job property\n"
        "  stop-wait=SECONDS    a stop job waits that long in the job queue before it runs; the unit\n"
        "                       stays active meanwhile, with the job in its Job property\n"
        "  start-hang           a started unit stays activating (its process runs)\n"
        "  stop-hang            a stop leaves the unit deactivating; its process is not signalled\n"
        "  exit-on-start        a start goes activating, then failed (the process exits at once)\n"
        "  no-signals           no signals at all, not even to subscribers\n"
        "  refuse=WHAT          org.freedesktop.DBus.Error.AccessDenied for WHAT: start, stop, load\n"
        "                       (LoadUnit, GetUnit), subscribe, or all (every call, reads too)\n"
        "  interactive=WHAT     org.freedesktop.DBus.Error.InteractiveAuthorizationRequired likewise\n"
        "  report-state=A/S     every unit reports ActiveState A and SubState S whatever it does\n");
}
