// Saves pictures of KorMonitor's windows filled with sample data, for looking at them:
//   window_pictures OUTPUT-DIRECTORY
// Under Xvfb (or any display) the pictures show the platform's own style.
#include "ui/AboutWindow.h"
#include "ui/AgentsTable.h"
#include "ui/BoundAgentWindow.h"
#include "ui/MainWindow.h"
#include "ui/SettingsWindow.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>

namespace {

CAgentVisibleInfo Agent(const QString& name, bool bound, bool lagging, bool local, bool online, std::uint8_t id)
{
    ManagerIdentity identity {};
    identity.fill(id);
    return CAgentVisibleInfo(name, name, 3185, identity, bound, lagging, local, online);
}

bool Save(QWidget* widget, const QString& path)
{
    const bool saved = widget->grab().save(path);
    std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
    return saved;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quenmark"));
    QApplication::setApplicationName(QStringLiteral("Монитор защиты Korvan"));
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
                app.quit();
            });
        });
    });
    app.exec();
    return ok ? 0 : 1;
}
