// The licence usage history in KorMonitor:
//   bench_usage record [SECONDS]  (inside a private network namespace) 1,000 stand-in
//       Managers (five manager-sim --instances 200, 20 clients each, one client changing
//       every minute, each Manager serving and announcing from an address of its own,
//       127.1.P.N, as a thousand machines would) found by their announcements, polled at
//       the default intervals and recorded: time until all are listed (and finds the
//       admission gate turned away), then for SECONDS (default 120) the process's CPU share
//       of one core, samples written and the history file's growth, per second and
//       extrapolated to a day; then for half as long (at least 20 s) the GUI thread's longest
//       stall; and resident memory.
//   bench_usage floor [SECONDS [polls|announcements]]  (inside a private network namespace)
//       the same 1,000 stand-ins, neither searched for nor recorded: what KorMonitor's way of
//       working alone costs at this scale (a thread a Manager woken for each poll, which
//       makes a bare exchange, and an event-loop thread woken for each announcement, which it
//       reads), or one of the two: CPU share of one core.
//   bench_usage day  the file size of one day of 1,000 Managers whose client lists do not
//       change (one run of samples per Manager and quarter hour), and of one Manager with 20
//       applications and 200 users for a year at the unselected poll interval.
//   bench_usage window [FILE [IDENTITY]]  the usage window showing 12 months by month for
//       one Manager of a year's file (made when FILE is missing; IDENTITY in hexadecimal for
//       a file made otherwise, such as bench_history --keep): from the request to the chart
//       and table painted, five times, wall and CPU time (offscreen).
//   bench_usage report FILE [IDENTITY]  the report's own time by month and by day, each
//       the best of three, over the last year of one Manager (IDENTITY in hexadecimal as
//       for window).
#include "common/ManagerIdentityBytes.h"
#include "KorMonitor/KorMonitor.h"
#include "KorMonitor/agents/CAgentManager.h"
#include "KorMonitor/history/HistoryFile.h"
#include "KorMonitor/ui/UsageChart.h"
#include "KorMonitor/ui/UsageWindow.h"
#include "KorMonitor/usage/MonitorMetaTypes.h"
#include "KorMonitor/usage/UsageRecorder.h"
#include "KorMonitor/settings/SearchSettings.h"
#include "KorMonitor/settings/UserSettingsLocation.h"

#include "bench/BareExchange.h"
#include "bench/EventLoopWait.h"
#include "bench/ProcessCpu.h"
#include "bench/ResidentMemory.h"
#include "bench/StallMeter.h"
#include "bench/WakeCost.h"
#include "common/ApplicationNames.h"
#include "tests/support/StandInManager.h"
#include "tests/support/UsageWindowFeed.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// 5 processes with 200 Managers each make the 1,000 that Record waits for.
constexpr int kProcesses = 5;
constexpr int kInstances = 200;

// With SQLite's write-ahead logging, new rows go to the "-wal" file first and reach the main file
// at a checkpoint, so the main file alone would hide recent growth. A log that does not exist
// counts as 0 bytes.
qint64 HistoryBytes(const QString& path)
{
    qint64 total = 0;
    for (const QString& suffix : {QString(), QStringLiteral("-wal")})
        total += QFileInfo(path + suffix).size();
    return total;
}

// The bytes the file's content takes (its pages in use, as of the last commit, whether they
// are still in the write-ahead log or already in the file): what the file and its log
// together take grows with their checkpoints and the log's reuse, not with each commit.
qint64 HistoryContentBytes(const QString& path)
{
    qint64 bytes = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench content"));
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            qint64 values[3] = {};
            const char* pragmas[] = {"PRAGMA page_count", "PRAGMA freelist_count", "PRAGMA page_size"};
            bool ok = true;
            for (int i = 0; i < 3 && ok; ++i) {
                ok = query.exec(QString::fromLatin1(pragmas[i])) && query.next();
                values[i] = ok ? query.value(0).toLongLong() : 0;
            }
            if (ok)
                bytes = (values[0] - values[1]) * values[2];
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench content"));
    return bytes;
}

// The number goes into the last two bytes, high byte first: 300 becomes 0x01 0x2C. Numbers up to
// 65535 stay distinct. Window and ReportTimes ask for IdentityOf(1), so they find what MakeYear
// wrote only while all of them use this function.
QByteArray IdentityOf(int manager)
{
    QByteArray identity(16, '\0');
    identity[0] = char(0x4B);
    identity[14] = char(manager >> 8);
    identity[15] = char(manager & 0xFF);
    return identity;
}

// Runs the event loop, which sleeps while nothing happens, for `ms`; the wall seconds it ran.
double RunEventLoopFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(ms, qApp, &QCoreApplication::quit);
    QApplication::exec();
    return double(clock.nsecsElapsed()) / 1e9;
}

// Starts the 1,000 stand-in Managers: instance i of process P serves at 127.1.P.(1 + i),
// TCP port 20000 + 1000 P + i, and announces itself to 127.0.0.1 at `passivePort` every 10 s.
bool StartStandIns(quint16 passivePort, std::vector<std::unique_ptr<StandInManager>>* sims)
{
    for (int p = 0; p < kProcesses; ++p) {
        auto sim = std::make_unique<StandInManager>();
        sim->tcpPort = quint16(20000 + p * 1000);
        sim->broadcastPort = quint16(10000 + p * 1000); // below the ephemeral ports
        if (!sim->Start({QStringLiteral("--instances"), QString::number(kInstances), QStringLiteral("--clients"),
                QStringLiteral("20"), QStringLiteral("--churn"), QStringLiteral("60"), QStringLiteral("--seed"),
                QString::number(p + 1), QStringLiteral("--no-shared-block"), QStringLiteral("--address"),
                QStringLiteral("127.1.%1.1").arg(p), QStringLiteral("--monitoring-addr"), QStringLiteral("127.0.0.1"),
                QStringLiteral("--monitoring-port"), QString::number(passivePort), QStringLiteral("--interval"),
                QStringLiteral("10"), QStringLiteral("--fault"), QStringLiteral("mute-search")})) {
            std::fprintf(stderr, "stand-in %d did not start\n", p);
            return false;
        }
        sims->push_back(std::move(sim));
    }
    return true;
}

int Record(int seconds)
{
    const double wakeUs = WakeCostMicroseconds();
    const quint16 passivePort = 22222;
    std::vector<std::unique_ptr<StandInManager>> sims;
    if (!StartStandIns(passivePort, &sims))
        return 1;
    {
        const std::unique_ptr<QSettings> settings = OpenUserSettings();
        settings->clear();
        settings->setValue(QStringLiteral("Search/UsePassive"), true);
        settings->setValue(QStringLiteral("Search/PassivePort"), passivePort);
        settings->setValue(QStringLiteral("Search/UseActive"), false);
        settings->setValue(QStringLiteral("Search/UseDns"), false);
        settings->setValue(QStringLiteral("Settings/Resolve"), false);
        settings->sync();
    }
    const QString path = HistoryFile::DefaultPath();
    const long before = ResidentKiB();
    KorMonitor monitor;
    QElapsedTimer timer;
    timer.start();
    if (!monitor.Start()) {
        std::fprintf(stderr, "KorMonitor did not start\n");
        return 1;
    }
    const int total = kProcesses * kInstances;
    const SearchSettings used = monitor.GetStore().GetSearchSettings();
    std::printf("passive search %s on port %u, search cycle %u s, polls every %u s (selected %u s)\n",
        used.UsePassive ? "on" : "off", unsigned(used.PassivePort), unsigned(used.Interval),
        unsigned(used.UpdateUnselectedInterval), unsigned(used.UpdateSelectedInterval));
    QElapsedTimer progress;
    progress.start();
    // The list is counted ten times a second: counting it at every turn of the waiting loop
    // would hold the list's lock most of the time and slow the admissions down.
    QElapsedTimer counted;
    counted.start();
    const double listedMs = WaitFor(
        [&] {
            if (counted.elapsed() < 100)
                return false;
            counted.restart();
            const int listed = monitor.GetAgentManager()->GetAgents().size();
            if (progress.elapsed() >= 2000) {
                progress.restart();
                int running = 0;
                for (const auto& sim : sims)
                    running += sim->process.state() == QProcess::Running ? 1 : 0;
                std::printf("  after %.0f s: %d listed, %d admissions started, %d finds turned away, %d stand-ins "
                            "running\n",
                    timer.elapsed() / 1000.0, listed, monitor.GetAgentManager()->AdmissionsStarted(),
                    monitor.GetAgentManager()->AdmissionsTurnedAway(), running);
                std::fflush(stdout);
            }
            return listed >= total;
        },
        400000);
    std::printf("%d Managers listed %.1f s after start (search cycle 10 s; %d listed)\n", total,
        listedMs < 0 ? -1.0 : listedMs / 1000, int(monitor.GetAgentManager()->GetAgents().size()));
    // One full round of polls at the unselected interval before measuring.
    WaitFor([] { return false; }, 16000);

    // The CPU share, samples and growth first, with nothing of the benchmark's own running;
    // then the GUI thread's stalls, timed by a timer that wakes it every StallMeter::kTickMs.
    const double cpuStart = CpuSeconds();
    const qint64 written = monitor.GetUsageRecorder()->WrittenCount();
    const qint64 bytes = HistoryContentBytes(path);
    const double wall = RunEventLoopFor(seconds * 1000);
    const double cpu = CpuSeconds() - cpuStart;
    const qint64 samples = monitor.GetUsageRecorder()->WrittenCount() - written;
    const qint64 grown = HistoryContentBytes(path) - bytes;

    const int stallSeconds = std::max(20, seconds / 2);
    StallMeter meter;
    meter.Start();
    RunEventLoopFor(stallSeconds * 1000);
    std::printf("recording %d Managers for %.0f s: CPU %.2f %% of one core; then for %d s, longest GUI stall %.1f ms\n",
        int(monitor.GetAgentManager()->GetAgents().size()), wall, 100.0 * cpu / wall, stallSeconds, meter.LongestMs());
    std::printf(
        "resident memory: %.1f MB (%.1f MB before KorMonitor started)\n", ResidentKiB() / 1024.0, before / 1024.0);
    std::printf("samples written: %lld (%.1f per second), dropped: %lld\n", samples, samples / wall,
        monitor.GetUsageRecorder()->DroppedCount());
    // A poll wakes its thread twice (its time, its answer), an announcement the GUI thread once.
    const double wakes = 2.0 * samples / wall + total / 10.0;
    std::printf("a thread wake-up costs %.1f us of CPU on this machine: the %.0f a second that polls and "
                "announcements cause alone take %.2f %% of one core\n",
        wakeUs, wakes, wakes * wakeUs / 1e4);
    std::printf("history file growth (pages in use): %lld bytes in %.0f s = %.1f MB per day "
                "(every Manager's list changing once a minute)\n",
        grown, wall, grown / wall * 86400 / 1e6);
    return 0;
}

UsageSample ManagerSample(int manager, const QDateTime& time, int applications, int clients, int users, int shift)
{
    UsageSample sample;
    sample.manager.identity = IdentityOf(manager);
    sample.manager.address = QStringLiteral("10.%1.%2.1").arg(manager / 256).arg(manager % 256);
    sample.manager.port = 3185;
    sample.time = time;
    for (int c = 0; c < clients; ++c) {
        sample.clients.append(UsageClient {QStringLiteral("Приложение %1").arg((c + shift) % applications + 1),
            QStringLiteral("user%1").arg((c * 7 + shift) % users)});
    }
    return sample;
}

/// One Manager, 20 applications, 200 users, a year at the unselected interval (15 s): the
/// list changes every 5 minutes in working hours (clients come and go), and stays the same
/// at night.
bool MakeYear(const QString& path)
{
    HistoryFile file;
    if (file.Open(path) != HistoryFile::OpenResult::Opened)
        return false;
    // From a whole five minutes on, so that the list changes every five minutes whatever
    // the moment the benchmark starts.
    const QDateTime end = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() / 300 * 300, Qt::UTC);
    const QDateTime start = end.addDays(-365);
    QVector<UsageSample> batch;
    int shift = 0;
    for (QDateTime time = start; time < end; time = time.addSecs(15)) {
        const int hour = time.toLocalTime().time().hour();
        const bool working = hour >= 8 && hour < 19;
        if (working && time.toSecsSinceEpoch() % 300 == 0)
            ++shift;
        const int clients = working ? 60 + shift % 80 : 4;
        batch.append(ManagerSample(1, time, 20, clients, 200, shift));
        if (batch.size() == 5760) {
            if (!file.Append(batch))
                return false;
            batch.clear();
        }
    }
    return file.Append(batch);
}

// 96 quarter hours of 900 s make the day, with 1,000 samples in each, 96,000 in all. The Manager's
// number is also the shift, so lists differ between Managers but stay the same from one quarter to
// the next.
int Day()
{
    // Declared outside the block, so the file object is gone before the directory is removed.
    QTemporaryDir dir;
    {
        const QString path = dir.filePath(QStringLiteral("day.sqlite"));
        HistoryFile file;
        if (file.Open(path) != HistoryFile::OpenResult::Opened)
            return 1;
        const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
        QElapsedTimer timer;
        timer.start();
        // Unchanging lists: one run per Manager and quarter hour, whatever the poll interval.
        for (int quarter = 0; quarter < 96; ++quarter) {
            QVector<UsageSample> batch;
            for (int m = 0; m < 1000; ++m)
                batch.append(ManagerSample(m, start.addSecs(quarter * 900), 5, 20, 40, m));
            if (!file.Append(batch))
                return 1;
        }
        // Closed before its size is taken, so the figure is that of the finished file; the time
        // for closing is part of the printed time.
        file.Close();
        std::printf("a day of 1,000 Managers with 20 unchanging clients each: %.1f MB (written in %.1f s)\n",
            HistoryBytes(path) / 1e6, timer.elapsed() / 1000.0);
    }
    return 0;
}

int Window(QString path, const QByteArray& wantedIdentity)
{
    QTemporaryDir dir;
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        if (path.isEmpty())
            path = dir.filePath(QStringLiteral("year.sqlite"));
        QElapsedTimer timer;
        timer.start();
        if (!MakeYear(path)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("a year of one Manager (20 applications, 200 users, a sample every 15 s): %.1f MB, "
                    "written in %.0f s\n",
            HistoryBytes(path) / 1e6, timer.elapsed() / 1000.0);
    }
    UsageRecorder recorder(path);
    recorder.Start();
    UsageWindow window(path);
    FeedUsageWindow(&window, &recorder);
    window.resize(1000, 700);
    auto* chart = window.findChild<UsageChart*>(QStringLiteral("m_chart"));
    window.findChild<QComboBox*>(QStringLiteral("m_periodCombo"))->setCurrentIndex(2);
    const ManagerIdentity identity
        = IdentityFromBytes(wantedIdentity.isEmpty() ? IdentityOf(1) : wantedIdentity).value_or(ManagerIdentity {});
    std::vector<double> times;
    std::vector<double> cpuTimes;
    for (int i = 0; i < 5; ++i) {
        const double cpuStart = CpuSeconds();
        bool shown = false;
        auto connection = QObject::connect(&window, &UsageWindow::ReportShown, [&] {
            chart->repaint(); // painted now, not at the next event
            shown = true;
        });
        QElapsedTimer timer;
        timer.start();
        if (i == 0)
            window.ShowFor({}, identity, QString(), 0);
        else
            window.Refresh();
        if (WaitFor([&] { return shown; }, 20000) < 0) {
            std::fprintf(stderr, "no report\n");
            return 1;
        }
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        cpuTimes.push_back((CpuSeconds() - cpuStart) * 1000);
        QObject::disconnect(connection);
    }
    const auto rows = window.findChild<QTableView*>(QStringLiteral("m_rowsTable"))->model()->rowCount();
    const double first = times.front();
    std::sort(times.begin(), times.end());
    std::sort(cpuTimes.begin(), cpuTimes.end());
    std::printf("usage window, 12 months by month for one Manager (%d rows, %d lines), five times: first %.0f ms, "
                "median %.0f ms, slowest %.0f ms; CPU time (all threads) median %.0f ms, most %.0f ms\n",
        int(rows), int(chart->Data().series.size()), first, times[times.size() / 2], times.back(),
        cpuTimes[cpuTimes.size() / 2], cpuTimes.back());
    return 0;
}

int ReportTimes(const QString& path, const QByteArray& identity)
{
    HistoryFile file;
    if (file.Open(path, true) != HistoryFile::OpenResult::Opened)
        return 1;
    for (ReportQuery::Period unit : {ReportQuery::Month, ReportQuery::Day}) {
        ReportQuery query;
        query.period = unit;
        query.from = QDate::currentDate().addYears(-1);
        query.manager.identity = identity;
        qint64 best = -1;
        int rows = 0;
        for (int run = 0; run < 3; ++run) {
            QElapsedTimer timer;
            timer.start();
            rows = file.Report(query).size();
            best = best < 0 ? timer.elapsed() : std::min(best, timer.elapsed());
        }
        std::printf(
            "report by %s: %d rows in %lld ms (best of 3)\n", unit == ReportQuery::Month ? "month" : "day", rows, best);
    }
    QElapsedTimer timer;
    timer.start();
    const int managers = file.Managers().size();
    std::printf("Managers(): %d in %lld ms\n", managers, timer.elapsed());
    return 0;
}

// What KorMonitor's way of working costs at this scale before it does anything of its own:
// a thread per Manager that wakes at the unselected poll interval and makes one bare
// exchange (bench/BareExchange.h), and a thread with Qt's event loop, as the GUI thread,
// woken by each announcement, which it only reads. Nothing is parsed, kept, shown or
// recorded. The process's CPU share of one core over SECONDS, after a round of polls; `polls`
// or `announcements` false leaves that part out.
int Floor(int seconds, bool polls, bool announcementsRead)
{
    const double wakeUs = WakeCostMicroseconds();
    const quint16 passivePort = 22222;
    QUdpSocket announcements;
    if (announcementsRead && !announcements.bind(QHostAddress::AnyIPv4, passivePort)) {
        std::fprintf(stderr, "cannot listen for announcements on port %u\n", unsigned(passivePort));
        return 1;
    }
    long datagrams = 0;
    QObject::connect(&announcements, &QUdpSocket::readyRead, [&] {
        char datagram[512];
        while (announcements.hasPendingDatagrams()) {
            announcements.readDatagram(datagram, sizeof datagram);
            ++datagrams;
        }
    });
    std::vector<std::unique_ptr<StandInManager>> sims;
    if (!StartStandIns(passivePort, &sims))
        return 1;

    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::milliseconds(SearchSettings().UpdateUnselectedInterval * 1000);
    const int total = kProcesses * kInstances;
    std::mutex mutex;
    std::condition_variable stopped;
    bool stop = false;
    std::atomic<long> exchanges {0};
    std::atomic<long> failures {0};
    std::vector<std::thread> pollers;
    const Clock::time_point start = Clock::now();
    for (int m = 0; polls && m < total; ++m) {
        pollers.emplace_back([&, m] {
            const int p = m / kInstances;
            const int i = m % kInstances;
            const std::uint32_t address = (127u << 24) | (1u << 16) | (std::uint32_t(p) << 8) | std::uint32_t(1 + i);
            const auto port = std::uint16_t(20000 + p * 1000 + i);
            std::vector<char> buffer(16 * 1024);
            Clock::time_point next = start + interval * m / total; // spread over the interval
            std::unique_lock<std::mutex> lock(mutex);
            while (!stopped.wait_until(lock, next, [&] { return stop; })) {
                lock.unlock();
                (BareExchange(address, port, buffer) ? exchanges : failures).fetch_add(1);
                next += interval;
                lock.lock();
            }
        });
    }
    // One round of polls, then the measurement; the event loop sleeps in between.
    RunEventLoopFor(int(interval.count()) + 1000);
    const double cpuStart = CpuSeconds();
    const long exchangesBefore = exchanges.load();
    const long datagramsBefore = datagrams;
    const double wall = RunEventLoopFor(seconds * 1000);
    const double cpu = CpuSeconds() - cpuStart;
    const long polled = exchanges.load() - exchangesBefore;
    const long announced = datagrams - datagramsBefore;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    stopped.notify_all();
    for (std::thread& poller : pollers)
        poller.join();
    std::printf("the floor of %d Managers for %.0f s (%s): %.1f exchanges and %.1f announcements a second, "
                "%ld exchanges failed: CPU %.2f %% of one core\n",
        total, wall,
        polls && announcementsRead ? "polls and announcements"
            : polls                ? "polls only"
                                   : "announcements only",
        polled / wall, announced / wall, failures.load(), 100.0 * cpu / wall);
    std::printf("a thread wake-up costs %.1f us of CPU on this machine\n", wakeUs);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    NameApplication(KorvanProgram::Monitor);
    RegisterMonitorMetaTypes();
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QStringLiteral("record"))
        return Record(argc > 2 ? std::atoi(argv[2]) : 120);
    if (mode == QStringLiteral("floor"))
        return Floor(argc > 2 ? std::atoi(argv[2]) : 60, argc < 4 || std::strcmp(argv[3], "announcements") != 0,
            argc < 4 || std::strcmp(argv[3], "polls") != 0);
    if (mode == QStringLiteral("day"))
        return Day();
    if (mode == QStringLiteral("report") && argc > 2)
        return ReportTimes(QString::fromLocal8Bit(argv[2]), argc > 3 ? QByteArray::fromHex(argv[3]) : IdentityOf(1));
    if (mode == QStringLiteral("window"))
        return Window(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString(),
            argc > 3 ? QByteArray::fromHex(argv[3]) : QByteArray());
    std::fprintf(stderr, "usage: bench_usage record [SECONDS] | day | window [FILE [IDENTITY]] | report FILE\n");
    return 64;
}
