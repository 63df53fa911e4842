// The clients table of the main window: its cells and count line, its sort by each column,
// the selected client kept across lists, its header kept across restarts, and copying,
// saving and finding the clients shown.
#include "KorMonitor/discovery/CNameInfoGetter.h"
#include "KorMonitor/ui/ClientsTable.h"
#include "KorMonitor/ui/MainWindow.h"
#include "KorMonitor/ui/WindowLayoutSettings.h"

#include "tests/KorMonitor/ui/MainWindowTables.h"
#include "tests/support/ClientBuilder.h"
#include "tests/support/Mnemonics.h"
#include "tests/support/ModalBoxAnswerer.h"
#include "tests/support/MonitorTestMain.h"
#include "tests/support/Strings.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Clients whose texts need care in a CSV file: a semicolon, a quote, a leading minus sign.
QVector<CClientRecord> AwkwardClients()
{
    return {ClientBuilder()
                .Host("10.0.0.2")
                .Key(0x1A2B)
                .Application("Склад; филиал")
                .Timeout(30)
                .User("ivanov")
                .Address(0x0A000002),
        ClientBuilder()
            .Host("10.0.0.1")
            .Key(0x10)
            .Application("Бухгалтерия \"Про\"")
            .Timeout(5)
            .User("-petrov")
            .Address(0x0A000001)
            .Local(),
        ClientBuilder().Host("10.0.0.3").Key(0x20).Application("CAD").Timeout(600).User("=1+2").Address(0x0A000003)};
}

// A number field of one of two clients: the first is lower when the field decides, higher
// otherwise (0x80000000 and above compare unsigned: above 5).
quint32 NumberField(bool decides, bool first)
{
    return decides == first ? 5u : 0x80000001u;
}

// Types the text as key presses (QTest::keyClicks knows Latin letters only).
void Type(QWidget* widget, const QString& text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key(c.toUpper().unicode()), QString(c), Qt::NoModifier);
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace

class TestClientsTable : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void layoutAndHeaders();
    void clientCellsAndCountLine();
    void clientSortByHeader_data();
    void clientSortByHeader();
    void clientSortUsesResolvedNames();
    void comparatorSortsByTheColumnsField_data();
    void comparatorSortsByTheColumnsField();
    void clientSelectionFollowsTheClient();
    void clientTextsCutAtZeroWithoutControls();
    void headerAndHiddenColumnSurviveRestart();
    void columnMenuHidesAndShows();
    void copyTheSelectedClient();
    void saveTheClientList();
    void failedSaveLosesNothing();
    void findLineFiltersTheClients();

private:
    std::unique_ptr<MainWindow> m_window;
    ClientsTable* m_clients = nullptr;
};

void TestClientsTable::init()
{
    // Nothing of an earlier case's window layout.
    OpenWindowLayoutSettings()->clear();
    m_window = std::make_unique<MainWindow>();
    m_clients = Child<ClientsTable>(m_window.get(), "m_clientsTable");
}

void TestClientsTable::cleanup()
{
    m_window.reset();
}

void TestClientsTable::layoutAndHeaders()
{
    QCOMPARE(RowTexts(m_clients).size(), 0);
    QStringList headers;
    for (int column = 0; column < m_clients->columnCount(); ++column)
        headers << m_clients->horizontalHeaderItem(column)->text();
    QCOMPARE(headers,
        QStringList({QStringLiteral("Адрес клиента"), QStringLiteral("ID ключа"), QStringLiteral("Приложение"),
            QStringLiteral("Тайм-аут"), QStringLiteral("Идентификатор пользователя")}));
    QCOMPARE(m_clients->columnWidth(ClientsTable::AddressColumn), 135);
    QCOMPARE(m_clients->columnWidth(ClientsTable::KeyIdColumn), 70);
    QCOMPARE(m_clients->columnWidth(ClientsTable::ApplicationColumn), 224);
    QCOMPARE(m_clients->columnWidth(ClientsTable::TimeoutColumn), 70);
    // The last column (224 wide) is stretched to the table's edge.
    QVERIFY(m_clients->horizontalHeader()->stretchLastSection());

    // Read-only, one whole row selected at a time, texts never elided.
    QCOMPARE(m_clients->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(m_clients->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(m_clients->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(m_clients->textElideMode(), Qt::ElideNone);
    QVERIFY(!m_clients->horizontalHeader()->highlightSections());
    QVERIFY(m_clients->horizontalHeader()->isSortIndicatorShown());
    QVERIFY(m_clients->verticalHeader()->isHidden());
    QVERIFY(!m_clients->isSortingEnabled());
    QVERIFY(m_clients->showGrid());
    QCOMPARE(m_clients->horizontalHeader()->sortIndicatorSection(), int(ClientsTable::AddressColumn));
    // Alignment of a filled row: the address left, the rest centred.
    m_window->ShowClients({ClientBuilder().Host("10.0.0.1").Key(1).Application("a").Timeout(1).User("u")});
    QVERIFY(!(Qt::Alignment(m_clients->item(0, ClientsTable::AddressColumn)->textAlignment()) & Qt::AlignHCenter));
    for (int column = ClientsTable::KeyIdColumn; column < ClientsTable::ColumnCount; ++column)
        QCOMPARE(Qt::Alignment(m_clients->item(0, column)->textAlignment()), Qt::AlignHCenter | Qt::AlignVCenter);
}

void TestClientsTable::clientCellsAndCountLine()
{
    m_window->ShowClients(
        {ClientBuilder().Host("10.0.0.7").Key(0x1A2B).Application("Бухгалтерия").Timeout(30).User("ivanov").Local(),
            ClientBuilder().Host("10.0.0.8").Key(0xFFFFFFFF).Application("Склад").Timeout(4294967295u).User("petrov"),
            ClientBuilder().Host("10.0.0.9").Key(0).Application("Склад").Timeout(0).Local()});
    QCOMPARE(m_clients->rowCount(), 3);
    QCOMPARE(RowTexts(m_clients, ClientsTable::KeyIdColumn),
        QStringList({QStringLiteral("00001A2B"), QStringLiteral("FFFFFFFF"), QStringLiteral("00000000")}));
    QCOMPARE(RowTexts(m_clients, ClientsTable::TimeoutColumn),
        QStringList({QStringLiteral("30"), QStringLiteral("4294967295"), QStringLiteral("0")}));
    QCOMPARE(m_clients->item(0, ClientsTable::UserIdColumn)->text(), QStringLiteral("ivanov"));
    QCOMPARE(m_clients->item(0, ClientsTable::ApplicationColumn)->text(), QStringLiteral("Бухгалтерия"));
    QCOMPARE(Qt::Alignment(m_clients->item(0, ClientsTable::AddressColumn)->textAlignment()) & Qt::AlignHCenter,
        Qt::Alignment());
    for (int column = ClientsTable::KeyIdColumn; column < ClientsTable::ColumnCount; ++column)
        QCOMPARE(Qt::Alignment(m_clients->item(0, column)->textAlignment()), Qt::AlignHCenter | Qt::AlignVCenter);
    auto* count = m_window->findChild<QLabel*>(QStringLiteral("m_clientsCountLabel"));
    QCOMPARE(count->text(), QStringLiteral("Зарегистрировано клиентов: 3   В том числе локальных: 2"));

    // A shorter list replaces the longer one whole.
    m_window->ShowClients({ClientBuilder().Host("10.0.0.1").Key(1).Application("x").Timeout(1).User("u")});
    QCOMPARE(m_clients->rowCount(), 1);
    QCOMPARE(count->text(), QStringLiteral("Зарегистрировано клиентов: 1   В том числе локальных: 0"));
}

void TestClientsTable::clientSortByHeader_data()
{
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QStringList>("hosts");
    // Clients: host, key, application, time-out, user.
    //   b-host 0x10 "beta" 5 "Zed";  A-host 0x2 "Alpha" 300 "amy";  c-host 0xFFFFFFF0 "gamma" 40 "Bob"
    QTest::newRow("start: host ascending") << QList<int> {} << Strings({"A-host", "b-host", "c-host"});
    QTest::newRow("host descending") << QList<int> {ClientsTable::AddressColumn}
                                     << Strings({"c-host", "b-host", "A-host"});
    QTest::newRow("key ascending, unsigned")
        << QList<int> {ClientsTable::KeyIdColumn} << Strings({"A-host", "b-host", "c-host"});
    QTest::newRow("key descending") << QList<int> {ClientsTable::KeyIdColumn, ClientsTable::KeyIdColumn}
                                    << Strings({"c-host", "b-host", "A-host"});
    QTest::newRow("application") << QList<int> {ClientsTable::ApplicationColumn}
                                 << Strings({"A-host", "b-host", "c-host"});
    QTest::newRow("time-out") << QList<int> {ClientsTable::TimeoutColumn} << Strings({"b-host", "c-host", "A-host"});
    QTest::newRow("time-out descending") << QList<int> {ClientsTable::TimeoutColumn, ClientsTable::TimeoutColumn}
                                         << Strings({"A-host", "c-host", "b-host"});
    QTest::newRow("user ignoring case") << QList<int> {ClientsTable::UserIdColumn}
                                        << Strings({"A-host", "c-host", "b-host"});
    QTest::newRow("user descending") << QList<int> {ClientsTable::UserIdColumn, ClientsTable::UserIdColumn}
                                     << Strings({"b-host", "c-host", "A-host"});
}

void TestClientsTable::clientSortByHeader()
{
    QFETCH(QList<int>, clicks);
    QFETCH(QStringList, hosts);
    m_window->resize(828, 459);
    m_window->show();
    m_window->ShowClients({ClientBuilder().Host("b-host").Key(0x10).Application("beta").Timeout(5).User("Zed"),
        ClientBuilder().Host("A-host").Key(0x2).Application("Alpha").Timeout(300).User("amy"),
        ClientBuilder().Host("c-host").Key(0xFFFFFFF0).Application("gamma").Timeout(40).User("Bob")});
    for (int column : clicks)
        ClickHeader(m_clients, column);
    QCOMPARE(RowTexts(m_clients, ClientsTable::AddressColumn), hosts);
    // The rows were filled whole: every column belongs to its host.
    for (int row = 0; row < m_clients->rowCount(); ++row) {
        const CClientRecord& shown = m_clients->GetShownClients().at(row);
        QCOMPARE(m_clients->item(row, ClientsTable::UserIdColumn)->text(), shown.GetUserId());
        QCOMPARE(m_clients->item(row, ClientsTable::AddressColumn)->text(), shown.GetHost());
    }
}

void TestClientsTable::comparatorSortsByTheColumnsField_data()
{
    QTest::addColumn<int>("column");
    QTest::newRow("address") << int(ClientsTable::AddressColumn);
    QTest::newRow("key") << int(ClientsTable::KeyIdColumn);
    QTest::newRow("application") << int(ClientsTable::ApplicationColumn);
    QTest::newRow("time-out") << int(ClientsTable::TimeoutColumn);
    QTest::newRow("user") << int(ClientsTable::UserIdColumn);
    QTest::newRow("unknown column: as the address") << 9;
}

void TestClientsTable::comparatorSortsByTheColumnsField()
{
    QFETCH(int, column);
    // Each field but one orders the two the other way: only the column's own field decides.
    const int decisive = column < ClientsTable::ColumnCount ? column : int(ClientsTable::AddressColumn);
    auto client = [decisive](bool first) {
        auto pick
            = [&](int field, const char* low, const char* high) { return (field == decisive) == first ? low : high; };
        return CClientRecord(ClientBuilder()
                                 .Host(pick(ClientsTable::AddressColumn, "10.0.0.1", "10.0.0.2"))
                                 .Key(NumberField(decisive == ClientsTable::KeyIdColumn, first))
                                 .Application(pick(ClientsTable::ApplicationColumn, "alpha", "Beta"))
                                 .Timeout(NumberField(decisive == ClientsTable::TimeoutColumn, first))
                                 .User(pick(ClientsTable::UserIdColumn, "ivanov", "Petrov")));
    };
    const CClientRecord first = client(true);
    const CClientRecord second = client(false);
    const ClientComparator ascending = GetComparator(ClientsTable::Columns(column), true);
    const ClientComparator descending = GetComparator(ClientsTable::Columns(column), false);
    QVERIFY(ascending(first, second));
    QVERIFY(!ascending(second, first));
    QVERIFY(descending(second, first));
    QVERIFY(!descending(first, second));
}

void TestClientsTable::clientSortUsesResolvedNames()
{
    // Names whose order is the reverse of their addresses': the table shows and sorts names.
    CNameInfoGetter* names = CNameInfoGetter::instance();
    names->SetResolve(true);
    names->OnLookupCompleted(0x0A000001, QStringLiteral("zeta.lan"));
    names->OnLookupCompleted(0x0A000002, QStringLiteral("alpha.lan"));
    const QVector<CClientRecord> clients {
        ClientBuilder().Host("10.0.0.1").Key(1).Application("a").Timeout(1).Address(0x0A000001),
        ClientBuilder().Host("10.0.0.2").Key(1).Application("a").Timeout(1).Address(0x0A000002),
        ClientBuilder().Host("10.0.0.3").Key(1).Application("a").Timeout(1).Address(0x0A000003)};
    m_window->ShowClients(clients);
    QCOMPARE(RowTexts(m_clients, ClientsTable::AddressColumn), Strings({"10.0.0.3", "alpha.lan", "zeta.lan"}));
    // Without resolution the addresses are shown, in their own order.
    names->SetResolve(false);
    m_window->ShowClients(clients);
    QCOMPARE(RowTexts(m_clients, ClientsTable::AddressColumn), Strings({"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
}

void TestClientsTable::clientSelectionFollowsTheClient()
{
    m_window->resize(828, 459);
    m_window->show();
    // Two clients that differ only by user; and one that differs only by address.
    const CClientRecord chosen
        = ClientBuilder().Host("10.0.0.5").Key(7).Application("app").Timeout(30).User("petrov").Address(0x0A000005);
    const CClientRecord sameButUser
        = ClientBuilder().Host("10.0.0.5").Key(7).Application("app").Timeout(30).User("ivanov").Address(0x0A000005);
    const CClientRecord sameButAddress
        = ClientBuilder().Host("10.0.0.6").Key(7).Application("app").Timeout(30).User("petrov").Address(0x0A000006);
    m_window->ShowClients({sameButAddress, chosen, sameButUser});
    const auto selectedUserAndHost = [this] {
        const QModelIndexList rows = m_clients->selectionModel()->selectedRows();
        if (rows.size() != 1)
            return QStringList {QString::number(rows.size())};
        return QStringList {m_clients->item(rows.first().row(), ClientsTable::AddressColumn)->text(),
            m_clients->item(rows.first().row(), ClientsTable::UserIdColumn)->text()};
    };
    const QStringList expected {QStringLiteral("10.0.0.5"), QStringLiteral("petrov")};
    const int petrovRow = RowTexts(m_clients, ClientsTable::UserIdColumn).indexOf(QStringLiteral("petrov"));
    QTest::mouseClick(m_clients->viewport(), Qt::LeftButton, {},
        m_clients->visualItemRect(m_clients->item(petrovRow, ClientsTable::AddressColumn)).center());
    QCOMPARE(selectedUserAndHost(), expected);

    // A client connects that sorts before it: the highlight stays on the same client.
    m_window->ShowClients(
        {ClientBuilder().Host("10.0.0.1").Key(1).Application("x").Timeout(1).User("u").Address(0x0A000001),
            sameButAddress, chosen, sameButUser});
    QCOMPARE(selectedUserAndHost(), expected);
    // A re-sort by user, both directions.
    ClickHeader(m_clients, ClientsTable::UserIdColumn);
    QCOMPARE(selectedUserAndHost(), expected);
    ClickHeader(m_clients, ClientsTable::UserIdColumn);
    QCOMPARE(selectedUserAndHost(), expected);
    // Its time-out changed (a new poll): still the same client.
    const CClientRecord later
        = ClientBuilder().Host("10.0.0.5").Key(7).Application("app").Timeout(25).User("petrov").Address(0x0A000005);
    m_window->ShowClients({sameButUser, later, sameButAddress});
    QCOMPARE(selectedUserAndHost(), expected);
    // It leaves: nothing is selected, and nothing becomes selected when the list changes.
    m_window->ShowClients({sameButUser, sameButAddress});
    QVERIFY(m_clients->selectionModel()->selectedRows().isEmpty());
    m_window->ShowClients({sameButUser, later, sameButAddress});
    QVERIFY(m_clients->selectionModel()->selectedRows().isEmpty());
}

void TestClientsTable::clientTextsCutAtZeroWithoutControls()
{
    // A user identifier sent with its terminator and what followed it in the buffer; an
    // application name with a tab and a line break in it.
    const QString user = QStringLiteral("petrov") + QChar(0) + QStringLiteral("garbage");
    const QString application = QStringLiteral("Бух\tгалтерия\n");
    m_window->ShowClients(
        {ClientBuilder().Host("10.0.0.5").Key(7).Application(application).Timeout(30).User(user).Address(0x0A000005)});
    QCOMPARE(m_clients->item(0, ClientsTable::UserIdColumn)->text(), QStringLiteral("petrov"));
    QCOMPARE(m_clients->item(0, ClientsTable::ApplicationColumn)->text(), QStringLiteral("Бухгалтерия"));
}

void TestClientsTable::headerAndHiddenColumnSurviveRestart()
{
    m_window->resize(828, 459);
    m_window->show();
    m_clients->setColumnWidth(ClientsTable::ApplicationColumn, 150);
    ClickHeader(m_clients, ClientsTable::TimeoutColumn);
    ClickHeader(m_clients, ClientsTable::TimeoutColumn);
    m_clients->GetColumnMenu()->actions().at(ClientsTable::KeyIdColumn)->setChecked(false);
    QVERIFY(m_clients->isColumnHidden(ClientsTable::KeyIdColumn));
    m_window.reset();

    const QByteArray visibility
        = OpenWindowLayoutSettings()->value(QStringLiteral("ClientsTable/headerVisibility")).toByteArray();
    QCOMPARE(visibility, QByteArray("\x01\x00\x01\x01\x01", 5));

    MainWindow again;
    auto* clients = again.findChild<ClientsTable*>(QStringLiteral("m_clientsTable"));
    QVERIFY(clients->isColumnHidden(ClientsTable::KeyIdColumn));
    QVERIFY(!clients->isColumnHidden(ClientsTable::AddressColumn));
    QCOMPARE(clients->columnWidth(ClientsTable::ApplicationColumn), 150);
    QCOMPARE(clients->horizontalHeader()->sortIndicatorSection(), int(ClientsTable::TimeoutColumn));
    QCOMPARE(clients->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    // The restored sort applies to the next list.
    again.ShowClients({ClientBuilder().Host("x").Key(1).Application("a").Timeout(5).User("u"),
        ClientBuilder().Host("y").Key(1).Application("a").Timeout(50).User("u")});
    QCOMPARE(RowTexts(clients, ClientsTable::AddressColumn), QStringList({QStringLiteral("y"), QStringLiteral("x")}));
    // The column menu starts from what is shown.
    QVERIFY(!clients->GetColumnMenu()->actions().at(ClientsTable::KeyIdColumn)->isChecked());
    QVERIFY(clients->GetColumnMenu()->actions().at(ClientsTable::AddressColumn)->isChecked());
}

void TestClientsTable::columnMenuHidesAndShows()
{
    QMenu* menu = m_clients->GetColumnMenu();
    QCOMPARE(menu, m_clients->GetColumnMenu());
    QStringList texts;
    for (QAction* action : menu->actions()) {
        texts << action->text();
        QVERIFY(action->isCheckable());
        QVERIFY(action->isChecked());
    }
    QCOMPARE(texts.size(), 5);
    QCOMPARE(texts.at(ClientsTable::UserIdColumn), QStringLiteral("Идентификатор пользователя"));
    menu->actions().at(ClientsTable::UserIdColumn)->toggle();
    QVERIFY(m_clients->isColumnHidden(ClientsTable::UserIdColumn));
    menu->actions().at(ClientsTable::UserIdColumn)->toggle();
    QVERIFY(!m_clients->isColumnHidden(ClientsTable::UserIdColumn));
}

void TestClientsTable::copyTheSelectedClient()
{
    m_window->show();
    QApplication::setActiveWindow(m_window.get());
    m_window->ShowClients(AwkwardClients());
    QApplication::clipboard()->clear();
    // Nothing selected: nothing copied.
    m_clients->setFocus();
    QTest::keyClick(m_clients, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString());
    QMenu* menu = m_clients->GetContextMenu();
    QVERIFY(!Child<QAction>(menu, "m_copyAction")->isEnabled());

    QTest::mouseClick(m_clients->viewport(), Qt::LeftButton, {},
        m_clients->visualItemRect(m_clients->item(1, ClientsTable::AddressColumn)).center());
    QTest::keyClick(m_clients, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("10.0.0.2\t00001A2B\tСклад; филиал\t30\tivanov"));
    // The shown columns only, in their shown order, through the menu as well.
    m_clients->GetColumnMenu()->actions().at(ClientsTable::TimeoutColumn)->setChecked(false);
    m_clients->horizontalHeader()->moveSection(ClientsTable::UserIdColumn, 0); // to the left edge
    QApplication::clipboard()->clear();
    menu = m_clients->GetContextMenu();
    QCOMPARE(WithoutMnemonic(menu->actions().at(0)->text()), QStringLiteral("Копировать"));
    QCOMPARE(WithoutMnemonic(menu->actions().at(1)->text()), QStringLiteral("Сохранить список клиентов..."));
    QVERIFY(Child<QAction>(menu, "m_copyAction")->isEnabled());
    Child<QAction>(menu, "m_copyAction")->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("ivanov\t10.0.0.2\t00001A2B\tСклад; филиал"));
}

void TestClientsTable::saveTheClientList()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    m_window->show();
    QAction* save = Action(m_window.get(), "m_saveClientsAction");
    QVERIFY(!save->isEnabled()); // no list shown
    m_window->ShowClients(AwkwardClients());
    QVERIFY(save->isEnabled());
    ClickHeader(m_clients, ClientsTable::KeyIdColumn); // shown order: by key
    m_clients->GetColumnMenu()->actions().at(ClientsTable::TimeoutColumn)->setChecked(false);

    // Through the menu and the file dialog, as the user does it.
    const QString path = dir.filePath(QStringLiteral("Клиенты.csv"));
    {
        ModalBoxAnswerer dialog([&path](QWidget* modal) {
            auto* files = qobject_cast<QFileDialog*>(modal);
            QVERIFY(files != nullptr);
            QCOMPARE(files->acceptMode(), QFileDialog::AcceptSave);
            files->selectFile(path);
            QMetaObject::invokeMethod(files, "accept");
        });
        save->trigger();
        QVERIFY(dialog.Seen());
    }
    const QByteArray expected = QByteArray("\xEF\xBB\xBF")
        + QStringLiteral("Адрес клиента;ID ключа;Приложение;Идентификатор пользователя\r\n"
                         "10.0.0.1;00000010;\"Бухгалтерия \"\"Про\"\"\";'-petrov\r\n"
                         "10.0.0.3;00000020;CAD;'=1+2\r\n"
                         "10.0.0.2;00001A2B;\"Склад; филиал\";ivanov\r\n")
              .toUtf8();
    QCOMPARE(ReadAll(path), expected);
}

void TestClientsTable::failedSaveLosesNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    m_window->ShowClients(AwkwardClients());
    // A folder stands where the file should go, with a file inside: nothing of it is lost.
    const QString taken = dir.filePath(QStringLiteral("taken.csv"));
    QVERIFY(QDir().mkpath(taken));
    {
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
    QVERIFY(m_window->SaveClientList(saved));
    const QByteArray before = ReadAll(saved);
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
    const bool writable = QFileInfo(dir.filePath(QStringLiteral("probe"))).dir().isReadable()
        && QFile(dir.filePath(QStringLiteral("probe"))).open(QIODevice::WriteOnly);
    if (!writable) {
        m_window->ShowClients({});
        ModalBoxAnswerer again(QMessageBox::Ok);
        QVERIFY(!m_window->SaveClientList(saved));
        QVERIFY(again.Seen());
        QCOMPARE(ReadAll(saved), before);
    }
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestClientsTable::findLineFiltersTheClients()
{
    m_window->resize(828, 459);
    m_window->show();
    QApplication::setActiveWindow(m_window.get());
    auto* find = Child<QLineEdit>(m_window.get(), "m_findLine");
    auto* count = m_window->findChild<QLabel*>(QStringLiteral("m_clientsCountLabel"));
    QVERIFY(find->isHidden());
    QVector<CClientRecord> clients = AwkwardClients();
    clients.append(ClientBuilder()
                       .Host("10.0.0.4")
                       .Key(0x30)
                       .Application("Склад")
                       .Timeout(40)
                       .User("sidorov")
                       .Address(0x0A000004));
    m_window->ShowClients(clients);
    m_clients->setFocus();

    // Ctrl+F opens it with the cursor in it; what is typed filters any column, ignoring case.
    QTest::keyClick(m_clients, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(find->isVisible());
    QVERIFY(find->hasFocus());
    QVERIFY(find->y() > m_clients->y()); // below the table
    Type(find, QStringLiteral("СКЛАД"));
    QCOMPARE(RowTexts(m_clients, ClientsTable::AddressColumn), Strings({"10.0.0.2", "10.0.0.4"}));
    QCOMPARE(
        count->text(), QStringLiteral("Зарегистрировано клиентов: 4   В том числе локальных: 1   Найдено: 2 из 4"));
    // A poll with one more matching client, and a re-sort: still filtered.
    clients.append(ClientBuilder()
                       .Host("10.0.0.9")
                       .Key(0x40)
                       .Application("Склад")
                       .Timeout(1)
                       .User("kuznetsov")
                       .Address(0x0A000009));
    m_window->ShowClients(clients);
    QCOMPARE(RowTexts(m_clients, ClientsTable::AddressColumn), Strings({"10.0.0.2", "10.0.0.4", "10.0.0.9"}));
    ClickHeader(m_clients, ClientsTable::AddressColumn);
    QCOMPARE(RowTexts(m_clients, ClientsTable::AddressColumn), Strings({"10.0.0.9", "10.0.0.4", "10.0.0.2"}));
    QCOMPARE(
        count->text(), QStringLiteral("Зарегистрировано клиентов: 5   В том числе локальных: 1   Найдено: 3 из 5"));
    // Other columns: a key's text.
    find->clear();
    Type(find, QStringLiteral("1a2b"));
    QCOMPARE(RowTexts(m_clients, ClientsTable::AddressColumn), Strings({"10.0.0.2"}));
    // Escape closes it and shows every client again.
    QTest::keyClick(find, Qt::Key_Escape);
    QVERIFY(find->isHidden());
    QCOMPARE(m_clients->rowCount(), 5);
    QCOMPARE(count->text(), QStringLiteral("Зарегистрировано клиентов: 5   В том числе локальных: 1"));
    QVERIFY(m_window->isVisible());
}

KOR_MONITOR_TEST_MAIN(TestClientsTable)

#include "test_clients_table.moc"
