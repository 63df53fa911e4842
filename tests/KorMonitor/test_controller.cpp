#include "KorMonitor/agents/CAgentManager.h"
#include "KorMonitor/discovery/CNameInfoGetter.h"
#include "KorMonitor/history/HistoryFile.h"
#include "KorMonitor/link/CNetAgent.h"
#include "KorMonitor/KorMonitor.h"
#include "KorMonitor/ui/MainWindow.h"
#include "KorMonitor/ui/SettingsWindow.h"
#include "KorMonitor/ui/AgentsTable.h"
#include "KorMonitor/ui/TrayIcon.h"
#include "KorMonitor/ui/UsageWindow.h"
#include "KorMonitor/usage/UsageRecorder.h"
#include "KorMonitor/settings/UserSettingsLocation.h"
#include "KorMonitor/ui/WindowLayoutSettings.h"

#include "tests/support/BoundDialog.h"
#include "tests/support/FindChild.h"
#include "tests/support/Mnemonics.h"
#include "tests/support/ModalBoxAnswerer.h"
#include "tests/support/NetnsGuard.h"
#include "tests/support/DnsServer.h"
#include "tests/support/StandInManager.h"
#include "tests/support/MonitorTestMain.h"
#include "tests/support/LoopbackPorts.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QCheckBox>
#include <QLabel>
#include <QTableWidget>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <cerrno>
#include <dlfcn.h>
#include <sys/socket.h>

namespace {

// Makes the process's listen() fail while set: the active-search listener then cannot start.
bool g_failListen = false;

} // namespace

extern "C" int listen(int socket, int backlog)
{
    if (g_failListen) {
        errno = EADDRINUSE;
        return -1;
    }
    using Listen = int (*)(int, int);
    static const auto real = reinterpret_cast<Listen>(dlsym(RTLD_NEXT, "listen"));
    return real(socket, backlog);
}

namespace {

const QString kSystemErrorText
    = QStringLiteral("Системная ошибка %1.\nПерезагрузите компьютер и попытайтесь еще раз запустить приложение.");
const QString kSaveFailedText = QStringLiteral("Не удалось сохранить настройки. Убедитесь, что у Вас достаточно прав.");
const QString kPassivePortText
    = QStringLiteral("Порт пассивного поиска занят другим приложением. Пассивный поиск будет отключён.");
const QString kNameConflictText = QStringLiteral("Закреплённый Менеджер с такими именем уже есть в списке.");

// Stored settings for the next start: which searches, their ports, and the bound list.
void StoreSettings(bool passive, quint16 passivePort, bool active, quint16 activePort, const QStringList& managers = {})
{
    const std::unique_ptr<QSettings> settings = OpenUserSettings();
    settings->clear();
    settings->setValue(QStringLiteral("Search/UsePassive"), passive);
    settings->setValue(QStringLiteral("Search/PassivePort"), passivePort);
    settings->setValue(QStringLiteral("Search/UseActive"), active);
    settings->setValue(QStringLiteral("Search/ActivePort"), activePort);
    settings->setValue(QStringLiteral("Search/UseDns"), false);
    settings->setValue(QStringLiteral("Search/Interval"), 1);
    settings->setValue(QStringLiteral("Settings/Resolve"), false);
    settings->setValue(QStringLiteral("Settings/Managers"), managers);
    settings->sync();
}

QStringList StoredManagers()
{
    return OpenUserSettings()->value(QStringLiteral("Settings/Managers")).toStringList();
}

bool HasBound(const QVector<CAgentVisibleInfo>& agents, quint16 port)
{
    return std::any_of(agents.begin(), agents.end(),
        [port](const CAgentVisibleInfo& agent) { return agent.GetPort() == port && agent.IsBound(); });
}

int RowOf(AgentsTable* table, quint16 port)
{
    const QVector<CAgentVisibleInfo> shown = table->GetShownAgents();
    for (int row = 0; row < shown.size(); ++row) {
        if (shown.at(row).GetPort() == port)
            return row;
    }
    return -1;
}

} // namespace

class TestController : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startShowsTheWindowAndListsBoundManagers();
    void systemErrorAtStartEndsBeforeTheWindow();
    void systemErrorLaterEndsTheEventLoopWithZero();
    void passivePortTakenIsReportedOnceForThisRunOnly();
    void bindingAConflictingNameChangesNothing();
    void addEditAndUnbindReachSettingsAndEngine();
    void failedSaveIsReportedAndTheChangeHolds();
    void trayExitEndsTheProgramFromTheTray();
    void addingOrMovingABoundManagerRaisesNoAlarm();
    void bindingAnUnusableAddressSaysWhy();
    void unreadableSettingsAreKeptAndReported();
    void applyingTheSettingsDialogReachesEverything();
    void editAndUnbindAmongSeveralEntries();
    void everyWayOfFindingWithinOneCycle();
    void managersFoundTogetherAreShownTogether();
    void usageWindowShowsWhatTheRecorderHolds();

private:
    AgentsTable* Agents() const
    {
        return m_monitor->GetMainWindow()->findChild<AgentsTable*>(QStringLiteral("m_agentsTable"));
    }
    std::unique_ptr<KorMonitor> m_monitor;
};

void TestController::initTestCase()
{
    if (!InsidePrivateNamespace())
        QFAIL("uses the network: run it through netns-run.sh (ctest does)");
    qputenv("KORVAN_SHARED_BLOCK_NAME",
        QStringLiteral("Local\\kortest_controller_%1").arg(QCoreApplication::applicationPid()).toUtf8());
}

void TestController::init()
{
    g_failListen = false;
    StoreSettings(false, 22222, false, 5555);
}

void TestController::cleanup()
{
    m_monitor.reset();
    g_failListen = false;
    QCOMPARE(CNetAgent::LiveWorkers(), 0);
    // The settings location is an ordinary directory again.
    QDir().rmdir(OpenUserSettings()->fileName());
}

void TestController::startShowsTheWindowAndListsBoundManagers()
{
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--no-shared-block")}));
    StoreSettings(false, 22222, false, 5555, {QStringLiteral("127.0.0.1,%1,Lab,").arg(sim.tcpPort)});
    m_monitor = std::make_unique<KorMonitor>();
    QVERIFY(!m_monitor->GetMainWindow()->isVisible());
    QVERIFY(m_monitor->Start());
    QVERIFY(m_monitor->GetMainWindow()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(RowOf(Agents(), sim.tcpPort) >= 0, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(Agents()->GetShownAgents().at(RowOf(Agents(), sim.tcpPort)).IsOnline(), 5000);
    // A Manager on this machine is marked so.
    QCOMPARE(Agents()->item(RowOf(Agents(), sim.tcpPort), 0)->text(), QStringLiteral("Lab(local)"));

    // Selecting it shows its clients.
    Agents()->selectRow(RowOf(Agents(), sim.tcpPort));
    auto* clients = m_monitor->GetMainWindow()->findChild<QTableWidget*>(QStringLiteral("m_clientsTable"));
    QTRY_COMPARE_WITH_TIMEOUT(clients->rowCount(), 12, 5000);
}

void TestController::systemErrorAtStartEndsBeforeTheWindow()
{
    g_failListen = true;
    m_monitor = std::make_unique<KorMonitor>();
    ModalBoxAnswerer answer(QMessageBox::Ok);
    QVERIFY(!m_monitor->Start());
    QVERIFY(answer.Seen());
    QCOMPARE(answer.Title(), QStringLiteral("Монитор защиты Korvan"));
    QCOMPARE(answer.Icon(), QMessageBox::Critical);
    QVERIFY2(answer.Text().startsWith(QStringLiteral("Системная ошибка ")), qPrintable(answer.Text()));
    const QRegularExpressionMatch code
        = QRegularExpression(QStringLiteral("^Системная ошибка (\\d+)\\.\n")).match(answer.Text());
    QVERIFY2(code.hasMatch(), qPrintable(answer.Text()));
    QCOMPARE(answer.Text(), kSystemErrorText.arg(code.captured(1)));
    QCOMPARE(answer.ButtonTexts().size(), 1);
    QVERIFY(!m_monitor->GetMainWindow()->isVisible());
}

void TestController::systemErrorLaterEndsTheEventLoopWithZero()
{
    m_monitor = std::make_unique<KorMonitor>();
    QVERIFY(m_monitor->Start());
    ModalBoxAnswerer answer(QMessageBox::Ok);
    QTimer::singleShot(0, m_monitor.get(), [this] { m_monitor->OnSystemError(10055); });
    // A second report while the first is on screen adds no second box.
    QTimer::singleShot(0, m_monitor.get(), [this] { m_monitor->OnSystemError(10055); });
    QTimer failSafe;
    failSafe.setSingleShot(true);
    connect(&failSafe, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    failSafe.start(20000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(answer.Seen());
    QCOMPARE(answer.Text(), kSystemErrorText.arg(10055));
    ModalBoxAnswerer none(QMessageBox::Ok, 300);
    QTest::qWait(400);
    QVERIFY(!none.Seen());
}

void TestController::passivePortTakenIsReportedOnceForThisRunOnly()
{
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress(QHostAddress::Any), 0));
    const quint16 port = holder.localPort();
    StoreSettings(true, port, false, 5555);

    m_monitor = std::make_unique<KorMonitor>();
    {
        ModalBoxAnswerer answer(QMessageBox::Ok);
        QVERIFY(m_monitor->Start());
        QTRY_VERIFY_WITH_TIMEOUT(answer.Seen(), 5000);
        QCOMPARE(answer.Text(), kPassivePortText);
        QCOMPARE(answer.Icon(), QMessageBox::Critical);
    }
    QVERIFY(!m_monitor->GetAgentManager()->Searcher().GetSearchSettings().UsePassive);
    // Further search cycles (one a second) say nothing more.
    {
        ModalBoxAnswerer again(QMessageBox::Ok, 2500);
        QTest::qWait(2500);
        QVERIFY(!again.Seen());
    }
    // For this run only: the stored choice stays, also through a later save.
    auto copy = std::make_shared<CAgentVisibleInfo>(
        QStringLiteral("srv"), QStringLiteral("srv.lan"), 3185, ManagerIdentity {}, false, false, false, true);
    m_monitor->OnBoundingAgent(copy);
    QCOMPARE(StoredManagers(), QStringList({QStringLiteral("srv.lan,3185,,")}));
    QCOMPARE(OpenUserSettings()->value(QStringLiteral("Search/UsePassive")).toBool(), true);
    QVERIFY(!m_monitor->GetAgentManager()->Searcher().GetSearchSettings().UsePassive);
}

void TestController::bindingAConflictingNameChangesNothing()
{
    StoreSettings(false, 22222, false, 5555, {QStringLiteral("10.0.0.5,3185,srv1,")});
    m_monitor = std::make_unique<KorMonitor>();
    QVERIFY(m_monitor->Start());
    // A Manager whose address is the display name of a bound entry.
    auto copy = std::make_shared<CAgentVisibleInfo>(
        QStringLiteral("srv1"), QStringLiteral("SRV1"), 4000, ManagerIdentity {}, false, false, false, true);
    ModalBoxAnswerer answer(QMessageBox::Ok);
    m_monitor->OnBoundingAgent(copy);
    QVERIFY(answer.Seen());
    QCOMPARE(answer.Text(), kNameConflictText);
    QCOMPARE(answer.Icon(), QMessageBox::Critical);
    QCOMPARE(m_monitor->GetStore().GetBoundAgents().size(), 1);
    QCOMPARE(StoredManagers(), QStringList({QStringLiteral("10.0.0.5,3185,srv1,")}));
    // An empty pointer is nothing at all.
    m_monitor->OnBoundingAgent(nullptr);
    QCOMPARE(m_monitor->GetStore().GetBoundAgents().size(), 1);
}

void TestController::addEditAndUnbindReachSettingsAndEngine()
{
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--no-shared-block")}));
    m_monitor = std::make_unique<KorMonitor>();
    QVERIFY(m_monitor->Start());
    MainWindow* window = m_monitor->GetMainWindow();

    {
        ModalBoxAnswerer dialog(
            FillAndAcceptBoundDialog(QStringLiteral("Lab"), QStringLiteral("127.0.0.1"), sim.tcpPort));
        emit window->AddingBoundAgent();
        QVERIFY(dialog.Seen());
    }
    const QString stored = QStringLiteral("127.0.0.1,%1,Lab,").arg(sim.tcpPort);
    QCOMPARE(StoredManagers(), QStringList({stored}));
    QTRY_VERIFY_WITH_TIMEOUT(HasBound(m_monitor->GetAgentManager()->GetAgents(), sim.tcpPort), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(RowOf(Agents(), sim.tcpPort) >= 0, 5000);

    // Edit: the selected Manager's entry, renamed in place.
    Agents()->selectRow(RowOf(Agents(), sim.tcpPort));
    {
        ModalBoxAnswerer dialog(
            FillAndAcceptBoundDialog(QStringLiteral("Office"), QStringLiteral("127.0.0.1"), sim.tcpPort));
        emit window->EditingSelectedAgent();
        QVERIFY(dialog.Seen());
    }
    QCOMPARE(StoredManagers(), QStringList({QStringLiteral("127.0.0.1,%1,Office,").arg(sim.tcpPort)}));
    QTRY_COMPARE_WITH_TIMEOUT(
        Agents()->item(RowOf(Agents(), sim.tcpPort), 0)->text(), QStringLiteral("Office(local)"), 5000);

    // Cancelling an edit changes nothing.
    Agents()->selectRow(RowOf(Agents(), sim.tcpPort));
    {
        ModalBoxAnswerer dialog([](QWidget*) {});
        emit window->EditingSelectedAgent();
        QVERIFY(dialog.Seen());
    }
    QCOMPARE(StoredManagers(), QStringList({QStringLiteral("127.0.0.1,%1,Office,").arg(sim.tcpPort)}));

    // Unbind: gone from the settings, and no longer bound in the engine.
    Agents()->selectRow(RowOf(Agents(), sim.tcpPort));
    emit window->UnboundingSelectedAgent();
    QCOMPARE(StoredManagers(), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(!HasBound(m_monitor->GetAgentManager()->GetAgents(), sim.tcpPort), 5000);
}

void TestController::failedSaveIsReportedAndTheChangeHolds()
{
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--no-shared-block")}));
    // The settings file cannot be written: a directory stands where it belongs.
    {
        const QString file = OpenUserSettings()->fileName();
        QFile::remove(file);
        QVERIFY(QDir().mkpath(file));
    }
    m_monitor = std::make_unique<KorMonitor>();
    {
        // Nor can it be read, nor copied: the user is told so once, at start.
        ModalBoxAnswerer notice(QMessageBox::Ok);
        QVERIFY(m_monitor->Start());
        QTRY_VERIFY_WITH_TIMEOUT(notice.Seen(), 5000);
        QVERIFY2(notice.Text().endsWith(QStringLiteral(
                     "Сохранить копию прежних настроек не удалось: первое изменение настроек заменит их.")),
            qPrintable(notice.Text()));
    }
    ModalBoxAnswerer failed(QMessageBox::Ok);
    auto copy = std::make_shared<CAgentVisibleInfo>(
        QStringLiteral("lab"), QStringLiteral("127.0.0.1"), sim.tcpPort, ManagerIdentity {}, false, false, false, true);
    m_monitor->OnBoundingAgent(copy);
    QVERIFY(failed.Seen());
    QCOMPARE(failed.Text(), kSaveFailedText);
    QCOMPARE(failed.Icon(), QMessageBox::Critical);
    // The change holds for this run: stored in memory and handed to the engine.
    QCOMPARE(m_monitor->GetStore().GetBoundAgents().size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(HasBound(m_monitor->GetAgentManager()->GetAgents(), sim.tcpPort), 5000);
}

void TestController::addingOrMovingABoundManagerRaisesNoAlarm()
{
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--no-shared-block")}));
    m_monitor = std::make_unique<KorMonitor>();
    QVERIFY(m_monitor->Start());
    MainWindow* window = m_monitor->GetMainWindow();
    TrayIcon* tray = window->GetTrayIcon();
    tray->SetArmed(true); // as it is three seconds after the start
    QSignalSpy balloons(tray, &TrayIcon::BalloonShown);

    // Added: it starts off-line, and answers soon after.
    {
        ModalBoxAnswerer dialog(
            FillAndAcceptBoundDialog(QStringLiteral("Lab"), QStringLiteral("127.0.0.1"), sim.tcpPort));
        emit window->AddingBoundAgent();
        QVERIFY(dialog.Seen());
    }
    QTRY_VERIFY_WITH_TIMEOUT(RowOf(Agents(), sim.tcpPort) >= 0, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(Agents()->GetShownAgents().at(RowOf(Agents(), sim.tcpPort)).IsOnline(), 5000);
    // Its address edited: a new entry, off-line until it answers.
    Agents()->selectRow(RowOf(Agents(), sim.tcpPort));
    {
        ModalBoxAnswerer dialog(
            FillAndAcceptBoundDialog(QStringLiteral("Lab"), QStringLiteral("localhost"), sim.tcpPort));
        emit window->EditingSelectedAgent();
        QVERIFY(dialog.Seen());
    }
    QTRY_VERIFY_WITH_TIMEOUT(Agents()->GetShownAgents().size() == 1
            && Agents()->GetShownAgents().first().GetHostName() == QStringLiteral("localhost")
            && Agents()->GetShownAgents().first().IsOnline(),
        5000);
    QCOMPARE(balloons.count(), 0);
    QVERIFY(tray->LostNames().isEmpty());
}

void TestController::bindingAnUnusableAddressSaysWhy()
{
    m_monitor = std::make_unique<KorMonitor>();
    QVERIFY(m_monitor->Start());
    // Found by a host name that the bound list's address rule refuses.
    auto copy = std::make_shared<CAgentVisibleInfo>(
        QStringLiteral("build_srv"), QStringLiteral("build_srv"), 4000, ManagerIdentity {}, false, false, false, true);
    ModalBoxAnswerer answer(QMessageBox::Ok);
    m_monitor->OnBoundingAgent(copy);
    QVERIFY(answer.Seen());
    QCOMPARE(answer.Text(),
        QStringLiteral("Не удалось закрепить Менеджер: некорректный адрес Менеджера «build_srv».\n"
                       "Закрепите его по IP-адресу командой «Добавить закреплённый Менеджер»."));
    QCOMPARE(answer.Icon(), QMessageBox::Critical);
    QCOMPARE(answer.Title(), QStringLiteral("Монитор защиты Korvan"));
    QVERIFY(m_monitor->GetStore().GetBoundAgents().isEmpty());
    QCOMPARE(StoredManagers(), QStringList());
}

void TestController::unreadableSettingsAreKeptAndReported()
{
    StoreSettings(false, 22222, false, 5555, {QStringLiteral("10.0.0.5,3185,Office,")});
    const QString file = OpenUserSettings()->fileName();
    {
        QFile damaged(file);
        QVERIFY(damaged.open(QIODevice::Append));
        damaged.write("[damaged\n");
    }
    QByteArray before;
    {
        QFile damaged(file);
        QVERIFY(damaged.open(QIODevice::ReadOnly));
        before = damaged.readAll();
    }
    const QString copy = QFileInfo(file).dir().filePath(
        QFileInfo(file).completeBaseName() + QStringLiteral(".unreadable.") + QFileInfo(file).suffix());
    QFile::remove(copy);

    m_monitor = std::make_unique<KorMonitor>();
    {
        ModalBoxAnswerer notice(QMessageBox::Ok);
        QVERIFY(m_monitor->Start());
        QTRY_VERIFY_WITH_TIMEOUT(notice.Seen(), 5000);
        QCOMPARE(notice.Icon(), QMessageBox::Warning);
        QCOMPARE(notice.Text(),
            QStringLiteral("Не удалось прочитать настройки Монитора (%1).\nМонитор работает с настройками по "
                           "умолчанию, список закреплённых Менеджеров пуст.\nПрежние настройки сохранены в %2.")
                .arg(file, copy));
    }
    QVERIFY(m_monitor->GetStore().GetBoundAgents().isEmpty());
    // The first change writes new settings; the unreadable ones are still there beside them.
    {
        ModalBoxAnswerer dialog(FillAndAcceptBoundDialog(QStringLiteral("Lab"), QStringLiteral("10.0.0.7"), 3185));
        emit m_monitor->GetMainWindow()->AddingBoundAgent();
        QVERIFY(dialog.Seen());
    }
    QCOMPARE(StoredManagers(), QStringList({QStringLiteral("10.0.0.7,3185,Lab,")}));
    QFile kept(copy);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), before);
    kept.close();
    QFile::remove(copy);
    // Told once: a readable start says nothing.
    m_monitor.reset();
    m_monitor = std::make_unique<KorMonitor>();
    ModalBoxAnswerer none(QMessageBox::Ok, 1500);
    QVERIFY(m_monitor->Start());
    QTest::qWait(1700);
    QVERIFY(!none.Seen());
}

void TestController::applyingTheSettingsDialogReachesEverything()
{
    StoreSettings(
        false, 22222, false, 5555, {QStringLiteral("10.0.0.5,3185,Office,"), QStringLiteral("10.0.0.6,3185,Lab,")});
    m_monitor = std::make_unique<KorMonitor>();
    QVERIFY(m_monitor->Start());
    QTRY_VERIFY_WITH_TIMEOUT(HasBound(m_monitor->GetAgentManager()->GetAgents(), 3185), 5000);
    CNameInfoGetter::instance()->SetResolve(false);
    // Passive search off for this run: the dialog notes it until the settings are applied.
    {
        ModalBoxAnswerer taken(QMessageBox::Ok);
        m_monitor->OnUdpPortUnavailableError();
        QVERIFY(taken.Seen());
    }
    auto* note = m_monitor->GetSettingsWindow()->findChild<QLabel*>(QStringLiteral("m_passivePortTakenLabel"));
    QVERIFY(note != nullptr);
    bool applyDisabledAgain = false;
    bool noteShown = false;
    bool noteHiddenAfter = false;
    {
        ModalBoxAnswerer dialog([&](QWidget* window) {
            noteShown = note->isVisible();
            Child<QCheckBox>(window, "m_resolveNamesCheck")->click();
            Child<QCheckBox>(window, "m_dnsSearchCheck")->click();
            auto* table = Child<QTableWidget>(window, "m_agentsTable");
            table->selectRow(0);
            Child<QPushButton>(window, "m_deleteAgentButton")->click();
            auto* apply = Child<QPushButton>(window, "m_applyButton");
            QVERIFY(apply->isEnabled());
            QTest::mouseClick(apply, Qt::LeftButton);
            applyDisabledAgain = !apply->isEnabled();
            noteHiddenAfter = note->isHidden();
            // Nothing left to apply: closes without a question.
            QTest::mouseClick(Child<QPushButton>(window, "m_cancelButton"), Qt::LeftButton);
        });
        emit m_monitor->GetMainWindow()->ShowSettingsDialog(false);
        QVERIFY(dialog.Seen());
        QVERIFY(dialog.NestedTexts().isEmpty());
    }
    QVERIFY(noteShown);
    QVERIFY(applyDisabledAgain);
    QVERIFY(noteHiddenAfter);
    // Saved, in the store, and handed to name resolution and the engine.
    QCOMPARE(StoredManagers(), QStringList({QStringLiteral("10.0.0.6,3185,Lab,")}));
    QCOMPARE(OpenUserSettings()->value(QStringLiteral("Search/UseDns")).toBool(), true);
    QCOMPARE(OpenUserSettings()->value(QStringLiteral("Settings/Resolve")).toBool(), true);
    QVERIFY(m_monitor->GetStore().GetSearchSettings().UseDns);
    QVERIFY(CNameInfoGetter::instance()->IsResolving());
    QTRY_VERIFY_WITH_TIMEOUT(m_monitor->GetAgentManager()->GetAgents().size() == 1
            && m_monitor->GetAgentManager()->GetAgents().first().GetHostName() == QStringLiteral("10.0.0.6"),
        5000);
    CNameInfoGetter::instance()->SetResolve(false);
}

void TestController::editAndUnbindAmongSeveralEntries()
{
    StoreSettings(false, 22222, false, 5555,
        {QStringLiteral("srv1.lan,3185,A,"), QStringLiteral("srv2.lan,3185,B,"), QStringLiteral("srv3.lan,3185,C,")});
    m_monitor = std::make_unique<KorMonitor>();
    QVERIFY(m_monitor->Start());
    MainWindow* window = m_monitor->GetMainWindow();
    // The window shows the Manager under its host name in other letter case: the bound
    // entry is matched ignoring it.
    const auto showAndSelect = [&](const QString& host) {
        window->ShowAgents(
            {CAgentVisibleInfo(QStringLiteral("x"), host, 3185, ManagerIdentity {}, true, false, false, true)});
        Agents()->selectRow(0);
    };
    showAndSelect(QStringLiteral("SRV2.LAN"));
    {
        ModalBoxAnswerer dialog(FillAndAcceptBoundDialog(QStringLiteral("Б"), QStringLiteral("srv2.lan"), 3186));
        emit window->EditingSelectedAgent();
        QVERIFY(dialog.Seen());
    }
    // Edited in place: the middle entry stays in the middle.
    QCOMPARE(StoredManagers(),
        QStringList({QStringLiteral("srv1.lan,3185,A,"), QStringLiteral("srv2.lan,3186,Б,"),
            QStringLiteral("srv3.lan,3185,C,")}));
    showAndSelect(QStringLiteral("Srv3.Lan"));
    emit window->UnboundingSelectedAgent();
    QCOMPARE(StoredManagers(), QStringList({QStringLiteral("srv1.lan,3185,A,"), QStringLiteral("srv2.lan,3186,Б,")}));
    // Another port is another Manager: nothing happens.
    window->ShowAgents({CAgentVisibleInfo(
        QStringLiteral("x"), QStringLiteral("srv1.lan"), 9999, ManagerIdentity {}, true, false, false, true)});
    Agents()->selectRow(0);
    emit window->UnboundingSelectedAgent();
    QCOMPARE(StoredManagers().size(), 2);
}

void TestController::trayExitEndsTheProgramFromTheTray()
{
    m_monitor = std::make_unique<KorMonitor>();
    QVERIFY(m_monitor->Start());
    MainWindow* window = m_monitor->GetMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->showMinimized();
    QTRY_VERIFY(!window->isVisible());
    QMenu* menu = window->GetTrayIcon()->GetMenu();
    QAction* exit = menu->actions().last();
    QCOMPARE(WithoutMnemonic(exit->text()), QStringLiteral("Выход"));
    QTimer::singleShot(0, exit, &QAction::trigger);
    // Ends the event loop as the program's last window closes.
    QTimer failSafe;
    failSafe.setSingleShot(true);
    bool timedOut = false;
    connect(&failSafe, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    failSafe.start(10000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!timedOut);
    // The layout was saved on the way out.
    QVERIFY(OpenWindowLayoutSettings()->contains(QStringLiteral("MainWindow/geometry")));
}

void TestController::everyWayOfFindingWithinOneCycle()
{
    // One Manager for each way: the local one's shared block, announcements, the broadcast
    // search, the DNS, and the bound list.
    const quint16 passivePort = FreePort();
    const QString mute = QStringLiteral("mute-search");
    StandInManager local;
    StandInManager announcing;
    StandInManager searched;
    StandInManager published;
    StandInManager bound;
    QVERIFY(local.Start({QStringLiteral("--identity"), QStringLiteral("11111111111111111111111111111111"),
        QStringLiteral("--fault"), mute}));
    QVERIFY(announcing.Start({QStringLiteral("--identity"), QStringLiteral("22222222222222222222222222222222"),
        QStringLiteral("--no-shared-block"), QStringLiteral("--fault"), mute, QStringLiteral("--monitoring-addr"),
        QStringLiteral("10.61.1.0/24"), QStringLiteral("--monitoring-port"), QString::number(passivePort),
        QStringLiteral("--interval"), QStringLiteral("1")}));
    QVERIFY(searched.Start({QStringLiteral("--identity"), QStringLiteral("33333333333333333333333333333333"),
        QStringLiteral("--no-shared-block")}));
    QVERIFY(published.Start({QStringLiteral("--identity"), QStringLiteral("44444444444444444444444444444444"),
        QStringLiteral("--no-shared-block"), QStringLiteral("--fault"), mute}));
    QVERIFY(bound.Start({QStringLiteral("--identity"), QStringLiteral("55555555555555555555555555555555"),
        QStringLiteral("--no-shared-block"), QStringLiteral("--fault"), mute}));
    DnsServer dns;
    QVERIFY(
        dns.Start({{QStringLiteral("_korman._tcp.lab.test"), QStringLiteral("srv1.lab.test"), published.tcpPort, 0}}));

    StoreSettings(
        true, passivePort, true, searched.broadcastPort, {QStringLiteral("127.0.0.1,%1,Pinned,").arg(bound.tcpPort)});
    {
        const std::unique_ptr<QSettings> settings = OpenUserSettings();
        settings->setValue(QStringLiteral("Search/UseDns"), true);
        // A long cycle: everything must come from the first one.
        settings->setValue(QStringLiteral("Search/Interval"), 600);
    }
    m_monitor = std::make_unique<KorMonitor>();
    QElapsedTimer cycle;
    cycle.start();
    QVERIFY(m_monitor->Start());
    const auto listed = [&] {
        for (const StandInManager* sim : {&local, &announcing, &searched, &published, &bound}) {
            if (RowOf(Agents(), sim->tcpPort) < 0)
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(listed(), 30000);
    qInfo("every way listed after %lld ms", cycle.elapsed());
    QCOMPARE(Agents()->rowCount(), 5);
}

// Forty Managers found within a second, each from an address of its own: the list is shown
// again a few times at most, and its last state has them all.
void TestController::managersFoundTogetherAreShownTogether()
{
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--instances"), QStringLiteral("40"), QStringLiteral("--address"),
        QStringLiteral("127.4.0.1"), QStringLiteral("--monitoring-addr"), QStringLiteral("127.0.0.1"),
        QStringLiteral("--monitoring-port"), QStringLiteral("22222"), QStringLiteral("--interval"), QStringLiteral("1"),
        QStringLiteral("--no-shared-block")}));
    StoreSettings(true, 22222, false, 5555);
    m_monitor = std::make_unique<KorMonitor>();
    QVERIFY(m_monitor->Start());
    // Nothing is selected: every time the list is shown again, the table reports it.
    QSignalSpy shown(Agents(), &AgentsTable::SelectedChanged);
    QElapsedTimer timer;
    timer.start();
    QTRY_COMPARE_WITH_TIMEOUT(Agents()->rowCount(), 40, 10000);
    const qint64 elapsedMs = timer.elapsed();
    for (quint16 port = sim.tcpPort; port < sim.tcpPort + 40; ++port)
        QVERIFY2(RowOf(Agents(), port) >= 0, qPrintable(QString::number(port)));
    // Once at once, then at most four times a second.
    QVERIFY2(shown.count() <= 2 + elapsedMs / 250,
        qPrintable(QStringLiteral("%1 times in %2 ms").arg(shown.count()).arg(elapsedMs)));
}

// The usage window opened from the main window: the controller hands it the recorder's report
// of the selected Manager and the history file's state, carries a new kept period to the
// recorder, and the samples that keep coming bring a new report.
void TestController::usageWindowShowsWhatTheRecorderHolds()
{
    const QString identity = QStringLiteral("66666666666666666666666666666666");
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--identity"), identity, QStringLiteral("--no-shared-block")}));
    StoreSettings(false, 22222, false, 5555, {QStringLiteral("127.0.0.1,%1,Lab,").arg(sim.tcpPort)});
    m_monitor = std::make_unique<KorMonitor>();
    QVERIFY(m_monitor->Start());
    QTRY_VERIFY_WITH_TIMEOUT(
        RowOf(Agents(), sim.tcpPort) >= 0 && Agents()->GetShownAgents().at(RowOf(Agents(), sim.tcpPort)).HasIdentity(),
        5000);
    Agents()->selectRow(RowOf(Agents(), sim.tcpPort));
    UsageRecorder* recorder = m_monitor->GetUsageRecorder();
    QTRY_VERIFY_WITH_TIMEOUT(recorder->WrittenCount() > 0, 10000);

    QVERIFY(m_monitor->GetUsageWindow() == nullptr);
    emit m_monitor->GetMainWindow()->ShowUsageWindow();
    UsageWindow* usage = m_monitor->GetUsageWindow();
    QVERIFY(usage != nullptr);
    QVERIFY(usage->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!usage->Rows().isEmpty(), 10000);
    for (const ReportRow& row : usage->Rows()) {
        QCOMPARE(QString::fromLatin1(row.manager.identity.toHex()), identity);
        QCOMPARE(row.manager.port, sim.tcpPort);
    }
    const auto* path = usage->findChild<QLabel*>(QStringLiteral("m_pathLabel"));
    QVERIFY2(path->text().contains(QDir::toNativeSeparators(HistoryFile::DefaultPath())), qPrintable(path->text()));

    auto* const spin = usage->findChild<QSpinBox*>(QStringLiteral("m_keptSpin"));
    QVERIFY(recorder->KeptDays() > 0);
    QCOMPARE(spin->value(), recorder->KeptDays());
    // A longer period is not asked: it reaches the recorder at once.
    const int longer = recorder->KeptDays() + 1;
    QVERIFY(longer <= spin->maximum());
    spin->setValue(longer);
    emit spin->editingFinished();
    QCOMPARE(recorder->KeptDays(), longer);

    QSignalSpy shown(usage, &UsageWindow::ReportShown);
    QVERIFY(shown.wait(UsageWindow::kRefreshDelayMs + 10000));
}

KOR_MONITOR_TEST_MAIN(TestController)

#include "test_controller.moc"
