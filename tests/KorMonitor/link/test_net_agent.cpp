// One Manager connection against stand-in Managers over loopback. Runs inside a private
// network namespace whose hosts file knows the test names.
#include "KorMonitor/discovery/ActiveSearchListener.h"
#include "KorMonitor/discovery/CNameInfoGetter.h"
#include "KorMonitor/link/CNetAgent.h"
#include "KorMonitor/discovery/DiscoveryDatagrams.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/NetnsGuard.h"
#include "tests/support/ScriptedManager.h"
#include "KorMonitor/net/SocketLayer.h"
#include "tests/support/StandInManager.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QTcpSocket>
#include <QTest>

#include <future>
#include <memory>

namespace {

using Bytes = ScriptedManager::Bytes;
const std::uint8_t kScriptedIdentity[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const std::uint8_t kZeroIdentity[16] = {};

// A reply with `count` key-only clients, then `trailing` bytes that the header does not announce.
Bytes Reply(int count, const Bytes& trailing = {}, const std::uint8_t (&identity)[16] = kScriptedIdentity)
{
    return ScriptedManager::Reply(count, trailing, identity);
}

const QString kIdentity = QStringLiteral("00112233445566778899aabbccddeeff");

QString Hex(const ManagerIdentity& identity)
{
    return QString::fromStdString(IdentityToHex(identity));
}

ManagerIdentity Identity(const QString& hex)
{
    return IdentityFromHex(hex.toStdString()).value();
}

// Records an agent's signals in the test thread, in the order they were emitted.
struct SignalLog : QObject {
    QStringList events;

    explicit SignalLog(CNetAgent& agent)
    {
        auto record = [this](const char* name) { return [this, name] { events << QString::fromLatin1(name); }; };
        connect(&agent, &CNetAgent::StartLagging, this, record("lagging"), Qt::QueuedConnection);
        connect(&agent, &CNetAgent::WentOnline, this, record("online"), Qt::QueuedConnection);
        connect(&agent, &CNetAgent::WentOffline, this, record("offline"), Qt::QueuedConnection);
        connect(&agent, &CNetAgent::ClientRecordListUpdated, this, record("clients"), Qt::QueuedConnection);
        connect(&agent, &CNetAgent::GuidChanged, this, record("guid"), Qt::QueuedConnection);
    }
    int Count(const char* name) const { return events.count(QString::fromLatin1(name)); }
};

} // namespace

class TestNetAgent : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void constructions();
    void foundEntryIsNamedWithoutWaitingForTheResolver();
    void activeSearchHello_data();
    void activeSearchHello();
    void probeSetsTheHealth();
    void failureSequence();
    void successAfterFailuresIsOnline();
    void boundHostNameIsResolvedAndRemembered();
    void unbindLooksTheNameUpAgain();
    void identityChangeIsReported();
    void sendRecvTimeoutTakesEffectAtNextConnect();
    void payloadIsReadInFull();
    void payloadIsReceivedExactly();
    void healthFollowsTheAnswers_data();
    void healthFollowsTheAnswers();
    void zeroIdentityReplyErasesTheIdentity();
};

void TestNetAgent::initTestCase()
{
    if (!InsidePrivateNamespace())
        QFAIL("uses the network: run it through netns-run.sh (ctest does)");
    QVERIFY(StartSocketLibrary() == 0);
    qputenv("KORVAN_REGISTRY_FILE", QByteArray("/nonexistent/dir/machine.reg"));
}

void TestNetAgent::init()
{
    SetSendRecvTimeout(2000);
}

void TestNetAgent::constructions()
{
    const ManagerIdentity identity = Identity(kIdentity);
    const QString localName = QHostInfo::localHostName();

    CNetAgent passive(MakeSocketAddress(0x7F000001, 5555), identity);
    QCOMPARE(passive.GetHostName(), localName); // a local address is named after this machine
    QVERIFY(passive.IsLocalManager());
    QCOMPARE(passive.GetPort(), quint16(5555));
    QVERIFY(!passive.IsOnline());
    QCOMPARE(passive.FailureCount(), 5);
    QVERIFY(passive.HasIdentity(identity));

    CNetAgent local(quint16(6000), identity);
    QCOMPARE(local.GetHostName(), localName);
    QVERIFY(local.IsLocalManager());

    CNetAgent dns(QStringLiteral("srv1.lab.test"), 7000);
    QCOMPARE(dns.GetHostName(), QStringLiteral("srv1.lab.test"));
    QVERIFY(!dns.HasIdentity());
    QVERIFY(!dns.IsBound());

    CNetAgent bound(CBoundAgentRecord(QStringLiteral("srv2"), 7001, QStringLiteral("Склад")));
    QVERIFY(bound.IsBound());
    QCOMPARE(bound.GetVisibleName(), QStringLiteral("Склад"));
    QVERIFY(bound.Matches(QStringLiteral("SRV2"), 7001));
    QVERIFY(!bound.Matches(QStringLiteral("srv2"), 7002));
    bound.SetVisibleName(QString());
    QCOMPARE(bound.GetVisibleName(), QStringLiteral("srv2"));

    CNetAgent nameless(CBoundAgentRecord(QString(), 7001, QString()));
    QCOMPARE(nameless.GetVisibleName(), QStringLiteral("Неизвестно"));
}

void TestNetAgent::activeSearchHello_data()
{
    QTest::addColumn<QByteArray>("hello");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("late");
    QTest::newRow("valid") << QByteArray("\x15\xB3\xEB\xEC", 4) << 5555 << false;
    QTest::newRow("valid, sent after the reading began") << QByteArray("\x15\xB3\xEB\xEC", 4) << 5555 << true;
    QTest::newRow("marker swapped") << QByteArray("\x15\xB3\xEC\xEB", 4) << 0 << false;
    QTest::newRow("short") << QByteArray("\x15\xB3\xEB", 3) << 0 << false;
    QTest::newRow("nothing") << QByteArray() << 0 << false;
}

void TestNetAgent::activeSearchHello()
{
    QFETCH(QByteArray, hello);
    QFETCH(int, port);
    QFETCH(bool, late);
    SetSendRecvTimeout(late ? 3000 : 500); // a short hello must not hold the agent up long
    // The agent takes over the raw handle as the active-search listener hands it on, made
    // non-blocking as an accepted socket can be (on Windows through an event selection).
    ActiveSearchListener server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    qlonglong handle = -1;
    connect(&server, &ActiveSearchListener::AgentConnected, this,
        [&handle](qlonglong socket, uint, ushort) { handle = socket; });
    QTcpSocket manager;
    manager.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(server.waitForNewConnection(3000));
    QVERIFY(handle != -1);
    testpeer::MakeNonBlocking(testpeer::Handle(handle));
    QVERIFY(manager.waitForConnected(3000));
    if (!late) {
        manager.write(hello);
        manager.waitForBytesWritten(1000);
    }
    QElapsedTimer timer;
    timer.start();
    const SocketAddressV4 peer = MakeSocketAddress(0x7F000001, manager.localPort());
    auto reading = std::async(std::launch::async,
        [handle, peer] { return std::make_unique<CNetAgent>(TrackedSocket(NativeSocket(handle)), peer); });
    if (late) {
        QTest::qWait(300);
        manager.write(hello);
        manager.waitForBytesWritten(1000);
    }
    const std::unique_ptr<CNetAgent> made = reading.get();
    CNetAgent& agent = *made;
    QCOMPARE(int(agent.GetPort()), port);
    if (port != 0) {
        QCOMPARE(agent.GetHostName(), QHostInfo::localHostName());
    } else {
        QVERIFY(agent.GetHostName().isEmpty());
        QVERIFY(!agent.Query()); // an agent that cannot be reached
    }
    QVERIFY(timer.elapsed() < 5000);
}

void TestNetAgent::probeSetsTheHealth()
{
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block"),
        QStringLiteral("--clients"), QStringLiteral("3")}));
    CNetAgent dns(QStringLiteral("localhost"), sim.tcpPort);
    QVERIFY(dns.Probe());
    QCOMPARE(dns.FailureCount(), 0);
    QCOMPARE(Hex(dns.GetIdentity()), kIdentity);
    QCOMPARE(dns.GetClients().size(), 3);

    CNetAgent nowhere(QStringLiteral("localhost"), FreePort());
    QVERIFY(!nowhere.Probe());
    QCOMPARE(nowhere.FailureCount(), 5);

    // Known identity or bound: admitted without a query.
    CNetAgent passive(MakeSocketAddress(0x7F000001, FreePort()), Identity(kIdentity));
    QVERIFY(passive.Probe());
    QCOMPARE(passive.FailureCount(), 5);
    CNetAgent bound(CBoundAgentRecord(QStringLiteral("nowhere.lab.test"), 1, QString()));
    QVERIFY(bound.Probe());
    QVERIFY(bound.Reconfirm());
    // An off-line found agent must answer to be reconfirmed.
    QVERIFY(!passive.Reconfirm());
}

void TestNetAgent::failureSequence()
{
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block")}));
    CNetAgent agent(CBoundAgentRecord(QStringLiteral("127.0.0.1"), sim.tcpPort, QString()));
    SignalLog log(agent);
    agent.StartPolling(100);
    QTRY_VERIFY_WITH_TIMEOUT(log.Count("online") == 1 && log.Count("clients") >= 1, 10000);
    QVERIFY(agent.IsOnline() && !agent.IsLagging());
    QCOMPARE(log.events.first(), QStringLiteral("guid"));

    QCOMPARE(sim.Stop(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(log.Count("offline") == 1, 10000);
    QVERIFY(!agent.IsOnline());
    QVERIFY(!agent.HasIdentity());
    QCOMPARE(log.Count("lagging"), 1);
    QTest::qWait(600); // more failed queries emit nothing
    const QStringList tail = log.events.mid(log.events.lastIndexOf(QStringLiteral("clients")) + 1);
    QCOMPARE(tail, (QStringList {QStringLiteral("lagging"), QStringLiteral("offline")}));
    QCOMPARE(agent.FailureCount(), 5);
    QCOMPARE(agent.GetClients().size(), 12); // the last list stays
}

void TestNetAgent::successAfterFailuresIsOnline()
{
    const quint16 port = FreePort();
    CNetAgent agent(QStringLiteral("127.0.0.1"), port);
    QVERIFY(agent.Probe() == false);
    SignalLog log(agent);
    agent.StartPolling(200);
    QTest::qWait(450); // two failures
    StandInManager sim;
    sim.tcpPort = port;
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block")}));
    QTRY_VERIFY_WITH_TIMEOUT(log.Count("online") == 1, 10000);
    QCOMPARE(agent.FailureCount(), 0);
    QCOMPARE(log.Count("clients"), 0); // the answering query reports on-line, not a new list
    QCOMPARE(agent.GetClients().size(), 12);
    QTRY_VERIFY_WITH_TIMEOUT(log.Count("clients") >= 1, 5000);
}

void TestNetAgent::boundHostNameIsResolvedAndRemembered()
{
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block")}));
    // srv1.lab.test is 127.0.0.5 and 127.0.0.1 in the namespace's hosts file; 127.0.0.5
    // refuses, so the agent goes on to the next address.
    CNetAgent agent(CBoundAgentRecord(QStringLiteral("srv1.lab.test"), sim.tcpPort, QString()));
    QVERIFY(agent.Query());
    QVERIFY(agent.IsLocalManager());
    QCOMPARE(agent.GetHostName(), QStringLiteral("srv1.lab.test"));
    QVERIFY(agent.Query());

    CNetAgent unknown(CBoundAgentRecord(QStringLiteral("nosuch.lab.test"), sim.tcpPort, QString()));
    QCOMPARE(unknown.QueryWithOutcome(), QueryOutcome::NoConnection);
}

void TestNetAgent::unbindLooksTheNameUpAgain()
{
    CNetAgent agent(CBoundAgentRecord(QStringLiteral("nowhere.lab.test"), FreePort(), QStringLiteral("Имя")));
    SignalLog log(agent);
    agent.StartPolling(60000);
    agent.Unbind();
    QVERIFY(!agent.IsBound());
    QTRY_VERIFY_WITH_TIMEOUT(log.Count("online") == 1, 5000); // even though off-line
    QCOMPARE(agent.GetVisibleName(), QStringLiteral("nowhere.lab.test"));
}

void TestNetAgent::identityChangeIsReported()
{
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block"),
        QStringLiteral("--fault"), QStringLiteral("change-identity=1")}));
    CNetAgent agent(QStringLiteral("127.0.0.1"), sim.tcpPort);
    SignalLog log(agent);
    QVERIFY(agent.Query());
    QCOMPARE(Hex(agent.GetIdentity()), kIdentity);
    const ManagerIdentity first = agent.GetIdentity();
    QVERIFY(agent.HasIdentity(first));
    QVERIFY(agent.Query());
    QVERIFY(Hex(agent.GetIdentity()) != kIdentity);
    // Found by the new identity only.
    QVERIFY(agent.HasIdentity(agent.GetIdentity()));
    QVERIFY(!agent.HasIdentity(first));
    QTRY_COMPARE(log.Count("guid"), 2);

    StandInManager zero;
    QVERIFY(
        zero.Start({QStringLiteral("--fault"), QStringLiteral("zero-identity"), QStringLiteral("--no-shared-block")}));
    CNetAgent blank(QStringLiteral("127.0.0.1"), zero.tcpPort);
    QCOMPARE(blank.QueryWithOutcome(), QueryOutcome::NoIdentity);
}

void TestNetAgent::sendRecvTimeoutTakesEffectAtNextConnect()
{
    StandInManager slow;
    QVERIFY(slow.Start({QStringLiteral("--fault"), QStringLiteral("delay=1500"), QStringLiteral("--no-shared-block")}));
    CNetAgent agent(QStringLiteral("127.0.0.1"), slow.tcpPort);
    SetSendRecvTimeout(300);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(agent.QueryWithOutcome(), QueryOutcome::NoHeader);
    QVERIFY(timer.elapsed() < 1400);
    SetSendRecvTimeout(4000);
    QCOMPARE(agent.QueryWithOutcome(), QueryOutcome::Answered);
}

void TestNetAgent::payloadIsReadInFull()
{
    StandInManager big;
    QVERIFY(big.Start({QStringLiteral("--clients"), QStringLiteral("3000"), QStringLiteral("--no-shared-block")}));
    CNetAgent agent(QStringLiteral("127.0.0.1"), big.tcpPort);
    QVERIFY(agent.Query());
    QCOMPARE(agent.GetClients().size(), 3000);

    for (const char* fault : {"truncate-payload", "truncate-header", "bad-magic", "oversize", "close"}) {
        StandInManager broken;
        QVERIFY(
            broken.Start({QStringLiteral("--fault"), QString::fromLatin1(fault), QStringLiteral("--no-shared-block")}));
        CNetAgent failing(QStringLiteral("127.0.0.1"), broken.tcpPort);
        QVERIFY2(!failing.Query(), fault);
        QVERIFY(failing.GetClients().isEmpty());
    }
}

void TestNetAgent::payloadIsReceivedExactly()
{
    // A large reply grows the reused buffer; a later small one is followed by bytes that
    // look like more clients but lie beyond its announced length.
    ScriptedManager manager(
        {Reply(100), Reply(2, ScriptedManager::KeyContainers(5)), Reply(3, ScriptedManager::KeyContainers(5))});
    CNetAgent agent(QStringLiteral("127.0.0.1"), manager.Port());
    QVERIFY(agent.Query());
    QCOMPARE(agent.GetClients().size(), 100);
    QVERIFY(agent.Query());
    QCOMPARE(agent.GetClients().size(), 2);
    QVERIFY(agent.Query());
    QCOMPARE(agent.GetClients().size(), 3);
}

void TestNetAgent::healthFollowsTheAnswers_data()
{
    const Bytes ok = Reply(1);
    const Bytes none = ScriptedManager::Silence();
    QTest::addColumn<std::vector<Bytes>>("script");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("online");
    const QString guid = QStringLiteral("guid"), online = QStringLiteral("online"), lagging = QStringLiteral("lagging"),
                  offline = QStringLiteral("offline");
    QTest::newRow("answering") << std::vector<Bytes> {ok} << QStringList {guid, online} << true;
    QTest::newRow("lagging once, answering again")
        << std::vector<Bytes> {ok, none, ok} << QStringList {guid, online, lagging, online} << true;
    QTest::newRow("lagging four times, answering again")
        << std::vector<Bytes> {ok, none, none, none, none, ok} << QStringList {guid, online, lagging, online} << true;
    QTest::newRow("off-line after five, then back")
        << std::vector<Bytes> {ok, none, none, none, none, none, none, ok}
        << QStringList {guid, online, lagging, offline, guid, online} << true;
    QTest::newRow("off-line for good") << std::vector<Bytes> {ok, none} << QStringList {guid, online, lagging, offline}
                                       << false;
}

void TestNetAgent::healthFollowsTheAnswers()
{
    QFETCH(std::vector<Bytes>, script);
    QFETCH(QStringList, events);
    QFETCH(bool, online);
    ScriptedManager manager(script);
    CNetAgent agent(CBoundAgentRecord(QStringLiteral("127.0.0.1"), manager.Port(), QString()));
    SignalLog log(agent);
    agent.StartPolling(50);
    // The script's end repeats: wait until it has been served and the state has settled.
    QTRY_VERIFY_WITH_TIMEOUT(manager.Served() >= int(script.size()) + 5, 10000);
    QCOMPARE(agent.IsOnline(), online);
    QCOMPARE(agent.IsLagging(), !online);
    QTRY_VERIFY(log.events.removeAll(QStringLiteral("clients")) >= 0 && log.events == events);
}

void TestNetAgent::zeroIdentityReplyErasesTheIdentity()
{
    ScriptedManager manager({Reply(2), Reply(4, {}, kZeroIdentity)});
    CNetAgent agent(QStringLiteral("127.0.0.1"), manager.Port());
    SignalLog log(agent);
    QVERIFY(agent.Query());
    QVERIFY(agent.HasIdentity());
    const ManagerIdentity known = agent.GetIdentity();
    QCOMPARE(agent.QueryWithOutcome(), QueryOutcome::NoIdentity);
    QVERIFY(!agent.HasIdentity());
    QVERIFY(!agent.HasIdentity(known));
    QVERIFY(agent.HasIdentity(ManagerIdentity {}));
    QCOMPARE(agent.GetClients().size(), 2); // a failed query keeps the last list
    QTRY_COMPARE(log.Count("guid"), 2);
}

// Admitting a found Manager never waits for the name server: the entry is named after its
// address at once, and its polling thread looks the name up before its first query.
void TestNetAgent::foundEntryIsNamedWithoutWaitingForTheResolver()
{
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--address"), QStringLiteral("127.5.0.1"), QStringLiteral("--identity"),
        kIdentity, QStringLiteral("--no-shared-block")}));
    // A look-up now would be answered with nothing.
    CNameInfoGetter::instance()->BeginRefusing();
    CNetAgent passive(MakeSocketAddress(0x7F050001, sim.tcpPort), Identity(kIdentity));
    QCOMPARE(passive.GetHostName(), QStringLiteral("127.5.0.1"));
    QVERIFY(!passive.IsLocalManager());
    QVERIFY(passive.Probe());
    QVERIFY(passive.Reconfirm());
    QCOMPARE(passive.GetHostName(), QStringLiteral("127.5.0.1"));
    CNameInfoGetter::instance()->EndRefusing();
    // The polling thread names it (no name server answers here: by the address again) and
    // tells so, then queries.
    SignalLog log(passive);
    QVERIFY(passive.StartPolling(60000));
    QTRY_VERIFY(log.Count("online") >= 1);
    QTRY_VERIFY(passive.HasBeenQueried());
    QVERIFY(passive.IsOnline());
    QVERIFY(!passive.GetHostName().isEmpty());
}

QTEST_GUILESS_MAIN(TestNetAgent)
#include "test_net_agent.moc"
