// The live list of Managers against stand-in Managers: each way of finding one, merging,
// pruning, selection and teardown. Runs inside a private namespace with two interfaces,
// its own hosts file and a resolver at 127.0.0.1.
#include "KorMonitor/agents/CAgentManager.h"
#include "KorMonitor/discovery/CNameInfoGetter.h"
#include "tests/support/DnsServer.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/NetnsGuard.h"
#include "tests/support/ScriptedManager.h"
#include "KorMonitor/net/SocketLayer.h"
#include "tests/support/StandInManager.h"
#include "tests/support/Strings.h"
#include "tests/support/Wine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const QString kIdentity = QStringLiteral("00112233445566778899aabbccddeeff");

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

int CountAgents(const CAgentManager& manager, bool (CAgentVisibleInfo::*flag)() const)
{
    const QVector<CAgentVisibleInfo> agents = manager.GetAgents();
    return int(std::count_if(
        agents.cbegin(), agents.cend(), [flag](const CAgentVisibleInfo& agent) { return (agent.*flag)(); }));
}

// A listener on every address whose accept queue is full: connection attempts to it get no
// answer at all (where the system drops them rather than refusing them).
struct FullListener {
    testpeer::Listener listener {0, testpeer::Listener::EveryAddress};
    std::vector<testpeer::Handle> fillers;

    FullListener()
    {
        for (int i = 0; i < 4; ++i)
            fillers.push_back(testpeer::StartConnect(listener.port));
        QTest::qWait(200);
    }
    ~FullListener()
    {
        for (testpeer::Handle filler : fillers)
            testpeer::CloseHandle(filler);
    }
};

// A stand-in that announces itself to 127.0.0.1 every second.
bool StartAnnouncing(StandInManager& sim, quint16 passivePort)
{
    return sim.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block"),
        QStringLiteral("--monitoring-addr"), QStringLiteral("127.0.0.1"), QStringLiteral("--monitoring-port"),
        QString::number(passivePort), QStringLiteral("--interval"), QStringLiteral("1")});
}

QString Describe(const QVector<CAgentVisibleInfo>& agents)
{
    return Joined(agents, [](const CAgentVisibleInfo& agent) {
        return QStringLiteral("%1:%2 %3%4%5%6")
            .arg(agent.GetHostName())
            .arg(agent.GetPort())
            .arg(Hex(agent.GetIdentity()))
            .arg(agent.IsBound() ? QStringLiteral(" bound") : QString())
            .arg(agent.IsLocalManager() ? QStringLiteral(" local") : QString())
            .arg(agent.IsOnline() ? QStringLiteral(" online") : QStringLiteral(" offline"));
    });
}

// A slot connected directly to AgentsUpdated that reads the list, on whatever thread emits.
// A signal emitted under the list's lock would deadlock it; so a helper thread tries first,
// and a read it cannot make within two seconds is counted instead of made.
class DirectListReader {
public:
    explicit DirectListReader(const CAgentManager& manager)
        : m_manager(manager)
    {
    }
    ~DirectListReader() { JoinHelpers(); }

    void Read()
    {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> readable = done->get_future();
        std::thread helper([this, done] {
            m_manager.GetAgents();
            done->set_value();
        });
        if (readable.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
            ++m_blocked; // the emitting thread holds the lock: the helper ends once it lets go
            std::lock_guard<std::mutex> lock(m_helpersMutex);
            m_helpers.push_back(std::move(helper));
            return;
        }
        helper.join();
        m_manager.GetAgents(); // what a slot of the program would do
        ++m_reads;
    }
    /// Waits for the helpers that were held up (the emitters have let go by then).
    void JoinHelpers()
    {
        std::vector<std::thread> helpers;
        {
            std::lock_guard<std::mutex> lock(m_helpersMutex);
            helpers.swap(m_helpers);
        }
        for (std::thread& helper : helpers)
            helper.join();
    }
    int Reads() const { return m_reads.load(); }
    int Blocked() const { return m_blocked.load(); }

private:
    const CAgentManager& m_manager;
    std::atomic<int> m_reads {0};
    std::atomic<int> m_blocked {0};
    std::mutex m_helpersMutex;
    std::vector<std::thread> m_helpers;
};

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
    void managerMovedToAnotherPortReplacesItsEntry();
    void foundAndBoundIsOneEntry();
    void laggingOfflineAndPruning();
    void unbinding();
    void selectionPollsAtOnceAndFast();
    void identityChangeMergesDuplicates();
    void passivePortHeldRaisesTheErrorEachCycle();
    void latestSelectionWins();
    void zeroIdentityMatchesNothing();
    void everyStateChangeIsReported();
    void appliedTimeoutReachesListedManagers();
    void directSlotsMayReadTheList();
    // Last: it closes every socket of the process.
    void teardownWithSilentManagers();

private:
    std::unique_ptr<CAgentManager> Make(const SearchSettings& settings);
    /// An agent manager with only the passive search on, listening on `passivePort`.
    void StartPassiveSearch(quint16 passivePort);
    std::unique_ptr<CAgentManager> m_manager;
};

void TestAgentManager::initTestCase()
{
    if (!InsidePrivateNamespace())
        QFAIL("uses the network: run it through netns-run.sh (ctest does)");
    QVERIFY(StartSocketLibrary() == 0);
    qputenv("KORVAN_REGISTRY_FILE", QByteArray("/nonexistent/dir/machine.reg"));
    qputenv("KORVAN_SHARED_BLOCK_NAME",
        QStringLiteral("Local\\kortest_agents_%1").arg(QCoreApplication::applicationPid()).toUtf8());
    CNameInfoGetter::instance();
}

void TestAgentManager::cleanup()
{
    m_manager.reset();
    QCOMPARE(CNetAgent::LiveWorkers(), 0);
}

std::unique_ptr<CAgentManager> TestAgentManager::Make(const SearchSettings& settings)
{
    return std::make_unique<CAgentManager>(settings, nullptr, QStringLiteral("lab.test"));
}

void TestAgentManager::StartPassiveSearch(quint16 passivePort)
{
    SearchSettings settings = Searches(true, false, false);
    settings.PassivePort = passivePort;
    m_manager = Make(settings);
    m_manager->StartSearch();
}

void TestAgentManager::passiveFindIsOneEntry()
{
    const quint16 passivePort = FreePort();
    StandInManager sim;
    QVERIFY(StartAnnouncing(sim, passivePort));
    StartPassiveSearch(passivePort);
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->GetAgents().size(), 1, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->GetAgents().first().IsOnline(), 15000);
    QTest::qWait(2500); // more announcements, still one entry
    const QVector<CAgentVisibleInfo> agents = m_manager->GetAgents();
    QVERIFY2(agents.size() == 1, qPrintable(Describe(agents)));
    QCOMPARE(Hex(agents.first().GetIdentity()), kIdentity);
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
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->GetAgents().size(), 1, 15000);
    QTest::qWait(2500); // answers from both interfaces, over several cycles
    const QVector<CAgentVisibleInfo> agents = m_manager->GetAgents();
    QVERIFY2(agents.size() == 1, qPrintable(Describe(agents)));
    QVERIFY(agents.first().IsOnline()); // admitted by a query that succeeded
    QCOMPARE(agents.first().GetPort(), sim.tcpPort);
}

void TestAgentManager::dnsFindIsOneEntry()
{
    if (RunningUnderWine())
        QSKIP("Wine 8's DnsQuery rejects SRV answers whose target name is not compressed "
              "(DNS_ERROR_BAD_PACKET), and dnsmasq sends them so");
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block")}));
    DnsServer dns;
    QVERIFY(dns.Start({{QStringLiteral("_korman._tcp.lab.test"), QStringLiteral("srv1.lab.test"), sim.tcpPort, 0}}));
    m_manager = Make(Searches(false, false, true));
    m_manager->StartSearch();
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->GetAgents().size(), 1, 8000);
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
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity}));
    m_manager = Make(Searches(false, false, false));
    m_manager->StartSearch();
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->GetAgents().size(), 1, 15000);
    QTest::qWait(2500);
    const QVector<CAgentVisibleInfo> agents = m_manager->GetAgents();
    QVERIFY2(agents.size() == 1, qPrintable(Describe(agents)));
    QVERIFY(agents.first().IsLocalManager());
    QCOMPARE(agents.first().GetHostName(), QHostInfo::localHostName());
}

void TestAgentManager::foundSeveralWaysIsOneEntry()
{
    const quint16 passivePort = FreePort();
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
    QSignalSpy updates(m_manager.get(), &CAgentManager::AgentsUpdated);
    m_manager->StartSearch();
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->GetAgents().isEmpty(), 15000);
    QTest::qWait(4000);
    const QVector<CAgentVisibleInfo> agents = m_manager->GetAgents();
    QVERIFY2(agents.size() == 1, qPrintable(Describe(agents)));
    QVERIFY(agents.first().IsLocalManager());
    QVERIFY(updates.count() >= 1);
}

void TestAgentManager::managerMovedToAnotherPortReplacesItsEntry()
{
    auto before = std::make_unique<StandInManager>();
    QVERIFY(before->Start({QStringLiteral("--identity"), kIdentity}));
    SearchSettings settings = Searches(false, false, false);
    // The listed entry queries only when something makes it: no pruning by time here.
    settings.UpdateSelectedInterval = 600;
    settings.UpdateUnselectedInterval = 600;
    m_manager = Make(settings);
    m_manager->StartSearch();
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->GetAgents().size(), 1, 15000);
    const CAgentVisibleInfo old = m_manager->GetAgents().first();
    m_manager->SelectAgent(old.GetHostName(), old.GetPort());
    const quint16 oldPort = before->tcpPort;
    before.reset();

    // Restarted on another port: its entry no longer answers, and is replaced at once.
    StandInManager after;
    QVERIFY(after.Start({QStringLiteral("--identity"), kIdentity}));
    QVERIFY(after.tcpPort != oldPort);
    QSignalSpy clients(m_manager.get(), &CAgentManager::ClientsUpdated);
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->GetAgents().size() == 1
            && m_manager->GetAgents().first().GetPort() == after.tcpPort && m_manager->GetAgents().first().IsOnline(),
        10000);
    const CAgentVisibleInfo now = m_manager->GetAgents().first();
    QVERIFY(now.IsLocalManager());
    QCOMPARE(Hex(now.GetIdentity()), kIdentity);
    // The selection went with it: its clients arrive as the selected Manager's.
    QTRY_VERIFY_WITH_TIMEOUT(clients.count() >= 1, 5000);
    QCOMPARE(m_manager->GetClients(now.GetIdentity()).size(), 12);
    QTest::qWait(1500);
    QVERIFY2(m_manager->GetAgents().size() == 1, qPrintable(Describe(m_manager->GetAgents())));
}

void TestAgentManager::foundAndBoundIsOneEntry()
{
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity}));
    m_manager = Make(Searches(false, false, false));
    m_manager->StartSearch();
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->GetAgents().size(), 1, 15000);
    const CAgentVisibleInfo found = m_manager->GetAgents().first();
    // Binding the listed Manager makes the same entry bound.
    m_manager->MergeAsync({CBoundAgentRecord(found)});
    QTRY_VERIFY(m_manager->GetAgents().first().IsBound());
    QTest::qWait(1500);
    QVector<CAgentVisibleInfo> agents = m_manager->GetAgents();
    QVERIFY2(agents.size() == 1, qPrintable(Describe(agents)));

    // A display name given later goes to the same entry.
    m_manager->MergeAsync({CBoundAgentRecord(found.GetHostName(), found.GetPort(), QStringLiteral("Главный"))});
    QTRY_COMPARE(m_manager->GetAgents().first().GetVisibleName(), QStringLiteral("Главный"));
    QCOMPARE(m_manager->GetAgents().size(), 1);
}

void TestAgentManager::laggingOfflineAndPruning()
{
    const quint16 passivePort = FreePort();
    auto found = std::make_unique<StandInManager>();
    QVERIFY(found->Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block"),
        QStringLiteral("--monitoring-addr"), QStringLiteral("127.0.0.1"), QStringLiteral("--monitoring-port"),
        QString::number(passivePort), QStringLiteral("--interval"), QStringLiteral("1")}));
    auto bound = std::make_unique<StandInManager>();
    QVERIFY(bound->Start({QStringLiteral("--identity"), QStringLiteral("ffeeddccbbaa99887766554433221100"),
        QStringLiteral("--no-shared-block")}));
    SearchSettings settings = Searches(true, false, false);
    settings.PassivePort = passivePort;
    settings.Interval = 600; // no new finds after the first
    m_manager = Make(settings);
    m_manager->StartSearch();
    m_manager->MergeAsync(
        {CBoundAgentRecord(QStringLiteral("127.0.0.1"), bound->tcpPort, QStringLiteral("Закреплённый"))});
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->GetAgents().size() == 2, 8000);
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->GetAgents().at(0).IsOnline() && m_manager->GetAgents().at(1).IsOnline(), 8000);

    found->Stop();
    bound->Stop();
    // Lagging after one failed query ...
    QTRY_COMPARE_WITH_TIMEOUT(CountAgents(*m_manager, &CAgentVisibleInfo::IsLagging), 2, 5000);
    QCOMPARE(CountAgents(*m_manager, &CAgentVisibleInfo::IsOnline), 2);
    // ... off-line after five: the found one leaves, the bound one stays.
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->GetAgents().size(), 1, 12000);
    const CAgentVisibleInfo remaining = m_manager->GetAgents().first();
    QVERIFY(remaining.IsBound());
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->GetAgents().first().IsOnline(), 8000);
    QTest::qWait(1500);
    QCOMPARE(m_manager->GetAgents().size(), 1);
}

void TestAgentManager::unbinding()
{
    StandInManager online;
    QVERIFY(online.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block")}));
    m_manager = Make(Searches(false, false, false));
    const CBoundAgentRecord answering(QStringLiteral("127.0.0.1"), online.tcpPort, QString());
    const CBoundAgentRecord silent(QStringLiteral("127.0.0.1"), FreePort(), QStringLiteral("Молчит"));
    m_manager->MergeAsync({answering, silent});
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->GetAgents().size() == 2 && m_manager->GetAgents().first().IsOnline(), 8000);
    QVERIFY(!m_manager->GetAgents().at(1).IsOnline()); // a bound Manager that never answers stays
    // Unbinding both: the answering one stays as a found Manager, the silent one goes.
    m_manager->MergeAsync({});
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->GetAgents().size(), 1, 15000);
    const CAgentVisibleInfo kept = m_manager->GetAgents().first();
    QVERIFY(!kept.IsBound());
    QCOMPARE(kept.GetPort(), online.tcpPort);
}

void TestAgentManager::selectionPollsAtOnceAndFast()
{
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block")}));
    SearchSettings settings = Searches(false, false, false);
    settings.UpdateSelectedInterval = 1;
    settings.UpdateUnselectedInterval = 600;
    m_manager = Make(settings);
    m_manager->MergeAsync({CBoundAgentRecord(QStringLiteral("127.0.0.1"), sim.tcpPort, QString())});
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->GetAgents().isEmpty() && m_manager->GetAgents().first().IsOnline(), 15000);
    QSignalSpy clients(m_manager.get(), &CAgentManager::ClientsUpdated);
    QTest::qWait(1200);
    QCOMPARE(clients.count(), 0); // not selected, and its interval is long

    QElapsedTimer timer;
    timer.start();
    m_manager->SelectAgent(QStringLiteral("127.0.0.1"), sim.tcpPort);
    QTRY_VERIFY_WITH_TIMEOUT(clients.count() >= 1, 15000); // at once, not after 600 s
    QTRY_VERIFY_WITH_TIMEOUT(clients.count() >= 3, 6000); // then every second
    qInfo("selected Manager: %d client updates in %lld ms", clients.count(), timer.elapsed());

    // Another selection slows the old one down again.
    m_manager->SelectAgent(QStringLiteral("elsewhere"), 1);
    QTest::qWait(1500);
    const int settled = clients.count();
    QTest::qWait(2500);
    QCOMPARE(clients.count(), settled);
}

void TestAgentManager::identityChangeMergesDuplicates()
{
    const quint16 passivePort = FreePort();
    StandInManager sim;
    QVERIFY(StartAnnouncing(sim, passivePort));
    StartPassiveSearch(passivePort);
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->GetAgents().size(), 1, 15000);
    // The same Manager bound under another name: both entries exist until the bound one
    // answers and brings the identity; then the found one goes.
    m_manager->MergeAsync({CBoundAgentRecord(QStringLiteral("srv1.lab.test"), sim.tcpPort, QString())});
    QTRY_VERIFY2_WITH_TIMEOUT(m_manager->GetAgents().size() == 1 && m_manager->GetAgents().first().IsBound(),
        qPrintable(Describe(m_manager->GetAgents())), 15000);
    const QVector<CAgentVisibleInfo> agents = m_manager->GetAgents();
    QVERIFY2(agents.size() == 1, qPrintable(Describe(agents)));
    QVERIFY(agents.first().IsBound());
    QCOMPARE(agents.first().GetHostName(), QStringLiteral("srv1.lab.test"));
}

void TestAgentManager::passivePortHeldRaisesTheErrorEachCycle()
{
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity}));
    SearchSettings settings = Searches(true, false, false);
    settings.PassivePort = holder.localPort();
    m_manager = Make(settings);
    QSignalSpy errors(m_manager.get(), &CAgentManager::UdpPortUnavailableError);
    m_manager->StartSearch();
    QCOMPARE(errors.count(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->GetAgents().size(), 1, 5000); // the local search went on
    QTRY_VERIFY_WITH_TIMEOUT(errors.count() >= 3, 5000);
    QVERIFY(errors.count() <= 5);
}

void TestAgentManager::latestSelectionWins()
{
    const std::uint8_t identityA[16] = {0xA};
    const std::uint8_t identityB[16] = {0xB};
    ScriptedManager a({ScriptedManager::Header(0, identityA)});
    ScriptedManager b({ScriptedManager::Header(0, identityB)});
    SearchSettings settings = Searches(false, false, false);
    settings.UpdateSelectedInterval = 1;
    settings.UpdateUnselectedInterval = 600;
    m_manager = Make(settings);
    const QString host = QStringLiteral("127.0.0.1");
    m_manager->MergeAsync({CBoundAgentRecord(host, a.Port(), QString()), CBoundAgentRecord(host, b.Port(), QString())});
    QTRY_VERIFY_WITH_TIMEOUT(a.Served() == 1 && b.Served() == 1, 5000);
    // Quick changes of mind: the last one counts.
    for (int i = 0; i < 5; ++i) {
        m_manager->SelectAgent(host, a.Port());
        m_manager->SelectAgent(host, b.Port());
    }
    m_manager->WaitForTasks();
    // A query that an early selection of A started may still be under way, or its thread
    // not yet woken on a busy machine: let it end (no change over two half seconds).
    int settled = -1;
    int calm = 0;
    for (int i = 0; i < 20 && calm < 2; ++i) {
        calm = settled == a.Served() ? calm + 1 : 0;
        settled = a.Served();
        QTest::qWait(500);
    }
    const int servedA = a.Served();
    const int servedB = b.Served();
    QTest::qWait(3300);
    QVERIFY2(b.Served() - servedB >= 3, "the selected Manager is polled every second");
    QCOMPARE(a.Served(), servedA); // the other one waits its 600 s
}

void TestAgentManager::zeroIdentityMatchesNothing()
{
    // A found Manager that answers, then once with a zero identity, then normally again;
    // beside it a bound Manager that never answered (no identity yet either).
    const std::uint8_t identity[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::uint8_t zero[16] = {};
    const ScriptedManager::Bytes client = {0xFF, 0xFF};
    ScriptedManager::Bytes answer = ScriptedManager::Header(2, identity);
    answer.insert(answer.end(), client.begin(), client.end());
    ScriptedManager::Bytes blank = ScriptedManager::Header(2, zero);
    blank.insert(blank.end(), client.begin(), client.end());
    ScriptedManager found({answer, answer, blank, blank, answer});
    SearchSettings settings = Searches(false, false, false);
    m_manager = Make(settings);
    QVERIFY(QMetaObject::invokeMethod(m_manager.get(), "OnFoundManagerByDns",
        Q_ARG(QString, QStringLiteral("127.0.0.1")), Q_ARG(ushort, found.Port())));
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->GetAgents().size(), 1, 15000);
    m_manager->MergeAsync({CBoundAgentRecord(QStringLiteral("127.0.0.1"), FreePort(), QStringLiteral("Молчит"))});
    QTRY_COMPARE(m_manager->GetAgents().size(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(found.Served() >= 4, 8000); // the zero identity has been given twice
    QTest::qWait(300);
    // The lagging Manager without an identity is no duplicate of the bound one.
    QVector<CAgentVisibleInfo> agents = m_manager->GetAgents();
    QVERIFY2(agents.size() == 2, qPrintable(Describe(agents)));
    QVERIFY(!agents.first().HasIdentity());
    QVERIFY(m_manager->GetClients(ManagerIdentity {}).isEmpty());
    // It answers again with its identity and is still the same entry.
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->GetAgents().first().HasIdentity(), 15000);
    QCOMPARE(m_manager->GetAgents().size(), 2);
    QCOMPARE(m_manager->GetClients(m_manager->GetAgents().first().GetIdentity()).size(), 1);
}

void TestAgentManager::everyStateChangeIsReported()
{
    const std::uint8_t identity[16] = {7};
    const ScriptedManager::Bytes ok = ScriptedManager::Header(0, identity);
    const ScriptedManager::Bytes none = ScriptedManager::Silence();
    ScriptedManager manager({ok, none, ok, none, none, none, none, none, ok});
    m_manager = Make(Searches(false, false, false));
    // The entry's state each time the list is reported changed.
    QStringList states;
    connect(m_manager.get(), &CAgentManager::AgentsUpdated, this, [this, &states] {
        const QVector<CAgentVisibleInfo> agents = m_manager->GetAgents();
        if (agents.isEmpty())
            return;
        const CAgentVisibleInfo& agent = agents.first();
        const QString state = !agent.IsOnline() ? QStringLiteral("off-line")
            : agent.IsLagging()                 ? QStringLiteral("lagging")
                                                : QStringLiteral("answering");
        if (states.isEmpty() || states.last() != state)
            states << state;
    });
    m_manager->MergeAsync({CBoundAgentRecord(QStringLiteral("127.0.0.1"), manager.Port(), QString())});
    QTRY_VERIFY_WITH_TIMEOUT(manager.Served() >= 10, 20000);
    QTest::qWait(300);
    // A new bound entry is off-line until it answers; the list may be read after that.
    if (states.value(0) == QStringLiteral("off-line"))
        states.removeFirst();
    const QStringList expected {QStringLiteral("answering"), QStringLiteral("lagging"), QStringLiteral("answering"),
        QStringLiteral("lagging"), QStringLiteral("off-line"), QStringLiteral("answering")};
    QCOMPARE(states, expected);
}

void TestAgentManager::appliedTimeoutReachesListedManagers()
{
    // A Manager that answers after 1.5 s: too slow for a 1 s time-out, in time for 3 s.
    StandInManager slow;
    QVERIFY(slow.Start({QStringLiteral("--fault"), QStringLiteral("delay=1500"), QStringLiteral("--no-shared-block")}));
    SearchSettings settings = Searches(false, false, false);
    settings.SendRecvTimeout = 1;
    m_manager = Make(settings);
    m_manager->MergeAsync({CBoundAgentRecord(QStringLiteral("127.0.0.1"), slow.tcpPort, QString())});
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->GetAgents().size() == 1, 15000);
    QTest::qWait(3000);
    QVERIFY(!m_manager->GetAgents().first().IsOnline());
    settings.SendRecvTimeout = 3;
    settings.Interval = 7;
    m_manager->ApplySettings(settings);
    QCOMPARE(GetSendRecvTimeout(), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->GetAgents().first().IsOnline(), 10000);
    // The search settings take effect with the next cycle.
    m_manager->SearchNow();
    QCOMPARE(m_manager->Searcher().TimerInterval(), 7000);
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
    silent.pauseAccepting();
    FullListener full;
    QVector<CBoundAgentRecord> records;
    for (int i = 0; i < 30; ++i)
        records.append(CBoundAgentRecord(QStringLiteral("127.0.0.%1").arg(2 + i), sim.tcpPort, QString()));
    for (int i = 0; i < 10; ++i)
        records.append(CBoundAgentRecord(QStringLiteral("127.0.1.%1").arg(2 + i), silent.serverPort(), QString()));
    for (int i = 0; i < 10; ++i)
        records.append(CBoundAgentRecord(QStringLiteral("127.0.2.%1").arg(2 + i), full.listener.port, QString()));
    SearchSettings settings = Searches(false, false, false);
    settings.SendRecvTimeout = 10;
    m_manager = Make(settings);
    m_manager->MergeAsync(records);
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->GetAgents().size() == 50, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(CountAgents(*m_manager, &CAgentVisibleInfo::IsOnline) >= 30, 15000);
    QTRY_COMPARE(CNetAgent::LiveWorkers(), 50); // a thread counts itself once it runs
    QTest::qWait(500);

    QElapsedTimer timer;
    timer.start();
    ShutdownSockets();
    m_manager.reset();
    const qint64 elapsed = timer.elapsed();
    qInfo("teardown of 50 Managers after closing every socket: %lld ms", elapsed);
    QVERIFY2(elapsed < 3000, "teardown waited for connections to time out");
    QCOMPARE(CNetAgent::LiveWorkers(), 0);
}

void TestAgentManager::directSlotsMayReadTheList()
{
    // Admission, merge and pruning report the list from worker threads; a slot connected
    // directly reads it there, which works only when the lock is released before the signal.
    const std::uint8_t identity[16] = {0xD};
    auto found
        = std::make_unique<ScriptedManager>(std::vector<ScriptedManager::Bytes> {ScriptedManager::Header(0, identity)});
    const quint16 port = found->Port();
    m_manager = Make(Searches(false, false, false));
    DirectListReader reader(*m_manager);
    connect(
        m_manager.get(), &CAgentManager::AgentsUpdated, this, [&reader] { reader.Read(); }, Qt::DirectConnection);

    // Admission of a found Manager.
    QVERIFY(QMetaObject::invokeMethod(
        m_manager.get(), "OnFoundManagerByDns", Q_ARG(QString, QStringLiteral("127.0.0.1")), Q_ARG(ushort, port)));
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->GetAgents().size(), 1, 8000);
    QTRY_VERIFY_WITH_TIMEOUT(reader.Reads() + reader.Blocked() >= 1, 15000);
    // A merge that binds nothing.
    int reported = reader.Reads() + reader.Blocked();
    m_manager->MergeAsync({});
    QTRY_VERIFY_WITH_TIMEOUT(reader.Reads() + reader.Blocked() > reported, 15000);
    // Pruning: the found Manager goes away, fails five queries a second apart and is dropped.
    found.reset();
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->GetAgents().isEmpty(), 15000);
    m_manager->WaitForTasks(); // the pruning task has reported the list

    reader.JoinHelpers();
    m_manager.reset(); // before the reader, whose slot the teardown may still call
    QCOMPARE(reader.Blocked(), 0);
    QVERIFY(reader.Reads() >= 3); // admission, merge, pruning (and the health changes)
}

QTEST_GUILESS_MAIN(TestAgentManager)
#include "test_agent_manager.moc"
