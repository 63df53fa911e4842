/*
 * Drives a real MainWindow, with its Manager table, client table and tray icon, and checks what it
 * shows and which signals it sends. The cases hand lists straight to ShowAgents and ShowClients,
 * so no network and no agent manager take part; clicks, selections and actions then play the user.
 * Each case gets a new window: init empties the stored layout before building it, and cleanup
 * destroys it, which writes the layout again. The restart cases use this by destroying the window
 * themselves and creating a second one. Signal spies are mostly attached after the starting state
 * is set up, so that they count just the effect under test.
 */
#include "ui/AgentsTable.h"
#include "discovery/CNameInfoGetter.h"
#include "ui/ClientsTable.h"
#include "ui/MainWindow.h"
#include "ui/TrayIcon.h"
#include "ui/WindowLayoutSettings.h"

#include "tests/support/FindChild.h"
#include "tests/support/ModalBoxAnswerer.h"
#include "tests/support/TextList.h"
#include "tests/support/MonitorTestMain.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTextBrowser>

namespace {

// Fills the whole identity with one byte value. Seed 0 leaves it all zero, which stands for a
// Manager without a known identity.
ManagerIdentity Identity(std::uint8_t seed)
{
    ManagerIdentity identity {};
    if (seed != 0)
        identity.fill(seed);
    return identity;
}

// The order of the fields matters: rowTextsAndIcons initialises this by position, as {bound,
// lagging, local, online}. By default a Manager is on-line and nothing else.
struct AgentFlags {
    bool bound = false;
    bool lagging = false;
    bool local = false;
    bool online = true;
};

// The host name is derived from the visible name: "Alpha" gets the host "alpha.lan". The two
// differ, so a check can tell which of them was used.
CAgentVisibleInfo Agent(const QString& name, quint16 port = 3185, std::uint8_t id = 0, AgentFlags flags = {})
{
    return CAgentVisibleInfo(name, name.toLower() + QStringLiteral(".lan"), port, Identity(id), flags.bound,
        flags.lagging, flags.local, flags.online);
}

// Key and time-out are given unsigned and stored in signed fields with the same bits: 0xFFFFFFFF
// is kept as -1. The numeric address is 0, so these clients appear under the host text as given.
CClientRecord Client(const QString& host, quint32 key, const QString& application, quint32 timeout, const QString& user,
    bool local = false)
{
    return CClientRecord(host, qint32(key), application, qint32(timeout), user, 0, local);
}

// A cell without an item yields an empty string, so the result has one text for each row and a gap
// shows up in the comparison instead of crashing the test.
QStringList RowTexts(const QTableWidget* table, int column = 0)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts << (table->item(row, column) != nullptr ? table->item(row, column)->text() : QString());
    return texts;
}

// Sorting is tested through a real mouse click, so the header's own handling of sections and sort
// indicator is covered as well.
void ClickHeader(QTableWidget* table, int column)
{
    QHeaderView* header = table->horizontalHeader();
    // The middle of the section, away from the edges where a press would start resizing. With the
    // initial widths 135 and 70 and no scrolling, column 1 is clicked at 135 + 35 = 170.
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    // The events go to the viewport, because a header is a scroll area and takes its mouse input
    // there.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
}

void SelectRow(QTableWidget* table, int row)
{
    table->selectRow(row);
}

QAction* Action(QWidget* window, const char* name)
{
    return Child<QAction>(window, name);
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyPictureLoads_data();
    void everyPictureLoads();
    void layoutAndNames();

    void bindActionsFollowSelection_data();
    void bindActionsFollowSelection();
    void updateKeepingSelectionIsQuiet();
    void updateFlippingBoundIsReported();
    void renamedManagerFoundByIdentity();
    void vanishedSelectionIsReported();
    void localManagerFirstInBothDirections();
    void rowTextsAndIcons();
    void contextMenuOffersWhatTheRowAllows_data();
    void contextMenuOffersWhatTheRowAllows();
    void tableActionsReachTheWindowSignals();

    void clientCellsAndCountLine();
    void clientSortByHeader_data();
    void clientSortByHeader();
    void clientSortUsesResolvedNames();
    void selectionChangeEmptiesClients();
    void headerAndHiddenColumnSurviveRestart();
    void columnMenuHidesAndShows();
    void windowLayoutSurvivesRestart();

    void minimiseHidesAndTrayRaisesInFormerSize();
    void stayOnTopKeepsVisibleWindowVisible();
    void settingsActionsAskForTheDialog();
    void missingHelpIsReported();
    void aboutShowsVersionAndSupport();

private:
    // Owns the window and, through it, both tables. After a reset the two pointers below are stale
    // until init runs again, so the restart cases look their tables up in the second window.
    std::unique_ptr<MainWindow> m_window;
    AgentsTable* m_agents = nullptr;
    ClientsTable* m_clients = nullptr;
};

void TestMainWindow::init()
{
    // Nothing of an earlier case's window layout.
    OpenWindowLayoutSettings()->clear();
    // Built after the stored layout has been emptied, since the constructor restores column
    // widths, hidden columns, sorting and geometry from it.
    m_window = std::make_unique<MainWindow>();
    m_agents = m_window->findChild<AgentsTable*>(QStringLiteral("m_agentsTable"));
    m_clients = m_window->findChild<ClientsTable*>(QStringLiteral("m_clientsTable"));
    // A failed check in init makes Qt Test skip the case itself, so the cases can use both tables
    // without testing the pointers.
    QVERIFY(m_agents != nullptr);
    QVERIFY(m_clients != nullptr);
}

void TestMainWindow::cleanup()
{
    // Destroying the window stores its layout, which is why the clearing belongs to init and would
    // be undone if it were done before this line.
    m_window.reset();
}

void TestMainWindow::everyPictureLoads_data()
{
    QTest::addColumn<QString>("path");
    // The row name is also the file name, so a failure names the picture directly.
    for (const char* name :
        {"KorMonitor", "KorMonitorAlarm", "AgentOK", "AgentBad", "AgentOKM", "AgentBadM", "AgentNoM"})
        QTest::newRow(name) << QStringLiteral(":/res/%1.ico").arg(QString::fromLatin1(name));
}

void TestMainWindow::everyPictureLoads()
{
    QFETCH(QString, path);
    QVERIFY2(QFile::exists(path), qPrintable(path));
    QImageReader reader(path);
    // Asks the reader separately because its error text says why a picture cannot be decoded, for
    // example when the image format plugin is absent.
    QVERIFY2(reader.canRead(), qPrintable(reader.errorString()));
    const QIcon icon(path);
    QVERIFY(!icon.isNull());
    for (int size : {16, 32, 48}) {
        const QPixmap pixmap = icon.pixmap(size, size);
        QVERIFY(!pixmap.isNull());
        // QIcon does not enlarge pictures, it returns a smaller one if need be. Getting exactly 48
        // by 48 therefore proves that the file holds a picture of at least that size.
        QCOMPARE(pixmap.size(), QSize(size, size));
    }
}

void TestMainWindow::layoutAndNames()
{
    QCOMPARE(m_window->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Монитор защиты Korvan"));
    QCOMPARE(m_window->size(), QSize(828, 459));
    QVERIFY(!m_window->windowIcon().isNull());
    // These are object names and must be kept letter for letter, including the spelling of
    // m_viewAttchedAction, since other cases look the actions up by them.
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
    // Separators have no text of their own, so a dash marks them and the comparison below covers
    // the grouping as well as the order.
    for (QAction* action : monitorMenu->actions())
        entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(entries,
        QStringList({QStringLiteral("Поверх остальных окон"), QStringLiteral("-"),
            QStringLiteral("Закрепить выбранный Менеджер"), QStringLiteral("Открепить выбранный Менеджер"),
            QStringLiteral("Добавить закреплённый Менеджер"), QStringLiteral("Закреплённые Менеджеры"),
            QStringLiteral("-"), QStringLiteral("&Использование лицензий..."), QStringLiteral("Настройки...")}));
    QSignalSpy usage(m_window.get(), &MainWindow::ShowUsageWindow);
    Action(m_window.get(), "m_usageAction")->trigger();
    QCOMPARE(usage.count(), 1);
    QCOMPARE(m_window->findChild<QMenu*>(QStringLiteral("menu_2"))->title(), QStringLiteral("&Справка"));

    QVERIFY(m_window->findChild<QSplitter*>(QStringLiteral("m_splitter")) != nullptr);
    QVERIFY(m_window->findChild<QWidget*>(QStringLiteral("verticalLayoutWidget")) != nullptr);
    auto* count = m_window->findChild<QLabel*>(QStringLiteral("m_clientsCountLabel"));
    QVERIFY(count != nullptr);
    // Empty until the first client list arrives, not a line with zeros.
    QVERIFY(count->text().isEmpty());
    QCOMPARE(m_agents->horizontalHeaderItem(0)->text(), QStringLiteral("Менеджеры"));
    QCOMPARE(RowTexts(m_clients).size(), 0);
    QStringList headers;
    for (int column = 0; column < m_clients->columnCount(); ++column)
        headers << m_clients->horizontalHeaderItem(column)->text();
    QCOMPARE(headers,
        QStringList({QStringLiteral("Адрес клиента"), QStringLiteral("ID ключа"), QStringLiteral("Приложение"),
            QStringLiteral("Тайм-аут"), QStringLiteral("Идентификатор пользователя")}));
    // These are the built-in widths. They can be expected here because init removed any stored
    // ones.
    QCOMPARE(m_clients->columnWidth(0), 135);
    QCOMPARE(m_clients->columnWidth(1), 70);
}

// The columns select and bound are the input, attach and detach the expected state of the two
// actions. At most one of these is enabled at a time, and neither without a selection.
void TestMainWindow::bindActionsFollowSelection_data()
{
    QTest::addColumn<bool>("bound");
    QTest::addColumn<bool>("select");
    QTest::addColumn<bool>("attach");
    QTest::addColumn<bool>("detach");
    QTest::newRow("nothing selected") << false << false << false << false;
    QTest::newRow("found Manager") << false << true << true << false;
    QTest::newRow("bound Manager") << true << true << false << true;
}

void TestMainWindow::bindActionsFollowSelection()
{
    QFETCH(bool, bound);
    QFETCH(bool, select);
    QFETCH(bool, attach);
    QFETCH(bool, detach);
    AgentFlags flags;
    flags.bound = bound;
    m_window->ShowAgents({Agent(QStringLiteral("Alpha"), 3185, 1, flags)});
    QSignalSpy selected(m_window.get(), &MainWindow::SelectedAgentChanged);
    if (select)
        SelectRow(m_agents, 0);
    // One selection must give one signal, even if the table reports the change more than once
    // internally.
    QCOMPARE(selected.count(), select ? 1 : 0);
    QCOMPARE(Action(m_window.get(), "m_attachAction")->isEnabled(), attach);
    QCOMPARE(Action(m_window.get(), "m_detachAction")->isEnabled(), detach);

    QString host;
    // Starts at 1, not 0, so that the comparison with 0 below proves that the port is written even
    // when nothing is selected.
    quint16 port = 1;
    QCOMPARE(m_window->GetSelectedAgentAddress(&host, &port), select);
    // The address is the host name, "alpha.lan", and not the visible name "Alpha".
    QCOMPARE(host, select ? QStringLiteral("alpha.lan") : QString());
    QCOMPARE(port, quint16(select ? 3185 : 0));
    // Without a selection the identity is the all-zero one.
    QCOMPARE(m_window->GetSelectedAgentIdentity(), select ? Identity(1) : Identity(0));

    // Selecting nothing again turns both off.
    m_agents->clearSelection();
    QVERIFY(!Action(m_window.get(), "m_attachAction")->isEnabled());
    QVERIFY(!Action(m_window.get(), "m_detachAction")->isEnabled());
}

void TestMainWindow::updateKeepingSelectionIsQuiet()
{
    m_window->ShowAgents({Agent(QStringLiteral("Alpha"), 3185, 1), Agent(QStringLiteral("Beta"), 3185, 2)});
    SelectRow(m_agents, 1);
    // Attached after the row was selected, so the count concerns the update alone.
    QSignalSpy selected(m_window.get(), &MainWindow::SelectedAgentChanged);
    // A new Manager sorts before the selected one; lagging changes nothing of the selection.
    AgentFlags lagging;
    lagging.lagging = true;
    // The list arrives unsorted. Sorted it reads Aardvark, Alpha, Beta, so the selected Manager
    // moves from row 1 to row 2.
    m_window->ShowAgents({Agent(QStringLiteral("Beta"), 3185, 2, lagging), Agent(QStringLiteral("Alpha"), 3185, 1),
        Agent(QStringLiteral("Aardvark"), 3185, 3)});
    QCOMPARE(selected.count(), 0);
    CAgentVisibleInfo agent;
    QVERIFY(m_agents->GetSelectedAgent(&agent));
    QCOMPARE(agent.GetVisibleName(), QStringLiteral("Beta"));
    // No signal was sent, yet the selected record is the new one: quiet means that the window is
    // not told, not that the data stays old.
    QVERIFY(agent.IsLagging());
    // The highlighted row must agree with GetSelectedAgent. Had the table kept the row number 1,
    // Alpha would be highlighted now. The test of currentRow keeps first() from being called when
    // no row is current.
    QCOMPARE(
        m_agents->currentRow() >= 0 ? m_agents->selectedItems().first()->text() : QString(), QStringLiteral("Beta"));
}

void TestMainWindow::updateFlippingBoundIsReported()
{
    m_window->ShowAgents({Agent(QStringLiteral("Alpha"), 3185, 1)});
    SelectRow(m_agents, 0);
    QVERIFY(Action(m_window.get(), "m_attachAction")->isEnabled());
    QSignalSpy selected(m_window.get(), &MainWindow::SelectedAgentChanged);
    AgentFlags bound;
    bound.bound = true;
    m_window->ShowAgents({Agent(QStringLiteral("Alpha"), 3185, 1, bound)});
    // The same Manager is still selected, but what may be done with it has changed, so this update
    // counts as a change of selection. The two actions depend on it.
    QCOMPARE(selected.count(), 1);
    QVERIFY(!Action(m_window.get(), "m_attachAction")->isEnabled());
    QVERIFY(Action(m_window.get(), "m_detachAction")->isEnabled());
}

void TestMainWindow::renamedManagerFoundByIdentity()
{
    m_window->ShowAgents({Agent(QStringLiteral("Alpha"), 3185, 7), Agent(QStringLiteral("Beta"), 3185, 8)});
    SelectRow(m_agents, 0);
    QSignalSpy selected(m_window.get(), &MainWindow::SelectedAgentChanged);
    // The same Manager under a new host name: found again by its identity, quietly.
    m_window->ShowAgents({Agent(QStringLiteral("Beta"), 3185, 8), Agent(QStringLiteral("Zulu"), 3185, 7)});
    // Name and host both changed, from alpha.lan to zulu.lan, so a search by address finds nothing
    // and the identity with seed 7 has to decide.
    QCOMPARE(selected.count(), 0);
    CAgentVisibleInfo agent;
    QVERIFY(m_agents->GetSelectedAgent(&agent));
    QCOMPARE(agent.GetVisibleName(), QStringLiteral("Zulu"));
    // Beta now sorts first, so the selection has moved from row 0 to row 1 along with the Manager.
    QCOMPARE(m_agents->selectedItems().first()->row(), 1);
}

void TestMainWindow::vanishedSelectionIsReported()
{
    // No identity to fall back on: a Manager under a new name is another Manager.
    m_window->ShowAgents({Agent(QStringLiteral("Alpha"), 3185, 0), Agent(QStringLiteral("Beta"), 3185, 0)});
    SelectRow(m_agents, 0);
    QSignalSpy selected(m_window.get(), &MainWindow::SelectedAgentChanged);
    m_window->ShowAgents({Agent(QStringLiteral("Beta"), 3185, 0), Agent(QStringLiteral("Gamma"), 3185, 0)});
    // Reported once, so that whoever listens learns that nothing is selected any more. The
    // selection must not pass to the Manager that has moved into the row.
    QCOMPARE(selected.count(), 1);
    CAgentVisibleInfo agent;
    QVERIFY(!m_agents->GetSelectedAgent(&agent));
    QVERIFY(!Action(m_window.get(), "m_attachAction")->isEnabled());
}

void TestMainWindow::localManagerFirstInBothDirections()
{
    AgentFlags local;
    local.local = true;
    m_window->ShowAgents({Agent(QStringLiteral("beta")), Agent(QStringLiteral("Alpha")),
        Agent(QStringLiteral("Mid"), 3185, 0, local), Agent(QStringLiteral("gamma"))});
    // The local Manager's text gets "(local)" added to its name. It stays on top whichever way the
    // rest is sorted, so reversing the order must not reverse this rule.
    const QStringList ascending {
        QStringLiteral("Mid(local)"), QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("gamma")};
    const QStringList descending {
        QStringLiteral("Mid(local)"), QStringLiteral("gamma"), QStringLiteral("beta"), QStringLiteral("Alpha")};
    QCOMPARE(RowTexts(m_agents), ascending);
    // The table starts ascending, so the odd clicks give descending order and the even ones
    // ascending. Several rounds show that the local row does not drift when the table is sorted
    // again and again.
    for (int click = 1; click <= 5; ++click) {
        ClickHeader(m_agents, 0);
        QCOMPARE(RowTexts(m_agents), click % 2 == 1 ? descending : ascending);
        QCOMPARE(m_agents->horizontalHeader()->sortIndicatorOrder(),
            click % 2 == 1 ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
    // A later list keeps the direction chosen (descending after five clicks).
    m_window->ShowAgents({Agent(QStringLiteral("b")), Agent(QStringLiteral("a")), Agent(QStringLiteral("c"))});
    // This list has no local Manager, so plain descending order is left.
    QCOMPARE(RowTexts(m_agents), QStringList({QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")}));
}

// Compares the picture in each row with the one expected for its state. The first letters of the
// names run from a to f, so the sorted rows have the same order as the array and one index serves
// for both.
void TestMainWindow::rowTextsAndIcons()
{
    struct Row {
        const char* name;
        AgentFlags flags;
        const char* icon;
    };
    // Being off-line outweighs lagging: the last two rows get the same picture. There is no row
    // for an off-line Manager that is not bound, as such entries leave the live list.
    const Row rows[] = {
        {"a-answering", {false, false, false, true}, "AgentOK"},
        {"b-lagging", {false, true, false, true}, "AgentBad"},
        {"c-bound", {true, false, false, true}, "AgentOKM"},
        {"d-bound-lagging", {true, true, false, true}, "AgentBadM"},
        {"e-bound-offline", {true, false, false, false}, "AgentNoM"},
        {"f-bound-offline-lagging", {true, true, false, false}, "AgentNoM"},
    };
    QVector<CAgentVisibleInfo> agents;
    for (const Row& row : rows)
        agents << Agent(QString::fromLatin1(row.name), 1, 0, row.flags);
    m_window->ShowAgents(agents);
    QCOMPARE(m_agents->rowCount(), int(std::size(rows)));
    for (int i = 0; i < int(std::size(rows)); ++i) {
        // Icons cannot be compared with each other directly, so both are drawn at 16 by 16 and
        // compared by their pixels.
        const QImage shown = m_agents->item(i, 0)->icon().pixmap(16, 16).toImage();
        const QImage expected
            = QIcon(QStringLiteral(":/res/%1.ico").arg(QString::fromLatin1(rows[i].icon))).pixmap(16, 16).toImage();
        QVERIFY2(shown == expected, rows[i].name);
    }
}

void TestMainWindow::contextMenuOffersWhatTheRowAllows_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("bound row") << 0 << QStringList({QStringLiteral("Изменить"), QStringLiteral("Открепить")});
    QTest::newRow("found row") << 1 << QStringList({QStringLiteral("Закрепить")});
    // Row -1 means a point below the last row; there the menu offers adding, since no Manager is
    // under the pointer.
    QTest::newRow("empty space") << -1 << QStringList({QStringLiteral("Добавить")});
}

void TestMainWindow::contextMenuOffersWhatTheRowAllows()
{
    QFETCH(int, row);
    QFETCH(QStringList, entries);
    // Shown at a fixed size, because the positions below depend on a finished layout of the table.
    m_window->resize(828, 459);
    m_window->show();
    AgentFlags bound;
    bound.bound = true;
    m_window->ShowAgents({Agent(QStringLiteral("A-bound"), 1, 0, bound), Agent(QStringLiteral("B-found"))});
    // Two pixels above the lower edge. With just two rows in the table this point hits no item.
    QPoint pos(10, m_agents->viewport()->height() - 2);
    if (row >= 0)
        pos = m_agents->visualItemRect(m_agents->item(row, 0)).center();
    // The menu is returned instead of being opened, so its entries can be read without a modal
    // loop. The caller owns it.
    const std::unique_ptr<QMenu> menu = m_agents->CreateContextMenu(pos);
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    QCOMPARE(texts, entries);
}

void TestMainWindow::tableActionsReachTheWindowSignals()
{
    AgentFlags bound;
    bound.bound = true;
    m_window->ShowAgents({Agent(QStringLiteral("Alpha"), 3185, 1), Agent(QStringLiteral("Beta"), 2000, 2, bound)});
    QSignalSpy binding(m_window.get(), &MainWindow::BoundingAgent);
    QSignalSpy unbinding(m_window.get(), &MainWindow::UnboundingSelectedAgent);
    QSignalSpy editing(m_window.get(), &MainWindow::EditingSelectedAgent);
    QSignalSpy adding(m_window.get(), &MainWindow::AddingBoundAgent);

    // Nothing selected: only adding means something.
    m_agents->OnMakeBoundSelectedAgent();
    m_agents->OnMakeUnboundSelectedAgent();
    m_agents->OnEditSelectedAgent();
    Action(m_window.get(), "m_addAction")->trigger();
    // The three counts are added up, so a single signal from any of these slots without a
    // selection fails the check. Adding needs no selection and is counted on its own.
    QCOMPARE(binding.count() + unbinding.count() + editing.count(), 0);
    QCOMPARE(adding.count(), 1);

    SelectRow(m_agents, 0);
    Action(m_window.get(), "m_attachAction")->trigger();
    QCOMPARE(binding.count(), 1);
    // The signal carries a shared copy of the record, so a receiver can go on using it after the
    // table has been filled anew.
    const auto copy = binding.at(0).at(0).value<std::shared_ptr<CAgentVisibleInfo>>();
    QVERIFY(copy != nullptr);
    QCOMPARE(copy->GetHostName(), QStringLiteral("alpha.lan"));
    QCOMPARE(copy->GetPort(), quint16(3185));

    SelectRow(m_agents, 1);
    // The detach action and the edit slot send signals without an agent being checked here; they
    // refer to the row selected just before.
    Action(m_window.get(), "m_detachAction")->trigger();
    m_agents->OnEditSelectedAgent();
    QCOMPARE(unbinding.count(), 1);
    QCOMPARE(editing.count(), 1);
}

void TestMainWindow::clientCellsAndCountLine()
{
    // The second client has the largest unsigned values, the third zeros and an empty user, so
    // both ends of the ranges are displayed.
    m_window->ShowClients({Client(QStringLiteral("10.0.0.7"), 0x1A2B, QStringLiteral("Бухгалтерия"), 30,
                               QStringLiteral("ivanov"), true),
        Client(QStringLiteral("10.0.0.8"), 0xFFFFFFFF, QStringLiteral("Склад"), 4294967295u, QStringLiteral("petrov")),
        Client(QStringLiteral("10.0.0.9"), 0, QStringLiteral("Склад"), 0, QString(), true)});
    QCOMPARE(m_clients->rowCount(), 3);
    // Keys appear as eight upper-case hex digits with leading zeros: 0x1A2B becomes 00001A2B. The
    // stored -1 must come out as FFFFFFFF.
    QCOMPARE(RowTexts(m_clients, 1),
        QStringList({QStringLiteral("00001A2B"), QStringLiteral("FFFFFFFF"), QStringLiteral("00000000")}));
    // The time-out is also read as unsigned: the stored -1 is shown as 4294967295.
    QCOMPARE(
        RowTexts(m_clients, 3), QStringList({QStringLiteral("30"), QStringLiteral("4294967295"), QStringLiteral("0")}));
    QCOMPARE(m_clients->item(0, 4)->text(), QStringLiteral("ivanov"));
    QCOMPARE(m_clients->item(0, 2)->text(), QStringLiteral("Бухгалтерия"));
    // The host column is not centred. The mask looks at that one bit, so it does not matter how
    // else the cell is aligned.
    QCOMPARE(Qt::Alignment(m_clients->item(0, 0)->textAlignment()) & Qt::AlignHCenter, Qt::Alignment());
    for (int column = 1; column < 5; ++column)
        QCOMPARE(Qt::Alignment(m_clients->item(0, column)->textAlignment()), Qt::AlignHCenter | Qt::AlignVCenter);
    auto* count = m_window->findChild<QLabel*>(QStringLiteral("m_clientsCountLabel"));
    // Three clients were given, of which the first and the third are local.
    QCOMPARE(count->text(), QStringLiteral("Зарегистрировано клиентов: 3   В том числе локальных: 2"));

    // A shorter list replaces the longer one whole.
    m_window->ShowClients({Client(QStringLiteral("10.0.0.1"), 1, QStringLiteral("x"), 1, QStringLiteral("u"))});
    // Checks the row count together with the count line, since both must follow the new list and
    // nothing of the old three rows may remain.
    QCOMPARE(m_clients->rowCount(), 1);
    QCOMPARE(count->text(), QStringLiteral("Зарегистрировано клиентов: 1   В том числе локальных: 0"));
}

// The column clicks lists the header sections to press, one after the other. The first press on a
// new column sorts it ascending, a second one reverses it.
void TestMainWindow::clientSortByHeader_data()
{
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QStringList>("hosts");
    // Clients: host, key, application, time-out, user.
    //   b-host 0x10 "beta" 5 "Zed";  A-host 0x2 "Alpha" 300 "amy";  c-host 0xFFFFFFF0 "gamma" 40 "Bob"
    QTest::newRow("start: host ascending") << QList<int> {} << Strings({"A-host", "b-host", "c-host"});
    // One click is enough here, because the table already starts sorted by host in ascending
    // order.
    QTest::newRow("host descending") << QList<int> {0} << Strings({"c-host", "b-host", "A-host"});
    // The keys are 0x2, 0x10 and 0xFFFFFFF0. Compared as signed numbers the last one would be -16
    // and c-host would come first.
    QTest::newRow("key ascending, unsigned") << QList<int> {1} << Strings({"A-host", "b-host", "c-host"});
    QTest::newRow("key descending") << QList<int> {1, 1} << Strings({"c-host", "b-host", "A-host"});
    QTest::newRow("application") << QList<int> {2} << Strings({"A-host", "b-host", "c-host"});
    // Compared as numbers: 5, 40, 300. As text the order would be "300", "40", "5", exactly the
    // reverse.
    QTest::newRow("time-out") << QList<int> {3} << Strings({"b-host", "c-host", "A-host"});
    QTest::newRow("time-out descending") << QList<int> {3, 3} << Strings({"A-host", "c-host", "b-host"});
    // Ignoring case gives amy, Bob, Zed. A plain comparison of characters would put the capitals
    // first and amy last.
    QTest::newRow("user ignoring case") << QList<int> {4} << Strings({"A-host", "c-host", "b-host"});
    QTest::newRow("user descending") << QList<int> {4, 4} << Strings({"b-host", "c-host", "A-host"});
}

void TestMainWindow::clientSortByHeader()
{
    QFETCH(QList<int>, clicks);
    QFETCH(QStringList, hosts);
    // The clicks below need real section positions, so the window is laid out and shown before the
    // first one.
    m_window->resize(828, 459);
    m_window->show();
    m_window->ShowClients({Client(QStringLiteral("b-host"), 0x10, QStringLiteral("beta"), 5, QStringLiteral("Zed")),
        Client(QStringLiteral("A-host"), 0x2, QStringLiteral("Alpha"), 300, QStringLiteral("amy")),
        Client(QStringLiteral("c-host"), 0xFFFFFFF0, QStringLiteral("gamma"), 40, QStringLiteral("Bob"))});
    // The empty list of the first data row leaves the initial order to be checked.
    for (int column : clicks)
        ClickHeader(m_clients, column);
    QCOMPARE(RowTexts(m_clients, 0), hosts);
    // The rows were filled whole: every column belongs to its host.
    for (int row = 0; row < m_clients->rowCount(); ++row) {
        // GetShownClients has to be in the order of the rows, so that a row number leads to the
        // right record after sorting.
        const CClientRecord& shown = m_clients->GetShownClients().at(row);
        QCOMPARE(m_clients->item(row, 4)->text(), shown.GetUserId());
        QCOMPARE(m_clients->item(row, 0)->text(), shown.GetHost());
    }
}

void TestMainWindow::clientSortUsesResolvedNames()
{
    // Names whose order is the reverse of their addresses': the table shows and sorts names.
    CNameInfoGetter* names = CNameInfoGetter::instance();
    names->SetResolve(true);
    // The answer is passed in by hand, so no real lookup is needed. The number is the address with
    // its first part in the highest byte: 0x0A000001 is 10.0.0.1.
    names->OnLookupCompleted(0x0A000001, QStringLiteral("zeta.lan"));
    names->OnLookupCompleted(0x0A000002, QStringLiteral("alpha.lan"));
    // The third client gets no answer and keeps being shown by its address, next to the two with
    // names.
    const QVector<CClientRecord> clients {
        CClientRecord(QStringLiteral("10.0.0.1"), 1, QStringLiteral("a"), 1, QString(), 0x0A000001, false),
        CClientRecord(QStringLiteral("10.0.0.2"), 1, QStringLiteral("a"), 1, QString(), 0x0A000002, false),
        CClientRecord(QStringLiteral("10.0.0.3"), 1, QStringLiteral("a"), 1, QString(), 0x0A000003, false)};
    m_window->ShowClients(clients);
    QCOMPARE(RowTexts(m_clients, 0), Strings({"10.0.0.3", "alpha.lan", "zeta.lan"}));
    // Without resolution the addresses are shown, in their own order.
    names->SetResolve(false);
    // The list is handed over again so that the cells are filled under the new setting. The name
    // getter is shared by the whole program and outlives the window, so the setting made above
    // stays in force for later cases.
    m_window->ShowClients(clients);
    QCOMPARE(RowTexts(m_clients, 0), Strings({"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
}

void TestMainWindow::selectionChangeEmptiesClients()
{
    m_window->ShowAgents({Agent(QStringLiteral("Alpha"), 3185, 1), Agent(QStringLiteral("Beta"), 3185, 2)});
    SelectRow(m_agents, 0);
    m_window->ShowClients({Client(QStringLiteral("h"), 1, QStringLiteral("a"), 1, QStringLiteral("u"))});
    auto* count = m_window->findChild<QLabel*>(QStringLiteral("m_clientsCountLabel"));
    const QString before = count->text();
    SelectRow(m_agents, 1);
    // The clients shown belonged to the Manager selected before. They must not stand under the new
    // one while its own list is still awaited.
    QCOMPARE(m_clients->rowCount(), 0);
    // The count line keeps its text until the next client list.
    QCOMPARE(count->text(), before);
}

void TestMainWindow::headerAndHiddenColumnSurviveRestart()
{
    m_window->resize(828, 459);
    m_window->show();
    m_clients->setColumnWidth(2, 150);
    // Two clicks: the first sorts by time-out ascending, the second turns it to descending, which
    // is not the initial state and so can be recognised after the restart.
    ClickHeader(m_clients, 3);
    ClickHeader(m_clients, 3);
    // The actions of the column menu have the order of the columns, so entry 1 stands for the key
    // column.
    m_clients->GetColumnMenu()->actions().at(1)->setChecked(false);
    QVERIFY(m_clients->isColumnHidden(1));
    // The layout is stored when the window is destroyed, so this must precede reading it. From
    // here on m_clients must not be used.
    m_window.reset();

    const QByteArray visibility
        = OpenWindowLayoutSettings()->value(QStringLiteral("ClientsTable/headerVisibility")).toByteArray();
    // One byte for each of the five columns, 1 for visible and 0 for hidden. The length is given
    // explicitly, because the zero in second place would otherwise end the array after one byte.
    QCOMPARE(visibility, QByteArray("\x01\x00\x01\x01\x01", 5));

    // Reads the layout just stored, as a newly started program would.
    MainWindow again;
    auto* clients = again.findChild<ClientsTable*>(QStringLiteral("m_clientsTable"));
    QVERIFY(clients->isColumnHidden(1));
    QVERIFY(!clients->isColumnHidden(0));
    // This width was set by hand above and differs from the initial one, so it can only come from
    // the stored layout.
    QCOMPARE(clients->columnWidth(2), 150);
    QCOMPARE(clients->horizontalHeader()->sortIndicatorSection(), 3);
    QCOMPARE(clients->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    // The restored sort applies to the next list.
    again.ShowClients({Client(QStringLiteral("x"), 1, QStringLiteral("a"), 5, QStringLiteral("u")),
        Client(QStringLiteral("y"), 1, QStringLiteral("a"), 50, QStringLiteral("u"))});
    // By time-out in descending order, 50 comes before 5. It shows that the restored indicator
    // also governs the sorting and is not mere decoration.
    QCOMPARE(RowTexts(clients, 0), QStringList({QStringLiteral("y"), QStringLiteral("x")}));
    // The column menu starts from what is shown.
    QVERIFY(!clients->GetColumnMenu()->actions().at(1)->isChecked());
    // A visible column is checked too, so a menu with every entry cleared would not pass.
    QVERIFY(clients->GetColumnMenu()->actions().at(0)->isChecked());
}

void TestMainWindow::columnMenuHidesAndShows()
{
    QMenu* menu = m_clients->GetColumnMenu();
    // The same menu object is returned each time. References to its actions therefore stay usable,
    // and their check marks keep step with the columns.
    QCOMPARE(menu, m_clients->GetColumnMenu());
    QStringList texts;
    for (QAction* action : menu->actions()) {
        texts << action->text();
        QVERIFY(action->isCheckable());
        QVERIFY(action->isChecked());
    }
    QCOMPARE(texts.size(), 5);
    QCOMPARE(texts.at(4), QStringLiteral("Идентификатор пользователя"));
    // Toggling the action alone must hide the column, with no further call; the second toggle
    // brings it back.
    menu->actions().at(4)->toggle();
    QVERIFY(m_clients->isColumnHidden(4));
    menu->actions().at(4)->toggle();
    QVERIFY(!m_clients->isColumnHidden(4));
}

void TestMainWindow::windowLayoutSurvivesRestart()
{
    m_window->show();
    // Different from the initial 828 by 459, so that a restored size cannot be mistaken for the
    // default one.
    m_window->setGeometry(40, 50, 700, 400);
    // Closing must be accepted, and the layout is read after the window object is gone as well.
    QVERIFY(m_window->close());
    m_window.reset();
    QVERIFY(!OpenWindowLayoutSettings()->value(QStringLiteral("MainWindow/geometry")).toByteArray().isEmpty());
    QVERIFY(OpenWindowLayoutSettings()->contains(QStringLiteral("MainWindow/state")));

    MainWindow again;
    // Just the size is compared, as the place of a window may be decided by the window system.
    QCOMPARE(again.size(), QSize(700, 400));
}

void TestMainWindow::minimiseHidesAndTrayRaisesInFormerSize()
{
    m_window->show();
    m_window->resize(640, 380);
    // Minimising is tried on a window that is really on the screen, since before that the change
    // of state might not be delivered.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->showMinimized();
    // Hiding follows the change of state through the event loop, so it is polled for.
    QTRY_VERIFY(!m_window->isVisible());

    // Sending the icon's signal replaces a press on it, so the case does not depend on a system
    // tray being present.
    emit m_window->GetTrayIcon()->RaiseWindowPressed();
    QVERIFY(m_window->isVisible());
    QVERIFY(!m_window->isMinimized());
    // The size from before minimising must return, not the initial one.
    QCOMPARE(m_window->size(), QSize(640, 380));

    // A maximised window comes back maximised.
    m_window->showMaximized();
    // Minimised straight from the maximised state: raising has to remove just the minimised state
    // and keep the other.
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
    // Changing window flags makes Qt hide the window, so the action has to show it again
    // afterwards. Without that, the window would vanish at the user's click.
    QVERIFY(m_window->isVisible());
    QVERIFY(m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The tray menu shows the same action.
    QVERIFY(m_window->GetTrayIcon()->GetMenu()->actions().contains(overlap));
    // The way back changes the flags once more, so it needs the same showing again.
    overlap->trigger();
    QVERIFY(m_window->isVisible());
    QVERIFY(!m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

    // In the tray it stays in the tray.
    m_window->showMinimized();
    QTRY_VERIFY(!m_window->isVisible());
    overlap->trigger();
    // The counterpart of the check above: the window may be shown again after the change of flags
    // just when it was visible before.
    QVERIFY(!m_window->isVisible());
}

void TestMainWindow::settingsActionsAskForTheDialog()
{
    QSignalSpy settings(m_window.get(), &MainWindow::ShowSettingsDialog);
    Action(m_window.get(), "m_settingsAction")->trigger();
    Action(m_window.get(), "m_viewAttchedAction")->trigger();
    QCOMPARE(settings.count(), 2);
    // The argument tells the receiver whether the dialog was asked for through the view of bound
    // Managers; the plain settings action sends false.
    QCOMPARE(settings.at(0).at(0).toBool(), false);
    QCOMPARE(settings.at(1).at(0).toBool(), true);
}

void TestMainWindow::missingHelpIsReported()
{
    // This test has no help pages beside it.
    QVERIFY(!QDir(QCoreApplication::applicationDirPath()).exists(QStringLiteral("help/kormonitor.htm")));
    m_window->show();
    // Must exist before the action is triggered. The message box is modal, so trigger does not
    // return until something has answered it.
    ModalBoxAnswerer answer(QMessageBox::Ok);
    Action(m_window.get(), "m_helpAction")->trigger();
    QVERIFY(answer.Seen());
    QCOMPARE(answer.Title(), QCoreApplication::applicationName());
    QCOMPARE(answer.Text(), QStringLiteral("Не удалось запустить справку."));
    QCOMPARE(answer.Icon(), QMessageBox::Warning);
    QCOMPARE(answer.ButtonTexts().size(), 1);
    QVERIFY(answer.Answered());
    // The failure ends with the warning; the main window stays open.
    QVERIFY(m_window->isVisible());
}

void TestMainWindow::aboutShowsVersionAndSupport()
{
    m_window->show();
    // The dialog lives just while the action runs. The callback copies what is to be checked into
    // these locals, and the comparisons follow once it is closed.
    QString title;
    QString text;
    QSize size;
    bool supportWarned = false;
    QString supportText;
    // Called while the About window is open. A failed check in here would merely leave the lambda,
    // so a child that is not found leaves its variable at the initial value and one of the checks
    // at the end fails.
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
            // A second modal box opens inside the first. Its answerer is therefore set up before
            // the click, which returns after the warning has been closed.
            QTest::mouseClick(support, Qt::LeftButton);
            supportWarned = warning.Seen();
            supportText = warning.Text();
        }
    });
    // Blocks until the callback has run and the dialog has been answered, so the checks below see
    // filled variables.
    Action(m_window.get(), "m_aboutAction")->trigger();
    QVERIFY(about.Seen());
    QCOMPARE(about.ObjectName(), QStringLiteral("AboutWindow"));
    QCOMPARE(title, QStringLiteral("О программе Монитор защиты Korvan"));
    QCOMPARE(size, QSize(475, 460));
    // Compares the beginning of the text, so the version may be followed by anything. On failure
    // the whole text is printed.
    QVERIFY2(text.startsWith(QStringLiteral("Версия 3.08.0044")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("support@")));
    // Starts as false, so this fails both when the button was not found and when no warning
    // appeared.
    QVERIFY(supportWarned);
    QCOMPARE(supportText, QStringLiteral("Не удалось запустить справку."));
}

// The macro supplies the main function for this test. The include below brings in the moc output
// for the class, which is declared in a source file and not in a header.
KOR_MONITOR_TEST_MAIN(TestMainWindow)

#include "test_main_window.moc"
