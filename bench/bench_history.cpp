// A year of licence usage history for one Manager with 20 applications and 200 users,
// sampled as KorMonitor samples the selected Manager (every 2 s): the history file's size,
// the time to write it, and the time of the report by day over the year, in this process
// and as `korquery --report --by day`.
//   bench_history [--days N] [--interval-ms MS] [--keep FILE [--reuse]]
// (--reuse: only the reports, of the file a run with --keep left)
// The users work Monday to Friday: each opens three sessions a day, starting between 08:00
// and 17:00 and lasting 15 minutes to 3 hours, of applications some more used than others;
// ten service accounts hold a client of the first application all the time.
#include "bench/ProcessCpu.h"
#include "KorMonitor/history/HistoryFile.h"
#include "generated/TestPrograms.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

constexpr int kApplications = 20;
constexpr int kUsers = 200;
constexpr int kServiceAccounts = 10;

struct Event {
    qint64 timeMs;
    int application;
    int user;
    int change; // +1 a client starts, -1 it ends
};

std::vector<Event> DayEvents(const QDate& day, QRandomGenerator* random)
{
    std::vector<Event> events;
    if (day.dayOfWeek() >= 6)
        return events;
    const qint64 dayStart = QDateTime(day, QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
    for (int user = kServiceAccounts; user < kUsers; ++user) {
        for (int session = 0; session < 3; ++session) {
            // Application k is chosen about 1/(k+1) as often as the first.
            int application = 0;
            const double pick = random->generateDouble() * 3.5977; // the 20th harmonic number
            double sum = 0;
            while (application < kApplications - 1 && (sum += 1.0 / (application + 1)) < pick)
                ++application;
            const qint64 start = dayStart + (8 * 3600 + random->bounded(9 * 3600)) * qint64(1000);
            const qint64 length = (15 * 60 + random->bounded(165 * 60)) * qint64(1000);
            events.push_back({start, application, user, +1});
            events.push_back({start + length, application, user, -1});
        }
    }
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.timeMs < b.timeMs; });
    return events;
}

QVector<UsageClient> Clients(
    const std::map<std::pair<int, int>, int>& open, const QStringList& applications, const QStringList& users)
{
    QVector<UsageClient> clients;
    for (int user = 0; user < kServiceAccounts; ++user)
        clients.append(UsageClient {applications.at(0), users.at(user)});
    for (const auto& [key, count] : open) {
        for (int i = 0; i < count; ++i)
            clients.append(UsageClient {applications.at(key.first), users.at(key.second)});
    }
    return clients;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int days = 365;
    int intervalMs = 2000;
    QString keep;
    QStringList arguments = app.arguments();
    const bool reuse = arguments.removeAll(QStringLiteral("--reuse")) > 0;
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments.at(i) == QLatin1String("--days"))
            days = arguments.at(i + 1).toInt();
        else if (arguments.at(i) == QLatin1String("--interval-ms"))
            intervalMs = arguments.at(i + 1).toInt();
        else if (arguments.at(i) == QLatin1String("--keep"))
            keep = arguments.at(i + 1);
    }
    if (days <= 0 || intervalMs <= 0 || (reuse && keep.isEmpty())) {
        std::fprintf(stderr, "usage: bench_history [--days N] [--interval-ms MS] [--keep FILE [--reuse]]\n");
        return 64;
    }
    QTemporaryDir dir;
    const QString path = keep.isEmpty() ? dir.filePath(QStringLiteral("history.sqlite")) : keep;
    if (!reuse)
        QFile::remove(path);

    QStringList applications, users;
    for (int i = 0; i < kApplications; ++i)
        applications << QStringLiteral("Приложение %1").arg(i + 1, 2, 10, QLatin1Char('0'));
    for (int i = 0; i < kUsers; ++i)
        users << (i < kServiceAccounts ? QStringLiteral("CORP\\svc%1").arg(i)
                                       : QStringLiteral("CORP\\user%1").arg(i, 3, 10, QLatin1Char('0')));

    HistoryFile file;
    if (file.Open(path) != HistoryFile::OpenResult::Opened) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(path), qPrintable(file.LastError()));
        return 1;
    }
    QRandomGenerator random(25);
    UsageSample sample;
    sample.manager.identity = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    sample.manager.address = QStringLiteral("10.0.0.1");
    sample.manager.port = 6100;

    // The year ends yesterday, so that the whole of it lies within the kept period.
    const QDate first = QDate::currentDate().addDays(-days);
    std::map<std::pair<int, int>, int> open;
    QVector<UsageClient> clients = Clients(open, applications, users);
    qint64 samples = 0, changes = 0, peakClients = 0;
    QElapsedTimer writing;
    writing.start();
    std::vector<Event> carried; // sessions that go on past midnight
    for (int d = 0; d < days && !reuse; ++d) {
        const QDate day = first.addDays(d);
        std::vector<Event> events = DayEvents(day, &random);
        events.insert(events.end(), carried.begin(), carried.end());
        std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.timeMs < b.timeMs; });
        carried.clear();
        const qint64 dayStart = QDateTime(day, QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
        const qint64 dayEnd = QDateTime(day.addDays(1), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
        size_t next = 0;
        QVector<UsageSample> hour;
        for (qint64 t = dayStart; t < dayEnd; t += intervalMs) {
            bool changed = false;
            while (next < events.size() && events[next].timeMs <= t) {
                const Event& event = events[next++];
                int& count = open[{event.application, event.user}];
                count += event.change;
                if (count <= 0)
                    open.erase({event.application, event.user});
                changed = true;
            }
            if (changed) {
                clients = Clients(open, applications, users);
                ++changes;
                peakClients = std::max<qint64>(peakClients, clients.size());
            }
            sample.time = QDateTime::fromMSecsSinceEpoch(t, Qt::UTC);
            sample.clients = clients;
            hour.append(sample);
            if (hour.size() * qint64(intervalMs) >= 3600 * 1000) {
                if (!file.Append(hour)) {
                    std::fprintf(stderr, "append: %s\n", qPrintable(file.LastError()));
                    return 1;
                }
                samples += hour.size();
                hour.clear();
            }
        }
        if (!hour.isEmpty() && !file.Append(hour)) {
            std::fprintf(stderr, "append: %s\n", qPrintable(file.LastError()));
            return 1;
        }
        samples += hour.size();
        for (size_t i = next; i < events.size(); ++i)
            carried.push_back(events[i]);
    }
    const double writeSeconds = writing.elapsed() / 1000.0;

    // One sample a transaction, as KorMonitor's recorder writes while it keeps up: a day of
    // the same Manager's samples after the year, CPU time per sample.
    double singleCpuUs = -1;
    if (!reuse) {
        const double cpuBefore = CpuSeconds();
        const qint64 dayStart = QDateTime(QDate::currentDate(), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
        int count = 0;
        for (qint64 t = dayStart; t < dayStart + 24 * 3600 * 1000 && count < 20000; t += intervalMs, ++count) {
            sample.time = QDateTime::fromMSecsSinceEpoch(t, Qt::UTC);
            // A change of the list every 30 samples, as on a working day.
            if (count % 30 == 0 && !sample.clients.isEmpty())
                sample.clients.removeLast();
            if (!file.Append(sample)) {
                std::fprintf(stderr, "append: %s\n", qPrintable(file.LastError()));
                return 1;
            }
        }
        singleCpuUs = (CpuSeconds() - cpuBefore) * 1e6 / std::max(count, 1);
    }

    ReportQuery byDay;
    QElapsedTimer reporting;
    reporting.start();
    const QVector<ReportRow> rows = file.Report(byDay);
    const double reportSeconds = reporting.elapsed() / 1000.0;
    file.Close(); // the last connection folds the write-ahead log into the file
    const qint64 bytes = QFileInfo(path).size();

    // korquery --report --by day over the year, the best of three (wall and CPU time).
    double korquerySeconds = -1;
    double korqueryCpu = -1;
    for (int run = 0; run < 3; ++run) {
        rusage before {};
        getrusage(RUSAGE_CHILDREN, &before);
        QProcess korquery;
        korquery.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        korquery.start(QStringLiteral(KORQUERY_PATH),
            {QStringLiteral("--report"), QStringLiteral("--history"), path, QStringLiteral("--by"),
                QStringLiteral("day"), QStringLiteral("--csv")});
        if (!korquery.waitForFinished(120000) || korquery.exitCode() != 0) {
            std::fprintf(stderr, "korquery --report failed\n");
            return 1;
        }
        const double seconds = timer.elapsed() / 1000.0;
        rusage after {};
        getrusage(RUSAGE_CHILDREN, &after);
        auto cpu = [](const rusage& usage) {
            return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
                + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        };
        if (korquerySeconds < 0 || seconds < korquerySeconds)
            korquerySeconds = seconds;
        if (korqueryCpu < 0 || cpu(after) - cpu(before) < korqueryCpu)
            korqueryCpu = cpu(after) - cpu(before);
    }

    if (!reuse) {
        std::printf("  %d days, a sample every %d ms: %lld samples, %lld list changes, up to %lld clients\n", days,
            intervalMs, samples, changes, peakClients);
        std::printf("  written in %.1f s (%.2f us per sample)\n", writeSeconds, writeSeconds * 1e6 / double(samples));
        std::printf("  written one sample a transaction: %.1f us CPU per sample\n", singleCpuUs);
    }
    std::printf("  file: %.2f MB (%.1f MB per Manager-year)\n", bytes / 1e6, bytes / 1e6 * 365.0 / days);
    std::printf("  report by day in process: %.3f s, %d rows\n", reportSeconds, rows.size());
    std::printf("  korquery --report --by day --csv: %.3f s, %.3f s CPU (best of 3)\n", korquerySeconds, korqueryCpu);
    return 0;
}
