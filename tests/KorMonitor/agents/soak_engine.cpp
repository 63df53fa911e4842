// A soak run of KorMonitor's engine for AddressSanitizer and LeakSanitizer: the agent
// manager with every way of finding on, against 30 stand-in Managers (ten manager-sim
// processes) that misbehave at random, churn their clients, change identities, are
// restarted and are stopped for a while. Meanwhile the selection keeps moving and a second
// thread reads the list and the client lists. Threads and resident memory must not grow
// after the warm-up, and the engine must go within a second at the end; LeakSanitizer
// reports leaks at exit. Plain code with its own QCoreApplication; exit status 0 when every
// check held. Runs inside netns-run.sh --veth (ctest does):
//   soak_engine [SECONDS] [SEED]     (SECONDS 5 to 3600, default 20)
// A long run: bench/soak.sh [SECONDS].
#include "KorMonitor/agents/CAgentManager.h"
#include "KorMonitor/discovery/CNameInfoGetter.h"
#include "tests/support/NetnsGuard.h"
#include "tests/support/ProcessStatus.h"
#include "KorMonitor/net/SocketLayer.h"
#include "tests/support/StandInManager.h"
#include "KorMonitor/net/TrackedSocket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QThread>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

// Freed memory waits in AddressSanitizer's quarantine (256 MB by default) before it is used
// again, so resident memory would grow with the run's allocations up to that size. 16 MB
// still catches a use after a recent free, and lets a growth of the engine's own show.
#if defined(__SANITIZE_ADDRESS__)
#define KOR_SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOR_SOAK_ASAN 1
#endif
#endif
#ifdef KOR_SOAK_ASAN
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();

extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16";
}

// glibc's resolver keeps the addresses of the name servers (28 bytes each) in the resolver
// state, allocated inside res_send; one such buffer was reported now and then at exit. This
// program calls no res_* function itself (it reaches the resolver through getaddrinfo and
// Qt's QHostInfo and QDnsLookup), so only an allocation made by res_send itself is let go.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:__res_context_send\n";
}
#endif

// Bytes the program holds on its heap now (without the sanitizer's quarantine), or -1.
static long HeapKb()
{
#ifdef KOR_SOAK_ASAN
    return long(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    return -1;
#endif
}

namespace {

constexpr int kDefaultSeconds = 20;
constexpr int kWarmUpSeconds = 5;
// After the warm-up every Manager that can be listed is listed and every pool has its
// threads; what may still come is one polling thread per Manager that a restart brings
// back under a new identity, and the admission pool's threads: 30 + 8, rounded up.
constexpr long kThreadGrowthLimit = 40;
// Resident memory: the engine's own heap is under 1 MB (checked below), but under
// AddressSanitizer resident memory rises by some 40 MB in the first minute (the quarantine,
// the allocator's caches) and then creeps by about 0.1 MB/s with the threads that come and
// go (the sanitizer keeps records of every thread). 64 MB plus 0.25 MB per second of run
// after the warm-up is a runaway (a list, a queue or an event backlog that keeps growing).
constexpr long kMemoryGrowthLimitKb = 64 * 1024;
constexpr long kMemoryGrowthPerSecondKb = 256;
// The heap in use (AddressSanitizer builds, without its quarantine) is under 1 MB: 16 MB
// more is a runaway, measured without the allocator's and the sanitizer's own memory.
constexpr long kHeapGrowthLimitKb = 16 * 1024;
// Program end: the engine goes at once, whatever its Managers do.
constexpr qint64 kTeardownLimitMs = 1000;

// Ports inside the private namespace, where nothing else listens; below those the system hands
// out to sockets bound to port 0 (from 32768), which the engine's sockets would take otherwise.
constexpr quint16 kPassivePort = 22222;
constexpr quint16 kActivePort = 5555;
constexpr quint16 kFirstTcpPort = 31000;
constexpr quint16 kFirstBroadcastPort = 30000;

int g_failures = 0;

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++g_failures;
    }
}

// Resident memory in kB, from /proc/self/statm.
long ResidentKb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() < 2 ? -1 : fields[1].toLong() * (::sysconf(_SC_PAGESIZE) / 1024);
}

// TCP connections accepted in this namespace so far (the stand-ins' queries and the
// hellos to the engine's listener): "PassiveOpens" of /proc/net/snmp.
long AcceptedConnections()
{
    QFile snmp(QStringLiteral("/proc/net/snmp"));
    if (!snmp.open(QIODevice::ReadOnly))
        return -1;
    QList<QByteArray> names;
    for (const QByteArray& line : snmp.readAll().split('\n')) {
        if (!line.startsWith("Tcp:"))
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (names.isEmpty()) {
            names = fields;
            continue;
        }
        const int at = names.indexOf("PassiveOpens");
        return at > 0 && at < fields.size() ? fields[at].toLong() : -1;
    }
    return -1;
}

QString RandomIdentity(std::mt19937& random)
{
    QString text;
    for (int i = 0; i < 16; ++i)
        text += QStringLiteral("%1").arg(int(random() % 256), 2, 16, QLatin1Char('0'));
    return text == QStringLiteral("00000000000000000000000000000000") ? QStringLiteral("01") + text.mid(2) : text;
}

// The faults of the query service and of the hello, and of the shared block.
const QStringList kQueryFaults = {QStringLiteral("delay"), QStringLiteral("hang"), QStringLiteral("close"),
    QStringLiteral("truncate-header"), QStringLiteral("truncate-payload"), QStringLiteral("bad-magic"),
    QStringLiteral("oversize"), QStringLiteral("zero-identity"), QStringLiteral("change-identity"),
    QStringLiteral("bad-hello"), QStringLiteral("mute-search")};
const QStringList kBlockFaults = {QStringLiteral("block-format=3"), QStringLiteral("block-marker=0"),
    QStringLiteral("block-used-length=0"), QStringLiteral("block-missing=wTcpIpLocalPort"),
    QStringLiteral("block-missing=AgentGUID"), QStringLiteral("block-too-long=AgentGUID")};

QString WithValue(const QString& kind, std::mt19937& random)
{
    if (kind == QLatin1String("delay"))
        return QStringLiteral("delay=%1").arg(100 + random() % 2900);
    if (kind == QLatin1String("change-identity"))
        return QStringLiteral("change-identity=%1").arg(2 + random() % 10);
    return kind;
}

// One manager-sim process: `instances` Managers on consecutive ports.
struct Group {
    const char* role;
    int instances;
    bool announces;
    bool answersSearch; ///< its first Manager's search port is the engine's active port
    bool publishesBlock; ///< the Manager of this machine
    bool healthy; ///< never given faults
    std::unique_ptr<StandInManager> sim;
    QStringList faults;
    bool paused = false;
    qint64 resumeAtMs = 0;
};

// Sends `signal` to the stand-in's process only while it runs (never to a process group).
void SignalStandIn(StandInManager& sim, int signal)
{
    const qint64 pid = sim.process.processId();
    if (sim.process.state() == QProcess::Running && pid > 0)
        ::kill(pid_t(pid), signal);
}

class Soak {
public:
    Soak(int seconds, unsigned seed)
        : m_seconds(seconds)
        , m_random(seed)
    {
    }
    void Run();

private:
    void BuildGroups();
    QStringList DrawFaults(const Group& group, bool atStart);
    bool StartGroup(std::size_t index);
    void StopGroup(std::size_t index);
    QVector<CBoundAgentRecord> BoundRecords(bool withSecondGroup) const;
    void Disturb(qint64 nowMs);
    void Read();

    int m_seconds;
    std::mt19937 m_random;
    std::vector<Group> m_groups;
    QStringList m_unusedFaults; // every kind is given to some group at the start
    std::unique_ptr<CAgentManager> m_manager;
    std::atomic<bool> m_stopReading {false};
    std::atomic<long> m_reads {0};
    std::mutex m_seenMutex;
    QSet<QString> m_seenEndpoints;
    QSet<QString> m_seenIdentities;
    int m_restarts = 0;
    int m_pauses = 0;
    int m_selections = 0;
    int m_badStops = 0;
    long m_selectedPolls = 0;
};

void Soak::BuildGroups()
{
    // 30 Managers in ten processes: 8 bound by address, 20 announcing to loopback (4 of
    // them answer the active search too), 2 found by the active search only, and the one
    // of this machine. The bound group and one announcing group stay healthy, so that some
    // Managers always answer.
    m_groups.push_back({"bound", 5, false, false, false, true, nullptr, {}});
    m_groups.push_back({"bound", 3, false, false, false, false, nullptr, {}});
    for (int i = 0; i < 4; ++i)
        m_groups.push_back({"announcing", 4, true, true, false, i == 0, nullptr, {}});
    m_groups.push_back({"active", 1, false, true, false, false, nullptr, {}});
    m_groups.push_back({"active", 1, false, true, false, false, nullptr, {}});
    m_groups.push_back({"local", 1, true, false, true, false, nullptr, {}});
    m_groups.push_back({"announcing", 3, true, false, false, false, nullptr, {}});
    m_unusedFaults = kQueryFaults;
    std::shuffle(m_unusedFaults.begin(), m_unusedFaults.end(), m_random);
}

QStringList Soak::DrawFaults(const Group& group, bool atStart)
{
    QStringList faults;
    if (group.healthy)
        return faults;
    if (group.publishesBlock)
        faults << kBlockFaults[int(m_random() % unsigned(kBlockFaults.size()))];
    const int count = atStart ? 1 + int(m_random() % 2) : int(m_random() % 3);
    for (int i = 0; i < count; ++i) {
        const QString kind = !m_unusedFaults.isEmpty() ? m_unusedFaults.takeFirst()
                                                       : kQueryFaults[int(m_random() % unsigned(kQueryFaults.size()))];
        faults << WithValue(kind, m_random);
    }
    return faults;
}

bool Soak::StartGroup(std::size_t index)
{
    Group& group = m_groups[index];
    group.sim = std::make_unique<StandInManager>();
    group.sim->tcpPort = quint16(kFirstTcpPort + index * 10);
    group.sim->broadcastPort = group.answersSearch ? kActivePort : quint16(kFirstBroadcastPort + index * 10);
    QStringList arguments
        = {QStringLiteral("--instances"), QString::number(group.instances), QStringLiteral("--clients"),
            QString::number(4 + m_random() % 40), QStringLiteral("--seed"), QString::number(m_random() % 1000)};
    if (m_random() % 2)
        arguments << QStringLiteral("--churn") << QString::number(1 + m_random() % 3);
    if (m_random() % 3 == 0) // a new Manager at the same address
        arguments << QStringLiteral("--identity") << RandomIdentity(m_random);
    if (!group.publishesBlock)
        arguments << QStringLiteral("--no-shared-block");
    if (group.announces)
        arguments << QStringLiteral("--monitoring-addr") << QStringLiteral("127.0.0.1")
                  << QStringLiteral("--monitoring-port") << QString::number(kPassivePort)
                  << QStringLiteral("--interval") << QStringLiteral("1");
    for (const QString& fault : group.faults)
        arguments << QStringLiteral("--fault") << fault;
    if (!group.sim->Start(arguments)) {
        std::fprintf(
            stderr, "stand-in %zu (%s) did not start: %s\n", index, group.role, qPrintable(group.sim->readyLine));
        return false;
    }
    return true;
}

void Soak::StopGroup(std::size_t index)
{
    Group& group = m_groups[index];
    if (!group.sim)
        return;
    if (group.paused) {
        SignalStandIn(*group.sim, SIGCONT);
        group.paused = false;
    }
    // A clean stop ends with status 0; the stand-in's own sanitizers make it non-zero.
    const int status = group.sim->Stop();
    if (status != 0) {
        std::fprintf(stderr, "stand-in %zu (%s, faults %s) ended with %d\n", index, group.role,
            qPrintable(group.faults.join(QLatin1Char(' '))), status);
        ++m_badStops;
    }
    group.sim.reset();
}

QVector<CBoundAgentRecord> Soak::BoundRecords(bool withSecondGroup) const
{
    // The first group by 127.0.0.1, the second by other loopback addresses.
    QVector<CBoundAgentRecord> records;
    for (int i = 0; i < m_groups[0].instances; ++i)
        records.append(CBoundAgentRecord(
            QStringLiteral("127.0.0.1"), quint16(kFirstTcpPort + i), QStringLiteral("Bound %1").arg(i)));
    for (int i = 0; withSecondGroup && i < m_groups[1].instances; ++i)
        records.append(CBoundAgentRecord(QStringLiteral("127.0.1.%1").arg(1 + i), quint16(kFirstTcpPort + 10 + i),
            QStringLiteral("Faulty %1").arg(i)));
    return records;
}

void Soak::Disturb(qint64 nowMs)
{
    for (std::size_t i = 0; i < m_groups.size(); ++i) {
        Group& group = m_groups[i];
        if (group.paused && nowMs >= group.resumeAtMs) {
            SignalStandIn(*group.sim, SIGCONT);
            group.paused = false;
        }
    }
    const std::size_t index = m_random() % m_groups.size();
    Group& group = m_groups[index];
    if (group.paused)
        return;
    switch (m_random() % 4) {
    case 0: // stopped for a while: connections are accepted by the system and never answered
        SignalStandIn(*group.sim, SIGSTOP);
        group.paused = true;
        group.resumeAtMs = nowMs + 2000 + qint64(m_random() % 5000);
        ++m_pauses;
        break;
    case 1: // off-line for a moment, then back, perhaps with other faults
        StopGroup(index);
        group.faults = DrawFaults(group, false);
        Check(StartGroup(index), "a stand-in restarts");
        ++m_restarts;
        break;
    case 2: // bound and unbound
        m_manager->MergeAsync(BoundRecords(m_random() % 2));
        break;
    default:
        break;
    }
}

void Soak::Read()
{
    for (;;) {
        if (m_stopReading)
            return;
        const QVector<CAgentVisibleInfo> agents = m_manager->GetAgents();
        QStringList endpoints;
        QStringList identities;
        for (const CAgentVisibleInfo& agent : agents) {
            m_manager->GetClients(agent.GetIdentity());
            if (agent.IsOnline() && agent.HasIdentity()) {
                endpoints << QStringLiteral("%1:%2").arg(agent.GetHostName()).arg(agent.GetPort());
                identities << QString::fromStdString(IdentityToHex(agent.GetIdentity()));
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_seenMutex);
            for (const QString& endpoint : endpoints)
                m_seenEndpoints.insert(endpoint);
            for (const QString& identity : identities)
                m_seenIdentities.insert(identity);
        }
        ++m_reads;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Soak::Run()
{
    BuildGroups();
    for (std::size_t i = 0; i < m_groups.size(); ++i) {
        m_groups[i].faults = DrawFaults(m_groups[i], true);
        if (!StartGroup(i)) {
            Check(false, "every stand-in starts");
            return;
        }
        std::printf("stand-in %zu: %d %s Manager(s), faults: %s\n", i, m_groups[i].instances, m_groups[i].role,
            m_groups[i].faults.isEmpty() ? "none" : qPrintable(m_groups[i].faults.join(QLatin1Char(' '))));
    }
    std::fflush(stdout);

    SearchSettings settings;
    settings.UsePassive = settings.UseActive = settings.UseDns = true;
    settings.PassivePort = kPassivePort;
    settings.ActivePort = kActivePort;
    settings.Interval = 2;
    settings.UpdateSelectedInterval = 1;
    settings.UpdateUnselectedInterval = 1;
    settings.SendRecvTimeout = 3; // a hanging Manager holds its poller for 3 s
    m_manager = std::make_unique<CAgentManager>(settings, nullptr, QStringLiteral("lab.test"));
    // Emitted on the polling thread: counted on this one.
    QObject::connect(m_manager.get(), &CAgentManager::ClientsUpdated, qApp, [this] { ++m_selectedPolls; });
    m_manager->MergeAsync(BoundRecords(true));
    m_manager->StartSearch();
    const long acceptedBefore = AcceptedConnections();
    std::thread reader([this] { Read(); });

    QElapsedTimer clock;
    clock.start();
    long warmThreads = -1;
    long warmRssKb = -1;
    long warmHeapKb = -1;
    qint64 nextDisturbMs = 1000;
    qint64 nextSelectMs = 0;
    qint64 nextSampleMs = 10000;
    const qint64 endMs = qint64(m_seconds) * 1000;
    while (clock.elapsed() < endMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
        const qint64 now = clock.elapsed();
        if (warmThreads < 0 && now >= kWarmUpSeconds * 1000) {
            warmThreads = StatusFigure("Threads");
            warmRssKb = ResidentKb();
            warmHeapKb = HeapKb();
        }
        if (now >= nextSampleMs) {
            std::printf("  at %lld s: %ld threads, %ld MB resident, %ld kB heap in use, %d listed\n",
                static_cast<long long>(now / 1000), StatusFigure("Threads"), ResidentKb() / 1024, HeapKb(),
                int(m_manager->GetAgents().size()));
            std::fflush(stdout);
            nextSampleMs += 10000;
        }
        if (now >= nextSelectMs) {
            const QVector<CAgentVisibleInfo> agents = m_manager->GetAgents();
            if (!agents.isEmpty() && m_random() % 8 != 0) {
                const CAgentVisibleInfo& agent = agents[int(m_random() % unsigned(agents.size()))];
                m_manager->SelectAgent(agent.GetHostName(), agent.GetPort());
            } else {
                m_manager->SelectAgent(QStringLiteral("127.0.9.9"), 9); // nothing there
            }
            ++m_selections;
            nextSelectMs = now + 300 + qint64(m_random() % 700);
        }
        if (now >= nextDisturbMs && now < endMs - 2000) {
            Disturb(now);
            nextDisturbMs = now + 500 + qint64(m_random() % 1500);
        }
    }
    // Everything bound again, so that the final list can be checked.
    m_manager->MergeAsync(BoundRecords(true));
    m_manager->WaitForTasks();
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    m_stopReading = true;
    reader.join();
    const long endThreads = StatusFigure("Threads");
    const long endRssKb = ResidentKb();
    const long endHeapKb = HeapKb();
    int boundListed = 0;
    const QVector<CAgentVisibleInfo> finalAgents = m_manager->GetAgents();
    for (const CAgentVisibleInfo& agent : finalAgents)
        boundListed += agent.IsBound() ? 1 : 0;
    const long accepted = AcceptedConnections() - acceptedBefore;

    const long rssLimitKb = kMemoryGrowthLimitKb + kMemoryGrowthPerSecondKb * (m_seconds - kWarmUpSeconds);

    QElapsedTimer teardown;
    teardown.start();
    ShutdownSockets();
    m_manager.reset();
    const qint64 teardownMs = teardown.elapsed();
    Check(CNetAgent::LiveWorkers() == 0, "no polling thread is left after the teardown");

    for (std::size_t i = 0; i < m_groups.size(); ++i)
        StopGroup(i);

    std::printf(
        "soak of %d s: Managers seen on-line at %d addresses (%d identities); %d listed at the end (%d bound)\n",
        m_seconds, int(m_seenEndpoints.size()), int(m_seenIdentities.size()), int(finalAgents.size()), boundListed);
    QStringList seen = m_seenEndpoints.values();
    seen.sort();
    std::printf("  seen: %s\n", qPrintable(seen.join(QLatin1Char(' '))));
    std::printf("  polls: %ld answered by the selected Manager, %ld connections accepted in the namespace; "
                "%d selections, %ld list reads\n",
        m_selectedPolls, accepted, m_selections, m_reads.load());
    std::printf(
        "  stand-ins: %d restarts, %d stopped for a while, %d unclean stops\n", m_restarts, m_pauses, m_badStops);
    std::printf("  threads: %ld after the %d s warm-up, %ld at the end (limit +%ld)\n", warmThreads, kWarmUpSeconds,
        endThreads, kThreadGrowthLimit);
    std::printf("  resident memory: %ld MB after the warm-up, %ld MB at the end (limit +%ld MB)\n", warmRssKb / 1024,
        endRssKb / 1024, rssLimitKb / 1024);
    if (warmHeapKb >= 0)
        std::printf("  heap in use: %ld kB after the warm-up, %ld kB at the end (limit +%ld MB)\n", warmHeapKb,
            endHeapKb, kHeapGrowthLimitKb / 1024);
    std::printf("  teardown: %lld ms (limit %lld ms)\n", static_cast<long long>(teardownMs),
        static_cast<long long>(kTeardownLimitMs));
    std::fflush(stdout);

    Check(warmThreads > 0 && endThreads - warmThreads <= kThreadGrowthLimit, "threads stay bounded after the warm-up");
    Check(warmRssKb > 0 && endRssKb - warmRssKb <= rssLimitKb, "memory stays bounded after the warm-up");
    Check(warmHeapKb < 0 || endHeapKb - warmHeapKb <= kHeapGrowthLimitKb, "the heap stays bounded after the warm-up");
    Check(teardownMs <= kTeardownLimitMs, "the engine goes within a second");
    Check(boundListed == BoundRecords(true).size(), "every bound Manager stays listed");
    Check(m_reads > 0, "the reader ran");
    Check(m_badStops == 0, "every stand-in stops cleanly");
    // The healthy groups answer whenever they run. Every bound one is polled on its own; the
    // announcing ones share the source address 127.0.0.1, whose finds are admitted one at a
    // time, so a hanging neighbour can keep one of them out for a while: one must get in.
    std::lock_guard<std::mutex> lock(m_seenMutex);
    for (int i = 0; i < m_groups[0].instances; ++i)
        Check(m_seenEndpoints.contains(QStringLiteral("127.0.0.1:%1").arg(kFirstTcpPort + i)),
            "every healthy bound Manager was seen");
    int healthyAnnounced = 0;
    for (int i = 0; i < m_groups[2].instances; ++i) {
        for (const QString& endpoint : m_seenEndpoints)
            healthyAnnounced += endpoint.endsWith(QStringLiteral(":%1").arg(kFirstTcpPort + 20 + i)) ? 1 : 0;
    }
    Check(healthyAnnounced >= 1, "a healthy announcing Manager was seen");
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (!InsidePrivateNamespace()) {
        std::fprintf(stderr, "broadcasts and asks the resolver: run it through netns-run.sh --veth (ctest does)\n");
        return 2;
    }
    const QStringList arguments = QCoreApplication::arguments();
    bool ok = true;
    const int seconds = arguments.size() > 1 ? arguments[1].toInt(&ok) : kDefaultSeconds;
    if (!ok || seconds < 5 || seconds > 3600) {
        std::fprintf(stderr, "usage: soak_engine [SECONDS from 5 to 3600] [SEED]\n");
        return 64;
    }
    const unsigned seed = arguments.size() > 2 ? arguments[2].toUInt() : unsigned(std::random_device()());
    std::printf("soak_engine: %d s, seed %u\n", seconds, seed);
    if (StartSocketLibrary() != 0)
        return 2;
    // Names of this run only (private-env.sh gives them too).
    qputenv("KORVAN_SHARED_BLOCK_NAME",
        QStringLiteral("Local\\kortest_soak_%1").arg(QCoreApplication::applicationPid()).toUtf8());
    CNameInfoGetter::instance()->SetResolve(true);
    Soak(seconds, seed).Run();
    CNameInfoGetter::DestroyInstance();
    std::printf("%s\n", g_failures == 0 ? "soak run: all checks held" : "soak run: checks failed");
    std::fflush(stdout); // before LeakSanitizer's report and exit
    return g_failures == 0 ? 0 : 1;
}
