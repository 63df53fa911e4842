// Saves pictures of KorMonitor's windows filled with sample data, for looking at them:
//   window_pictures OUTPUT-DIRECTORY
// Under Xvfb (or any display) the pictures show the platform's own style.
#include "KorMonitor/ui/AboutWindow.h"
#include "KorMonitor/ui/AgentsTable.h"
#include "KorMonitor/ui/BoundAgentWindow.h"
#include "KorMonitor/ui/MainWindow.h"
#include "KorMonitor/ui/SettingsWindow.h"
#include "KorMonitor/ui/UsageWindow.h"
#include "KorMonitor/history/HistoryFile.h"
#include "KorMonitor/usage/MonitorMetaTypes.h"
#include "KorMonitor/usage/UsageRecorder.h"
#include "tests/support/UsageWindowFeed.h"
#include "common/ApplicationNames.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>

namespace {

// Builds one sample row. The name doubles as the second argument, and filling the identity with id
// gives rows with different ids different identities: id 1 yields sixteen bytes of 1, the identity
// that main writes the sample history under.
CAgentVisibleInfo Agent(const QString& name, bool bound, bool lagging, bool local, bool online, std::uint8_t id)
{
    ManagerIdentity identity {};
    identity.fill(id);
    return CAgentVisibleInfo(name, name, 3185, identity, bound, lagging, local, online);
}

// Renders the widget off its current state with grab() and lets the file suffix choose the format,
// here png. A failure is printed and returned rather than stopping the run, so the remaining
// pictures are still attempted.
bool Save(QWidget* widget, const QString& path)
{
    const bool saved = widget->grab().save(path);
    std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
    return saved;
}

/// Thirty days of a Manager's working hours, with two days it did not answer.
bool WriteSampleHistory(const QString& path, const ManagerIdentity& identity)
{
    HistoryFile file;
    if (file.Open(path) != HistoryFile::OpenResult::Opened)
        return false;
    const QString applications[] = {QStringLiteral("Бухгалтерия 3.0"), QStringLiteral("Склад и логистика"),
        QStringLiteral("Зарплата и кадры"), QStringLiteral("САПР Конструктор"), QStringLiteral("Сметы 8")};
    const int staff[] = {14, 9, 5, 7, 3};
    QVector<UsageSample> samples;
    const QDate today = QDate::currentDate();
    for (int day = 29; day >= 0; --day) {
        const QDate date = today.addDays(-day);
        if (day == 12 || day == 13)
            continue; // switched off
        const bool weekend = date.dayOfWeek() >= 6;
        for (int quarter = 8 * 4; quarter < 19 * 4; ++quarter) {
            UsageSample sample;
            sample.manager.identity = QByteArray(reinterpret_cast<const char*>(identity.data()), 16);
            sample.manager.address = QStringLiteral("srv-buh.office.lan");
            sample.manager.port = 3185;
            sample.time = QDateTime(date, QTime(quarter / 4, (quarter % 4) * 15)).toUTC();
            if (sample.time > QDateTime::currentDateTimeUtc())
                break;
            for (int a = 0; a < 5; ++a) {
                const int busy
                    = weekend ? staff[a] / 4 : staff[a] - (day * 7 + quarter * 3 + a * 5) % (staff[a] / 2 + 2);
                for (int c = 0; c < busy; ++c)
                    sample.clients.append(UsageClient {applications[a], QStringLiteral("user%1").arg(a * 20 + c)});
            }
            samples.append(sample);
        }
    }
    return file.Append(samples);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    NameApplication(KorvanProgram::Monitor);
    RegisterMonitorMetaTypes();
    if (argc < 2) {
        std::fprintf(stderr, "usage: window_pictures OUTPUT-DIRECTORY\n");
        return 64;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));

    MainWindow window;
    window.show();
    window.ShowAgents({Agent(QStringLiteral("srv-buh.office.lan"), false, false, true, true, 1),
        Agent(QStringLiteral("10.20.0.15"), false, true, false, true, 2),
        Agent(QStringLiteral("Склад"), true, false, false, true, 3),
        Agent(QStringLiteral("Филиал Тверь"), true, true, false, true, 4),
        Agent(QStringLiteral("Резервный"), true, false, false, false, 5),
        Agent(QStringLiteral("lic-02.corp.lan"), false, false, false, true, 6)});
    auto* agents = window.findChild<AgentsTable*>(QStringLiteral("m_agentsTable"));
    agents->selectRow(0);
    QVector<CClientRecord> clients;
    const QString applications[]
        = {QStringLiteral("Бухгалтерия 3.0"), QStringLiteral("Склад и логистика"), QStringLiteral("Зарплата и кадры")};
    for (int i = 0; i < 14; ++i) {
        clients.append(CClientRecord(QStringLiteral("10.20.1.%1").arg(10 + i * 3), qint32(0x1A2B + i * 0x111),
            applications[i % 3], 30 + (i % 4) * 30, QStringLiteral("user%1").arg(i), 0, i % 5 == 0));
    }
    window.ShowClients(clients);

    bool ok = true;
    AboutWindow about(&window);
    SettingsWindow settings(&window);
    BoundAgentWindow bound({}, &window);
    bound.Fill(CBoundAgentRecord(QStringLiteral("10.20.0.40"), 3185, QStringLiteral("Склад")));
    QTemporaryDir historyDir;
    const QString historyPath = historyDir.filePath(QStringLiteral("history.sqlite"));
    ManagerIdentity buh {};
    buh.fill(1);
    ok = WriteSampleHistory(historyPath, buh) && ok;
    UsageRecorder recorder(historyPath);
    recorder.Start();
    UsageWindow usage(historyPath, &window);
    FeedUsageWindow(&usage, &recorder);
    QTimer::singleShot(300, &app, [&] {
        ok = Save(&window, out.filePath(QStringLiteral("main-window.png"))) && ok;
        // The find line in use: Ctrl+F, then a word.
        QMetaObject::invokeMethod(&window, "OnFindTriggered");
        window.findChild<QLineEdit*>(QStringLiteral("m_findLine"))->setText(QStringLiteral("склад"));
        QTimer::singleShot(300, &app, [&] {
            ok = Save(&window, out.filePath(QStringLiteral("main-window-find.png"))) && ok;
            about.show();
            settings.SetPassivePortTaken(true);
            settings.show();
            bound.show();
            QTimer::singleShot(300, &app, [&] {
                ok = Save(&about, out.filePath(QStringLiteral("about-window.png"))) && ok;
                ok = Save(&settings, out.filePath(QStringLiteral("settings-passive-taken.png"))) && ok;
                ok = Save(&bound, out.filePath(QStringLiteral("bound-window.png"))) && ok;
                about.hide();
                settings.hide();
                bound.hide();
                QObject::connect(&usage, &UsageWindow::ReportShown, &app, [&] {
                    QTimer::singleShot(300, &app, [&] {
                        ok = Save(&usage, out.filePath(QStringLiteral("usage-window.png"))) && ok;
                        app.quit();
                    });
                });
                usage.ShowFor({Agent(QStringLiteral("srv-buh.office.lan"), false, false, true, true, 1)}, buh,
                    QStringLiteral("srv-buh.office.lan"), 3185);
            });
        });
    });
    app.exec();
    return ok ? 0 : 1;
}
