// The stand-in Manager: a headless program that serves the query protocol, answers
// searches, sends announcements and publishes the shared block, with the settings of the
// Manager's configuration store. It exists for demonstrations and tests.
#include "manager-sim/ClientCatalog.h"
#include "manager-sim/FaultPlan.h"
#include "common/MachineRegistry.h"
#include "common/ManagerConfigStore.h"
#include "manager-sim/ManagerService.h"
#include "manager-sim/ManagerServer.h"
#include "manager-sim/ProductVersion.h"
#include "manager-sim/ReadyNotice.h"
#include "manager-sim/StopSignal.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace {

// Exit status for a refused command line; failures while starting return 1 instead.
constexpr int kUsageError = 64;

// An empty result means the text gave no identity. An all-zero identity is not filtered here, so
// both callers test for it themselves.
std::optional<ManagerIdentity> ParseIdentity(const QString& text)
{
    return IdentityFromHex(text.toStdString());
}

// KeptIdentity stores this text and reads it back through ParseIdentity, so the two must stay
// inverse to each other.
QString HexText(const ManagerIdentity& identity)
{
    return QString::fromStdString(IdentityToHex(identity));
}

// The identity is made once per TCP port and kept, so a restarted stand-in is the same Manager.
ManagerIdentity KeptIdentity(quint16 tcpPort)
{
    // This directory depends on the organization and application names, so main must set them
    // before calling here; changing either name loses the kept identities.
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString path = directory + QStringLiteral("/identity-%1").arg(tcpPort);
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        // Trimming drops the newline written below. Text that gives no identity, or a zero one,
        // falls through and is replaced by a new identity.
        if (const auto identity = ParseIdentity(QString::fromLatin1(file.readAll().trimmed())))
            if (!IsZeroIdentity(*identity))
                return *identity;
        // An open QFile cannot be opened again, so it is closed before the write below.
        file.close();
    }
    std::random_device device;
    ManagerIdentity identity {};
    // The identity starts as zero, so the loop runs at least once, and it repeats in the rare case
    // that every drawn byte is zero.
    while (IsZeroIdentity(identity))
        for (std::uint8_t& byte : identity)
            byte = std::uint8_t(device());
    QDir().mkpath(directory);
    // A failed write is not reported: the new identity still serves this run, but the next start
    // will make another.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(HexText(identity).toLatin1() + '\n');
    return identity;
}

// Returns the exit status, so that main can print the message and leave in one return statement.
int UsageError(const QString& message)
{
    std::fprintf(stderr, "manager-sim: %s\n", qPrintable(message));
    return kUsageError;
}

// A port option, when given: false with `error` set when it is not a port.
bool ReadPort(const QCommandLineParser& parser, const QString& option, std::optional<quint16>* port, QString* error)
{
    // An absent option is a success that leaves the port empty, which later lets value_or fall
    // back to the stored port.
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    const uint value = parser.value(option).toUInt(&ok);
    // The range is checked before the cast to 16 bits, where 65536 would wrap to 0.
    if (!ok || value == 0 || value > 65535) {
        *error = QStringLiteral("--%1 needs a port from 1 to 65535").arg(option);
        return false;
    }
    *port = quint16(value);
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quenmark"));
    QCoreApplication::setApplicationName(QStringLiteral("manager-sim"));
    QCoreApplication::setApplicationVersion(ProductVersion());

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "Stand-in Korvan Manager for demonstrations and tests. Its settings come from the Manager's configuration "
            "store (on Linux the registry file named by KORVAN_REGISTRY_FILE, by default /etc/korvan/machine.reg); the "
            "options below override them. It answers query requests on its TCP port, answers search datagrams on its "
            "broadcast port with a hello, sends announcements while monitoring is on (to 255.255.255.255 unless "
            "monitoring addresses are given: run it inside a network namespace of your own, or with monitoring "
            "addresses on loopback), and publishes the shared block while it runs. It stops on SIGINT or SIGTERM (as "
            "the Windows service, on a stop request).\n\n"
            "Faults for tests (--fault KIND[=VALUE], repeatable):\n")
        + FaultPlan::Help());
    parser.addHelpOption();
    parser.addVersionOption();
    const QList<QCommandLineOption> options = {
        {QStringLiteral("clients"), QStringLiteral("Serve N generated clients (default 12)."), QStringLiteral("N")},
        {QStringLiteral("clients-file"),
            QStringLiteral("Serve the clients of a JSON file: a list of objects with host, hostId, keyId, application, "
                           "timeout, userId, address (dotted text or null) and isLocal."),
            QStringLiteral("PATH")},
        {QStringLiteral("churn"), QStringLiteral("Every S seconds one client leaves and a new one arrives."),
            QStringLiteral("S")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the generated clients (default 1)."), QStringLiteral("N")},
        {QStringLiteral("identity"),
            QStringLiteral(
                "The Manager's identity as 32 hexadecimal digits (default: made once per TCP port and kept)."),
            QStringLiteral("HEX32")},
        {QStringLiteral("no-shared-block"),
            QStringLiteral("Do not publish the shared block (for several stand-ins on one host).")},
        {QStringLiteral("block-name"),
            QStringLiteral("Name of the shared block (default Global\\KORMANAGER_SRV_MF, or "
                           "KORVAN_SHARED_BLOCK_NAME)."),
            QStringLiteral("NAME")},
        {QStringLiteral("tcp-port"), QStringLiteral("TCP port of the query service."), QStringLiteral("PORT")},
        {QStringLiteral("broadcast-port"), QStringLiteral("UDP port for search datagrams."), QStringLiteral("PORT")},
        {QStringLiteral("monitoring-port"), QStringLiteral("UDP port the announcements go to; switches monitoring on."),
            QStringLiteral("PORT")},
        {QStringLiteral("monitoring-addr"),
            QStringLiteral("Announce to this address, or to the broadcast address of the network ADDR/N "
                           "(repeatable; read as the configuration store reads its monitoring addresses: no octet 255, "
                           "N from 0 to 32); switches monitoring on."),
            QStringLiteral("ADDR[/N]")},
        {QStringLiteral("interval"), QStringLiteral("Seconds between announcements."), QStringLiteral("S")},
        {QStringLiteral("address"),
            QStringLiteral("Serve from this IPv4 address of the machine: listen there, and send announcements and "
                           "search answers from there (default: listen on every address). With --instances, each "
                           "Manager has an address of its own: the Nth the Nth address from ADDR (on Linux every "
                           "127.x.y.z address is the machine's own, so many Managers can look like many machines)."),
            QStringLiteral("ADDR")},
        {QStringLiteral("instances"),
            QStringLiteral("Serve N Managers from this process, on N consecutive TCP and broadcast ports, each with an "
                           "identity of its own and its announcements spread evenly over the interval (for load tests; "
                           "only the first publishes the shared block)."),
            QStringLiteral("N")},
        {QStringLiteral("fault"),
            QStringLiteral("Misbehave for tests (repeatable): %1 (see above).")
                .arg(FaultPlan::Kinds().join(QStringLiteral(", "))),
            QStringLiteral("KIND[=VALUE]")},
        {QStringLiteral("service"),
            QStringLiteral("Run as the Windows service Korvan, started by the Service Control Manager; a stop request "
                           "stops it.")},
        {QStringLiteral("install-service"),
            QStringLiteral("Install the Windows service Korvan (started on demand) running this program with --service "
                           "and the other options given.")},
        {QStringLiteral("remove-service"),
            QStringLiteral("Stop the Windows service Korvan if it runs, and remove it.")},
    };
    parser.addOptions(options);
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        return UsageError(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));
    const int serviceModes = int(parser.isSet(QStringLiteral("service")))
        + int(parser.isSet(QStringLiteral("install-service"))) + int(parser.isSet(QStringLiteral("remove-service")));
    if (serviceModes > 1)
        return UsageError(QStringLiteral("--service, --install-service and --remove-service exclude each other"));
    if (serviceModes > 0 && !ManagerService::Unavailable().isEmpty())
        return UsageError(ManagerService::Unavailable());
    if (parser.isSet(QStringLiteral("remove-service"))) {
        if (parser.optionNames().size() > 1)
            return UsageError(QStringLiteral("--remove-service takes no other options"));
        return ManagerService::Remove();
    }

    // Every option is checked before the store is loaded (which writes defaults and repairs): a usage
    // error changes nothing.
    QString error;
    std::optional<quint16> tcpPort;
    std::optional<quint16> broadcastPort;
    std::optional<quint16> monitoringPort;
    if (!ReadPort(parser, QStringLiteral("tcp-port"), &tcpPort, &error)
        || !ReadPort(parser, QStringLiteral("broadcast-port"), &broadcastPort, &error)
        || !ReadPort(parser, QStringLiteral("monitoring-port"), &monitoringPort, &error))
        return UsageError(error);
    QVector<AddrPrefix> monitoringAddrs;
    for (const QString& text : parser.values(QStringLiteral("monitoring-addr"))) {
        // Read as the store reads its list; what the store makes 0.0.0.0/32 (unreadable) is refused.
        const AddrPrefix prefix = AddrPrefix::FromText(text);
        if (prefix == AddrPrefix())
            return UsageError(QStringLiteral("--monitoring-addr \"%1\" is not an IPv4 address A.B.C.D or network "
                                             "A.B.C.D/N (no octet 255, N up to 32)")
                                  .arg(text));
        monitoringAddrs.append(prefix);
    }
    bool ok = true;
    std::optional<quint32> interval;
    if (parser.isSet(QStringLiteral("interval"))) {
        interval = parser.value(QStringLiteral("interval")).toUInt(&ok);
        if (!ok || *interval > 600)
            return UsageError(QStringLiteral("--interval needs seconds from 0 to 600"));
    }
    ServerOptions server;
    for (const QString& fault : parser.values(QStringLiteral("fault"))) {
        if (!server.faults.Add(fault, &error))
            return UsageError(error);
    }
    server.publishBlock = !parser.isSet(QStringLiteral("no-shared-block"));
    if (parser.isSet(QStringLiteral("block-name")))
        server.blockName = parser.value(QStringLiteral("block-name"));
    if (parser.isSet(QStringLiteral("churn"))) {
        server.churnSeconds = parser.value(QStringLiteral("churn")).toInt(&ok);
        if (!ok || server.churnSeconds <= 0)
            return UsageError(QStringLiteral("--churn needs a number of seconds above 0"));
    }
    std::optional<quint32> address;
    if (parser.isSet(QStringLiteral("address"))) {
        const QHostAddress parsed(parser.value(QStringLiteral("address")));
        bool isIPv4 = false;
        address = parsed.toIPv4Address(&isIPv4);
        if (!isIPv4 || *address == 0)
            return UsageError(QStringLiteral("--address needs an IPv4 address A.B.C.D"));
    }
    std::optional<ManagerIdentity> identity;
    if (parser.isSet(QStringLiteral("identity"))) {
        identity = ParseIdentity(parser.value(QStringLiteral("identity")));
        if (!identity || IsZeroIdentity(*identity))
            return UsageError(QStringLiteral("--identity needs 32 hexadecimal digits, not all zero"));
    }
    std::optional<ClientCatalog> catalog;
    if (parser.isSet(QStringLiteral("clients-file"))) {
        catalog = ClientCatalog::FromJsonFile(parser.value(QStringLiteral("clients-file")), &error);
        if (!catalog)
            return UsageError(error);
    } else {
        const int count
            = parser.isSet(QStringLiteral("clients")) ? parser.value(QStringLiteral("clients")).toInt(&ok) : 12;
        if (!ok || count < 0)
            return UsageError(QStringLiteral("--clients needs a number of clients"));
        const uint seed = parser.isSet(QStringLiteral("seed")) ? parser.value(QStringLiteral("seed")).toUInt(&ok) : 1;
        if (!ok)
            return UsageError(QStringLiteral("--seed needs a number"));
        catalog = ClientCatalog::Generated(count, seed);
    }
    const std::unique_ptr<MachineRegistry> registry = CreateMachineRegistry();
    ManagerConfigStore store(*registry);
    int instances = 1;
    if (parser.isSet(QStringLiteral("instances"))) {
        instances = parser.value(QStringLiteral("instances")).toInt(&ok);
        // The stored ports, where no option gives them, read without the repairs of loading.
        const ManagerSettings stored = store.ReadService().settings;
        if (!ok || instances < 1 || instances > 1000 || tcpPort.value_or(stored.tcpPort) + instances - 1 > 65535
            || broadcastPort.value_or(stored.broadcastPort) + instances - 1 > 65535
            || (address && quint64(*address) + quint64(instances) - 1 > 0xFFFFFFFEu))
            return UsageError(
                QStringLiteral("--instances needs a number from 1 to 1000 that fits the port and address ranges"));
    }

    if (parser.isSet(QStringLiteral("install-service"))) {
        QStringList arguments = QCoreApplication::arguments().mid(1);
        arguments.removeAll(QStringLiteral("--install-service"));
        return ManagerService::Install(arguments);
    }
    // As the service, the process starts with the service's start; it goes before the servers.
    std::optional<ManagerService> service;
    if (parser.isSet(QStringLiteral("service"))) {
        service.emplace(server.faults);
        if (!service->WaitForStart(&error)) {
            std::fprintf(stderr, "manager-sim: %s\n", qPrintable(error));
            return 1;
        }
    }

    // Settings from the store, as the Manager reads them when it starts, with the options over them.
    server.settings = store.Load();
    ManagerSettings& settings = server.settings;
    settings.tcpPort = tcpPort.value_or(settings.tcpPort);
    settings.broadcastPort = broadcastPort.value_or(settings.broadcastPort);
    if (monitoringPort) {
        settings.searchPort = *monitoringPort;
        settings.monitoringEnabled = true;
    }
    if (!monitoringAddrs.isEmpty()) {
        settings.monitoringEnabled = true;
        settings.useMonitoringAddrs = true;
        settings.monitoringAddrs = monitoringAddrs;
    }
    settings.datagramSendInterval = interval.value_or(settings.datagramSendInterval);
    server.identity = identity ? *identity : KeptIdentity(settings.tcpPort);

    std::vector<std::unique_ptr<ManagerServer>> managers;
    for (int i = 0; i < instances; ++i) {
        ServerOptions options = server;
        options.settings.tcpPort = quint16(settings.tcpPort + i);
        options.settings.broadcastPort = quint16(settings.broadcastPort + i);
        options.identity[15] = std::uint8_t(options.identity[15] + i);
        options.identity[14] = std::uint8_t(options.identity[14] + (i >> 8));
        options.publishBlock = server.publishBlock && i == 0;
        if (address)
            options.address = QHostAddress(*address + quint32(i));
        // Managers on many machines announce each at its own moment, not all at once.
        options.firstAnnouncementDelayMs
            = int(qint64(i) * std::max<quint32>(1, settings.datagramSendInterval) * 1000 / instances);
        managers.push_back(std::make_unique<ManagerServer>(options, *catalog));
        if (!managers.back()->Start(&error)) {
            std::fprintf(stderr, "manager-sim: %s\n", qPrintable(error));
            return 1;
        }
    }
    const ManagerServer& manager = *managers.front();
    if (!service) {
        QuitOnStopSignal();
    } else if (!service->Running(&error)) {
        std::fprintf(stderr, "manager-sim: %s\n", qPrintable(error));
        return 1;
    }

    QStringList announce;
    for (const QHostAddress& target : manager.AnnouncementTargets())
        announce << target.toString();
    std::printf("manager-sim %s ready: %s%u, broadcast %u, %s, %s, identity %s\n", qPrintable(ProductVersion()),
        instances > 1 ? qPrintable(QStringLiteral("%1 Managers from tcp ").arg(instances)) : "tcp ", settings.tcpPort,
        settings.broadcastPort,
        announce.isEmpty() ? "monitoring off"
                           : qPrintable(QStringLiteral("announcements to %1 port %2 every %3 s")
                                            .arg(announce.join(QLatin1Char(' ')))
                                            .arg(settings.searchPort)
                                            .arg(std::max<quint32>(1, settings.datagramSendInterval))),
        server.publishBlock ? qPrintable(QStringLiteral("shared block %1").arg(server.blockName)) : "no shared block",
        qPrintable(HexText(manager.Identity())));
    std::fflush(stdout);
    NotifyReady();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { NotifyStopping(); });
    return app.exec();
}
