// The stand-in for systemd's service manager: it owns org.freedesktop.systemd1 on a D-Bus bus of
// one's own, reads service units from a directory, and really starts and stops their programs,
// as systemd does for Type=simple, exec and notify services. It exists so that KorControl's
// systemd backend can be run and tested without a machine's real systemd.
#include "service-sim/BusTypes.h"
#include "service-sim/SimFaults.h"
#include "service-sim/SystemdObjects.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDir>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Exit status for wrong arguments, distinct from the 1 returned when the bus, the signal setup or
// a unit start fails.
constexpr int kUsageError = 64;
const char kVersion[] = "1.0";

// The handler writes to [1] and the event loop watches [0]. Global because a signal handler is
// given nothing but the signal number.
int g_stopPipe[2] = {-1, -1};

// Runs in signal context, where Qt and most of the C library must not be called; write() is among
// the few calls allowed.
void OnStopSignal(int)
{
    const char byte = 1;
    // The value is not needed: one byte waiting in the socket is enough to wake the loop.
    [[maybe_unused]] const ssize_t written = ::write(g_stopPipe[1], &byte, 1);
}

// Quits the event loop on SIGINT or SIGTERM, from the loop's own thread.
bool QuitOnStopSignal()
{
    // Made before the handlers are installed, so OnStopSignal cannot run with a descriptor of -1.
    // The application object must exist already, as it owns the notifier.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_stopPipe) != 0)
        return false;
    auto* notifier = new QSocketNotifier(g_stopPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        // The byte is never read, so the socket stays readable and an enabled notifier would fire
        // again and again.
        notifier->setEnabled(false);
        QCoreApplication::quit();
    });
    struct sigaction action { };
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Lets system calls that a signal interrupts resume where they can, instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    return true;
}

// Prints the message and hands back the status, so main can return the call directly.
int UsageError(const QString& message)
{
    std::fprintf(stderr, "service-sim: %s\n", qPrintable(message));
    return kUsageError;
}

} // namespace

// Checks all arguments before it touches the bus, so a usage error leaves no trace there. Then the
// order is connect, publish, watch for signals, start units, report ready, run.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("service-sim"));
    QCoreApplication::setApplicationVersion(QLatin1String(kVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "Stand-in for systemd's service manager on a private D-Bus bus. It owns the name "
            "org.freedesktop.systemd1 on the bus given by --address (or DBUS_SYSTEM_BUS_ADDRESS) and "
            "serves the Manager (GetUnit, LoadUnit, StartUnit, StopUnit, GetJob, Subscribe, Unsubscribe, Reload, "
            "Reexecute), unit and job objects with their properties, and the signals UnitNew, UnitRemoved, JobNew, "
            "JobRemoved and PropertiesChanged to subscribed clients. Reload (daemon-reload) reads the unit files "
            "again and lets go of inactive units whose file is gone; Reexecute (daemon-reexec) leaves the bus and "
            "takes the name again on a new connection, without the subscriptions. Service units (Type=simple, exec or "
            "notify; ExecStart=, "
            "Environment=, TimeoutStopSec=, Restart=, RestartSec=) are read from --unit-dir; their "
            "programs really run, with the stand-in's environment plus Environment=. It stops them and "
            "ends on SIGINT or SIGTERM. It never runs on the machine's own system bus unless "
            "DBUS_SYSTEM_BUS_ADDRESS or --address names it.\n\n"
            "Faults for tests (--fault KIND[=VALUE], repeatable):\n")
        + SimFaults::Help());
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("address"), QStringLiteral("D-Bus address of the bus (default: DBUS_SYSTEM_BUS_ADDRESS)."),
            QStringLiteral("ADDRESS")},
        {QStringLiteral("unit-dir"), QStringLiteral("Directory of the unit files (required)."), QStringLiteral("DIR")},
        {QStringLiteral("start"), QStringLiteral("Start this unit at once, as if enabled at boot (repeatable)."),
            QStringLiteral("UNIT")},
        {QStringLiteral("fault"), QStringLiteral("Misbehave for tests (repeatable, see above)."),
            QStringLiteral("KIND[=VALUE]")},
    });
    // Ends the program by itself for --help, --version and unknown options; only well-formed
    // command lines get past it.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        return UsageError(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    // The option wins over the environment variable; an empty --address counts as not given.
    QString address = parser.value(QStringLiteral("address"));
    if (address.isEmpty())
        address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    if (address.isEmpty())
        return UsageError(QStringLiteral("no bus: give --address or set DBUS_SYSTEM_BUS_ADDRESS (the machine's own "
                                         "system bus is never used by default)"));
    const QString unitDir = parser.value(QStringLiteral("unit-dir"));
    if (unitDir.isEmpty())
        return UsageError(QStringLiteral("--unit-dir is required"));
    if (!QDir(unitDir).exists())
        return UsageError(QStringLiteral("--unit-dir %1 is not a directory").arg(unitDir));
    SimFaults faults;
    QString error;
    // Faults add up in the order given, and the first one that is not accepted ends the program.
    for (const QString& fault : parser.values(QStringLiteral("fault")))
        if (!faults.Add(fault, &error))
            return UsageError(error);

    RegisterBusTypes();
    // This connection name is what disconnectFromBus takes at the end; the two must stay the same.
    QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("service-sim"));
    if (!connection.isConnected()) {
        std::fprintf(stderr, "service-sim: cannot connect to the bus %s: %s\n", qPrintable(address),
            qPrintable(connection.lastError().message()));
        return 1;
    }
    // Declared outside the block so that it survives it: the closing brace destroys `objects`
    // before the connection is given up.
    int status = 0;
    {
        // The path is made absolute, so the units are found there even if the working directory
        // changes.
        SystemdObjects objects(connection, QDir(unitDir).absolutePath(), faults);
        objects.SetBusAddress(address);
        if (!objects.Publish(&error)) {
            std::fprintf(stderr, "service-sim: %s\n", qPrintable(error));
            return 1;
        }
        // Set up before any unit is started: a stop signal during the starts leaves its byte in
        // the socket, and the event loop quits on finding it.
        if (!QuitOnStopSignal()) {
            std::fprintf(stderr, "service-sim: cannot watch for stop signals\n");
            return 1;
        }
        // One unit that cannot start ends the whole program with 1, before the ready line is
        // printed.
        for (const QString& unit : parser.values(QStringLiteral("start"))) {
            if (!objects.StartAtBoot(unit, &error)) {
                std::fprintf(stderr, "service-sim: cannot start %s: %s\n", qPrintable(unit), qPrintable(error));
                return 1;
            }
        }
        // Printed after Publish and the requested starts have succeeded, so whoever waits for this
        // line can use the bus name from then on.
        std::printf("service-sim %s ready: org.freedesktop.systemd1 on %s, units from %s\n", kVersion,
            qPrintable(address), qPrintable(QDir(unitDir).absolutePath()));
        // Standard output to a pipe is buffered in full; without the flush a waiting parent
        // process would not see the line.
        std::fflush(stdout);
        status = app.exec();
        // Called after the loop has ended but while the bus connection is still open.
        objects.Shutdown();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("service-sim"));
    return status;
}
