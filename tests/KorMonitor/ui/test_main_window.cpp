// The main window: its pictures, actions and menus, its layout kept across restarts, the
// tray and stay-on-top, help and About, and what ties its two tables together.
#include "KorMonitor/ui/AgentsTable.h"
#include "KorMonitor/ui/ClientsTable.h"
#include "KorMonitor/ui/HelpKey.h"
#include "KorMonitor/ui/IconChanger.h"
#include "KorMonitor/ui/MainWindow.h"
#include "KorMonitor/ui/TrayIcon.h"
#include "KorMonitor/ui/WindowLayoutSettings.h"

#include "tests/KorMonitor/ui/MainWindowTables.h"
#include "tests/support/ClientBuilder.h"
#include "tests/support/Mnemonics.h"
#include "tests/support/ModalBoxAnswerer.h"
#include "tests/support/MonitorTestMain.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTextBrowser>

#include <memory>

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyPictureLoads_data();
    void everyPictureLoads();
    void layoutAndNames();
    void selectionChangeEmptiesClients();
    void windowLayoutSurvivesRestart();

    void minimiseHidesAndTrayRaisesInFormerSize();
    void stayOnTopKeepsVisibleWindowVisible();
    void settingsActionsAskForTheDialog();
    void missingHelpIsReported();
    void trayIsArmedAfterThreeSeconds();
    void helpKeyOpensEachWindowsTopic();
    void aboutShowsVersionAndSupport();

private:
    std::unique_ptr<MainWindow> m_window;
    AgentsTable* m_agents = nullptr;
    ClientsTable* m_clients = nullptr;
};

void TestMainWindow::init()
{
    // Nothing of an earlier case's window layout.
    OpenWindowLayoutSettings()->clear();
    m_window = std::make_unique<MainWindow>();
    m_agents = Child<AgentsTable>(m_window.get(), "m_agentsTable");
    m_clients = Child<ClientsTable>(m_window.get(), "m_clientsTable");
}

void TestMainWindow::cleanup()
{
    m_window.reset();
}

void TestMainWindow::everyPictureLoads_data()
{
    QTest::addColumn<QString>("path");
    for (const char* name :
        {"KorMonitor", "KorMonitorAlarm", "AgentOK", "AgentBad", "AgentOKM", "AgentBadM", "AgentNoM"})
        QTest::newRow(name) << QStringLiteral(":/res/%1.ico").arg(QString::fromLatin1(name));
}

void TestMainWindow::everyPictureLoads()
{
    QFETCH(QString, path);
    QVERIFY2(QFile::exists(path), qPrintable(path));
    QImageReader reader(path);
    QVERIFY2(reader.canRead(), qPrintable(reader.errorString()));
    const QIcon icon(path);
    QVERIFY(!icon.isNull());
    for (int size : {16, 32, 48}) {
        const QPixmap pixmap = icon.pixmap(size, size);
        QVERIFY(!pixmap.isNull());
        QCOMPARE(pixmap.size(), QSize(size, size));
    }
}

void TestMainWindow::layoutAndNames()
{
    QCOMPARE(m_window->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Монитор защиты Korvan"));
    QCOMPARE(m_window->size(), QSize(828, 459));
    QVERIFY(!m_window->windowIcon().isNull());
    for (const char* name : {"m_helpAction", "m_aboutAction", "m_overlapAction", "m_attachAction", "m_detachAction",
             "m_addAction", "m_viewAttchedAction", "m_settingsAction"})
        Action(m_window.get(), name);
    QCOMPARE(Action(m_window.get(), "m_helpAction")->shortcut(), QKeySequence(Qt::Key_F1));
    QVERIFY(Action(m_window.get(), "m_overlapAction")->isCheckable());
    QVERIFY(!Action(m_window.get(), "m_overlapAction")->isChecked());
    QVERIFY(!Action(m_window.get(), "m_attachAction")->isEnabled());
    QVERIFY(!Action(m_window.get(), "m_detachAction")->isEnabled());

    auto* monitorMenu = m_window->findChild<QMenu*>(QStringLiteral("menu"));
    QVERIFY(monitorMenu != nullptr);
    QStringList entries;
    for (QAction* action : monitorMenu->actions())
        entries << (action->isSeparator() ? QStringLiteral("-") : WithoutMnemonic(action->text()));
    QCOMPARE(entries,
        QStringList({QStringLiteral("Поверх остальных окон"), QStringLiteral("-"),
            QStringLiteral("Закрепить выбранный Менеджер"), QStringLiteral("Открепить выбранный Менеджер"),
            QStringLiteral("Добавить закреплённый Менеджер"), QStringLiteral("Закреплённые Менеджеры"),
            QStringLiteral("-"), QStringLiteral("Сохранить список клиентов..."),
            QStringLiteral("Использование лицензий..."), QStringLiteral("-"), QStringLiteral("Настройки...")}));
    QSignalSpy usage(m_window.get(), &MainWindow::ShowUsageWindow);
    Action(m_window.get(), "m_usageAction")->trigger();
    QCOMPARE(usage.count(), 1);
    QCOMPARE(m_window->findChild<QMenu*>(QStringLiteral("menu_2"))->title(), QStringLiteral("&Справка"));
    // Every menu and item opens by a letter of its own.
    QVERIFY2(
        MnemonicClashes(m_window.get()).isEmpty(), qPrintable(MnemonicsOf(m_window.get()).join(QStringLiteral("; "))));

    QVERIFY(m_window->findChild<QSplitter*>(QStringLiteral("m_splitter")) != nullptr);
    QVERIFY(m_window->findChild<QWidget*>(QStringLiteral("verticalLayoutWidget")) != nullptr);
    auto* count = m_window->findChild<QLabel*>(QStringLiteral("m_clientsCountLabel"));
    QVERIFY(count != nullptr);
    QVERIFY(count->text().isEmpty());
    // Each table's own layout is tested with the table.
    // The find line is there, hidden until asked for.
    QVERIFY(Child<QLineEdit>(m_window.get(), "m_findLine")->isHidden());
}

void TestMainWindow::selectionChangeEmptiesClients()
{
    m_window->ShowAgents({Agent(QStringLiteral("Alpha"), 3185, 1), Agent(QStringLiteral("Beta"), 3185, 2)});
    SelectRow(m_agents, 0);
    m_window->ShowClients({ClientBuilder().Host("h").Key(1).Application("a").Timeout(1).User("u")});
    auto* count = m_window->findChild<QLabel*>(QStringLiteral("m_clientsCountLabel"));
    QVERIFY(!count->text().isEmpty());
    SelectRow(m_agents, 1);
    QCOMPARE(m_clients->rowCount(), 0);
    // The count line describes what the table shows: no list, no line ...
    QCOMPARE(count->text(), QString());
    // ... until the newly selected Manager's list, even an empty one.
    m_window->ShowClients({});
    QCOMPARE(count->text(), QStringLiteral("Зарегистрировано клиентов: 0   В том числе локальных: 0"));
}

void TestMainWindow::windowLayoutSurvivesRestart()
{
    m_window->show();
    m_window->setGeometry(40, 50, 700, 400);
    QVERIFY(m_window->close());
    m_window.reset();
    QVERIFY(!OpenWindowLayoutSettings()->value(QStringLiteral("MainWindow/geometry")).toByteArray().isEmpty());
    QVERIFY(OpenWindowLayoutSettings()->contains(QStringLiteral("MainWindow/state")));

    MainWindow again;
    QCOMPARE(again.size(), QSize(700, 400));
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QCOMPARE(again.geometry().topLeft(), QPoint(40, 50));

    // Maximised at closing: maximised again, and back to the former size when restored.
    again.showMaximized();
    QTRY_VERIFY(again.isMaximized());
    QVERIFY(again.close());
    MainWindow third;
    third.show();
    QTRY_VERIFY(third.isMaximized());
    third.showNormal();
    QTRY_COMPARE(third.size(), QSize(700, 400));
}

void TestMainWindow::minimiseHidesAndTrayRaisesInFormerSize()
{
    m_window->show();
    m_window->resize(640, 380);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->showMinimized();
    QTRY_VERIFY(!m_window->isVisible());

    emit m_window->GetTrayIcon()->RaiseWindowPressed();
    QVERIFY(m_window->isVisible());
    QVERIFY(!m_window->isMinimized());
    QCOMPARE(m_window->size(), QSize(640, 380));

    // A maximised window comes back maximised.
    m_window->showMaximized();
    m_window->showMinimized();
    QTRY_VERIFY(!m_window->isVisible());
    m_window->Raise();
    QVERIFY(m_window->isVisible());
    QVERIFY(m_window->isMaximized());
}

void TestMainWindow::stayOnTopKeepsVisibleWindowVisible()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QAction* overlap = Action(m_window.get(), "m_overlapAction");
    overlap->trigger();
    QVERIFY(overlap->isChecked());
    QVERIFY(m_window->isVisible());
    QVERIFY(m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The tray menu shows the same action.
    QVERIFY(m_window->GetTrayIcon()->GetMenu()->actions().contains(overlap));
    overlap->trigger();
    QVERIFY(m_window->isVisible());
    QVERIFY(!m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    // In the tray it stays in the tray.
    m_window->showMinimized();
    QTRY_VERIFY(!m_window->isVisible());
    overlap->trigger();
    QVERIFY(!m_window->isVisible());
}

void TestMainWindow::settingsActionsAskForTheDialog()
{
    QSignalSpy settings(m_window.get(), &MainWindow::ShowSettingsDialog);
    Action(m_window.get(), "m_settingsAction")->trigger();
    Action(m_window.get(), "m_viewAttchedAction")->trigger();
    QCOMPARE(settings.count(), 2);
    QCOMPARE(settings.at(0).at(0).toBool(), false);
    QCOMPARE(settings.at(1).at(0).toBool(), true);
}

void TestMainWindow::missingHelpIsReported()
{
    // This test has no help pages beside it.
    QVERIFY(!QDir(QCoreApplication::applicationDirPath()).exists(QStringLiteral("help/kormonitor.htm")));
    m_window->show();
    ModalBoxAnswerer answer(QMessageBox::Ok);
    Action(m_window.get(), "m_helpAction")->trigger();
    QVERIFY(answer.Seen());
    QCOMPARE(answer.Title(), QCoreApplication::applicationName());
    QCOMPARE(answer.Text(), QStringLiteral("Не удалось запустить справку."));
    QCOMPARE(answer.Icon(), QMessageBox::Warning);
    QCOMPARE(answer.ButtonTexts().size(), 1);
    QVERIFY(answer.Answered());
    QVERIFY(m_window->isVisible());
}

void TestMainWindow::trayIsArmedAfterThreeSeconds()
{
    // A Manager lost at start blinks without a balloon; one lost after three seconds has one.
    TrayIcon* tray = m_window->GetTrayIcon();
    QSignalSpy balloons(tray, &TrayIcon::BalloonShown);
    QVERIFY(!tray->IsArmed());
    m_window->ShowAgents({Agent(QStringLiteral("Склад"), 3185, 1, {true, true, false, false})});
    QVERIFY(tray->GetIconChanger()->IsBlinking());
    QTest::qWait(2000);
    QVERIFY(!tray->IsArmed());
    QTRY_VERIFY_WITH_TIMEOUT(tray->IsArmed(), 3000);
    QCOMPARE(balloons.count(), 0);
    m_window->ShowAgents({Agent(QStringLiteral("Склад"), 3185, 1, {true, false, false, true}),
        Agent(QStringLiteral("Офис"), 3185, 2, {true, true, false, false})});
    QCOMPARE(balloons.count(), 1);
}

void TestMainWindow::helpKeyOpensEachWindowsTopic()
{
    QStringList opened;
    SetHelpOpener([&opened](const QString& topic, QWidget* owner) {
        opened << topic + QLatin1Char(' ') + owner->objectName();
        return true;
    });
    const auto restore = qScopeGuard([] { SetHelpOpener(nullptr); });
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTest::keyClick(m_agents, Qt::Key_F1);
    {
        ModalBoxAnswerer about([](QWidget* dialog) {
            // A modal dialog shown is the active window (the offscreen platform leaves it to us).
            QApplication::setActiveWindow(dialog);
            QTest::keyClick(dialog->focusWidget(), Qt::Key_F1);
        });
        Action(m_window.get(), "m_aboutAction")->trigger();
        QVERIFY(about.Seen());
    }
    QCOMPARE(
        opened.join(QLatin1Char(';')), QStringLiteral("kormonitor.htm MainWindow;kormonitor.htm#about AboutWindow"));
}

void TestMainWindow::aboutShowsVersionAndSupport()
{
    m_window->show();
    QString title;
    QString text;
    QSize size;
    bool supportWarned = false;
    QString supportText;
    ModalBoxAnswerer about([&](QWidget* dialog) {
        title = dialog->windowTitle();
        size = dialog->size();
        auto* browser = dialog->findChild<QTextBrowser*>(QStringLiteral("m_mainBrowser"));
        if (browser != nullptr)
            text = browser->toPlainText();
        auto* support = dialog->findChild<QPushButton*>(QStringLiteral("m_supportButton"));
        if (support != nullptr) {
            // The support page is missing here as well: a warning over the About window.
            ModalBoxAnswerer warning(QMessageBox::Ok);
            QTest::mouseClick(support, Qt::LeftButton);
            supportWarned = warning.Seen();
            supportText = warning.Text();
        }
    });
    Action(m_window.get(), "m_aboutAction")->trigger();
    QVERIFY(about.Seen());
    QCOMPARE(about.ObjectName(), QStringLiteral("AboutWindow"));
    QCOMPARE(title, QStringLiteral("О программе Монитор защиты Korvan"));
    QCOMPARE(size, QSize(475, 460));
    QVERIFY2(text.startsWith(QStringLiteral("Версия 3.08.0044")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("support@")));
    QVERIFY(supportWarned);
    QCOMPARE(supportText, QStringLiteral("Не удалось запустить справку."));
}

KOR_MONITOR_TEST_MAIN(TestMainWindow)

#include "test_main_window.moc"
