// KorMonitor's controller and windows against stand-in Managers (offscreen; inside a
// private namespace with two interfaces, for the broadcast search):
//   - from Start to the first Manager listed, by the local and by the active search;
//   - from selecting a Manager to its clients shown;
//   - the GUI thread's longest stall while 200 Managers are polled and the selected one's
//     10,000 clients are shown every two seconds;
//   - resident memory with all of that shown.
//   bench_monitor [seconds of the stall measurement, default 30]
#include "KorMonitor/ui/AgentsTable.h"
#include "KorMonitor/agents/CAgentManager.h"
#include "KorMonitor/KorMonitor.h"
#include "KorMonitor/ui/MainWindow.h"
#include "KorMonitor/usage/MonitorMetaTypes.h"
#include "tests/support/StandInManager.h"
#include "common/ApplicationNames.h"
#include "KorMonitor/settings/UserSettingsLocation.h"
#include "bench/EventLoopWait.h"
#include "bench/ResidentMemory.h"
#include "bench/StallMeter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

// Finds a Manager's row by its TCP port alone, taking the first match. The index in
// GetShownAgents() is used as the table row, so that list has to be in the order the table shows.
// While the Manager is not listed the result is -1, which the waits in main poll for.
int RowOfPort(AgentsTable* table, quint16 port)
{
    const QVector<CAgentVisibleInfo> shown = table->GetShownAgents();
    for (int row = 0; row < shown.size(); ++row) {
        if (shown.at(row).GetPort() == port)
            return row;
    }
    return -1;
}

// Replaces all stored settings, so nothing set for an earlier phase reaches the next one. Call it
// before constructing the KorMonitor that is to run with them. An activePort of 0 switches the
// active search off, and 5555 is then stored as the port instead of 0.
void StoreSettings(quint16 activePort, const QStringList& managers)
{
    const std::unique_ptr<QSettings> settings = OpenUserSettings();
    settings->clear();
    settings->setValue(QStringLiteral("Search/UsePassive"), false);
    settings->setValue(QStringLiteral("Search/UseActive"), activePort != 0);
    settings->setValue(QStringLiteral("Search/ActivePort"), activePort != 0 ? activePort : 5555);
    settings->setValue(QStringLiteral("Search/UseDns"), false);
    settings->setValue(QStringLiteral("Settings/Resolve"), false);
    settings->setValue(QStringLiteral("Settings/Managers"), managers);
    settings->sync();
}

} // namespace

int main(int argc, char* argv[])
{
    // Qt picks its platform plugin while QApplication is constructed, so the variable has to be
    // set before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    NameApplication(KorvanProgram::Monitor);
    RegisterMonitorMetaTypes();
    // Text that is not a number gives 0, and the stall measurement then ends as soon as its event
    // loop starts.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;

    // 1. The local Manager (its shared block) and one that answers the broadcast search.
    StandInManager local;
    StandInManager searched;
    // Each Manager is to be found in one way only: the first does not answer the search, the
    // second has no shared block.
    if (!local.Start({QStringLiteral("--clients"), QStringLiteral("50"), QStringLiteral("--fault"),
            QStringLiteral("mute-search")})
        || !searched.Start({QStringLiteral("--no-shared-block"), QStringLiteral("--clients"), QStringLiteral("50")})) {
        std::fprintf(stderr, "the stand-in Managers did not start\n");
        return 1;
    }
    {
        StoreSettings(0, {});
        KorMonitor monitor;
        auto* agents = monitor.GetMainWindow()->findChild<AgentsTable*>(QStringLiteral("m_agentsTable"));
        QElapsedTimer timer;
        timer.start();
        monitor.Start();
        const double startMs = double(timer.nsecsElapsed()) / 1e6;
        // WaitFor counts from its own call, after Start() has returned, so the two times are added
        // below: 12 ms in Start() and 30 ms of waiting print as 42 ms. A wait that timed out stays
        // -1.
        const double localMs = WaitFor([&] { return RowOfPort(agents, local.tcpPort) >= 0; }, 10000);
        std::printf("Start() itself: %.1f ms; first Manager listed (local search): %.1f ms after start\n", startMs,
            localMs < 0 ? -1 : startMs + localMs);
    }
    {
        StoreSettings(searched.broadcastPort, {});
        KorMonitor monitor;
        auto* agents = monitor.GetMainWindow()->findChild<AgentsTable*>(QStringLiteral("m_agentsTable"));
        auto* clients = monitor.GetMainWindow()->findChild<QTableWidget*>(QStringLiteral("m_clientsTable"));
        QElapsedTimer timer;
        timer.start();
        monitor.Start();
        const bool listed = WaitFor([&] { return RowOfPort(agents, searched.tcpPort) >= 0; }, 10000) >= 0;
        // This timer has run since before Start(), so nothing is added here.
        std::printf("first Manager listed (active search): %.1f ms after start\n",
            listed ? double(timer.nsecsElapsed()) / 1e6 : -1.0);
        // Selecting it: the clients follow.
        WaitFor([] { return false; }, 500);
        timer.restart();
        agents->selectRow(RowOfPort(agents, searched.tcpPort));
        // Counted from the return of selectRow().
        const double clientsMs = WaitFor([&] { return clients->rowCount() == 50; }, 10000);
        std::printf("selecting a Manager to its 50 clients shown: %.1f ms\n", clientsMs);
    }

    // 2. 200 bound Managers, the selected one with 10,000 clients, for `seconds`.
    StandInManager many;
    StandInManager big;
    // With no shared block and no answer to the search, these Managers get into the table through
    // the bound list stored below.
    if (!many.Start(
            {QStringLiteral("--instances"), QStringLiteral("200"), QStringLiteral("--clients"), QStringLiteral("20"),
                QStringLiteral("--no-shared-block"), QStringLiteral("--fault"), QStringLiteral("mute-search")})
        || !big.Start({QStringLiteral("--clients"), QStringLiteral("10000"), QStringLiteral("--no-shared-block"),
            QStringLiteral("--churn"), QStringLiteral("1"), QStringLiteral("--fault"),
            QStringLiteral("mute-search")})) {
        std::fprintf(stderr, "the stand-in Managers did not start\n");
        return 1;
    }
    QStringList bound;
    for (int i = 0; i < 200; ++i)
        bound << QStringLiteral("127.0.0.1,%1,m%2,").arg(many.tcpPort + i).arg(i, 3, 10, QLatin1Char('0'));
    bound << QStringLiteral("127.0.0.1,%1,big,").arg(big.tcpPort);
    StoreSettings(0, bound);
    // The baseline already holds whatever the two earlier KorMonitor objects left in the process.
    const long before = ResidentKiB();
    KorMonitor monitor;
    auto* agents = monitor.GetMainWindow()->findChild<AgentsTable*>(QStringLiteral("m_agentsTable"));
    auto* clients = monitor.GetMainWindow()->findChild<QTableWidget*>(QStringLiteral("m_clientsTable"));
    monitor.Start();
    // 200 instances and the big one make 201. A time-out is only reported, and the run goes on
    // with the rows there are.
    if (WaitFor([&] { return agents->rowCount() >= 201; }, 20000) < 0)
        std::fprintf(stderr, "only %d Managers listed\n", agents->rowCount());
    agents->selectRow(RowOfPort(agents, big.tcpPort));
    // Ten clients fewer than 10,000 are accepted, as this Manager runs with churn and its count
    // need not be exact.
    const double bigMs = WaitFor([&] { return clients->rowCount() >= 9990; }, 20000);
    std::printf("selecting the Manager with 10,000 clients to its clients shown: %.1f ms\n", bigMs);

    // Started after the wait for the big list, so the stall covers the repeated updates and not
    // the first fill. A tick that comes 45 ms after the last one counts as a 40 ms stall.
    StallMeter meter;
    meter.Start();
    // The timer fires only once exec() below runs the loop, which is also what delivers the
    // meter's ticks.
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    QApplication::exec();
    std::printf("200 Managers polled, 10,000 clients shown every 2 s, for %d s: longest GUI stall %.1f ms\n", seconds,
        meter.LongestMs());
    // Read while the monitor and its filled tables still exist, so their memory is included.
    std::printf("resident memory: %ld KiB (%ld KiB before KorMonitor started)\n", ResidentKiB(), before);
    return 0;
}
