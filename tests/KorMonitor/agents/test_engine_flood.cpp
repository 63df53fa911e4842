// What other machines can make KorMonitor's engine do is bounded: a flood of announcements
// with random identities from many addresses and a thousand connections to the active
// search listener that never send a hello, while two genuine stand-ins announce. Threads
// and memory stay bounded, and the genuine Managers are listed. Runs in a private namespace.
#include "KorMonitor/agents/CAgentManager.h"
#include "KorMonitor/discovery/CNameInfoGetter.h"
#include "KorMonitor/discovery/DiscoveryDatagrams.h"
#include "tests/support/FloodSockets.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/NetnsGuard.h"
#include "tests/support/ProcessStatus.h"
#include "KorMonitor/net/SocketLayer.h"
#include "tests/support/StandInManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

// 10,000 announcements from 100 source addresses, then 1,000 connections from 20 that
// stay open and silent until `done`.
void Flood(quint16 passivePort, quint16 listenerPort, std::vector<int>* connections, std::atomic<bool>* sent)
{
    std::mt19937 random(7);
    const sockaddr_in passive = Loopback(passivePort);
    std::vector<int> senders;
    for (quint32 i = 0; i < 100; ++i)
        senders.push_back(BoundSocket(SOCK_DGRAM, 0x7F000002 + i));
    for (int i = 0; i < 10000; ++i) {
        std::uint8_t datagram[kAnnouncementSize] = {'K', 'O', 'R', 0, 0, 2};
        for (std::size_t b = 6; b < sizeof datagram; ++b)
            datagram[b] = std::uint8_t(random());
        ::sendto(senders[std::size_t(i) % senders.size()], datagram, sizeof datagram, 0,
            reinterpret_cast<const sockaddr*>(&passive), sizeof passive);
        if (i % 200 == 199)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int handle : senders)
        ::close(handle);
    const sockaddr_in listener = Loopback(listenerPort);
    for (quint32 i = 0; i < 1000; ++i) {
        const int handle = BoundSocket(SOCK_STREAM, 0x7F000002 + i % 20);
        ::connect(handle, reinterpret_cast<const sockaddr*>(&listener), sizeof listener);
        connections->push_back(handle);
    }
    *sent = true;
}

} // namespace

class TestEngineFlood : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void floodStaysBounded();
};

void TestEngineFlood::initTestCase()
{
    if (!InsidePrivateNamespace())
        QFAIL("floods the network: run it through netns-run.sh (ctest does)");
    QVERIFY(StartSocketLibrary() == 0);
    qputenv("KORVAN_REGISTRY_FILE", QByteArray("/nonexistent/dir/machine.reg"));
    qputenv("KORVAN_SHARED_BLOCK_NAME",
        QStringLiteral("Local\\kortest_flood_%1").arg(QCoreApplication::applicationPid()).toUtf8());
    // Room for the thousand silent connections on both ends.
    rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    CNameInfoGetter::instance()->SetResolve(true);
}

void TestEngineFlood::floodStaysBounded()
{
    const quint16 passivePort = FreePort();
    StandInManager genuine[2];
    const QString identities[2]
        = {QStringLiteral("0102030405060708090a0b0c0d0e0f10"), QStringLiteral("1112131415161718191a1b1c1d1e1f20")};
    for (int i = 0; i < 2; ++i) {
        QVERIFY(genuine[i].Start({QStringLiteral("--identity"), identities[i], QStringLiteral("--no-shared-block"),
            QStringLiteral("--monitoring-addr"), QStringLiteral("127.0.0.1"), QStringLiteral("--monitoring-port"),
            QString::number(passivePort), QStringLiteral("--interval"), QStringLiteral("1")}));
    }
    SearchSettings settings;
    settings.UsePassive = settings.UseActive = true;
    settings.UseDns = false;
    settings.PassivePort = passivePort;
    settings.ActivePort = FreePort(); // no Manager answers the broadcast: only the flood connects
    settings.Interval = 5;
    settings.SendRecvTimeout = 10; // a silent connection holds its reader for 10 s
    const long threadsBefore = StatusFigure("Threads");
    auto manager = std::make_unique<CAgentManager>(settings, nullptr, QStringLiteral("lab.test"));
    manager->StartSearch();

    std::vector<int> connections;
    std::atomic<bool> sent {false};
    std::thread flood(Flood, passivePort, manager->Searcher().ListenerPort(), &connections, &sent);
    long peakThreads = 0;
    long peakRssKb = 0;
    for (int i = 0; i < 300 && !(sent && i > 100); ++i) { // at most 30 s, at least 10 s
        QTest::qWait(100);
        peakThreads = std::max(peakThreads, StatusFigure("Threads"));
        peakRssKb = std::max(peakRssKb, StatusFigure("VmRSS"));
    }
    flood.join();
    auto listed = [&manager, &identities] {
        int found = 0;
        for (const CAgentVisibleInfo& agent : manager->GetAgents()) {
            const QString identity = QString::fromStdString(IdentityToHex(agent.GetIdentity()));
            found += (identity == identities[0] || identity == identities[1]) ? 1 : 0;
        }
        return found;
    };
    QTRY_COMPARE_WITH_TIMEOUT(listed(), 2, 30000);
    qInfo("flood: %ld threads before, peak %ld (the test's own sender included); peak resident memory %ld MB; "
          "%d admissions started",
        threadsBefore, peakThreads, peakRssKb / 1024, manager->AdmissionsStarted());

    // The listed Managers' further announcements start no admission at all.
    QTRY_VERIFY_WITH_TIMEOUT(manager->GetAgents().size() == 2, 30000); // the flood's finds have gone
    // Counted in announcements rather than seconds: each Manager announces once a second, and
    // four of each (the last still in flight) are at least the three seconds this once waited.
    const int admissions = manager->AdmissionsStarted();
    QSignalSpy announcements(&manager->Searcher(), &CSearcher::FoundManagerByPassive);
    QTRY_VERIFY_WITH_TIMEOUT(announcements.count() >= 8, 30000);
    QCOMPARE(manager->AdmissionsStarted(), admissions);

    for (int handle : connections)
        ::close(handle);
    manager.reset();
    QCOMPARE(CNetAgent::LiveWorkers(), 0);
    // Polling threads of the two Managers, 8 admission and 4 maintenance threads, the
    // searcher's two tasks, Qt's look-up threads, the flood sender: far from one per find.
    QVERIFY2(peakThreads - threadsBefore < 64, "threads grew with the flood");
    QVERIFY2(peakRssKb < 512 * 1024, "memory grew with the flood");
}

QTEST_GUILESS_MAIN(TestEngineFlood)
#include "test_engine_flood.moc"
