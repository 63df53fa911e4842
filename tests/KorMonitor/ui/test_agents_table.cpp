// The Manager table of the main window: its selection and the bind actions that follow it,
// its order, icons, tool tips and context menu, from the mouse and the keyboard.
#include "KorMonitor/ui/AgentsTable.h"
#include "KorMonitor/ui/MainWindow.h"
#include "KorMonitor/ui/WindowLayoutSettings.h"

#include "tests/KorMonitor/ui/MainWindowTables.h"
#include "tests/support/Mnemonics.h"
#include "tests/support/MonitorTestMain.h"
#include "tests/support/Strings.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QHeaderView>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <iterator>
#include <memory>

// Lets a QVariant hold the type, which the "agent" column of managerToolTips_data() and its QFETCH
// need.
Q_DECLARE_METATYPE(CAgentVisibleInfo)

class TestAgentsTable : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around each test function and again for each data row, so
    // no case sees the window or selection of another.
    void init();
    void cleanup();

    void layoutAndHeader();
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
    void managerTableFromTheKeyboard();
    void managerToolTips_data();
    void managerToolTips();

private:
    std::unique_ptr<MainWindow> m_window;
    // Borrowed from m_window, which owns the table. It dangles from cleanup() until the next
    // init() sets it again.
    AgentsTable* m_agents = nullptr;
};

void TestAgentsTable::init()
{
    // Nothing of an earlier case's window layout.
    OpenWindowLayoutSettings()->clear();
    m_window = std::make_unique<MainWindow>();
    m_agents = Child<AgentsTable>(m_window.get(), "m_agentsTable");
}

void TestAgentsTable::cleanup()
{
    m_window.reset();
}

void TestAgentsTable::layoutAndHeader()
{
    QCOMPARE(m_agents->columnCount(), 1);
    QCOMPARE(m_agents->horizontalHeaderItem(0)->text(), QStringLiteral("Менеджеры"));
    // Read-only, one whole row selected at a time, texts never elided.
    QCOMPARE(m_agents->editTriggers(), QAbstractItemView::NoEditTriggers);
    // Other cases rely on this: with single selection and one column, selectedItems() holds at
    // most one item, and first() is the selected row.
    QCOMPARE(m_agents->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(m_agents->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(m_agents->textElideMode(), Qt::ElideNone);
    QVERIFY(!m_agents->horizontalHeader()->highlightSections());
    QVERIFY(m_agents->horizontalHeader()->isSortIndicatorShown());
    QVERIFY(m_agents->horizontalHeader()->stretchLastSection());
    QVERIFY(m_agents->verticalHeader()->isHidden());
    // The built-in sorting of QTableWidget orders by the items alone and could not hold the local
    // Manager on top in both directions. The sort indicator is shown all the same, and the table
    // keeps the order itself.
    QVERIFY(!m_agents->isSortingEnabled());
    QVERIFY(!m_agents->showGrid());
    QCOMPARE(m_agents->frameShape(), QFrame::StyledPanel);
    QCOMPARE(m_agents->frameShadow(), QFrame::Sunken);
    QCOMPARE(m_agents->lineWidth(), 10);
    QCOMPARE(m_agents->midLineWidth(), 0);
    // Starts ascending, which is why the first header click in localManagerFirstInBothDirections()
    // must give descending order.
    QCOMPARE(m_agents->horizontalHeader()->sortIndicatorSection(), 0);
    QCOMPARE(m_agents->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
}

// The first two columns set up the case; the last two are the expected enabled states. Attaching
// and detaching are never both enabled: a found Manager can only be attached, a bound one only
// detached.
void TestAgentsTable::bindActionsFollowSelection_data()
{
    QTest::addColumn<bool>("bound");
    QTest::addColumn<bool>("select");
    QTest::addColumn<bool>("attach");
    QTest::addColumn<bool>("detach");
    QTest::newRow("nothing selected") << false << false << false << false;
    QTest::newRow("found Manager") << false << true << true << false;
    QTest::newRow("bound Manager") << true << true << false << true;
}

void TestAgentsTable::bindActionsFollowSelection()
{
    QFETCH(bool, bound);
    QFETCH(bool, select);
    QFETCH(bool, attach);
    QFETCH(bool, detach);
    AgentFlags flags;
    flags.bound = bound;
    m_window->ShowAgents({Agent(QStringLiteral("Alpha"), 3185, 1, flags)});
    // Created after ShowAgents(), so that a signal sent while the table is filled would not be
    // counted; the count below belongs to the selection alone.
    QSignalSpy selected(m_window.get(), &MainWindow::SelectedAgentChanged);
    if (select)
        SelectRow(m_agents, 0);
    QCOMPARE(selected.count(), select ? 1 : 0);
    QCOMPARE(Action(m_window.get(), "m_attachAction")->isEnabled(), attach);
    QCOMPARE(Action(m_window.get(), "m_detachAction")->isEnabled(), detach);

    QString host;
    // Starts at 1 so that the 0 expected without a selection proves the call wrote the port even
    // when it returned false.
    quint16 port = 1;
    QCOMPARE(m_window->GetSelectedAgentAddress(&host, &port), select);
    QCOMPARE(host, select ? QStringLiteral("alpha.lan") : QString());
    QCOMPARE(port, quint16(select ? 3185 : 0));
    // Without a selection the identity is all zero, the same value a Manager of unknown identity
    // carries. The identity alone therefore doesn't tell the two apart, while the result of
    // GetSelectedAgentAddress() does.
    QCOMPARE(m_window->GetSelectedAgentIdentity(), select ? Identity(1) : Identity(0));

    // Selecting nothing again turns both off.
    m_agents->clearSelection();
    QVERIFY(!Action(m_window.get(), "m_attachAction")->isEnabled());
    QVERIFY(!Action(m_window.get(), "m_detachAction")->isEnabled());
}

// An update must carry the selection to the row where its Manager now stands. Beta is in row 1 at
// first; after the update the order is Aardvark, Alpha, Beta, so the selection has to move to row
// 2 without SelectedAgentChanged.
void TestAgentsTable::updateKeepingSelectionIsQuiet()
{
    m_window->ShowAgents({Agent(QStringLiteral("Alpha"), 3185, 1), Agent(QStringLiteral("Beta"), 3185, 2)});
    SelectRow(m_agents, 1);
    QSignalSpy selected(m_window.get(), &MainWindow::SelectedAgentChanged);
    // A new Manager sorts before the selected one; lagging changes nothing of the selection.
    AgentFlags lagging;
    lagging.lagging = true;
    m_window->ShowAgents({Agent(QStringLiteral("Beta"), 3185, 2, lagging), Agent(QStringLiteral("Alpha"), 3185, 1),
        Agent(QStringLiteral("Aardvark"), 3185, 3)});
    QCOMPARE(selected.count(), 0);
    CAgentVisibleInfo agent;
    QVERIFY(m_agents->GetSelectedAgent(&agent));
    QCOMPARE(agent.GetVisibleName(), QStringLiteral("Beta"));
    // Quiet doesn't mean stale: the selected record must already hold the new lagging state
    // although no signal was sent.
    QVERIFY(agent.IsLagging());
    // With no current row the left side becomes an empty text, so the comparison fails with a
    // readable message and first() is not called on what may be an empty list.
    QCOMPARE(
        m_agents->currentRow() >= 0 ? m_agents->selectedItems().first()->text() : QString(), QStringLiteral("Beta"));
}

// The counterpart of the quiet update: name, address and identity stay the same, but the bound
// state decides which action is enabled, so its change must be signalled once even though the
// selection stays on the same Manager.
void TestAgentsTable::updateFlippingBoundIsReported()
{
    m_window->ShowAgents({Agent(QStringLiteral("Alpha"), 3185, 1)});
    SelectRow(m_agents, 0);
    QVERIFY(Action(m_window.get(), "m_attachAction")->isEnabled());
    QSignalSpy selected(m_window.get(), &MainWindow::SelectedAgentChanged);
    AgentFlags bound;
    bound.bound = true;
    m_window->ShowAgents({Agent(QStringLiteral("Alpha"), 3185, 1, bound)});
    QCOMPARE(selected.count(), 1);
    QVERIFY(!Action(m_window.get(), "m_attachAction")->isEnabled());
    QVERIFY(Action(m_window.get(), "m_detachAction")->isEnabled());
}

void TestAgentsTable::renamedManagerFoundByIdentity()
{
    // Agent() derives the host from the name, so Alpha and Zulu differ in both name and address.
    // Only the identity made from 7 links them.
    m_window->ShowAgents({Agent(QStringLiteral("Alpha"), 3185, 7), Agent(QStringLiteral("Beta"), 3185, 8)});
    SelectRow(m_agents, 0);
    QSignalSpy selected(m_window.get(), &MainWindow::SelectedAgentChanged);
    // The same Manager under a new host name: found again by its identity, quietly.
    m_window->ShowAgents({Agent(QStringLiteral("Beta"), 3185, 8), Agent(QStringLiteral("Zulu"), 3185, 7)});
    QCOMPARE(selected.count(), 0);
    CAgentVisibleInfo agent;
    QVERIFY(m_agents->GetSelectedAgent(&agent));
    QCOMPARE(agent.GetVisibleName(), QStringLiteral("Zulu"));
    // Sorted by name, Beta is row 0 and Zulu row 1, so the selection has followed the Manager from
    // row 0 rather than staying with the row number.
    QCOMPARE(m_agents->selectedItems().first()->row(), 1);
}

// With all-zero identities the address is all that can match, and alpha.lan is missing from the
// second list. The selection must end empty, with one signal, and must not slip to Beta, which
// moves up into the row Alpha had.
void TestAgentsTable::vanishedSelectionIsReported()
{
    // No identity to fall back on: a Manager under a new name is another Manager.
    m_window->ShowAgents({Agent(QStringLiteral("Alpha"), 3185, 0), Agent(QStringLiteral("Beta"), 3185, 0)});
    SelectRow(m_agents, 0);
    QSignalSpy selected(m_window.get(), &MainWindow::SelectedAgentChanged);
    m_window->ShowAgents({Agent(QStringLiteral("Beta"), 3185, 0), Agent(QStringLiteral("Gamma"), 3185, 0)});
    QCOMPARE(selected.count(), 1);
    CAgentVisibleInfo agent;
    QVERIFY(!m_agents->GetSelectedAgent(&agent));
    QVERIFY(!Action(m_window.get(), "m_attachAction")->isEnabled());
}

void TestAgentsTable::localManagerFirstInBothDirections()
{
    AgentFlags local;
    local.local = true;
    // By name, Mid would not come first in ascending order, so its place at the top can only come
    // from the local flag. The flag also adds "(local)" to the shown text.
    m_window->ShowAgents({Agent(QStringLiteral("beta")), Agent(QStringLiteral("Alpha")),
        Agent(QStringLiteral("Mid"), 3185, 0, local), Agent(QStringLiteral("gamma"))});
    const QStringList ascending {
        QStringLiteral("Mid(local)"), QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("gamma")};
    const QStringList descending {
        QStringLiteral("Mid(local)"), QStringLiteral("gamma"), QStringLiteral("beta"), QStringLiteral("Alpha")};
    QCOMPARE(RowTexts(m_agents), ascending);
    // Each click reverses the order: odd clicks give descending, even ones ascending. Five is odd,
    // so the loop ends in descending order, which the check after it depends on.
    for (int click = 1; click <= 5; ++click) {
        ClickHeader(m_agents, 0);
        QCOMPARE(RowTexts(m_agents), click % 2 == 1 ? descending : ascending);
        QCOMPARE(m_agents->horizontalHeader()->sortIndicatorOrder(),
            click % 2 == 1 ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
    // A later list keeps the direction chosen (descending after five clicks).
    m_window->ShowAgents({Agent(QStringLiteral("b")), Agent(QStringLiteral("a")), Agent(QStringLiteral("c"))});
    // The list came as b, a, c. Ascending order would show a, b, c, so c, b, a proves that new
    // data is sorted by the direction chosen earlier.
    QCOMPARE(RowTexts(m_agents), QStringList({QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")}));
}

// The leading letters a to f make the sorted order equal the order of the array, so table row i
// can be checked against rows[i]. A new entry must keep its name in alphabetical order.
void TestAgentsTable::rowTextsAndIcons()
{
    struct Row {
        const char* name;
        AgentFlags flags;
        const char* icon;
    };
    // The flags stand in the order bound, lagging, local, online. Bound rows expect the icons
    // ending in M. The last two rows share one icon: once a bound Manager is offline, lagging no
    // longer makes a difference.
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
        // QIcon has no comparison of its own, so both icons are drawn at 16 by 16 and compared as
        // images.
        const QImage shown = m_agents->item(i, 0)->icon().pixmap(16, 16).toImage();
        const QImage expected
            = QIcon(QStringLiteral(":/res/%1.ico").arg(QString::fromLatin1(rows[i].icon))).pixmap(16, 16).toImage();
        // Passes the row's name as the message, so a failure tells which combination of flags got
        // the wrong icon.
        QVERIFY2(shown == expected, rows[i].name);
    }
}

void TestAgentsTable::contextMenuOffersWhatTheRowAllows_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("bound row") << 0 << QStringList({QStringLiteral("Изменить"), QStringLiteral("Открепить")});
    QTest::newRow("found row") << 1 << QStringList({QStringLiteral("Закрепить")});
    // Row -1 stands for no row; the test then asks for the menu at a point below the rows.
    QTest::newRow("empty space") << -1 << QStringList({QStringLiteral("Добавить")});
}

void TestAgentsTable::contextMenuOffersWhatTheRowAllows()
{
    QFETCH(int, row);
    QFETCH(QStringList, entries);
    // The window is given a size and shown first, so that the viewport height and the item
    // rectangles read below come from a real layout. The size also has to leave free space under
    // two rows for the "empty space" case.
    m_window->resize(828, 459);
    m_window->show();
    AgentFlags bound;
    bound.bound = true;
    // The names make the bound Manager row 0 and the found one row 1, as the data rows expect.
    m_window->ShowAgents({Agent(QStringLiteral("A-bound"), 1, 0, bound), Agent(QStringLiteral("B-found"))});
    // Two pixels above the lower edge of the viewport, in its coordinates, as visualItemRect()
    // gives them for the other cases.
    QPoint pos(10, m_agents->viewport()->height() - 2);
    if (row >= 0)
        pos = m_agents->visualItemRect(m_agents->item(row, 0)).center();
    // The menu is built without being opened, so its entries can be read with no popup to close,
    // and the pointer frees it at the end.
    const std::unique_ptr<QMenu> menu = m_agents->CreateContextMenu(pos);
    QStringList texts;
    for (QAction* action : menu->actions()) {
        texts << WithoutMnemonic(action->text());
        // Each entry needs a keyboard mnemonic. It is checked here on the raw text because the
        // comparison below uses the texts without it.
        QVERIFY2(!MnemonicOf(action->text()).isNull(), qPrintable(action->text()));
    }
    QCOMPARE(texts, entries);
}

void TestAgentsTable::tableActionsReachTheWindowSignals()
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
    // Counts can't be negative, so a sum of 0 means that none of the three signals was sent.
    QCOMPARE(binding.count() + unbinding.count() + editing.count(), 0);
    QCOMPARE(adding.count(), 1);

    SelectRow(m_agents, 0);
    Action(m_window.get(), "m_attachAction")->trigger();
    QCOMPARE(binding.count(), 1);
    // The first index picks the emission, the second its argument. The spy stores the shared
    // pointer, so the record can still be read after the signal has been delivered.
    const auto copy = binding.at(0).at(0).value<std::shared_ptr<CAgentVisibleInfo>>();
    QVERIFY(copy != nullptr);
    QCOMPARE(copy->GetHostName(), QStringLiteral("alpha.lan"));
    QCOMPARE(copy->GetPort(), quint16(3185));

    // Beta is bound, which is what enables the detach action; on Alpha the trigger would do
    // nothing.
    SelectRow(m_agents, 1);
    Action(m_window.get(), "m_detachAction")->trigger();
    m_agents->OnEditSelectedAgent();
    QCOMPARE(unbinding.count(), 1);
    QCOMPARE(editing.count(), 1);
}

void TestAgentsTable::managerTableFromTheKeyboard()
{
    m_window->show();
    // Key focus goes to a widget only in an active window, so the test waits for that before
    // setting focus.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // {true} sets only the first flag, bound; the others keep their defaults, so Beta is bound and
    // online.
    m_window->ShowAgents({Agent(QStringLiteral("Alpha"), 3185, 1), Agent(QStringLiteral("Beta"), 3185, 2, {true})});
    QSignalSpy selected(m_window.get(), &MainWindow::SelectedAgentChanged);
    m_agents->setFocus();
    // The current row without a selection (Ctrl moves it alone): Enter selects it.
    m_agents->selectionModel()->setCurrentIndex(m_agents->model()->index(1, 0), QItemSelectionModel::NoUpdate);
    QVERIFY(m_agents->selectedItems().isEmpty());
    QTest::keyClick(m_agents, Qt::Key_Return);
    QCOMPARE(m_agents->selectedItems().size(), 1);
    QCOMPARE(m_agents->selectedItems().first()->row(), 1);
    QVERIFY(selected.count() >= 1);
    QVERIFY(Action(m_window.get(), "m_detachAction")->isEnabled());

    // The menu key opens the menu of the selected row, at that row.
    QStringList shown;
    QPoint at;
    // Set before the event is sent, because an open menu may run its own event loop and hold up
    // sendEvent() until it closes. The timer still fires inside that loop, reads the entries and
    // closes the menu. If no menu is open by then, shown stays empty and the wait below fails.
    QTimer::singleShot(200, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions())
                shown << WithoutMnemonic(action->text());
            // Read before closing, in global coordinates, which is why the last check maps it back
            // to the viewport.
            at = menu->pos();
            menu->close();
        }
    });
    // What the platform makes of the menu key: a context menu event from the keyboard, at
    // the mouse pointer wherever it is.
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(1, 1), m_agents->mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(m_agents, &menuKey);
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 3000);
    QCOMPARE(shown, Strings({"Изменить", "Открепить"}));
    const QRect row = m_agents->visualItemRect(m_agents->item(1, 0));
    QVERIFY(row.contains(m_agents->viewport()->mapFromGlobal(at)));
}

void TestAgentsTable::managerToolTips_data()
{
    QTest::addColumn<CAgentVisibleInfo>("agent");
    QTest::addColumn<QStringList>("lines");
    // A fixed time whose day, month, hour, minute and second all differ, so that a swapped field
    // in the tool tip would show.
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    // The flags are bound, lagging, local, online, so this Manager is local and online and neither
    // bound nor lagging.
    CAgentVisibleInfo answering = Agent(QStringLiteral("Alpha"), 3185, 0xAB, {false, false, true, true});
    answering.SetHistory(true, true, when);
    answering.SetSource(AgentSource::Passive);
    CAgentVisibleInfo never = Agent(QStringLiteral("Склад"), 4000, 0, {true, true, false, false});
    // This Manager and the one named lost carry the same flags. The false here and the invalid
    // time make the difference: the tool tip says it has not answered yet, where the other says
    // the connection is lost.
    never.SetHistory(true, false, QDateTime());
    never.SetSource(AgentSource::Bound);
    CAgentVisibleInfo lagging = Agent(QStringLiteral("Gamma"), 5555, 0x01, {false, true, false, true});
    lagging.SetHistory(true, true, when);
    lagging.SetSource(AgentSource::Dns);
    CAgentVisibleInfo lost = Agent(QStringLiteral("Delta"), 5555, 0, {true, true, false, false});
    lost.SetHistory(true, true, when);
    lost.SetSource(AgentSource::Active);
    const QString last = QStringLiteral("Последний ответ: ") + when.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    // The identity is sixteen bytes of 0xAB, so the text is "ab" sixteen times: 32 lower-case
    // hexadecimal digits. The line about this computer appears because the local flag is set.
    QTest::newRow("local, answering") << answering
                                      << QStringList(
                                             {QStringLiteral("Alpha(local)"), QStringLiteral("Состояние: отвечает"),
                                                 QStringLiteral("Работает на этом компьютере"),
                                                 QStringLiteral("Адрес: alpha.lan, порт 3185"),
                                                 QStringLiteral("Идентификатор: ") + QStringLiteral("ab").repeated(16),
                                                 QStringLiteral("Найден: пассивным поиском"), last});
    // The host is the name in lower case, so the Cyrillic name gives склад.lan. An all-zero
    // identity is shown as not yet known, not as a row of zeros.
    QTest::newRow("bound, never reached")
        << never
        << QStringList({QStringLiteral("Склад"), QStringLiteral("Состояние: ещё не ответил"),
               QStringLiteral("Закреплённый Менеджер"), QStringLiteral("Адрес: склад.lan, порт 4000"),
               QStringLiteral("Идентификатор: ещё не известен"), QStringLiteral("Найден: закреплён пользователем"),
               QStringLiteral("Последний ответ: не было")});
    // Neither local nor bound, so the line between state and address is left out and six lines
    // remain instead of seven. The byte 0x01 must appear as "01", with its leading zero.
    QTest::newRow("lagging") << lagging
                             << QStringList({QStringLiteral("Gamma"),
                                    QStringLiteral("Состояние: сбои связи, последний запрос остался без ответа"),
                                    QStringLiteral("Адрес: gamma.lan, порт 5555"),
                                    QStringLiteral("Идентификатор: ") + QStringLiteral("01").repeated(16),
                                    QStringLiteral("Найден: DNS-поиском"), last});
    // A Manager can have a last answer and still an unknown identity: the two lines are filled
    // independently.
    QTest::newRow("bound, lost")
        << lost
        << QStringList({QStringLiteral("Delta"), QStringLiteral("Состояние: не отвечает, связь потеряна"),
               QStringLiteral("Закреплённый Менеджер"), QStringLiteral("Адрес: delta.lan, порт 5555"),
               QStringLiteral("Идентификатор: ещё не известен"), QStringLiteral("Найден: активным поиском"), last});
}

void TestAgentsTable::managerToolTips()
{
    QFETCH(CAgentVisibleInfo, agent);
    QFETCH(QStringList, lines);
    m_window->ShowAgents({agent});
    // Comparing the split list checks the number and order of the lines as well as their texts, so
    // an extra or missing line fails too.
    QCOMPARE(m_agents->item(0, 0)->toolTip().split(QLatin1Char('\n')), lines);
}

KOR_MONITOR_TEST_MAIN(TestAgentsTable)

#include "test_agents_table.moc"
