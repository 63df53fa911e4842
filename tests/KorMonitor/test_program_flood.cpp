// KorMonitor as the user runs it (controller, main window, tray; offscreen) while the
// network misbehaves: a flood of announcements with random identities, garbage datagrams
// on the passive port, silent and garbage connections to the active-search listener, and
// 200 Managers whose replies carry the most clients a payload of their size can hold.
// Threads and memory stay bounded, every Manager is listed, and the figures (the GUI
// thread's longest stall among them) are printed. Runs in a private namespace.
//
// KOR_FLOOD_SECONDS (default 15) and KOR_FLOOD_CONTAINERS (default 600000 per reply: 1.2 MB,
// more than a Manager's kept payload buffer, and six times the clients kept) make
// it longer or heavier: bench/flood.sh.
#include "KorMonitor/ui/AgentsTable.h"
#include "KorMonitor/agents/CAgentManager.h"
#include "KorMonitor/link/CNetAgent.h"
#include "KorMonitor/discovery/DiscoveryDatagrams.h"
#include "KorMonitor/KorMonitor.h"
#include "KorMonitor/ui/MainWindow.h"
#include "KorMonitor/link/QueryProtocol.h"
#include "KorMonitor/settings/UserSettingsLocation.h"

#include "tests/support/FloodSockets.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/MonitorTestMain.h"
#include "tests/support/NetnsGuard.h"
#include "tests/support/ProcessStatus.h"
#include "tests/support/StandInManager.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int kManagers = 200;

int EnvNumber(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

/// What the flood sent, for the report.
struct FloodCounts {
    std::atomic<int> announcements {0};
    std::atomic<int> garbageDatagrams {0};
    std::atomic<int> silentConnections {0};
    std::atomic<int> garbageConnections {0};
};

// Rounds of: 2,000 announcements with random identities from 100 source addresses, 1,000
// datagrams of random length and bytes (some starting like an announcement), 50 connections
// to the listener that send random bytes and close, and 100 that stay open and silent (at
// most 1,000 in all), until `stop`.
void Flood(quint16 passivePort, quint16 listenerPort, const std::atomic<bool>* stop, FloodCounts* counts,
    std::vector<int>* silent)
{
    std::mt19937 random(11);
    const sockaddr_in passive = Loopback(passivePort);
    const sockaddr_in listener = Loopback(listenerPort);
    std::vector<int> senders;
    for (quint32 i = 0; i < 100; ++i)
        senders.push_back(BoundSocket(SOCK_DGRAM, 0x7F000002 + i));
    for (int round = 0; round < 1000 && !*stop; ++round) {
        for (int i = 0; i < 2000 && !*stop; ++i) {
            std::uint8_t datagram[kAnnouncementSize] = {'K', 'O', 'R', 0, 0, 2};
            for (std::size_t b = 6; b < sizeof datagram; ++b)
                datagram[b] = std::uint8_t(random());
            ::sendto(senders[std::size_t(i) % senders.size()], datagram, sizeof datagram, 0,
                reinterpret_cast<const sockaddr*>(&passive), sizeof passive);
            ++counts->announcements;
            if (i % 200 == 199)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (int i = 0; i < 1000 && !*stop; ++i) {
            std::uint8_t datagram[1400];
            const std::size_t size = random() % sizeof datagram;
            for (std::size_t b = 0; b < size; ++b)
                datagram[b] = std::uint8_t(random());
            if (i % 3 == 0 && size >= 4)
                std::copy_n("KOR", 4, datagram);
            ::sendto(senders[std::size_t(i) % senders.size()], datagram, size, 0,
                reinterpret_cast<const sockaddr*>(&passive), sizeof passive);
            ++counts->garbageDatagrams;
        }
        for (int i = 0; i < 50 && !*stop; ++i) {
            const int handle = BoundSocket(SOCK_STREAM, 0x7F000002 + quint32(i) % 20);
            if (::connect(handle, reinterpret_cast<const sockaddr*>(&listener), sizeof listener) == 0) {
                std::uint8_t bytes[64];
                const std::size_t size = 1 + random() % sizeof bytes;
                for (std::size_t b = 0; b < size; ++b)
                    bytes[b] = std::uint8_t(random());
                ::send(handle, bytes, size, MSG_NOSIGNAL);
                ++counts->garbageConnections;
            }
            ::close(handle);
        }
        for (int i = 0; i < 100 && !*stop && silent->size() < 1000; ++i) {
            const int handle = BoundSocket(SOCK_STREAM, 0x7F000002 + quint32(silent->size()) % 20);
            ::connect(handle, reinterpret_cast<const sockaddr*>(&listener), sizeof listener);
            silent->push_back(handle);
            ++counts->silentConnections;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (int handle : senders)
        ::close(handle);
}

/// The longest time the GUI thread went without serving a 10 ms timer.
class StallGauge final : public QObject {
public:
    StallGauge()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] { m_longest = std::max(m_longest, m_clock.restart() - 10); });
        m_clock.start();
        m_timer.start();
    }
    qint64 Longest() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

int CountOnline(const QVector<CAgentVisibleInfo>& agents, quint16 firstPort)
{
    return int(std::count_if(agents.begin(), agents.end(), [firstPort](const CAgentVisibleInfo& agent) {
        return agent.GetPort() >= firstPort && agent.GetPort() < firstPort + kManagers && agent.IsOnline();
    }));
}

} // namespace

class TestProgramFlood : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void floodLeavesTheProgramResponsiveAndBounded();
};

void TestProgramFlood::initTestCase()
{
    if (!InsidePrivateNamespace())
        QFAIL("floods the network: run it through netns-run.sh (ctest does)");
    qputenv("KORVAN_SHARED_BLOCK_NAME",
        QStringLiteral("Local\\kortest_program_flood_%1").arg(QCoreApplication::applicationPid()).toUtf8());
    qputenv("KORVAN_REGISTRY_FILE", QByteArray("/nonexistent/dir/machine.reg"));
    // Room for the silent connections and the 200 Managers' polls.
    rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

void TestProgramFlood::floodLeavesTheProgramResponsiveAndBounded()
{
    const int seconds = EnvNumber("KOR_FLOOD_SECONDS", 15);
    const int containers = std::min(EnvNumber("KOR_FLOOD_CONTAINERS", 600000), int(kMaxPayloadLength / 2));
    const quint16 passivePort = FreePort();
    const quint16 activePort = FreePort();

    // 200 Managers in one stand-in process, on consecutive ports, announcing every second.
    StandInManager managers;
    QVERIFY(managers.Start({QStringLiteral("--instances"), QString::number(kManagers),
        QStringLiteral("--no-shared-block"), QStringLiteral("--monitoring-addr"), QStringLiteral("127.0.0.1"),
        QStringLiteral("--monitoring-port"), QString::number(passivePort), QStringLiteral("--interval"),
        QStringLiteral("1"), QStringLiteral("--fault"), QStringLiteral("bare-containers=%1").arg(containers)}));

    {
        const std::unique_ptr<QSettings> settings = OpenUserSettings();
        settings->clear();
        settings->setValue(QStringLiteral("Search/UsePassive"), true);
        settings->setValue(QStringLiteral("Search/PassivePort"), passivePort);
        settings->setValue(QStringLiteral("Search/UseActive"), true);
        settings->setValue(QStringLiteral("Search/ActivePort"), activePort);
        settings->setValue(QStringLiteral("Search/UseDns"), false);
        settings->setValue(QStringLiteral("Search/Interval"), 5);
        settings->sync();
    }
    const long threadsBefore = StatusFigure("Threads");
    const long rssBeforeKb = StatusFigure("VmRSS");
    auto monitor = std::make_unique<KorMonitor>();
    QVERIFY(monitor->Start());
    auto* agents = monitor->GetMainWindow()->findChild<AgentsTable*>(QStringLiteral("m_agentsTable"));
    auto* clients = monitor->GetMainWindow()->findChild<QTableWidget*>(QStringLiteral("m_clientsTable"));
    QVERIFY(agents && clients);

    StallGauge gauge;
    std::atomic<bool> stop {false};
    FloodCounts counts;
    std::vector<int> silent;
    std::thread flood(
        Flood, passivePort, monitor->GetAgentManager()->Searcher().ListenerPort(), &stop, &counts, &silent);
    // Whatever check fails, the flood ends and its connections close.
    const auto endFlood = qScopeGuard([&] {
        stop = true;
        if (flood.joinable())
            flood.join();
        for (int handle : silent)
            ::close(handle);
        silent.clear();
    });
    QElapsedTimer clock;
    clock.start();
    long peakThreads = 0;
    long peakRssKb = 0;
    auto sample = [&] {
        peakThreads = std::max(peakThreads, StatusFigure("Threads"));
        peakRssKb = std::max(peakRssKb, StatusFigure("VmRSS"));
    };

    // All 200 are found and answer; then the first is selected and its clients are shown
    // at every poll while the flood goes on.
    for (int i = 0; i < 600 && CountOnline(agents->GetShownAgents(), managers.tcpPort) < kManagers; ++i) {
        QTest::qWait(100);
        sample();
    }
    const qint64 allListedMs = clock.elapsed();
    QCOMPARE(CountOnline(agents->GetShownAgents(), managers.tcpPort), kManagers);
    for (int row = 0; row < agents->rowCount(); ++row) {
        if (agents->GetShownAgents().at(row).GetPort() == managers.tcpPort)
            agents->selectRow(row);
    }
    const int shownLimit = std::min(containers, kMaxClientRecords);
    QTRY_COMPARE_WITH_TIMEOUT(clients->rowCount(), shownLimit, 20000);
    for (int i = 0; i < seconds * 10; ++i) {
        QTest::qWait(100);
        sample();
    }
    stop = true;
    flood.join();
    QCOMPARE(CountOnline(agents->GetShownAgents(), managers.tcpPort), kManagers);
    QCOMPARE(clients->rowCount(), shownLimit);
    const long threadsAfter = StatusFigure("Threads");
    const long rssAfterKb = StatusFigure("VmRSS");
    const struct mallinfo2 heap = ::mallinfo2();

    QElapsedTimer teardown;
    teardown.start();
    monitor.reset();
    const qint64 teardownMs = teardown.elapsed();
    QCOMPARE(CNetAgent::LiveWorkers(), 0);

    qInfo("program flood: %d announcements, %d garbage datagrams, %d garbage and %d silent connections; "
          "%d Managers with %d bare client containers each (%d bytes) all listed after %lld ms",
        counts.announcements.load(), counts.garbageDatagrams.load(), counts.garbageConnections.load(),
        counts.silentConnections.load(), kManagers, containers, 2 * containers, allListedMs);
    qInfo("threads: %ld before, peak %ld, %ld at the end; resident memory: %ld MB before, peak %ld MB, %ld MB at "
          "the end (heap in use %zu MB); the GUI thread's longest stall %lld ms; teardown %lld ms",
        threadsBefore, peakThreads, threadsAfter, rssBeforeKb / 1024, peakRssKb / 1024, rssAfterKb / 1024,
        std::size_t(heap.uordblks + heap.hblkhd) >> 20, gauge.Longest(), teardownMs);

    // A polling thread per Manager plus the engine's bounded pools and Qt's own threads.
    QVERIFY2(peakThreads - threadsBefore < kManagers + 80, "threads grew with the flood");
    // What 200 Managers' lists (bare records own no text) and their kept payload buffers
    // may take, plus the shown table and room for the allocator's per-thread arenas.
    const long boundKb = long(kManagers) * (long(sizeof(CClientRecord)) * shownLimit / 1024 + 2 * 1024) + 768 * 1024;
    QVERIFY2(peakRssKb < boundKb, qPrintable(QStringLiteral("peak %1 kB, bound %2 kB").arg(peakRssKb).arg(boundKb)));
}

KOR_MONITOR_TEST_MAIN(TestProgramFlood)
#include "test_program_flood.moc"
