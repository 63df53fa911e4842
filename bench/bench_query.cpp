// One query exchange (connect, request, reply, parse) against a stand-in Manager over
// loopback, against the floor: a bare connect/send/receive/close of the same bytes.
// Prints CPU time per query of this process for 0 and 1,000 clients.
#include "bench/BareExchange.h"
#include "bench/CallgrindMarks.h"
#include "KorMonitor/discovery/CNameInfoGetter.h"
#include "KorMonitor/link/CNetAgent.h"
#include "KorMonitor/link/QueryProtocol.h"
#include "KorMonitor/net/SocketLayer.h"
#include "tests/support/StandInManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double CpuSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Figures {
    double cpuMicroseconds;
    double wallMicroseconds;
};

// Runs the exchange `rounds` times and returns the mean cost of one: 0.5 s of CPU over 2,000
// rounds is 250 us. A failed exchange ends the program, since a mean that included it would not
// describe a full query.
template <typename Exchange>
Figures Measure(int rounds, Exchange&& exchange)
{
    QElapsedTimer wall;
    const double cpuStart = CpuSeconds();
    wall.start();
    for (int i = 0; i < rounds; ++i) {
        if (!exchange()) {
            std::fprintf(stderr, "exchange failed\n");
            std::exit(1);
        }
    }
    return {(CpuSeconds() - cpuStart) * 1e6 / rounds, double(wall.nsecsElapsed()) / 1e3 / rounds};
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    StartSocketLibrary();
    std::vector<char> floorBuffer(64 * 1024); // allocated once, as the engine keeps its buffer
    CNameInfoGetter::instance();
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
    std::printf("%-8s %-24s %12s %12s\n", "clients", "exchange", "CPU us/query", "wall us/query");
    for (int clients : {0, 1000}) {
        StandInManager sim;
        if (!sim.Start({QStringLiteral("--clients"), QString::number(clients), QStringLiteral("--no-shared-block"),
                QStringLiteral("--identity"), QStringLiteral("00112233445566778899aabbccddeeff")})) {
            std::fprintf(stderr, "the stand-in Manager did not start\n");
            return 1;
        }
        CNetAgent agent(QStringLiteral("127.0.0.1"), sim.tcpPort);
        agent.Query(); // resolves and remembers the address
        // Warm-up with a tenth of the rounds, its figures discarded; it comes before the counters
        // are zeroed, so it is not counted.
        Measure(rounds / 10, [&] { return BareExchange(INADDR_LOOPBACK, sim.tcpPort, floorBuffer); });
        CALLGRIND_ZERO_STATS;
        const Figures floor = Measure(rounds, [&] { return BareExchange(INADDR_LOOPBACK, sim.tcpPort, floorBuffer); });
        CALLGRIND_DUMP_STATS_AT(qPrintable(QStringLiteral("%1 clients, bare exchange").arg(clients)));
        // The dump above zeroed the counters, so the next one holds the agent's queries alone. The
        // same agent serves all rounds, with its address already resolved.
        const Figures query = Measure(rounds, [&] { return agent.Query(); });
        CALLGRIND_DUMP_STATS_AT(qPrintable(QStringLiteral("%1 clients, CNetAgent::Query").arg(clients)));
        std::printf("%-8d %-24s %12.1f %12.1f\n", clients, "bare exchange (floor)", floor.cpuMicroseconds,
            floor.wallMicroseconds);
        std::printf("%-8d %-24s %12.1f %12.1f   CPU ratio %.2f\n", clients, "CNetAgent::Query", query.cpuMicroseconds,
            query.wallMicroseconds, query.cpuMicroseconds / floor.cpuMicroseconds);
    }
    ShutdownSockets();
    return 0;
}
