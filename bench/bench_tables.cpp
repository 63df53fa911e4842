// GUI-thread time to show a new client list (sort by each column in both directions,
// then fill) for 1,000, 10,000 and 100,000 clients, the find line's filtering of 10,000
// and 100,000, the resident memory the clients table adds, and a Manager list of 200. Runs
// on the offscreen platform.
#include "KorMonitor/ui/AgentsTable.h"
#include "KorMonitor/ui/ClientsTable.h"
#include "KorMonitor/ui/MainWindow.h"
#include "KorMonitor/usage/MonitorMetaTypes.h"
#include "bench/ResidentMemory.h"
#include "common/ApplicationNames.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The fixed seed makes the lists repeatable, so runs of one build can be compared. User names are
// drawn from as many numbers as there are clients, so some repeat and others are missing.
QVector<CClientRecord> MakeClients(int count, quint32 seed)
{
    QRandomGenerator random(seed);
    const QString applications[] = {QStringLiteral("Бухгалтерия"), QStringLiteral("Склад"),
        QStringLiteral("Зарплата и кадры"), QStringLiteral("CAD Studio"), QStringLiteral("Отчётность")};
    QVector<CClientRecord> clients;
    clients.reserve(count);
    for (int i = 0; i < count; ++i) {
        const quint32 address = 0x0A000000u | random.bounded(0x00FFFFFFu);
        const QString host = QStringLiteral("%1.%2.%3.%4")
                                 .arg(address >> 24)
                                 .arg((address >> 16) & 0xFF)
                                 .arg((address >> 8) & 0xFF)
                                 .arg(address & 0xFF);
        clients.append(
            CClientRecord(host, qint32(random.generate()), applications[random.bounded(5)], qint32(random.bounded(600)),
                QStringLiteral("user%1").arg(random.bounded(count)), address, random.bounded(10) == 0));
    }
    return clients;
}

// Taken from nanoseconds to keep the fraction; elapsed() would round fills of under a millisecond
// down to 0.
double Ms(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// The shortest of `rounds` runs of `run`, in milliseconds.
template <typename Run>
double BestMs(int rounds, Run run)
{
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        run();
        best = std::min(best, Ms(timer));
    }
    return best;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    NameApplication(KorvanProgram::Monitor);
    RegisterMonitorMetaTypes();

    MainWindow window;
    window.show();
    auto* table = window.findChild<ClientsTable*>(QStringLiteral("m_clientsTable"));
    QHeaderView* header = table->horizontalHeader();

    // Memory first, while nothing has been shown yet.
    {
        const QVector<CClientRecord> clients = MakeClients(100000, 9);
        QCoreApplication::processEvents();
        const long before = ResidentKiB();
        window.ShowClients(clients);
        QCoreApplication::processEvents();
        const long after = ResidentKiB();
        std::printf("Resident memory: %ld KiB before, %ld KiB with 100,000 clients shown: %.0f KiB per 10,000\n",
            before, after, double(after - before) / 10.0);
        table->Clear();
    }

    std::printf("Showing a new client list (sort, then fill), milliseconds on the GUI thread:\n");
    std::printf("  %8s  %-10s %8s %8s %8s\n", "clients", "sorted by", "first", "again", "best");
    for (int count : {1000, 10000, 100000}) {
        const QVector<CClientRecord> clients = MakeClients(count, 7);
        double worst = 0;
        for (int column = 0; column < ClientsTable::ColumnCount; ++column) {
            for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
                header->setSortIndicator(column, order);
                table->Clear(); // as when another Manager is selected
                QElapsedTimer timer;
                timer.start();
                window.ShowClients(clients);
                const double first = Ms(timer);
                // A list of the same size again (the next poll): items are reused.
                double best = 1e9;
                double again = 0;
                for (int round = 0; round < 3; ++round) {
                    timer.restart();
                    window.ShowClients(clients);
                    again = Ms(timer);
                    best = std::min(best, again);
                }
                worst = std::max({worst, first, again});
                std::printf("  %8d  col %d %-4s %8.1f %8.1f %8.1f\n", count, column,
                    order == Qt::AscendingOrder ? "asc" : "desc", first, again, best);
            }
        }
        std::printf("  %8d  worst of all: %.1f ms\n", count, worst);
    }

    // The find line: each typed letter filters the whole list again; a poll with a filter
    // set sorts, filters and fills. Target: within the budget of showing the list.
    std::printf("Filtering the shown list (find line), milliseconds on the GUI thread:\n");
    std::printf("  %8s  %-22s %8s %8s\n", "clients", "text", "rows", "best");
    header->setSortIndicator(ClientsTable::AddressColumn, Qt::AscendingOrder);
    for (int count : {10000, 100000}) {
        const QVector<CClientRecord> clients = MakeClients(count, 7);
        window.ShowClients(clients);
        for (const QString& text : {QStringLiteral("10.1"), QStringLiteral("СКЛАД"), QStringLiteral("user12"),
                 QStringLiteral("нет такого"), QString()}) {
            double best = 1e9;
            for (int round = 0; round < 3; ++round) {
                // From the whole list each time; clearing is measured from a filtered one.
                table->SetFilter(text.isEmpty() ? QStringLiteral("user1") : QString());
                QElapsedTimer timer;
                timer.start();
                table->SetFilter(text);
                best = std::min(best, Ms(timer));
            }
            std::printf("  %8d  %-22s %8d %8.1f\n", count,
                qPrintable(text.isEmpty() ? QStringLiteral("(cleared)") : QStringLiteral("\"%1\"").arg(text)),
                table->ShownRowCount(), best);
        }
        table->SetFilter(QStringLiteral("user1"));
        const double best = BestMs(3, [&] { window.ShowClients(clients); });
        std::printf("  %8d  a poll with \"user1\" set  %8d %8.1f\n", count, table->ShownRowCount(), best);
        table->SetFilter(QString());
    }

    QVector<CAgentVisibleInfo> agents;
    for (int i = 0; i < 200; ++i) {
        ManagerIdentity identity {};
        identity[0] = quint8(i);
        identity[1] = 1;
        agents.append(CAgentVisibleInfo(QStringLiteral("manager-%1").arg(i * 7919 % 200),
            QStringLiteral("10.1.0.%1").arg(i), 3185, identity, i % 5 == 0, i % 7 == 0, i == 3, i % 11 != 0));
    }
    const double best = BestMs(5, [&] { window.ShowAgents(agents); });
    std::printf("A Manager list of 200 (tray, then table): best %.2f ms\n", best);
    return 0;
}
