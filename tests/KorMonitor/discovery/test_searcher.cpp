// The searcher's cycle and its four searches against stand-in Managers and a DNS server,
// inside a private namespace with two interfaces (for the broadcast), its own hosts file
// and a resolver at 127.0.0.1.
#include "KorMonitor/discovery/CSearcher.h"
#include "KorMonitor/discovery/DiscoveryDatagrams.h"
#include "common/ManagerIdentityBytes.h"
#include "tests/support/DnsServer.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/NetnsGuard.h"
#include "KorMonitor/net/SocketLayer.h"
#include "tests/support/StandInManager.h"
#include "tests/support/Wine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>

namespace {

// Drives CSearcher through its public calls and counts its signals with spies. A typical test
// starts from OnlyLocal or PassiveOnly, switches on the search it is about, passes the settings to
// SetSearchSettings before StartSearching, and waits for the finds. The far end is a
// StandInManager, a DnsServer or a plain UDP socket. The tests share no state but the environment
// that initTestCase sets up before they run. Spies are connected before StartSearching, so that a
// find made in the first cycle is counted too.
const QString kIdentity = QStringLiteral("00112233445566778899aabbccddeeff");

// The bytes are copied within the same expression, so the result does not depend on how long the
// built announcement lives. The length is given explicitly because the data is binary: an identity
// that is mostly zeros would end a copy that stopped at the first zero byte.
QByteArray AnnouncementBytes(quint16 port, const ManagerIdentity& identity)
{
    return QByteArray(reinterpret_cast<const char*>(BuildAnnouncement(port, identity).data()), 24);
}

// The base for the other settings: the three searches that use the network are off and the
// remaining fields keep their defaults. The local search is not switched here and still runs in
// each cycle, which lets other tests count cycles by it.
SearchSettings OnlyLocal()
{
    SearchSettings settings;
    settings.UsePassive = settings.UseActive = settings.UseDns = false;
    return settings;
}

// The local and the passive search, on `port`.
SearchSettings PassiveOnly(quint16 port)
{
    SearchSettings settings = OnlyLocal();
    settings.UsePassive = true;
    settings.PassivePort = port;
    return settings;
}

} // namespace

// Qt Test runs the private slots in the order declared here, with initTestCase first. A slot
// ending in _data is not a test itself but supplies the rows for the slot of the same name.
class TestSearcher : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void timerPeriodFollowsTheInterval();
    void everySearchBeginsANewPeriod();
    void switchedOffSearchesSendNothing_data();
    void switchedOffSearchesSendNothing();
    void passiveSocketIsBoundOnceAndRebound();
    void longerAnnouncementGivesItsFirst24Bytes();
    void passivePortHeldByAnotherProgram();
    void passiveFind();
    void activeFind();
    void localFindOncePerCycle();
    void dnsFinds();
    void dnsNameFollowsTheDomain();
};

void TestSearcher::initTestCase()
{
    // A failure in initTestCase keeps Qt Test from running the other slots, so no test binds port
    // 53 or broadcasts on the machine's real network.
    if (!InsidePrivateNamespace())
        QFAIL("uses the network: run it through netns-run.sh (ctest does)");
    QVERIFY(StartSocketLibrary() == 0);
    qputenv("KORVAN_REGISTRY_FILE", QByteArray("/nonexistent/dir/machine.reg"));
    qputenv("KORVAN_SHARED_BLOCK_NAME",
        QStringLiteral("Local\\kortest_searcher_%1").arg(QCoreApplication::applicationPid()).toUtf8());
}

void TestSearcher::timerPeriodFollowsTheInterval()
{
    CSearcher searcher(QStringLiteral("lab.test"));
    SearchSettings settings = OnlyLocal();
    settings.Interval = 600;
    searcher.SetSearchSettings(settings);
    searcher.StartSearching();
    // The interval is set in seconds and the timer counts milliseconds: 600 gives 600000, and the
    // 1 set below gives 1000 once Search() has begun a new cycle.
    QCOMPARE(searcher.TimerInterval(), 600000);
    settings.Interval = 1;
    searcher.SetSearchSettings(settings);
    QCOMPARE(searcher.TimerInterval(), 600000); // takes effect at the next cycle
    searcher.Search();
    QCOMPARE(searcher.TimerInterval(), 1000);
}

// Tells a restarted timer from one that keeps its old rhythm. With an interval of 4 s and an extra
// Search() at 2 s, an unrestarted timer would fire at 4 s and the count at 5 s would be 3; a
// restarted one leaves it at 2 until 6 s.
void TestSearcher::everySearchBeginsANewPeriod()
{
    // Cycles are counted by the local find, which every cycle makes.
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity}));
    // A second's margin on either side of every moment checked, for a busy machine.
    CSearcher searcher(QStringLiteral("lab.test"));
    SearchSettings settings = OnlyLocal();
    settings.Interval = 4;
    searcher.SetSearchSettings(settings);
    QSignalSpy cycles(&searcher, &CSearcher::FoundLocalManager);
    QElapsedTimer clock;
    clock.start();
    searcher.StartSearching(); // cycle 1 at 0 s
    QTRY_COMPARE(cycles.count(), 1);
    // Waits until a moment on the clock, not for a fixed time, so delays do not add up: if 150 ms
    // have passed, it waits 1850. The lower bound of 0 covers a clock already past the mark.
    QTest::qWait(std::max(0, int(2000 - clock.elapsed())));
    // Read before Search(), so the gap measured later is never shorter than the real one. It is
    // normally about 3000 ms; below 4000 the new period cannot have run out yet.
    const qint64 searched = clock.elapsed();
    searcher.Search(); // cycle 2 at 2 s: the next one comes at 6 s, not at 4 s
    QTRY_COMPARE(cycles.count(), 2);
    QTest::qWait(std::max(0, int(5000 - clock.elapsed()))); // 5 s
    QCOMPARE(cycles.count(), 2);
    QVERIFY2(clock.elapsed() - searched < 4000, "the check came too late to tell");
    QTRY_COMPARE_WITH_TIMEOUT(cycles.count(), 3, 3000);
    QVERIFY(searcher.TimerActive());
}

// Covers the four combinations of the two switches. Each value serves both as the setting and as
// the expected result, so a search that ignores its switch, or follows the other one's, fails at
// least one row.
void TestSearcher::switchedOffSearchesSendNothing_data()
{
    QTest::addColumn<bool>("useDns");
    QTest::addColumn<bool>("useActive");
    QTest::newRow("both off") << false << false;
    QTest::newRow("DNS only") << true << false;
    QTest::newRow("active only") << false << true;
    QTest::newRow("both on") << true << true;
}

void TestSearcher::switchedOffSearchesSendNothing()
{
    QFETCH(bool, useDns);
    QFETCH(bool, useActive);
    // The namespace's resolver and every Manager's broadcast port: both only count.
    QUdpSocket resolver;
    QVERIFY(resolver.bind(QHostAddress::LocalHost, 53));
    QUdpSocket broadcasts;
    // Port 0 lets the system choose a free port, which is then passed to the searcher as
    // ActivePort.
    QVERIFY(broadcasts.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    SearchSettings settings = OnlyLocal();
    settings.UseDns = useDns;
    settings.UseActive = useActive;
    settings.ActivePort = broadcasts.localPort();
    settings.Interval = 1;
    // Cycles are counted by the local find, which every cycle makes: three, a second apart.
    StandInManager local;
    QVERIFY(local.Start({QStringLiteral("--identity"), kIdentity}));
    CSearcher searcher(QStringLiteral("lab.test"));
    searcher.SetSearchSettings(settings);
    QSignalSpy cycles(&searcher, &CSearcher::FoundLocalManager);
    searcher.StartSearching();
    QTRY_VERIFY_WITH_TIMEOUT(cycles.count() >= 3, 20000);
    QTest::qWait(100); // what the last cycle sent reaches its socket
    // Nothing reads from either socket during the test, so a datagram sent in any of the cycles is
    // still pending here.
    QCOMPARE(resolver.hasPendingDatagrams(), useDns);
    QCOMPARE(broadcasts.hasPendingDatagrams(), useActive);
}

// Takes one searcher through four states: bound to the first port, moved to the second, switched
// off, and on again. New settings take hold at the next Search(), so each change needs both calls.
// The number of finds goes 1, 2, stays at 2, then 3.
void TestSearcher::passiveSocketIsBoundOnceAndRebound()
{
    const quint16 first = FreePort();
    const quint16 second = FreePort();
    CSearcher searcher(QStringLiteral("lab.test"));
    SearchSettings settings = PassiveOnly(first);
    searcher.SetSearchSettings(settings);
    QSignalSpy passive(&searcher, &CSearcher::FoundManagerByPassive);
    searcher.StartSearching();
    QVERIFY(searcher.PassiveBound());
    QCOMPARE(searcher.PassivePort(), first);

    // A datagram waiting on the socket survives further cycles: the socket is not rebound.
    QUdpSocket sender;
    ManagerIdentity identity {};
    identity[0] = 1;
    const QByteArray datagram = AnnouncementBytes(5555, identity);
    for (int i = 0; i < 3; ++i)
        searcher.Search();
    sender.writeDatagram(datagram, QHostAddress::LocalHost, first);
    QTRY_COMPARE(passive.count(), 1);
    // Argument 1 is the sender's address, here loopback, as a number with its first byte highest.
    // Argument 2 is the port written inside the announcement, not the UDP port the datagram came
    // from.
    QCOMPARE(passive.at(0).at(1).toUInt(), 0x7F000001u);
    QCOMPARE(passive.at(0).at(2).value<ushort>(), ushort(5555));

    settings.PassivePort = second;
    searcher.SetSearchSettings(settings);
    searcher.Search();
    QCOMPARE(searcher.PassivePort(), second);
    sender.writeDatagram(datagram, QHostAddress::LocalHost, second);
    QTRY_COMPARE(passive.count(), 2);

    settings.UsePassive = false;
    searcher.SetSearchSettings(settings);
    searcher.Search();
    QVERIFY(!searcher.PassiveBound());
    sender.writeDatagram(datagram, QHostAddress::LocalHost, second);
    QTest::qWait(300);
    QCOMPARE(passive.count(), 2);

    // Malformed datagrams are dropped without a trace.
    settings.UsePassive = true;
    searcher.SetSearchSettings(settings);
    searcher.Search();
    // One datagram a byte too short, one of the right length with wrong content, and one empty.
    for (const QByteArray& junk : {datagram.left(23), QByteArray(24, 'x'), QByteArray()})
        sender.writeDatagram(junk, QHostAddress::LocalHost, second);
    // The valid datagram goes last through the same socket, so when it is reported the junk ahead
    // of it has been read as well. The further wait then shows that the count stays at 3.
    sender.writeDatagram(datagram, QHostAddress::LocalHost, second);
    QTRY_COMPARE(passive.count(), 3);
    QTest::qWait(200);
    QCOMPARE(passive.count(), 3);
}

void TestSearcher::longerAnnouncementGivesItsFirst24Bytes()
{
    if (RunningUnderWine())
        QSKIP("Wine 8 leaves the byte count unset when a datagram is cut short to the reader's buffer "
              "(WSAEMSGSIZE), so Qt reads it as empty");
    const quint16 port = FreePort();
    CSearcher searcher(QStringLiteral("lab.test"));
    SearchSettings settings = PassiveOnly(port);
    searcher.SetSearchSettings(settings);
    QSignalSpy passive(&searcher, &CSearcher::FoundManagerByPassive);
    searcher.StartSearching();
    ManagerIdentity identity {};
    // Marks the last byte of the identity, so a copy that ended too early would not compare equal.
    identity[15] = 7;
    QUdpSocket sender;
    sender.writeDatagram(AnnouncementBytes(5601, identity) + "tail", QHostAddress::LocalHost, port);
    QTRY_COMPARE(passive.count(), 1);
    QCOMPARE(passive.at(0).at(0).toByteArray(), IdentityToBytes(identity));
    QCOMPARE(passive.at(0).at(2).value<ushort>(), ushort(5601));
}

void TestSearcher::passivePortHeldByAnotherProgram()
{
    QUdpSocket holder; // bound without sharing, as an exclusive owner would
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));
    StandInManager local;
    QVERIFY(local.Start({QStringLiteral("--identity"), kIdentity}));

    CSearcher searcher(QStringLiteral("lab.test"));
    SearchSettings settings = PassiveOnly(holder.localPort());
    searcher.SetSearchSettings(settings);
    QSignalSpy unavailable(&searcher, &CSearcher::UdpPortUnavailableError);
    QSignalSpy localFinds(&searcher, &CSearcher::FoundLocalManager);
    searcher.StartSearching();
    // Checked without waiting: the bind is tried inside StartSearching, and the signal has been
    // emitted by the time it returns.
    QCOMPARE(unavailable.count(), 1);
    QVERIFY(!searcher.PassiveBound());
    searcher.Search();
    QCOMPARE(unavailable.count(), 2); // once per failing cycle
    QTRY_VERIFY(localFinds.count() >= 1); // the other searches go on

    // The handler may switch passive search off and search again from inside the signal.
    int handled = 0;
    // The inner Search() runs while the outer one is still emitting. Passive search has to be off
    // by then, or the inner call would fail to bind, emit again and recurse without end.
    connect(&searcher, &CSearcher::UdpPortUnavailableError, this, [&] {
        ++handled;
        SearchSettings off = settings;
        off.UsePassive = false;
        searcher.SetSearchSettings(off);
        searcher.Search();
    });
    searcher.Search();
    QCOMPARE(handled, 1);
    QVERIFY(searcher.TimerActive());
    searcher.Search();
    QCOMPARE(handled, 1);
    // Two failures before the handler was connected and one after it. The handler's own Search()
    // and the last one run with passive search off and add none.
    QCOMPARE(unavailable.count(), 3);
}

void TestSearcher::passiveFind()
{
    const quint16 passivePort = FreePort();
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block"),
        QStringLiteral("--monitoring-port"), QString::number(passivePort), QStringLiteral("--interval"),
        QStringLiteral("1")}));
    CSearcher searcher(QStringLiteral("lab.test"));
    SearchSettings settings = PassiveOnly(passivePort);
    searcher.SetSearchSettings(settings);
    QSignalSpy passive(&searcher, &CSearcher::FoundManagerByPassive);
    searcher.StartSearching();
    QTRY_VERIFY_WITH_TIMEOUT(passive.count() >= 1, 5000);
    // toHex() gives lower-case digits, so kIdentity must be written in lower case for this to
    // match.
    QCOMPARE(passive.at(0).at(0).toByteArray().toHex(), kIdentity.toLatin1());
    QCOMPARE(passive.at(0).at(2).value<ushort>(), sim.tcpPort);
}

void TestSearcher::activeFind()
{
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block")}));
    CSearcher searcher(QStringLiteral("lab.test"));
    SearchSettings settings = OnlyLocal();
    settings.UseActive = true;
    settings.ActivePort = sim.broadcastPort;
    searcher.SetSearchSettings(settings);
    QSignalSpy active(&searcher, &CSearcher::FoundManagerByActive);
    searcher.StartSearching();
    // The Manager answers a broadcast by connecting back, so the searcher needs a listening port
    // of its own.
    QVERIFY(searcher.ListenerPort() != 0);
    QTRY_VERIFY_WITH_TIMEOUT(active.count() >= 1, 5000);
    // One datagram per interface address: the Manager calls back from the namespace's own.
    const uint address = active.at(0).at(1).toUInt();
    // Either interface may be the first to bring an answer, so both addresses are accepted.
    QVERIFY2(address == 0x0A3D0101u || address == 0x0A3D0201u, qPrintable(QString::number(address, 16)));
    for (const QList<QVariant>& find : qAsConst(active))
        TrackedSocket(NativeSocket(find.at(0).toLongLong())); // the receiver of the finds owns the connections
}

void TestSearcher::localFindOncePerCycle()
{
    CSearcher searcher(QStringLiteral("lab.test"));
    searcher.SetSearchSettings(OnlyLocal());
    QSignalSpy local(&searcher, &CSearcher::FoundLocalManager);
    searcher.StartSearching();
    QTest::qWait(300);
    QCOMPARE(local.count(), 0); // no block, no find

    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity}));
    for (int cycle = 0; cycle < 3; ++cycle) {
        searcher.Search();
        // Waiting for each find before the next Search() ties it to its cycle: the count has to be
        // exactly 1, 2 and 3.
        QTRY_COMPARE(local.count(), cycle + 1);
    }
    QCOMPARE(local.at(0).at(0).toByteArray().toHex(), kIdentity.toLatin1());
    QCOMPARE(local.at(0).at(1).value<ushort>(), sim.tcpPort);
}

void TestSearcher::dnsFinds()
{
    if (RunningUnderWine())
        QSKIP("Wine 8's DnsQuery rejects SRV answers whose target name is not compressed "
              "(DNS_ERROR_BAD_PACKET), and dnsmasq sends them so");
    DnsServer dns;
    QVERIFY(dns.Start({{QStringLiteral("_korman._tcp.lab.test"), QStringLiteral("srv1.lab.test"), 5601, 10},
        {QStringLiteral("_korman._tcp.lab.test"), QStringLiteral("srv2.lab.test"), 5602, 20},
        {QStringLiteral("_korman._tcp.lab.test"), QStringLiteral("srv3.lab.test"), 5603, 30}}));
    CSearcher searcher(QStringLiteral("lab.test"));
    SearchSettings settings = OnlyLocal();
    settings.UseDns = true;
    searcher.SetSearchSettings(settings);
    QSignalSpy found(&searcher, &CSearcher::FoundManagerByDns);
    searcher.StartSearching();
    QTRY_COMPARE_WITH_TIMEOUT(found.count(), 3, 5000);
    // Lowest priority first.
    QCOMPARE(found.at(0).at(0).toString(), QStringLiteral("srv1.lab.test"));
    QCOMPARE(found.at(0).at(1).value<ushort>(), ushort(5601));
    QCOMPARE(found.at(2).at(0).toString(), QStringLiteral("srv3.lab.test"));

    // Another domain has no records: nothing is reported.
    CSearcher other(QStringLiteral("other.test"));
    // The DNS server is still running and the settings are the same, so only the domain can
    // account for the missing finds.
    other.SetSearchSettings(settings);
    QSignalSpy none(&other, &CSearcher::FoundManagerByDns);
    other.StartSearching();
    QTest::qWait(1500);
    QCOMPARE(none.count(), 0);
}

void TestSearcher::dnsNameFollowsTheDomain()
{
    QCOMPARE(CSearcher(QStringLiteral("lab.test")).DnsName(), QStringLiteral("_korman._tcp.lab.test"));
    // An empty domain adds nothing after the fixed prefix, and the name ends in its dot.
    QCOMPARE(CSearcher(QString()).DnsName(), QStringLiteral("_korman._tcp."));
}

// Supplies a main() with a QCoreApplication: the timers and sockets get their event loop and no
// display is needed.
QTEST_GUILESS_MAIN(TestSearcher)
#include "test_searcher.moc"
