/*
 * Drives the monitor's main window through Qt Test and checks what a user would see, hear of
 * through signals, or find on disk. Before a case runs, init() empties the stored layout and
 * builds a fresh window; cleanup() destroys it. Most cases push a list in with ShowAgents() or
 * ShowClients(), act through clicks, keys or actions, then read back cells, signals, settings,
 * clipboard text or files. The helpers in the unnamed namespaces build records from a few
 * arguments and turn table rows into string lists that compare in one step. Modal dialogs are
 * handled by an answerer made before the action that opens them.
 */
#include "KorMonitor/agents/ClientComparator.h"
#include "KorMonitor/ui/AgentsTable.h"
#include "KorMonitor/discovery/CNameInfoGetter.h"
#include "KorMonitor/ui/ClientsTable.h"
#include "KorMonitor/ui/HelpKey.h"
#include "KorMonitor/ui/IconChanger.h"
#include "KorMonitor/ui/MainWindow.h"
#include "KorMonitor/ui/TrayIcon.h"
#include "KorMonitor/ui/WindowLayoutSettings.h"

#include "tests/support/FindChild.h"
#include "tests/support/Mnemonics.h"
#include "tests/support/ModalBoxAnswerer.h"
#include "tests/support/Strings.h"
#include "tests/support/MonitorTestMain.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QFileInfo>
#include <QFileDialog>
#include <QClipboard>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTextBrowser>

// Lets managerToolTips_data() keep whole CAgentVisibleInfo objects in a test column and QFETCH
// take them out again. The macro has to stand at global scope, so it comes before the unnamed
// namespace.
Q_DECLARE_METATYPE(CAgentVisibleInfo)

namespace {

// Builds a recognisable identity by repeating one byte: Identity(0xAB) appears in a tool tip as
// "ab" sixteen times. Seed 0 leaves the value zeroed, which the cases use for a Manager whose
// identity is not known.
ManagerIdentity Identity(std::uint8_t seed)
{
    ManagerIdentity identity {};
    if (seed != 0)
        identity.fill(seed);
    return identity;
}

// Filled by position in several cases, so the order of the fields matters: {true, true, false,
// false} is bound, lagging, not local and not online. Inserting a field in the middle would
// silently change the meaning of those lists.
struct AgentFlags {
    bool bound = false;
    bool lagging = false;
    bool local = false;
    // On by default, so that a case which sets one other flag, or writes just {true} for bound,
    // still gets a Manager that is online.
    bool online = true;
};

// The host name is derived from the visible name: "Alpha" becomes "alpha.lan". Giving a Manager
// another name therefore changes its host as well, and with the same port only the identity can
// link the two.
CAgentVisibleInfo Agent(const QString& name, quint16 port = 3185, std::uint8_t id = 0, AgentFlags flags = {})
{
    return CAgentVisibleInfo(name, name.toLower() + QStringLiteral(".lan"), port, Identity(id), flags.bound,
        flags.lagging, flags.local, flags.online);
}

// Key and time-out come in unsigned and are cast to signed for the record, so 0xFFFFFFFF travels
// as -1 and must come out of the table unsigned again. The numeric address is 0 here; cases that
// need a real one construct CClientRecord directly.
CClientRecord Client(const QString& host, quint32 key, const QString& application, quint32 timeout, const QString& user,
    bool local = false)
{
    return CClientRecord(host, qint32(key), application, qint32(timeout), user, 0, local);
}

// Reads one column from top to bottom in the order shown. A cell without an item gives an empty
// string, so the list has as many entries as the table has rows and an index in it is a row
// number.
QStringList RowTexts(const QTableWidget* table, int column = 0)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts << (table->item(row, column) != nullptr ? table->item(row, column)->text() : QString());
    return texts;
}

// Sends a real mouse click to the header, so sorting runs the way a user starts it. The middle of
// the section is used because the edges are resize handles. The column must be visible, or its
// position means nothing.
void ClickHeader(QTableWidget* table, int column)
{
    QHeaderView* header = table->horizontalHeader();
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
}

void SelectRow(QTableWidget* table, int row)
{
    table->selectRow(row);
}

// The callers use the result without a null check, so the name has to match the action's object
// name letter for letter, odd spellings included.
QAction* Action(QWidget* window, const char* name)
{
    return Child<QAction>(window, name);
}

} // namespace

// Qt Test runs the private slots as cases. A slot ending in _data fills the table for the slot of
// the same name, and init() and cleanup() then run around each of its rows, so no row sees the
// window of the one before.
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
    void clientSelectionFollowsTheClient();
    void clientTextsCutAtZeroWithoutControls();
    void selectionChangeEmptiesClients();
    void headerAndHiddenColumnSurviveRestart();
    void columnMenuHidesAndShows();
    void windowLayoutSurvivesRestart();

    void minimiseHidesAndTrayRaisesInFormerSize();
    void stayOnTopKeepsVisibleWindowVisible();
    void settingsActionsAskForTheDialog();
    void missingHelpIsReported();
    void trayIsArmedAfterThreeSeconds();
    void helpKeyOpensEachWindowsTopic();
    void managerTableFromTheKeyboard();
    void copyTheSelectedClient();
    void saveTheClientList();
    void failedSaveLosesNothing();
    void findLineFiltersTheClients();
    void managerToolTips_data();
    void managerToolTips();
    void aboutShowsVersionAndSupport();

private:
    // The sole owner of the window. The restart cases reset it themselves part of the way through;
    // the reset in cleanup() then finds it empty and does nothing.
    std::unique_ptr<MainWindow> m_window;
    // This pointer and the next are borrowed from the window's children. They dangle once m_window
    // is reset, so a case that goes on with a second window must look its tables up there.
    AgentsTable* m_agents = nullptr;
    ClientsTable* m_clients = nullptr;
};

void TestMainWindow::init()
{
    // Nothing of an earlier case's window layout.
    OpenWindowLayoutSettings()->clear();
    // Built after the settings are cleared, because the window takes its stored layout while it is
    // being constructed: windowLayoutSurvivesRestart() finds the restored size before show(). The
    // other way round, sizes and sort order would leak from case to case.
    m_window = std::make_unique<MainWindow>();
    m_agents = m_window->findChild<AgentsTable*>(QStringLiteral("m_agentsTable"));
    m_clients = m_window->findChild<ClientsTable*>(QStringLiteral("m_clientsTable"));
    // findChild() gives null for an unknown name. A failure in init() makes Qt Test skip the case,
    // so the cases can use both pointers unchecked.
    QVERIFY(m_agents != nullptr);
    QVERIFY(m_clients != nullptr);
}

// Runs after a failed case too. The window goes here rather than in the next init(), so whatever
// it stores while being destroyed is written before that init() clears the settings.
void TestMainWindow::cleanup()
{
    m_window.reset();
}

void TestMainWindow::everyPictureLoads_data()
{
    QTest::addColumn<QString>("path");
    // One data row per picture, named after it, so a failure tells at once which one is at fault.
    // A new icon in the resources needs its name added here to be covered.
    for (const char* name :
        {"KorMonitor", "KorMonitorAlarm", "AgentOK", "AgentBad", "AgentOKM", "AgentBadM", "AgentNoM"})
        QTest::newRow(name) << QStringLiteral(":/res/%1.ico").arg(QString::fromLatin1(name));
}

// rowTextsAndIcons() leans on this case: two pictures that both fail to load would be equal null
// images there and compare as the same.
void TestMainWindow::everyPictureLoads()
{
    QFETCH(QString, path);
    QVERIFY2(QFile::exists(path), qPrintable(path));
    QImageReader reader(path);
    // Separates a picture that is present but cannot be decoded, for instance because the image
    // format plugin is not found, from one that is absent from the resources.
    QVERIFY2(reader.canRead(), qPrintable(reader.errorString()));
    const QIcon icon(path);
    QVERIFY(!icon.isNull());
    // QIcon shrinks a picture to the requested size but does not enlarge it. Getting exactly 48 by
    // 48 back therefore shows that the file holds a picture of at least that size.
    for (int size : {16, 32, 48}) {
        const QPixmap pixmap = icon.pixmap(size, size);
        QVERIFY(!pixmap.isNull());
        QCOMPARE(pixmap.size(), QSize(size, size));
    }
}

// Checks the window as constructed and not yet shown, before any list arrives. The order inside
// matters: the checks for an empty table and an empty count line come first, and a client is shown
// only near the end to look at cell alignment.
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
    // Separators become "-" and the mnemonic marks are removed, so the comparison covers order,
    // grouping and wording but not the choice of access letters. Those are checked for clashes
    // further down.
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
    // Empty text means that no list has been shown yet. A list with no clients gives a line with
    // zeros instead, as selectionChangeEmptiesClients() checks.
    QVERIFY(count->text().isEmpty());
    QCOMPARE(m_agents->horizontalHeaderItem(0)->text(), QStringLiteral("Менеджеры"));
    QCOMPARE(RowTexts(m_clients).size(), 0);
    QStringList headers;
    for (int column = 0; column < m_clients->columnCount(); ++column)
        headers << m_clients->horizontalHeaderItem(column)->text();
    QCOMPARE(headers,
        QStringList({QStringLiteral("Адрес клиента"), QStringLiteral("ID ключа"), QStringLiteral("Приложение"),
            QStringLiteral("Тайм-аут"), QStringLiteral("Идентификатор пользователя")}));
    QCOMPARE(m_clients->columnWidth(0), 135);
    QCOMPARE(m_clients->columnWidth(1), 70);
    QCOMPARE(m_clients->columnWidth(2), 224);
    QCOMPARE(m_clients->columnWidth(3), 70);
    // The last column (224 wide) is stretched to the table's edge.
    QVERIFY(m_clients->horizontalHeader()->stretchLastSection());

    // Both tables: read-only, one whole row selected at a time, texts never elided.
    for (QTableWidget* table : {static_cast<QTableWidget*>(m_agents), static_cast<QTableWidget*>(m_clients)}) {
        QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(table->textElideMode(), Qt::ElideNone);
        QVERIFY(!table->horizontalHeader()->highlightSections());
        QVERIFY(table->horizontalHeader()->isSortIndicatorShown());
        QVERIFY(table->horizontalHeader()->stretchLastSection());
        QVERIFY(table->verticalHeader()->isHidden());
        // Header clicks still sort, as the sorting cases show, but through the tables' own
        // handling. Qt's built-in sorting would compare these cells as text, putting time-out
        // "300" before "5", and would not hold the local Manager at the top.
        QVERIFY(!table->isSortingEnabled());
    }
    QVERIFY(m_clients->showGrid());
    QVERIFY(!m_agents->showGrid());
    QCOMPARE(m_agents->columnCount(), 1);
    QCOMPARE(m_agents->frameShape(), QFrame::StyledPanel);
    QCOMPARE(m_agents->frameShadow(), QFrame::Sunken);
    QCOMPARE(m_agents->lineWidth(), 10);
    QCOMPARE(m_agents->midLineWidth(), 0);
    QCOMPARE(m_agents->horizontalHeader()->sortIndicatorSection(), 0);
    QCOMPARE(m_agents->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
    QCOMPARE(m_clients->horizontalHeader()->sortIndicatorSection(), int(AddressColumn));
    // Alignment of a filled row: the address left, the rest centred.
    m_window->ShowClients({Client(QStringLiteral("10.0.0.1"), 1, QStringLiteral("a"), 1, QStringLiteral("u"))});
    // textAlignment() yields an int, hence the conversion to flags. Only the absence of horizontal
    // centring is asked for, so a cell that was never given an alignment passes as well as one set
    // to the left.
    QVERIFY(!(Qt::Alignment(m_clients->item(0, 0)->textAlignment()) & Qt::AlignHCenter));
    for (int column = 1; column < ColumnCount; ++column)
        QCOMPARE(Qt::Alignment(m_clients->item(0, column)->textAlignment()), Qt::AlignHCenter | Qt::AlignVCenter);
    // The find line is there, hidden until asked for.
    QVERIFY(Child<QLineEdit>(m_window.get(), "m_findLine")->isHidden());
}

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

// One Manager is shown, selected or not, and the two actions must follow: attach for a Manager
// that is not bound, detach for a bound one, neither without a selection.
void TestMainWindow::bindActionsFollowSelection()
{
    QFETCH(bool, bound);
    QFETCH(bool, select);
    QFETCH(bool, attach);
    QFETCH(bool, detach);
    AgentFlags flags;
    flags.bound = bound;
    m_window->ShowAgents({Agent(QStringLiteral("Alpha"), 3185, 1, flags)});
    // Connected after the list is in place, so that only the selection itself is counted and not
    // anything the filling may emit.
    QSignalSpy selected(m_window.get(), &MainWindow::SelectedAgentChanged);
    if (select)
        SelectRow(m_agents, 0);
    QCOMPARE(selected.count(), select ? 1 : 0);
    QCOMPARE(Action(m_window.get(), "m_attachAction")->isEnabled(), attach);
    QCOMPARE(Action(m_window.get(), "m_detachAction")->isEnabled(), detach);

    QString host;
    // Starts at 1 rather than 0, so the row without a selection shows that the getter really
    // writes 0 when it returns false.
    quint16 port = 1;
    QCOMPARE(m_window->GetSelectedAgentAddress(&host, &port), select);
    QCOMPARE(host, select ? QStringLiteral("alpha.lan") : QString());
    QCOMPARE(port, quint16(select ? 3185 : 0));
    QCOMPARE(m_window->GetSelectedAgentIdentity(), select ? Identity(1) : Identity(0));

    // Selecting nothing again turns both off.
    m_agents->clearSelection();
    QVERIFY(!Action(m_window.get(), "m_attachAction")->isEnabled());
    QVERIFY(!Action(m_window.get(), "m_detachAction")->isEnabled());
}

// The second list moves the selected Manager from row 1 to row 2, behind Aardvark and Alpha. The
// selection has to go along with it, and without a signal: a change of selection empties the
// client table, so a false report would blank it at an ordinary update.
void TestMainWindow::updateKeepingSelectionIsQuiet()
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
    // The new list's data must come back. A copy kept from the moment of selection would still say
    // that the Manager is not lagging.
    QVERIFY(agent.IsLagging());
    // Looks at the highlighted row itself, not just at what the table reports as selected. The
    // test on currentRow() gives a plain mismatch instead of calling first() on an empty list when
    // the current row has been lost.
    QCOMPARE(
        m_agents->currentRow() >= 0 ? m_agents->selectedItems().first()->text() : QString(), QStringLiteral("Beta"));
}

// The counterpart of updateKeepingSelectionIsQuiet(): the same Manager stays selected, but its
// bound state decides between attach and detach, so this change must be signalled once and the two
// actions must swap.
void TestMainWindow::updateFlippingBoundIsReported()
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

// Name and host both differ in the second list, leaving identity 7 as the link. Beta now stands in
// row 0, where the selection was, so a table that merely kept the row number would end up on the
// wrong Manager.
void TestMainWindow::renamedManagerFoundByIdentity()
{
    m_window->ShowAgents({Agent(QStringLiteral("Alpha"), 3185, 7), Agent(QStringLiteral("Beta"), 3185, 8)});
    SelectRow(m_agents, 0);
    QSignalSpy selected(m_window.get(), &MainWindow::SelectedAgentChanged);
    // The same Manager under a new host name: found again by its identity, quietly.
    m_window->ShowAgents({Agent(QStringLiteral("Beta"), 3185, 8), Agent(QStringLiteral("Zulu"), 3185, 7)});
    QCOMPARE(selected.count(), 0);
    CAgentVisibleInfo agent;
    QVERIFY(m_agents->GetSelectedAgent(&agent));
    QCOMPARE(agent.GetVisibleName(), QStringLiteral("Zulu"));
    QCOMPARE(m_agents->selectedItems().first()->row(), 1);
}

// All four records have a zero identity, and this must not count as a match, or Alpha would be
// "found" again as Beta or Gamma. The loss of the selection is signalled exactly once and leaves
// nothing selected.
void TestMainWindow::vanishedSelectionIsReported()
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

// Names sort without regard to case, so "beta" falls between "Alpha" and "gamma". The local
// Manager is kept out of that order and stays in row 0 whichever way the rest runs.
void TestMainWindow::localManagerFirstInBothDirections()
{
    AgentFlags local;
    local.local = true;
    m_window->ShowAgents({Agent(QStringLiteral("beta")), Agent(QStringLiteral("Alpha")),
        Agent(QStringLiteral("Mid"), 3185, 0, local), Agent(QStringLiteral("gamma"))});
    const QStringList ascending {
        QStringLiteral("Mid(local)"), QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("gamma")};
    const QStringList descending {
        QStringLiteral("Mid(local)"), QStringLiteral("gamma"), QStringLiteral("beta"), QStringLiteral("Alpha")};
    QCOMPARE(RowTexts(m_agents), ascending);
    // The list starts ascending, so clicks 1, 3 and 5 give descending and clicks 2 and 4
    // ascending. Arrow and rows are checked together because they must not drift apart; five
    // clicks show that the flipping continues beyond one full round.
    for (int click = 1; click <= 5; ++click) {
        ClickHeader(m_agents, 0);
        QCOMPARE(RowTexts(m_agents), click % 2 == 1 ? descending : ascending);
        QCOMPARE(m_agents->horizontalHeader()->sortIndicatorOrder(),
            click % 2 == 1 ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
    // A later list keeps the direction chosen (descending after five clicks).
    m_window->ShowAgents({Agent(QStringLiteral("b")), Agent(QStringLiteral("a")), Agent(QStringLiteral("c"))});
    QCOMPARE(RowTexts(m_agents), QStringList({QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")}));
}

// Maps each combination of flags to its picture. Being offline outweighs lagging: the last two
// rows differ in the lagging flag and still share one icon.
void TestMainWindow::rowTextsAndIcons()
{
    struct Row {
        const char* name;
        AgentFlags flags;
        const char* icon;
    };
    // The prefixes a- to f- make the table's ascending order the same as the order here, so
    // rows[i] can be compared with table row i. A new entry must keep the prefixes in sequence.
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
        // QIcon has no comparison of its own, so both icons are drawn at the same size and
        // compared pixel by pixel.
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
    // A row of -1 tells the test to click below the last Manager instead of on an item.
    QTest::newRow("empty space") << -1 << QStringList({QStringLiteral("Добавить")});
}

// The names sort the bound Manager into row 0 and the found one into row 1, which is what the row
// numbers in the data refer to.
void TestMainWindow::contextMenuOffersWhatTheRowAllows()
{
    QFETCH(int, row);
    QFETCH(QStringList, entries);
    // Sized and shown first, so that the layout is done and the item rectangles and viewport
    // height used below are real ones.
    m_window->resize(828, 459);
    m_window->show();
    AgentFlags bound;
    bound.bound = true;
    m_window->ShowAgents({Agent(QStringLiteral("A-bound"), 1, 0, bound), Agent(QStringLiteral("B-found"))});
    // Two pixels above the lower edge of the viewport. This is empty space as long as the window
    // is tall enough for more than the two rows.
    QPoint pos(10, m_agents->viewport()->height() - 2);
    if (row >= 0)
        pos = m_agents->visualItemRect(m_agents->item(row, 0)).center();
    // The caller owns the menu. It is built but not opened here, so nothing blocks and the entries
    // can be read directly.
    const std::unique_ptr<QMenu> menu = m_agents->CreateContextMenu(pos);
    QStringList texts;
    for (QAction* action : menu->actions()) {
        texts << WithoutMnemonic(action->text());
        QVERIFY2(!MnemonicOf(action->text()).isNull(), qPrintable(action->text()));
    }
    QCOMPARE(texts, entries);
}

// Follows requests from the table's slots and the window's actions to the window's signals. The
// slots are called with nothing selected first, and then they must stay silent; adding a Manager
// needs no selection and is reported regardless.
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
    QCOMPARE(binding.count() + unbinding.count() + editing.count(), 0);
    QCOMPARE(adding.count(), 1);

    SelectRow(m_agents, 0);
    Action(m_window.get(), "m_attachAction")->trigger();
    QCOMPARE(binding.count(), 1);
    // The spy keeps signal arguments as QVariants; at(0).at(0) is the first argument of the first
    // emission. value() gives an empty pointer if the stored type is a different one, so the next
    // check also guards the signal's signature.
    const auto copy = binding.at(0).at(0).value<std::shared_ptr<CAgentVisibleInfo>>();
    QVERIFY(copy != nullptr);
    QCOMPARE(copy->GetHostName(), QStringLiteral("alpha.lan"));
    QCOMPARE(copy->GetPort(), quint16(3185));

    // Beta is the bound one, so this selection is what switches the detach action on.
    SelectRow(m_agents, 1);
    Action(m_window.get(), "m_detachAction")->trigger();
    m_agents->OnEditSelectedAgent();
    QCOMPARE(unbinding.count(), 1);
    QCOMPARE(editing.count(), 1);
}

void TestMainWindow::clientCellsAndCountLine()
{
    m_window->ShowClients({Client(QStringLiteral("10.0.0.7"), 0x1A2B, QStringLiteral("Бухгалтерия"), 30,
                               QStringLiteral("ivanov"), true),
        Client(QStringLiteral("10.0.0.8"), 0xFFFFFFFF, QStringLiteral("Склад"), 4294967295u, QStringLiteral("petrov")),
        Client(QStringLiteral("10.0.0.9"), 0, QStringLiteral("Склад"), 0, QString(), true)});
    QCOMPARE(m_clients->rowCount(), 3);
    // Keys appear as eight upper-case hex digits with leading zeros: 0x1A2B gives "00001A2B". The
    // all-ones key, held as a signed -1, must still read "FFFFFFFF".
    QCOMPARE(RowTexts(m_clients, 1),
        QStringList({QStringLiteral("00001A2B"), QStringLiteral("FFFFFFFF"), QStringLiteral("00000000")}));
    // The time-out is printed unsigned for the same reason: 4294967295 is -1 inside the record and
    // must not be shown as that.
    QCOMPARE(
        RowTexts(m_clients, 3), QStringList({QStringLiteral("30"), QStringLiteral("4294967295"), QStringLiteral("0")}));
    QCOMPARE(m_clients->item(0, 4)->text(), QStringLiteral("ivanov"));
    QCOMPARE(m_clients->item(0, 2)->text(), QStringLiteral("Бухгалтерия"));
    QCOMPARE(Qt::Alignment(m_clients->item(0, 0)->textAlignment()) & Qt::AlignHCenter, Qt::Alignment());
    for (int column = 1; column < 5; ++column)
        QCOMPARE(Qt::Alignment(m_clients->item(0, column)->textAlignment()), Qt::AlignHCenter | Qt::AlignVCenter);
    auto* count = m_window->findChild<QLabel*>(QStringLiteral("m_clientsCountLabel"));
    // The first and the third client were built as local, which makes 2 of 3.
    QCOMPARE(count->text(), QStringLiteral("Зарегистрировано клиентов: 3   В том числе локальных: 2"));

    // A shorter list replaces the longer one whole.
    m_window->ShowClients({Client(QStringLiteral("10.0.0.1"), 1, QStringLiteral("x"), 1, QStringLiteral("u"))});
    QCOMPARE(m_clients->rowCount(), 1);
    QCOMPARE(count->text(), QStringLiteral("Зарегистрировано клиентов: 1   В том числе локальных: 0"));
}

void TestMainWindow::clientSortByHeader_data()
{
    // The columns to click, in turn. The first click on another column sorts it ascending and a
    // second one reverses it, so {1, 1} means key descending. Host is the starting column and
    // already ascending, so a single {0} is enough to reverse it.
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QStringList>("hosts");
    // Clients: host, key, application, time-out, user.
    //   b-host 0x10 "beta" 5 "Zed";  A-host 0x2 "Alpha" 300 "amy";  c-host 0xFFFFFFF0 "gamma" 40 "Bob"
    QTest::newRow("start: host ascending") << QList<int> {} << Strings({"A-host", "b-host", "c-host"});
    QTest::newRow("host descending") << QList<int> {0} << Strings({"c-host", "b-host", "A-host"});
    // Read as signed, 0xFFFFFFF0 would be -16 and c-host would come first. The expected order
    // holds only if keys are compared unsigned.
    QTest::newRow("key ascending, unsigned") << QList<int> {1} << Strings({"A-host", "b-host", "c-host"});
    QTest::newRow("key descending") << QList<int> {1, 1} << Strings({"c-host", "b-host", "A-host"});
    QTest::newRow("application") << QList<int> {2} << Strings({"A-host", "b-host", "c-host"});
    // Compared as numbers: 5, 40, 300. As text the order would be 300, 40, 5, which is the exact
    // reverse.
    QTest::newRow("time-out") << QList<int> {3} << Strings({"b-host", "c-host", "A-host"});
    QTest::newRow("time-out descending") << QList<int> {3, 3} << Strings({"A-host", "c-host", "b-host"});
    // Without regard to case the users run amy, Bob, Zed. By character code the capitals would
    // come first and give Bob, Zed, amy.
    QTest::newRow("user ignoring case") << QList<int> {4} << Strings({"A-host", "c-host", "b-host"});
    QTest::newRow("user descending") << QList<int> {4, 4} << Strings({"b-host", "c-host", "A-host"});
}

void TestMainWindow::clientSortByHeader()
{
    QFETCH(QList<int>, clicks);
    QFETCH(QStringList, hosts);
    m_window->resize(828, 459);
    m_window->show();
    m_window->ShowClients({Client(QStringLiteral("b-host"), 0x10, QStringLiteral("beta"), 5, QStringLiteral("Zed")),
        Client(QStringLiteral("A-host"), 0x2, QStringLiteral("Alpha"), 300, QStringLiteral("amy")),
        Client(QStringLiteral("c-host"), 0xFFFFFFF0, QStringLiteral("gamma"), 40, QStringLiteral("Bob"))});
    for (int column : clicks)
        ClickHeader(m_clients, column);
    QCOMPARE(RowTexts(m_clients, 0), hosts);
    // The rows were filled whole: every column belongs to its host.
    for (int row = 0; row < m_clients->rowCount(); ++row) {
        // The records returned by GetShownClients() run parallel to the table rows. If only some
        // columns were moved by a sort, a cell would disagree with its record here.
        const CClientRecord& shown = m_clients->GetShownClients().at(row);
        QCOMPARE(m_clients->item(row, 4)->text(), shown.GetUserId());
        QCOMPARE(m_clients->item(row, 0)->text(), shown.GetHost());
    }
}

// Addresses are packed with their first number in the top byte: 0x0A000001 stands for the host
// ending in .1. The names given to .1 and .2 sort in the opposite order to the addresses, so the
// result tells which of the two the table used.
void TestMainWindow::clientSortUsesResolvedNames()
{
    // Names whose order is the reverse of their addresses': the table shows and sorts names.
    CNameInfoGetter* names = CNameInfoGetter::instance();
    // The lookup object is shared and init() does not reset it, so what is set here lasts beyond
    // this window. The answers are handed in directly below, which makes the names independent of
    // any name server.
    names->SetResolve(true);
    names->OnLookupCompleted(0x0A000001, QStringLiteral("zeta.lan"));
    names->OnLookupCompleted(0x0A000002, QStringLiteral("alpha.lan"));
    const QVector<CClientRecord> clients {
        CClientRecord(QStringLiteral("10.0.0.1"), 1, QStringLiteral("a"), 1, QString(), 0x0A000001, false),
        CClientRecord(QStringLiteral("10.0.0.2"), 1, QStringLiteral("a"), 1, QString(), 0x0A000002, false),
        CClientRecord(QStringLiteral("10.0.0.3"), 1, QStringLiteral("a"), 1, QString(), 0x0A000003, false)};
    m_window->ShowClients(clients);
    // No answer was given for the third client, so its address is shown in place of a name. Digits
    // sort before letters, which puts it first.
    QCOMPARE(RowTexts(m_clients, 0), Strings({"10.0.0.3", "alpha.lan", "zeta.lan"}));
    // Without resolution the addresses are shown, in their own order.
    names->SetResolve(false);
    // The same records are shown again so that the rows are filled under the new setting. Turning
    // the resolution off also leaves it off for the cases that follow.
    m_window->ShowClients(clients);
    QCOMPARE(RowTexts(m_clients, 0), Strings({"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
}

// The highlight belongs to a client and not to a row number. Host, key, application and user tell
// clients apart here while the time-out does not, since it changes from one poll to the next.
void TestMainWindow::clientSelectionFollowsTheClient()
{
    m_window->resize(828, 459);
    m_window->show();
    // Two clients that differ only by user; and one that differs only by address.
    const CClientRecord chosen(
        QStringLiteral("10.0.0.5"), 7, QStringLiteral("app"), 30, QStringLiteral("petrov"), 0x0A000005, false);
    const CClientRecord sameButUser(
        QStringLiteral("10.0.0.5"), 7, QStringLiteral("app"), 30, QStringLiteral("ivanov"), 0x0A000005, false);
    const CClientRecord sameButAddress(
        QStringLiteral("10.0.0.6"), 7, QStringLiteral("app"), 30, QStringLiteral("petrov"), 0x0A000006, false);
    m_window->ShowClients({sameButAddress, chosen, sameButUser});
    // Gives the address and user of the one selected row. With none or several selected it gives
    // their number instead, so a failed comparison prints how many there were.
    const auto selectedUserAndHost = [this] {
        const QModelIndexList rows = m_clients->selectionModel()->selectedRows();
        if (rows.size() != 1)
            return QStringList {QString::number(rows.size())};
        return QStringList {
            m_clients->item(rows.first().row(), 0)->text(), m_clients->item(rows.first().row(), 4)->text()};
    };
    const QStringList expected {QStringLiteral("10.0.0.5"), QStringLiteral("petrov")};
    // Two clients have the user petrov. The rows are in ascending address order, so the first
    // match is the one ending in .5, which is the client wanted.
    QTest::mouseClick(m_clients->viewport(), Qt::LeftButton, {},
        m_clients->visualItemRect(m_clients->item(RowTexts(m_clients, 4).indexOf(QStringLiteral("petrov")), 0))
            .center());
    QCOMPARE(selectedUserAndHost(), expected);

    // A client connects that sorts before it: the highlight stays on the same client.
    m_window->ShowClients(
        {CClientRecord(QStringLiteral("10.0.0.1"), 1, QStringLiteral("x"), 1, QStringLiteral("u"), 0x0A000001, false),
            sameButAddress, chosen, sameButUser});
    QCOMPARE(selectedUserAndHost(), expected);
    // A re-sort by user, both directions.
    ClickHeader(m_clients, UserIdColumn);
    QCOMPARE(selectedUserAndHost(), expected);
    ClickHeader(m_clients, UserIdColumn);
    QCOMPARE(selectedUserAndHost(), expected);
    // Its time-out changed (a new poll): still the same client.
    CClientRecord later(
        QStringLiteral("10.0.0.5"), 7, QStringLiteral("app"), 25, QStringLiteral("petrov"), 0x0A000005, false);
    // The record now carries time-out 25 instead of 30. Comparing whole records would lose the
    // selection at this point.
    m_window->ShowClients({sameButUser, later, sameButAddress});
    QCOMPARE(selectedUserAndHost(), expected);
    // It leaves: nothing is selected, and nothing becomes selected when the list changes.
    m_window->ShowClients({sameButUser, sameButAddress});
    QVERIFY(m_clients->selectionModel()->selectedRows().isEmpty());
    // The client is back, but the selection was dropped when it left. Selecting it again would be
    // a surprise to a user who has seen it disappear.
    m_window->ShowClients({sameButUser, later, sameButAddress});
    QVERIFY(m_clients->selectionModel()->selectedRows().isEmpty());
}

void TestMainWindow::clientTextsCutAtZeroWithoutControls()
{
    // A user identifier sent with its terminator and what followed it in the buffer; an
    // application name with a tab and a line break in it.
    const QString user = QStringLiteral("petrov") + QChar(0) + QStringLiteral("garbage");
    // The control characters are to be removed, not replaced by blanks, so the word closes up
    // again. A tab left in a cell would also split it in two when the row is copied, since copied
    // columns are separated by tabs.
    const QString application = QStringLiteral("Бух\tгалтерия\n");
    m_window->ShowClients({CClientRecord(QStringLiteral("10.0.0.5"), 7, application, 30, user, 0x0A000005, false)});
    QCOMPARE(m_clients->item(0, 4)->text(), QStringLiteral("petrov"));
    QCOMPARE(m_clients->item(0, 2)->text(), QStringLiteral("Бухгалтерия"));
}

// The clients belong to the selected Manager. As soon as another one is selected the old rows must
// go, without waiting for the new list, or they would appear under the wrong Manager.
void TestMainWindow::selectionChangeEmptiesClients()
{
    m_window->ShowAgents({Agent(QStringLiteral("Alpha"), 3185, 1), Agent(QStringLiteral("Beta"), 3185, 2)});
    SelectRow(m_agents, 0);
    m_window->ShowClients({Client(QStringLiteral("h"), 1, QStringLiteral("a"), 1, QStringLiteral("u"))});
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

// Changes a width, the sort and a column's visibility, destroys the window, and expects a second
// one to come up the same way.
void TestMainWindow::headerAndHiddenColumnSurviveRestart()
{
    m_window->resize(828, 459);
    m_window->show();
    m_clients->setColumnWidth(2, 150);
    // The first click sorts this column ascending, the second one turns it to descending.
    ClickHeader(m_clients, 3);
    ClickHeader(m_clients, 3);
    m_clients->GetColumnMenu()->actions().at(1)->setChecked(false);
    QVERIFY(m_clients->isColumnHidden(1));
    // Destroying the window without close() plays the part of the restart, so the header state has
    // to be stored by then. From here on m_agents and m_clients point to deleted tables.
    m_window.reset();

    const QByteArray visibility
        = OpenWindowLayoutSettings()->value(QStringLiteral("ClientsTable/headerVisibility")).toByteArray();
    // One byte per column, 1 for shown and 0 for hidden, so hiding column 1 clears the second
    // byte. The length 5 must be given: without it the QByteArray would end at that zero byte and
    // hold a single byte.
    QCOMPARE(visibility, QByteArray("\x01\x00\x01\x01\x01", 5));

    MainWindow again;
    auto* clients = again.findChild<ClientsTable*>(QStringLiteral("m_clientsTable"));
    QVERIFY(clients->isColumnHidden(1));
    QVERIFY(!clients->isColumnHidden(0));
    QCOMPARE(clients->columnWidth(2), 150);
    QCOMPARE(clients->horizontalHeader()->sortIndicatorSection(), 3);
    QCOMPARE(clients->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    // The restored sort applies to the next list.
    again.ShowClients({Client(QStringLiteral("x"), 1, QStringLiteral("a"), 5, QStringLiteral("u")),
        Client(QStringLiteral("y"), 1, QStringLiteral("a"), 50, QStringLiteral("u"))});
    // Time-out descending was restored, so y with 50 comes before x with 5, although the list
    // arrived the other way round and host order would differ too.
    QCOMPARE(RowTexts(clients, 0), QStringList({QStringLiteral("y"), QStringLiteral("x")}));
    // The column menu starts from what is shown.
    QVERIFY(!clients->GetColumnMenu()->actions().at(1)->isChecked());
    QVERIFY(clients->GetColumnMenu()->actions().at(0)->isChecked());
}

void TestMainWindow::columnMenuHidesAndShows()
{
    QMenu* menu = m_clients->GetColumnMenu();
    // A second call must return the same menu object and not build another. The check marks live
    // in its actions, and toggling one has to act on the table.
    QCOMPARE(menu, m_clients->GetColumnMenu());
    QStringList texts;
    for (QAction* action : menu->actions()) {
        texts << action->text();
        QVERIFY(action->isCheckable());
        QVERIFY(action->isChecked());
    }
    QCOMPARE(texts.size(), 5);
    QCOMPARE(texts.at(4), QStringLiteral("Идентификатор пользователя"));
    // Action number and column number agree: the fifth entry controls column 4. One toggle hides
    // the column and a second one brings it back.
    menu->actions().at(4)->toggle();
    QVERIFY(m_clients->isColumnHidden(4));
    menu->actions().at(4)->toggle();
    QVERIFY(!m_clients->isColumnHidden(4));
}

// Runs through two restarts, the first from a normal window and the second from a maximised one.
void TestMainWindow::windowLayoutSurvivesRestart()
{
    m_window->show();
    m_window->setGeometry(40, 50, 700, 400);
    QVERIFY(m_window->close());
    m_window.reset();
    QVERIFY(!OpenWindowLayoutSettings()->value(QStringLiteral("MainWindow/geometry")).toByteArray().isEmpty());
    QVERIFY(OpenWindowLayoutSettings()->contains(QStringLiteral("MainWindow/state")));

    MainWindow again;
    // Checked before show(), so the size has to be restored during construction. The position is
    // compared only after the window is on screen, when the platform has placed it.
    QCOMPARE(again.size(), QSize(700, 400));
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QCOMPARE(again.geometry().topLeft(), QPoint(40, 50));

    // Maximised at closing: maximised again, and back to the former size when restored.
    again.showMaximized();
    // Maximising may be carried out by the platform a little later, so the state is polled and not
    // read once.
    QTRY_VERIFY(again.isMaximized());
    QVERIFY(again.close());
    // The previous window is closed but not yet destroyed, so the layout has to be stored by
    // close(). Storing it only in the destructor would come too late for this one.
    MainWindow third;
    third.show();
    QTRY_VERIFY(third.isMaximized());
    third.showNormal();
    // The size before maximising must be stored along with the maximised state; otherwise there
    // would be nothing to go back to.
    QTRY_COMPARE(third.size(), QSize(700, 400));
}

void TestMainWindow::minimiseHidesAndTrayRaisesInFormerSize()
{
    m_window->show();
    m_window->resize(640, 380);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->showMinimized();
    // The window does not stay minimised, it hides itself. That may take a turn of the event loop,
    // hence the waiting check.
    QTRY_VERIFY(!m_window->isVisible());

    // Emits the tray icon's own signal, as a real tray icon cannot be clicked from a test. The
    // window must be back by the time the emit returns, since the checks that follow do not wait.
    emit m_window->GetTrayIcon()->RaiseWindowPressed();
    QVERIFY(m_window->isVisible());
    QVERIFY(!m_window->isMinimized());
    QCOMPARE(m_window->size(), QSize(640, 380));

    // A maximised window comes back maximised.
    m_window->showMaximized();
    // Minimising replaces no memory of the maximised state: Raise() has to bring that back and not
    // the normal 640 by 380.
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
    // Qt hides a shown window when its flags are changed, so the action has to show it again
    // afterwards. Without that the window would vanish with each use of the action.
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
    // Showing the window again after the flag change must depend on whether it was visible before.
    // Done unconditionally, it would pull the window out of the tray.
    QVERIFY(!m_window->isVisible());
}

// Two actions share one signal and differ in its argument alone: the settings action sends false,
// the other one true. The spy keeps the emissions in the order of the triggers.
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
    // Made before the trigger, because a modal box holds trigger() until it is closed and the
    // lines below could not answer it in time.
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

// Waits in real time. Two seconds in, the tray must still be unarmed; after that it has up to
// three more seconds to become armed, which leaves room for a slow machine.
void TestMainWindow::trayIsArmedAfterThreeSeconds()
{
    // A Manager lost at start blinks without a balloon; one lost after three seconds has one.
    TrayIcon* tray = m_window->GetTrayIcon();
    QSignalSpy balloons(tray, &TrayIcon::BalloonShown);
    QVERIFY(!tray->IsArmed());
    // Bound, lagging and not online: the Manager is lost from the start.
    m_window->ShowAgents({Agent(QStringLiteral("Склад"), 3185, 1, {true, true, false, false})});
    QVERIFY(tray->GetIconChanger()->IsBlinking());
    QTest::qWait(2000);
    QVERIFY(!tray->IsArmed());
    QTRY_VERIFY_WITH_TIMEOUT(tray->IsArmed(), 3000);
    // Arming must not make up for the balloon that was held back for the Manager lost earlier.
    QCOMPARE(balloons.count(), 0);
    // The first Manager answers again and a second one, never listed before, is lost. That gives
    // exactly one balloon.
    m_window->ShowAgents({Agent(QStringLiteral("Склад"), 3185, 1, {true, false, false, true}),
        Agent(QStringLiteral("Офис"), 3185, 2, {true, true, false, false})});
    QCOMPARE(balloons.count(), 1);
}

void TestMainWindow::helpKeyOpensEachWindowsTopic()
{
    QStringList opened;
    // Replaces the way help pages are opened by a recorder that notes topic and owner. Returning
    // true reports success, so no warning box gets in the way.
    SetHelpOpener([&opened](const QString& topic, QWidget* owner) {
        opened << topic + QLatin1Char(' ') + owner->objectName();
        return true;
    });
    // The opener refers to the local list, so it must be removed before that list is destroyed.
    // The guard is declared later and therefore runs first, also when a failed check leaves the
    // function early.
    const auto restore = qScopeGuard([] { SetHelpOpener(nullptr); });
    m_window->show();
    // Keyboard shortcuts are matched against the active window, so the key press has to wait until
    // the window is active.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTest::keyClick(m_agents, Qt::Key_F1);
    {
        ModalBoxAnswerer about([](QWidget* dialog) {
            // A modal dialog shown is the active window (the offscreen platform leaves it to us).
            QApplication::setActiveWindow(dialog);
            // Goes to the dialog's focused child, as a real key press would. It must lead to the
            // dialog's own topic and not to that of the main window behind it.
            QTest::keyClick(dialog->focusWidget(), Qt::Key_F1);
        });
        Action(m_window.get(), "m_aboutAction")->trigger();
        QVERIFY(about.Seen());
    }
    // One entry per key press, each with the object name of the window that asked. A key handled
    // twice would show as an additional entry.
    QCOMPARE(
        opened.join(QLatin1Char(';')), QStringLiteral("kormonitor.htm MainWindow;kormonitor.htm#about AboutWindow"));
}

void TestMainWindow::managerTableFromTheKeyboard()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // The {true} sets bound alone, which is why the detach action is expected once Beta has been
    // selected.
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
    // Started before the event is sent, because an open menu may keep sendEvent() from returning.
    // The callback reads the menu and closes it; if no menu is open it leaves the list empty and
    // the waiting check below fails.
    QTimer::singleShot(200, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions())
                shown << WithoutMnemonic(action->text());
            at = menu->pos();
            menu->close();
        }
    });
    // What the platform makes of the menu key: a context menu event from the keyboard, at
    // the mouse pointer wherever it is.
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(1, 1), m_agents->mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(m_agents, &menuKey);
    // Works either way, whether the menu blocks until it is closed or the handler returns while it
    // is still open.
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 3000);
    QCOMPARE(shown, Strings({"Изменить", "Открепить"}));
    const QRect row = m_agents->visualItemRect(m_agents->item(1, 0));
    // The event's own position, (1, 1) of the table, lies above row 1. The menu's corner can be
    // inside that row only if a keyboard request is placed by the selected row and not by the
    // position sent.
    QVERIFY(row.contains(m_agents->viewport()->mapFromGlobal(at)));
}

namespace {

// Clients whose texts need care in a CSV file: a semicolon, a quote, a leading minus sign.
QVector<CClientRecord> AwkwardClients()
{
    // Address order is .1, .2, .3 but key order is .1, .3, .2 (0x10, 0x20, 0x1A2B), so the cases
    // can tell which sort was applied. Only the .1 client is local.
    return {CClientRecord(QStringLiteral("10.0.0.2"), 0x1A2B, QStringLiteral("Склад; филиал"), 30,
                QStringLiteral("ivanov"), 0x0A000002, false),
        CClientRecord(QStringLiteral("10.0.0.1"), 0x10, QStringLiteral("Бухгалтерия \"Про\""), 5,
            QStringLiteral("-petrov"), 0x0A000001, true),
        CClientRecord(
            QStringLiteral("10.0.0.3"), 0x20, QStringLiteral("CAD"), 600, QStringLiteral("=1+2"), 0x0A000003, false)};
}

// Types the text as key presses (QTest::keyClicks knows Latin letters only).
void Type(QWidget* widget, const QString& text)
{
    // A line edit inserts the text of the event, so that is the character as typed. The key code
    // is its upper-case form, which for Latin letters and digits is the matching Qt::Key.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
}

// A file that cannot be opened gives a marker text and not an empty array, so it cannot pass for
// an empty file and a failed comparison prints the cause.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace

void TestMainWindow::copyTheSelectedClient()
{
    m_window->show();
    QApplication::setActiveWindow(m_window.get());
    m_window->ShowClients(AwkwardClients());
    QApplication::clipboard()->clear();
    // Nothing selected: nothing copied.
    m_clients->setFocus();
    QTest::keyClick(m_clients, Qt::Key_C, Qt::ControlModifier);
    // The clipboard was cleared beforehand, so any text in it now could only come from this key
    // press.
    QCOMPARE(QApplication::clipboard()->text(), QString());
    QMenu* menu = m_clients->GetContextMenu();
    QVERIFY(!Child<QAction>(menu, "m_copyAction")->isEnabled());

    // Row 1 is the client ending in .2, because the table sorts by address at the start.
    QTest::mouseClick(
        m_clients->viewport(), Qt::LeftButton, {}, m_clients->visualItemRect(m_clients->item(1, 0)).center());
    QTest::keyClick(m_clients, Qt::Key_C, Qt::ControlModifier);
    // Cells are joined by tabs just as they are shown, the key in hex. There is no quoting as in
    // the CSV file, so the semicolon stays bare.
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("10.0.0.2\t00001A2B\tСклад; филиал\t30\tivanov"));
    // The shown columns only, in their shown order, through the menu as well.
    m_clients->GetColumnMenu()->actions().at(TimeoutColumn)->setChecked(false);
    // moveSection() takes visual positions. Nothing has been moved yet, so position 4 is still the
    // user column; the order becomes user, address, key, application, with the time-out hidden.
    m_clients->horizontalHeader()->moveSection(UserIdColumn, 0);
    QApplication::clipboard()->clear();
    menu = m_clients->GetContextMenu();
    QCOMPARE(WithoutMnemonic(menu->actions().at(0)->text()), QStringLiteral("Копировать"));
    QCOMPARE(WithoutMnemonic(menu->actions().at(1)->text()), QStringLiteral("Сохранить список клиентов..."));
    QVERIFY(Child<QAction>(menu, "m_copyAction")->isEnabled());
    Child<QAction>(menu, "m_copyAction")->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("ivanov\t10.0.0.2\t00001A2B\tСклад; филиал"));
}

// Saves by way of the menu action and compares the file byte for byte. Row order and columns must
// be those on screen, so the table is sorted by key and loses a column first.
void TestMainWindow::saveTheClientList()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    m_window->show();
    QAction* save = Action(m_window.get(), "m_saveClientsAction");
    QVERIFY(!save->isEnabled()); // no list shown
    m_window->ShowClients(AwkwardClients());
    QVERIFY(save->isEnabled());
    ClickHeader(m_clients, KeyIdColumn); // shown order: by key
    m_clients->GetColumnMenu()->actions().at(TimeoutColumn)->setChecked(false);

    // Through the menu and the file dialog, as the user does it.
    const QString path = dir.filePath(QStringLiteral("Клиенты.csv"));
    {
        // Runs while the modal file dialog is open. A failed check in here leaves only the lambda,
        // though the case is still marked as failed.
        ModalBoxAnswerer dialog([&path](QWidget* modal) {
            auto* files = qobject_cast<QFileDialog*>(modal);
            QVERIFY(files != nullptr);
            QCOMPARE(files->acceptMode(), QFileDialog::AcceptSave);
            files->selectFile(path);
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object.
            QMetaObject::invokeMethod(files, "accept");
        });
        save->trigger();
        QVERIFY(dialog.Seen());
    }
    // The format in full: a UTF-8 byte order mark, semicolons, CRLF line ends. Fields holding a
    // semicolon or a quote are quoted, with inner quotes doubled. A leading "-" or "=" gets an
    // apostrophe, so a spreadsheet takes it as text and not as a formula.
    const QByteArray expected = QByteArray("\xEF\xBB\xBF")
        + QStringLiteral("Адрес клиента;ID ключа;Приложение;Идентификатор пользователя\r\n"
                         "10.0.0.1;00000010;\"Бухгалтерия \"\"Про\"\"\";'-petrov\r\n"
                         "10.0.0.3;00000020;CAD;'=1+2\r\n"
                         "10.0.0.2;00001A2B;\"Склад; филиал\";ivanov\r\n")
              .toUtf8();
    QCOMPARE(ReadAll(path), expected);
}

void TestMainWindow::failedSaveLosesNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    m_window->ShowClients(AwkwardClients());
    // A folder stands where the file should go, with a file inside: nothing of it is lost.
    const QString taken = dir.filePath(QStringLiteral("taken.csv"));
    // Makes a directory with the name of the target file, so the save cannot put a file there.
    QVERIFY(QDir().mkpath(taken));
    {
        // The surrounding block closes the file at its end, so its text is on disk before the save
        // is tried.
        QFile inside(taken + QStringLiteral("/kept.txt"));
        QVERIFY(inside.open(QIODevice::WriteOnly));
        inside.write("kept");
    }
    ModalBoxAnswerer answer(QMessageBox::Ok);
    QVERIFY(!m_window->SaveClientList(taken));
    QVERIFY(answer.Seen());
    QCOMPARE(answer.Icon(), QMessageBox::Critical);
    QVERIFY2(
        answer.Text().startsWith(
            QStringLiteral("Не удалось сохранить список клиентов в файл %1.\n").arg(QDir::toNativeSeparators(taken))),
        qPrintable(answer.Text()));
    // The reason follows on the second line.
    QVERIFY(answer.Text().section(QLatin1Char('\n'), 1).size() > 0);
    QCOMPARE(ReadAll(taken + QStringLiteral("/kept.txt")), QByteArray("kept"));

    // A file saved before stays whole when the next save cannot be made.
    const QString saved = dir.filePath(QStringLiteral("saved.csv"));
    // Calling SaveClientList() with a path skips the file dialog; true means that the file was
    // written.
    QVERIFY(m_window->SaveClientList(saved));
    const QByteArray before = ReadAll(saved);
    // Takes the right to write away from the folder, so no new file can be created beside the
    // saved one.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
    // Finds out by trying whether the folder is really closed to writing. Permission bits do not
    // bind every account or platform, and where a file can still be created the part below is left
    // out.
    const bool writable = QFileInfo(dir.filePath(QStringLiteral("probe"))).dir().isReadable()
        && QFile(dir.filePath(QStringLiteral("probe"))).open(QIODevice::WriteOnly);
    if (!writable) {
        // The list is changed to an empty one, so a save that truncated or replaced the file after
        // all could not leave the same bytes behind.
        m_window->ShowClients({});
        ModalBoxAnswerer again(QMessageBox::Ok);
        QVERIFY(!m_window->SaveClientList(saved));
        QVERIFY(again.Seen());
        QCOMPARE(ReadAll(saved), before);
    }
    // Write permission is given back so that QTemporaryDir can delete the folder when it goes out
    // of scope.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The filter belongs to the table's view and not to one list: it has to outlast a new list and a
// new sort, and it ends when the find line is closed.
void TestMainWindow::findLineFiltersTheClients()
{
    m_window->resize(828, 459);
    m_window->show();
    QApplication::setActiveWindow(m_window.get());
    auto* find = Child<QLineEdit>(m_window.get(), "m_findLine");
    auto* count = m_window->findChild<QLabel*>(QStringLiteral("m_clientsCountLabel"));
    QVERIFY(find->isHidden());
    QVector<CClientRecord> clients = AwkwardClients();
    clients.append(CClientRecord(
        QStringLiteral("10.0.0.4"), 0x30, QStringLiteral("Склад"), 40, QStringLiteral("sidorov"), 0x0A000004, false));
    m_window->ShowClients(clients);
    m_clients->setFocus();

    // Ctrl+F opens it with the cursor in it; what is typed filters any column, ignoring case.
    QTest::keyClick(m_clients, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(find->isVisible());
    QVERIFY(find->hasFocus());
    QVERIFY(find->y() > m_clients->y()); // below the table
    Type(find, QStringLiteral("СКЛАД"));
    // Typed in capitals, yet it matches "Склад; филиал" and "Склад": part of a cell is enough and
    // case does not count.
    QCOMPARE(RowTexts(m_clients, 0), Strings({"10.0.0.2", "10.0.0.4"}));
    // The first two figures describe the whole list and not the rows left over; the matches are
    // added behind them as 2 of 4.
    QCOMPARE(
        count->text(), QStringLiteral("Зарегистрировано клиентов: 4   В том числе локальных: 1   Найдено: 2 из 4"));
    // A poll with one more matching client, and a re-sort: still filtered.
    clients.append(CClientRecord(
        QStringLiteral("10.0.0.9"), 0x40, QStringLiteral("Склад"), 1, QStringLiteral("kuznetsov"), 0x0A000009, false));
    m_window->ShowClients(clients);
    QCOMPARE(RowTexts(m_clients, 0), Strings({"10.0.0.2", "10.0.0.4", "10.0.0.9"}));
    ClickHeader(m_clients, AddressColumn);
    // Address ascending is the starting order, so this one click reverses it. The two clients that
    // do not match stay hidden.
    QCOMPARE(RowTexts(m_clients, 0), Strings({"10.0.0.9", "10.0.0.4", "10.0.0.2"}));
    QCOMPARE(
        count->text(), QStringLiteral("Зарегистрировано клиентов: 5   В том числе локальных: 1   Найдено: 3 из 5"));
    // Other columns: a key's text.
    find->clear();
    // Matched against the text shown, "00001A2B", and not the number, so lower case and missing
    // zeros make no difference.
    Type(find, QStringLiteral("1a2b"));
    QCOMPARE(RowTexts(m_clients, 0), Strings({"10.0.0.2"}));
    // Escape closes it and shows every client again.
    QTest::keyClick(find, Qt::Key_Escape);
    QVERIFY(find->isHidden());
    QCOMPARE(m_clients->rowCount(), 5);
    QCOMPARE(count->text(), QStringLiteral("Зарегистрировано клиентов: 5   В том числе локальных: 1"));
    // Escape is to close the find line only and must not be passed on to close or hide the window.
    QVERIFY(m_window->isVisible());
}

void TestMainWindow::managerToolTips_data()
{
    QTest::addColumn<CAgentVisibleInfo>("agent");
    QTest::addColumn<QStringList>("lines");
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    CAgentVisibleInfo answering = Agent(QStringLiteral("Alpha"), 3185, 0xAB, {false, false, true, true});
    answering.SetHistory(true, true, when);
    answering.SetSource(AgentSource::Passive);
    // This record and the lost one below have the same flags, bound, lagging and offline. Only the
    // history differs, and it alone decides between "not answered yet" and "connection lost".
    CAgentVisibleInfo never = Agent(QStringLiteral("Склад"), 4000, 0, {true, true, false, false});
    // The second argument and the date say that there has been no answer, so the tool tip ends
    // with a line saying so and not with a time.
    never.SetHistory(true, false, QDateTime());
    never.SetSource(AgentSource::Bound);
    CAgentVisibleInfo lagging = Agent(QStringLiteral("Gamma"), 5555, 0x01, {false, true, false, true});
    lagging.SetHistory(true, true, when);
    lagging.SetSource(AgentSource::Dns);
    CAgentVisibleInfo lost = Agent(QStringLiteral("Delta"), 5555, 0, {true, true, false, false});
    lost.SetHistory(true, true, when);
    lost.SetSource(AgentSource::Active);
    // Formatted from the same value that the records carry, so the expected line follows if the
    // sample time is changed.
    const QString last = QStringLiteral("Последний ответ: ") + when.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    // Some lines depend on the Manager: "on this computer" appears for a local one, "bound" for a
    // bound one, and the lagging row has neither. Identity 0xAB is printed as lower-case hex,
    // sixteen bytes long.
    QTest::newRow("local, answering") << answering
                                      << QStringList(
                                             {QStringLiteral("Alpha(local)"), QStringLiteral("Состояние: отвечает"),
                                                 QStringLiteral("Работает на этом компьютере"),
                                                 QStringLiteral("Адрес: alpha.lan, порт 3185"),
                                                 QStringLiteral("Идентификатор: ") + QStringLiteral("ab").repeated(16),
                                                 QStringLiteral("Найден: пассивным поиском"), last});
    QTest::newRow("bound, never reached")
        << never
        << QStringList({QStringLiteral("Склад"), QStringLiteral("Состояние: ещё не ответил"),
               QStringLiteral("Закреплённый Менеджер"), QStringLiteral("Адрес: склад.lan, порт 4000"),
               QStringLiteral("Идентификатор: ещё не известен"), QStringLiteral("Найден: закреплён пользователем"),
               QStringLiteral("Последний ответ: не было")});
    QTest::newRow("lagging") << lagging
                             << QStringList({QStringLiteral("Gamma"),
                                    QStringLiteral("Состояние: сбои связи, последний запрос остался без ответа"),
                                    QStringLiteral("Адрес: gamma.lan, порт 5555"),
                                    QStringLiteral("Идентификатор: ") + QStringLiteral("01").repeated(16),
                                    QStringLiteral("Найден: DNS-поиском"), last});
    QTest::newRow("bound, lost")
        << lost
        << QStringList({QStringLiteral("Delta"), QStringLiteral("Состояние: не отвечает, связь потеряна"),
               QStringLiteral("Закреплённый Менеджер"), QStringLiteral("Адрес: delta.lan, порт 5555"),
               QStringLiteral("Идентификатор: ещё не известен"), QStringLiteral("Найден: активным поиском"), last});
}

void TestMainWindow::managerToolTips()
{
    QFETCH(CAgentVisibleInfo, agent);
    QFETCH(QStringList, lines);
    m_window->ShowAgents({agent});
    // Splitting at line breaks checks the number and order of the lines too; an additional or
    // empty line makes the lists differ.
    QCOMPARE(m_agents->item(0, 0)->toolTip().split(QLatin1Char('\n')), lines);
}

void TestMainWindow::aboutShowsVersionAndSupport()
{
    m_window->show();
    QString title;
    QString text;
    QSize size;
    bool supportWarned = false;
    QString supportText;
    // The dialog is gone when trigger() returns, so its values are copied out while it is open and
    // checked afterwards. If a child is not found, the text stays empty or the flag false, and the
    // checks at the end fail.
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
            // The warning opens on top of the About window and holds this click until it is
            // answered. That takes a second answerer, nested inside the callback of the first.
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
    // The version is spelled out here, so this line has to be changed together with the program's
    // version.
    QVERIFY2(text.startsWith(QStringLiteral("Версия 3.08.0044")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("support@")));
    QVERIFY(supportWarned);
    QCOMPARE(supportText, QStringLiteral("Не удалось запустить справку."));
}

// The class is declared in a .cpp file, so the moc output has to be included after it. Without
// that include its meta-object would be undefined at link time.
KOR_MONITOR_TEST_MAIN(TestMainWindow)

#include "test_main_window.moc"
