// The whole engine polling 200 Managers (one stand-in process serving 200 ports) at the
// default intervals for a while: CPU share of one core and resident memory.
#include "KorMonitor/agents/CAgentManager.h"
#include "KorMonitor/discovery/CNameInfoGetter.h"
#include "KorMonitor/net/SocketLayer.h"
#include "tests/support/StandInManager.h"
#include "bench/ProcessCpu.h"
#include "bench/ResidentMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>


int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int managers = 200;
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    StartSocketLibrary();
    CNameInfoGetter::instance();

    StandInManager sim;
    if (!sim.Start({QStringLiteral("--instances"), QString::number(managers), QStringLiteral("--clients"),
            QStringLiteral("20"), QStringLiteral("--no-shared-block")})) {
        std::fprintf(stderr, "the stand-in Managers did not start\n");
        return 1;
    }
    const long residentBefore = ResidentKiB();
    SearchSettings settings; // default intervals: selected 2 s, others 15 s
    // With all three searches off, the engine's Managers are the ones merged below.
    settings.UsePassive = settings.UseActive = settings.UseDns = false;
    auto engine = std::make_unique<CAgentManager>(settings, nullptr, QString());
    QVector<CBoundAgentRecord> records;
    for (int i = 0; i < managers; ++i)
        records.append(CBoundAgentRecord(QStringLiteral("127.0.0.1"), quint16(sim.tcpPort + i), QString()));
    engine->MergeAsync(records);
    // One Manager is polled at the short interval and 199 at the long one: about 1/2 + 199/15 =
    // 13.8 queries a second.
    engine->SelectAgent(QStringLiteral("127.0.0.1"), sim.tcpPort);
    engine->StartSearch();

    // Measured after the first round of queries has settled.
    double cpuStart = 0;
    QElapsedTimer wall;
    // The quit timer is started inside the first one, so the measured span begins after the
    // settling time: 60 seconds asked for means about 63 in the event loop. Both start values are
    // set here, by reference, and read after exec() returns.
    QTimer::singleShot(3000, &app, [&] {
        cpuStart = CpuSeconds();
        wall.start();
        QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    });
    app.exec();
    const double cpu = CpuSeconds() - cpuStart;
    // The share is taken over the time that really passed, not the time requested: 1.2 s of CPU in
    // 60 s is 2%.
    const double elapsed = double(wall.elapsed()) / 1000.0;
    int online = 0;
    for (const CAgentVisibleInfo& info : engine->GetAgents())
        online += info.IsOnline();
    std::printf("polling %d Managers (%d answering) for %.0f s at the default intervals:\n", managers, online, elapsed);
    std::printf("  CPU %.2f s = %.2f%% of one core\n", cpu, 100.0 * cpu / elapsed);
    std::printf("  resident memory %ld KiB (%ld KiB before the engine started)\n", ResidentKiB(), residentBefore);
    ShutdownSockets();
    engine.reset();
    return 0;
}
