// The live list of Managers against stand-in Managers: each way of finding one, merging,
// pruning, selection and teardown. Runs inside a private namespace with two interfaces,
// its own hosts file and a resolver at 127.0.0.1.
#include "CAgentManager.h"
#include "CNameInfoGetter.h"
#include "DnsServer.h"
#include "SocketLayer.h"
#include "StandInManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString kIdentity = QStringLiteral("00112233445566778899aabbccddeeff");

// Gives settings with very short cycles so that a case can watch several of them within a few
// seconds. The ports are not filled in here: a case that turns on the passive or the active search
// sets PassivePort or ActivePort itself. There is no switch for the local search, which runs even
// with all three arguments false, as localFindIsOneEntry shows.
SearchSettings Searches(bool passive, bool active, bool dns)
{
    SearchSettings settings;
    settings.UsePassive = passive;
    settings.UseActive = active;
    settings.UseDns = dns;
    settings.Interval = 1;
    settings.UpdateSelectedInterval = 1;
    settings.UpdateUnselectedInterval = 1;
    settings.SendRecvTimeout = 2;
    return settings;
}

QString Hex(const ManagerIdentity& identity)
{
    return QString::fromStdString(IdentityToHex(identity));
}

// Takes the flag as a pointer to a member function, so one helper serves IsLagging, IsOnline and
// the like. The list is fetched once, so the number describes a single moment even while polling
// goes on.
int CountAgents(const CAgentManager& manager, bool (CAgentVisibleInfo::*flag)() const)
{
    const QVector<CAgentVisibleInfo> agents = manager.GetAgents();
    return int(std::count_if(agents.cbegin(), agents.cend(), [flag](const CAgentVisibleInfo& agent) { return (agent.*flag)(); }));
}

// A listener whose accept queue is full: connection attempts to it get no answer at all.
struct FullListener {
    int listener = -1;
    std::vector<int> fillers;
    quint16 port = 0;

    // Binds to port 0, since the structure starts zeroed, lets the system choose a port, then
    // fills the queue with connections that nobody accepts. Whoever connects after that waits
    // until its own time-out.
    FullListener()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Any local address, so that connections to the different 127.0.2.x hosts of the teardown
        // case all end at this one socket.
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 0);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        // getsockname reports the chosen port in network order; the records need it in host order.
        port = ntohs(address.sin_port);
        // Linux still queues a connection when the backlog is 0, so a single filler might not be
        // enough. The surplus ones simply stay unanswered.
        for (int i = 0; i < 4; ++i) {
            // Non-blocking, because a connect that finds the queue full would otherwise hold up
            // this constructor.
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in target = address;
            // The address read back is the wildcard one; the fillers need a real destination and
            // keep just the port.
            target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(filler, reinterpret_cast<sockaddr*>(&target), sizeof target);
            fillers.push_back(filler);
        }
        // The connects return before their handshakes are done, so the queue gets a moment to fill
        // before anyone relies on it being full.
        QTest::qWait(200);
    }
    // The fillers must stay open as long as the listener is in use, which is why they are kept in
    // a vector and closed here.
    ~FullListener()
    {
        for (int filler : fillers)
            ::close(filler);
        ::close(listener);
    }
};

// A stand-in that announces itself to 127.0.0.1 every second.
bool StartAnnouncing(StandInManager& sim, quint16 passivePort)
{
    // Without a shared block the local search has nothing to find, so an entry in the cases that
    // use this helper comes from the announcements.
    return sim.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block"),
                      QStringLiteral("--monitoring-addr"), QStringLiteral("127.0.0.1"), QStringLiteral("--monitoring-port"),
                      QString::number(passivePort), QStringLiteral("--interval"), QStringLiteral("1")});
}

// Builds the text shown when a list has the wrong length. A bound or local mark appears just when
// it applies, while on-line or off-line is written for each entry, so two entries for one Manager
// can be told apart in the log.
QString Describe(const QVector<CAgentVisibleInfo>& agents)
{
    QStringList lines;
    for (const CAgentVisibleInfo& agent : agents)
        lines << QStringLiteral("%1:%2 %3%4%5%6")
                     .arg(agent.GetHostName())
                     .arg(agent.GetPort())
                     .arg(Hex(agent.GetIdentity()))
                     .arg(agent.IsBound() ? QStringLiteral(" bound") : QString())
                     .arg(agent.IsLocalManager() ? QStringLiteral(" local") : QString())
                     .arg(agent.IsOnline() ? QStringLiteral(" online") : QStringLiteral(" offline"));
    return lines.join(QStringLiteral("; "));
}

} // namespace

class TestAgentManager : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void passiveFindIsOneEntry();
    void activeFindIsOneEntry();
    void dnsFindIsOneEntry();
    void localFindIsOneEntry();
    void foundSeveralWaysIsOneEntry();
    void foundAndBoundIsOneEntry();
    void laggingOfflineAndPruning();
    void unbinding();
    void selectionPollsAtOnceAndFast();
    void identityChangeMergesDuplicates();
    void passivePortHeldRaisesTheErrorEachCycle();
    void teardownWithSilentManagers();

private:
    std::unique_ptr<CAgentManager> Make(const SearchSettings& settings);
    /// An agent manager with only the passive search on, listening on `passivePort`.
    void StartPassiveSearch(quint16 passivePort);
    // A member and not a local, because a failed check returns from the case early and cleanup
    // must still find the manager to destroy it.
    std::unique_ptr<CAgentManager> m_manager;
};

void TestAgentManager::initTestCase()
{
    QVERIFY(StartSocketLibrary() == 0);
    qputenv("KORVAN_REGISTRY_FILE", QByteArray("/nonexistent/dir/machine.reg"));
    // The process id in the name keeps two runs at the same time from seeing each other's shared
    // block.
    qputenv("KORVAN_SHARED_BLOCK_NAME",
            QStringLiteral("Local\\kortest_agents_%1").arg(QCoreApplication::applicationPid()).toUtf8());
    // The result is dropped on purpose of the call itself: whatever the first use sets up happens
    // here, in the test's main thread, before a manager starts its workers.
    CNameInfoGetter::instance();
}

void TestAgentManager::cleanup()
{
    // The worker count is compared straight after the destructor, without waiting, so
    // CAgentManager must have ended its workers by the time its destructor returns.
    m_manager.reset();
    QCOMPARE(CNetAgent::LiveWorkers(), 0);
}

std::unique_ptr<CAgentManager> TestAgentManager::Make(const SearchSettings& settings)
{
    // The last argument is the domain of the DNS search. It has to agree with the record name
    // "_korman._tcp.lab.test" that the DNS cases serve.
    return std::make_unique<CAgentManager>(settings, nullptr, QStringLiteral("lab.test"));
}

void TestAgentManager::StartPassiveSearch(quint16 passivePort)
{
    SearchSettings settings = Searches(true, false, false);
    // The port goes into the settings before Make, because the manager receives them at
    // construction.
    settings.PassivePort = passivePort;
    m_manager = Make(settings);
    m_manager->StartSearch();
}

void TestAgentManager::passiveFindIsOneEntry()
{
    const quint16 passivePort = FreeTcpPort();
    StandInManager sim;
    // Announcing starts before anyone listens. That loses nothing, as the announcement is repeated
    // every second.
    QVERIFY(StartAnnouncing(sim, passivePort));
    StartPassiveSearch(passivePort);
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->GetAgents().size(), 1, 5000);
    // A Manager found by its announcement may be listed before it has answered a query, so being
    // on-line is awaited separately from being listed.
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->GetAgents().first().IsOnline(), 5000);
    QTest::qWait(2500); // more announcements, still one entry
    const QVector<CAgentVisibleInfo> agents = m_manager->GetAgents();
    QVERIFY2(agents.size() == 1, qPrintable(Describe(agents)));
    QCOMPARE(Hex(agents.first().GetIdentity()), kIdentity);
    // The entry carries the TCP port at which the Manager is queried, not the port on which the
    // announcement arrived.
    QCOMPARE(agents.first().GetPort(), sim.tcpPort);
    QVERIFY(agents.first().IsLocalManager()); // it announced from 127.0.0.1
    QCOMPARE(m_manager->GetClients(agents.first().GetIdentity()).size(), 12);
}

void TestAgentManager::activeFindIsOneEntry()
{
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block")}));
    SearchSettings settings = Searches(false, true, false);
    settings.ActivePort = sim.broadcastPort;
    m_manager = Make(settings);
    m_manager->StartSearch();
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->GetAgents().size(), 1, 5000);
    QTest::qWait(2500); // answers from both interfaces, over several cycles
    const QVector<CAgentVisibleInfo> agents = m_manager->GetAgents();
    QVERIFY2(agents.size() == 1, qPrintable(Describe(agents)));
    QVERIFY(agents.first().IsOnline()); // admitted by a query that succeeded
    QCOMPARE(agents.first().GetPort(), sim.tcpPort);
}

void TestAgentManager::dnsFindIsOneEntry()
{
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block")}));
    DnsServer dns;
    // The record gives host name and TCP port, and no other search is on, so the entry found must
    // have come through this answer.
    QVERIFY(dns.Start({{QStringLiteral("_korman._tcp.lab.test"), QStringLiteral("srv1.lab.test"), sim.tcpPort, 0}}));
    m_manager = Make(Searches(false, false, true));
    m_manager->StartSearch();
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->GetAgents().size(), 1, 8000);
    // With a search every second this leaves time for about two more rounds, in each of which the
    // same record is found again.
    QTest::qWait(2500);
    const QVector<CAgentVisibleInfo> agents = m_manager->GetAgents();
    QVERIFY2(agents.size() == 1, qPrintable(Describe(agents)));
    QCOMPARE(Hex(agents.first().GetIdentity()), kIdentity);
    // srv1.lab.test is this machine in the namespace, so it is shown by this machine's name.
    QVERIFY(agents.first().IsLocalManager());
    QCOMPARE(agents.first().GetHostName(), QHostInfo::localHostName());
}

void TestAgentManager::localFindIsOneEntry()
{
    StandInManager sim;
    // Here the shared block is published, unlike in the cases that pass --no-shared-block. With
    // the three switchable searches off, it is what leads to the entry.
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity}));
    m_manager = Make(Searches(false, false, false));
    m_manager->StartSearch();
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->GetAgents().size(), 1, 5000);
    QTest::qWait(2500);
    const QVector<CAgentVisibleInfo> agents = m_manager->GetAgents();
    QVERIFY2(agents.size() == 1, qPrintable(Describe(agents)));
    QVERIFY(agents.first().IsLocalManager());
    QCOMPARE(agents.first().GetHostName(), QHostInfo::localHostName());
}

void TestAgentManager::foundSeveralWaysIsOneEntry()
{
    const quint16 passivePort = FreeTcpPort();
    StandInManager sim; // announces, answers the broadcast, publishes its block, is in the DNS
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--monitoring-addr"),
                       QStringLiteral("10.61.1.0/24"), QStringLiteral("--monitoring-port"), QString::number(passivePort),
                       QStringLiteral("--interval"), QStringLiteral("1")}));
    DnsServer dns;
    QVERIFY(dns.Start({{QStringLiteral("_korman._tcp.lab.test"), QStringLiteral("srv1.lab.test"), sim.tcpPort, 0}}));
    SearchSettings settings = Searches(true, true, true);
    settings.PassivePort = passivePort;
    settings.ActivePort = sim.broadcastPort;
    m_manager = Make(settings);
    // Attached before StartSearch, so that an update sent during the very first cycle is counted
    // too.
    QSignalSpy updates(m_manager.get(), &CAgentManager::AgentsUpdated);
    m_manager->StartSearch();
    // Waits just for a first entry. A short-lived duplicate is tolerated at this point; the exact
    // length is judged after four more seconds of searching.
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->GetAgents().isEmpty(), 5000);
    QTest::qWait(4000);
    const QVector<CAgentVisibleInfo> agents = m_manager->GetAgents();
    QVERIFY2(agents.size() == 1, qPrintable(Describe(agents)));
    QVERIFY(agents.first().IsLocalManager());
    QVERIFY(updates.count() >= 1);
}

void TestAgentManager::foundAndBoundIsOneEntry()
{
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity}));
    m_manager = Make(Searches(false, false, false));
    m_manager->StartSearch();
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->GetAgents().size(), 1, 5000);
    const CAgentVisibleInfo found = m_manager->GetAgents().first();
    // Binding the listed Manager makes the same entry bound.
    m_manager->MergeAsync({CBoundAgentRecord(found)});
    // The bound list is applied asynchronously, hence the polling. The entry already exists, so
    // first() has something to return.
    QTRY_VERIFY(m_manager->GetAgents().first().IsBound());
    // Longer than one search cycle, so that the local search finds the Manager once more and could
    // add it a second time if binding had detached the entry from its find.
    QTest::qWait(1500);
    QVector<CAgentVisibleInfo> agents = m_manager->GetAgents();
    QVERIFY2(agents.size() == 1, qPrintable(Describe(agents)));

    // A display name given later goes to the same entry.
    m_manager->MergeAsync({CBoundAgentRecord(found.GetHostName(), found.GetPort(), QStringLiteral("Главный"))});
    // MergeAsync takes the complete list of bound Managers, so this second record stands in place
    // of the first. It matches by host and port and brings the new name along.
    QTRY_COMPARE(m_manager->GetAgents().first().GetVisibleName(), QStringLiteral("Главный"));
    QCOMPARE(m_manager->GetAgents().size(), 1);
}

void TestAgentManager::laggingOfflineAndPruning()
{
    const quint16 passivePort = FreeTcpPort();
    auto found = std::make_unique<StandInManager>();
    QVERIFY(found->Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block"),
                          QStringLiteral("--monitoring-addr"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("--monitoring-port"), QString::number(passivePort),
                          QStringLiteral("--interval"), QStringLiteral("1")}));
    auto bound = std::make_unique<StandInManager>();
    QVERIFY(bound->Start({QStringLiteral("--identity"), QStringLiteral("ffeeddccbbaa99887766554433221100"),
                          QStringLiteral("--no-shared-block")}));
    SearchSettings settings = Searches(true, false, false);
    settings.PassivePort = passivePort;
    settings.Interval = 600; // no new finds after the first
    m_manager = Make(settings);
    m_manager->StartSearch();
    m_manager->MergeAsync({CBoundAgentRecord(QStringLiteral("127.0.0.1"), bound->tcpPort, QStringLiteral("Закреплённый"))});
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->GetAgents().size() == 2, 8000);
    // Indexing with at(1) relies on the preceding wait for two entries. Both must be on-line
    // first, or the lagging checked below could stem from a Manager that had not answered yet.
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->GetAgents().at(0).IsOnline() && m_manager->GetAgents().at(1).IsOnline(), 8000);

    found->Stop();
    bound->Stop();
    // Lagging after one failed query ...
    QTRY_COMPARE_WITH_TIMEOUT(CountAgents(*m_manager, &CAgentVisibleInfo::IsLagging), 2, 5000);
    // With one query a second, lagging begins after the first failure and off-line after the
    // fifth, so there are roughly four seconds in which an entry is both lagging and on-line. This
    // line has to run within them.
    QCOMPARE(CountAgents(*m_manager, &CAgentVisibleInfo::IsOnline), 2);
    // ... off-line after five: the found one leaves, the bound one stays.
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->GetAgents().size(), 1, 12000);
    const CAgentVisibleInfo remaining = m_manager->GetAgents().first();
    QVERIFY(remaining.IsBound());
    // Each Manager counts its own failures, so the found one may leave slightly before the bound
    // one reaches its fifth. The list is read anew, since the copy taken above does not change.
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->GetAgents().first().IsOnline(), 8000);
    QTest::qWait(1500);
    QCOMPARE(m_manager->GetAgents().size(), 1);
}

void TestAgentManager::unbinding()
{
    StandInManager online;
    QVERIFY(online.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block")}));
    // StartSearch is not called in this case: entries made by MergeAsync are queried without any
    // search running.
    m_manager = Make(Searches(false, false, false));
    const CBoundAgentRecord answering(QStringLiteral("127.0.0.1"), online.tcpPort, QString());
    // Nothing listens on this port, so the queries fail from the start and the entry has never
    // been on-line.
    const CBoundAgentRecord silent(QStringLiteral("127.0.0.1"), FreeTcpPort(), QStringLiteral("Молчит"));
    m_manager->MergeAsync({answering, silent});
    // Relies on GetAgents keeping the order of the bound list: the answering Manager first, the
    // silent one second.
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->GetAgents().size() == 2 && m_manager->GetAgents().first().IsOnline(), 8000);
    QVERIFY(!m_manager->GetAgents().at(1).IsOnline()); // a bound Manager that never answers stays
    // Unbinding both: the answering one stays as a found Manager, the silent one goes.
    m_manager->MergeAsync({});
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->GetAgents().size(), 1, 5000);
    const CAgentVisibleInfo kept = m_manager->GetAgents().first();
    QVERIFY(!kept.IsBound());
    // The port identifies the survivor, since both records have the same host.
    QCOMPARE(kept.GetPort(), online.tcpPort);
}

void TestAgentManager::selectionPollsAtOnceAndFast()
{
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block")}));
    SearchSettings settings = Searches(false, false, false);
    settings.UpdateSelectedInterval = 1;
    // Ten minutes, far beyond the length of the case, so any client update seen later is owed to
    // the selection.
    settings.UpdateUnselectedInterval = 600;
    m_manager = Make(settings);
    m_manager->MergeAsync({CBoundAgentRecord(QStringLiteral("127.0.0.1"), sim.tcpPort, QString())});
    // The Manager gets on-line within seconds although its interval is 600, which shows that a new
    // entry is queried at once and not after its first interval.
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->GetAgents().isEmpty() && m_manager->GetAgents().first().IsOnline(), 5000);
    QSignalSpy clients(m_manager.get(), &CAgentManager::ClientsUpdated);
    QTest::qWait(1200);
    QCOMPARE(clients.count(), 0); // not selected, and its interval is long

    QElapsedTimer timer;
    timer.start();
    // Host and port must be those of the record above; they are what the selection is matched by.
    m_manager->SelectAgent(QStringLiteral("127.0.0.1"), sim.tcpPort);
    QTRY_VERIFY_WITH_TIMEOUT(clients.count() >= 1, 5000); // at once, not after 600 s
    // One update at once, then one per second, so the third is due after about two seconds.
    QTRY_VERIFY_WITH_TIMEOUT(clients.count() >= 3, 6000); // then every second
    qInfo("selected Manager: %d client updates in %lld ms", clients.count(), timer.elapsed());

    // Another selection slows the old one down again.
    m_manager->SelectAgent(QStringLiteral("elsewhere"), 1);
    QTest::qWait(1500);
    // The pause before this lets a query that was already under way deliver its update; the count
    // is taken after it.
    const int settled = clients.count();
    // At the fast rate at least two more updates would fall into this time.
    QTest::qWait(2500);
    QCOMPARE(clients.count(), settled);
}

void TestAgentManager::identityChangeMergesDuplicates()
{
    const quint16 passivePort = FreeTcpPort();
    StandInManager sim;
    QVERIFY(StartAnnouncing(sim, passivePort));
    StartPassiveSearch(passivePort);
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->GetAgents().size(), 1, 5000);
    // The same Manager bound under another name: both entries exist until the bound one
    // answers and brings the identity; then the found one goes.
    m_manager->MergeAsync({CBoundAgentRecord(QStringLiteral("srv1.lab.test"), sim.tcpPort, QString())});
    // Fixed waiting instead of polling for one entry, because the list already has one entry
    // before the merge takes effect and such a check could pass too early.
    QTest::qWait(3000);
    const QVector<CAgentVisibleInfo> agents = m_manager->GetAgents();
    QVERIFY2(agents.size() == 1, qPrintable(Describe(agents)));
    QVERIFY(agents.first().IsBound());
    // The bound entry keeps the name it was given, while the entry found at the loopback address
    // is dropped.
    QCOMPARE(agents.first().GetHostName(), QStringLiteral("srv1.lab.test"));
}

void TestAgentManager::passivePortHeldRaisesTheErrorEachCycle()
{
    QUdpSocket holder;
    // Bound without sharing and kept open to the end of the case, so that each attempt of the
    // manager to take the port fails.
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity}));
    SearchSettings settings = Searches(true, false, false);
    settings.PassivePort = holder.localPort();
    m_manager = Make(settings);
    QSignalSpy errors(m_manager.get(), &CAgentManager::UdpPortUnavailableError);
    m_manager->StartSearch();
    // Checked without waiting: the first error is raised inside StartSearch, before it returns.
    QCOMPARE(errors.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->GetAgents().size(), 1, 5000); // the local search went on
    QTRY_VERIFY_WITH_TIMEOUT(errors.count() >= 3, 5000);
    // With a cycle of one second the third error comes about two seconds after the first. The
    // upper limit catches a manager that retries in a tight loop.
    QVERIFY(errors.count() <= 5);
}

void TestAgentManager::teardownWithSilentManagers()
{
    // 50 bound Managers: 30 answer (one stand-in reached at 30 loopback addresses), 10 accept
    // the connection and never reply, 10 never even accept it (a full accept queue). Their
    // receives and connects would each wait 10 s.
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block")}));
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::AnyIPv4, 0));
    // The system still completes the connection, but Qt does not take it, so the other side can
    // send its query and then waits for the reply.
    silent.pauseAccepting();
    FullListener full;
    QVector<CBoundAgentRecord> records;
    for (int i = 0; i < 30; ++i)
        records.append(CBoundAgentRecord(QStringLiteral("127.0.0.%1").arg(2 + i), sim.tcpPort, QString()));
    for (int i = 0; i < 10; ++i)
        records.append(CBoundAgentRecord(QStringLiteral("127.0.1.%1").arg(2 + i), silent.serverPort(), QString()));
    for (int i = 0; i < 10; ++i)
        records.append(CBoundAgentRecord(QStringLiteral("127.0.2.%1").arg(2 + i), full.port, QString()));
    SearchSettings settings = Searches(false, false, false);
    settings.SendRecvTimeout = 10;
    m_manager = Make(settings);
    m_manager->MergeAsync(records);
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->GetAgents().size() == 50, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(CountAgents(*m_manager, &CAgentVisibleInfo::IsOnline) >= 30, 15000);
    // One worker for each entry. The 30 answering entries share one identity and are still
    // separate, so bound entries are not merged with each other.
    QCOMPARE(CNetAgent::LiveWorkers(), 50);
    QTest::qWait(500);

    QElapsedTimer timer;
    timer.start();
    // Must come before the reset. Closing the sockets makes pending connects and receives return,
    // and the destructor can then end its workers without sitting out their time-outs.
    ShutdownSockets();
    m_manager.reset();
    const qint64 elapsed = timer.elapsed();
    qInfo("teardown of 50 Managers after closing every socket: %lld ms", elapsed);
    // Well below the 10 s of a single time-out, so even one worker left waiting makes the check
    // fail.
    QVERIFY2(elapsed < 3000, "teardown waited for connections to time out");
    QCOMPARE(CNetAgent::LiveWorkers(), 0);
}

// Runs with a QCoreApplication and needs no display. The moc output is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestAgentManager)
#include "test_agent_manager.moc"
