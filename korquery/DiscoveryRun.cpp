#include "korquery/DiscoveryRun.h"

#include "KorMonitor/agents/CAgentManager.h"
#include "KorMonitor/discovery/CNameInfoGetter.h"
#include "korquery/FindRecorder.h"
#include "korquery/LookupDeadline.h"
#include "korquery/QueryBatch.h"
#include "KorMonitor/net/SocketLayer.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

QString Hex(const ManagerIdentity& identity)
{
    return QString::fromStdString(IdentityToHex(identity));
}

QString Dotted(quint32 address)
{
    return QHostAddress(address).toString();
}

// Where korquery asks a listed Manager: a bound one where the user said, a local one on
// loopback, an announced one at the address it announced from, else the engine's host name.
QString QueryHost(const CAgentVisibleInfo& agent, const FindRecorder& finds)
{
    if (agent.IsBound())
        return agent.GetHostName();
    if (agent.IsLocalManager())
        return QStringLiteral("127.0.0.1");
    const auto announcedBy = finds.Announced();
    const auto announced = announcedBy.constFind(Hex(agent.GetIdentity()));
    if (agent.HasIdentity() && announced != announcedBy.cend())
        return Dotted(announced.value());
    return agent.GetHostName();
}

// True when an answer to the search broadcast came from the Manager's address. Several
// Managers on one host cannot be told apart this way: each of them counts as found.
bool AnsweredBroadcast(const CAgentVisibleInfo& agent, const QString& host, const QSet<quint32>& active)
{
    if (active.isEmpty())
        return false;
    for (quint32 address : active) {
        if (agent.IsLocalManager() && IsLocalAddress(qToBigEndian(address)))
            return true;
    }
    bool isIPv4 = false;
    const quint32 literal = QHostAddress(host).toIPv4Address(&isIPv4);
    if (isIPv4)
        return active.contains(literal);
    if (host.isEmpty())
        return false;
    for (quint32 address : CNameInfoGetter::instance()->ResolveNow(host)) {
        if (active.contains(address))
            return true;
    }
    return false;
}

} // namespace

bool DiscoveryRun::Run(const Options& options, QVector<ManagerReport>* managers, QString* error)
{
    managers->clear();
    SearchSettings settings = options.settings;
    auto engine = options.dnsDomain.isEmpty() ? std::make_unique<CAgentManager>(settings, nullptr)
                                              : std::make_unique<CAgentManager>(settings, nullptr, options.dnsDomain);
    FindRecorder finds(engine->Searcher());
    bool failed = false;
    uint systemError = 0;
    QObject::connect(engine.get(), &CAgentManager::SystemError, engine.get(), [&](uint code) {
        failed = true;
        systemError = code;
    });
    QObject::connect(engine.get(), &CAgentManager::UdpPortUnavailableError, engine.get(), [&] {
        // As KorMonitor does: passive search off for this run, the other searches go on.
        std::fprintf(stderr, "korquery: UDP port %u of the passive search is taken; passive search is off\n",
            unsigned(settings.PassivePort));
        settings.UsePassive = false;
        engine->ApplySettings(settings);
        engine->SearchNow();
    });

    engine->StartSearch();
    if (failed) {
        *error = QStringLiteral("the search could not start (system error %1)").arg(systemError);
        ShutdownSockets();
        return false;
    }
    engine->MergeAsync(options.bound);
    QEventLoop loop;
    QTimer::singleShot(options.seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();

    // What the engine lists now, asked once more (with the DNS records, whose identities
    // tell which entries DNS found); the engine keeps running meanwhile.
    const QVector<CAgentVisibleInfo> agents = engine->GetAgents();
    const auto dnsRecords = finds.DnsRecords();
    QVector<QueryTarget> targets;
    for (const CAgentVisibleInfo& agent : agents)
        targets.append({QueryHost(agent, finds), agent.GetPort()});
    for (const auto& record : dnsRecords)
        targets.append({record.first, record.second});
    const QVector<QueryResult> results = QueryBatch::Run(targets);
    QSet<QString> dnsIdentities;
    for (int i = agents.size(); i < targets.size(); ++i) {
        if (results.at(i).Answered())
            dnsIdentities.insert(results.at(i).identity);
    }

    // Telling which Managers answered the search broadcast may look host names up.
    const LookupDeadline deadline(GetSendRecvTimeout());
    const QSet<QString> local = finds.LocalIdentities();
    const auto announced = finds.Announced();
    const QSet<quint32> active = finds.ActiveAddresses();
    for (int i = 0; i < agents.size(); ++i) {
        const CAgentVisibleInfo& agent = agents.at(i);
        const QueryResult& result = results.at(i);
        ManagerReport report;
        report.address = targets.at(i).host;
        report.port = agent.GetPort();
        report.identity = result.Answered() ? result.identity
            : agent.HasIdentity()           ? Hex(agent.GetIdentity())
                                            : QString();
        report.isLocal = agent.IsLocalManager();
        if (agent.IsBound())
            report.ways |= ManagerReport::Bound;
        if (!report.identity.isEmpty() && local.contains(report.identity))
            report.ways |= ManagerReport::FoundLocal;
        if (!report.identity.isEmpty() && announced.contains(report.identity))
            report.ways |= ManagerReport::FoundAnnouncement;
        const QString dnsKey = QStringLiteral("%1:%2").arg(agent.GetHostName().toLower()).arg(agent.GetPort());
        if ((!report.identity.isEmpty() && dnsIdentities.contains(report.identity)) || dnsRecords.contains(dnsKey))
            report.ways |= ManagerReport::FoundDns;
        if (AnsweredBroadcast(agent, report.address, active))
            report.ways |= ManagerReport::FoundActive;
        if (result.Answered()) {
            report.state = ManagerReport::State::Answering;
            report.querySeconds = result.seconds;
            report.clients = result.clients;
        } else {
            report.state = agent.IsOnline() ? ManagerReport::State::Lagging : ManagerReport::State::Offline;
            report.failure
                = QueryBatch::Reason(result, report.address + QLatin1Char(':') + QString::number(report.port));
        }
        managers->append(report);
    }
    std::sort(managers->begin(), managers->end(), [](const ManagerReport& a, const ManagerReport& b) {
        const int byAddress = QString::compare(a.address, b.address, Qt::CaseInsensitive);
        return byAddress != 0 ? byAddress < 0 : a.port < b.port;
    });

    // No worker may stay blocked in a socket call: close every socket, then join them all.
    ShutdownSockets();
    engine.reset();
    return true;
}
