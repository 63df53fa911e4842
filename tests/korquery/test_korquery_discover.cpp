// korquery --discover: KorMonitor's engine run from the command line against stand-in
// Managers found in each way, the totals over known client catalogues, and every output
// form for a Manager that answers, lags, is off-line, or for none found. Runs inside a
// private namespace with two interfaces, its own hosts file and a resolver at 127.0.0.1.
#include "tests/support/DnsServer.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/NetnsGuard.h"
#include "tests/korquery/OutputCheckers.h"
#include "tests/support/ScriptedManager.h"
#include "KorMonitor/settings/SettingsStore.h"
#include "tests/korquery/KorqueryRun.h"
#include "tests/support/StandInManager.h"
#include "tests/support/Strings.h"
#include "KorMonitor/settings/UserSettingsLocation.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <memory>

namespace {

const QString kIdentity = QStringLiteral("00112233445566778899aabbccddeeff");
// For the second Manager of a test. The two must differ, since the results are told apart by
// identity.
const QString kOtherIdentity = QStringLiteral("ffeeddccbbaa99887766554433221100");

// Output that does not parse, or has no "managers" key, comes back as an empty array and not as an
// error. Tests that expect Managers therefore check the size before they take the first one.
QJsonArray Managers(const KorqueryRun& run)
{
    return QJsonDocument::fromJson(run.out.toUtf8()).object().value(QStringLiteral("managers")).toArray();
}

// An element that is not a string becomes an empty string and keeps its place, so a wrong type in
// the output shows up as a mismatch in the comparison.
QStringList Strings(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& item : value.toArray())
        list << item.toString();
    return list;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and calls a test once for each
// row of the slot with the same name plus "_data". A new test must be declared under private
// slots, or it is never run.
class TestKorqueryDiscover : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void ways_data();
    void ways();
    void settingsGiveSearchesAndBound();
    void totalsOverCatalogues();
    void forms_data();
    void forms();
};

// A failure here keeps Qt Test from running the tests, and so also cleanup(), which would
// overwrite the settings of whoever started the program outside the namespace.
void TestKorqueryDiscover::initTestCase()
{
    if (!InsidePrivateNamespace())
        QFAIL("searches the network: run it through netns-run.sh (ctest does)");
    // The local search cannot be switched off, so a block shared with another run could put a
    // foreign Manager into the results and upset the exact counts below.
    QVERIFY(qEnvironmentVariableIsSet("KORVAN_SHARED_BLOCK_NAME")); // a block name of this run's own
}

// Qt Test calls this after each test and each data row, also when a check has failed and left the
// test early. A reset at the end of settingsGiveSearchesAndBound() would be missed in that case.
void TestKorqueryDiscover::cleanup()
{
    // The user settings of this run back to KorMonitor's defaults, without bound Managers.
    SettingsStore defaults;
    QVERIFY(defaults.Save());
}

// The word in each row is the one expected in "foundBy". For "active" and "dns" it is also the
// value given to --search, while "announcement" is asked for as "passive".
void TestKorqueryDiscover::ways_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("announcement") << "announcement";
    QTest::newRow("active search") << "active";
    QTest::newRow("DNS service record") << "dns";
    QTest::newRow("bound") << "bound";
    QTest::newRow("local shared block") << "local";
}

// Starts one Manager that only the way under test can find, runs korquery, and requires that way
// alone in "foundBy".
void TestKorqueryDiscover::ways()
{
    QFETCH(QString, way);
    // Picked before anything starts, because the announcing Manager and korquery must be given the
    // same number.
    const quint16 passivePort = FreePort();
    StandInManager sim;
    QStringList options = {QStringLiteral("--identity"), kIdentity};
    // A Manager that kept its shared block in the other rows would be found by the local search as
    // well, and "foundBy" would then hold two entries.
    if (way != QLatin1String("local"))
        options << QStringLiteral("--no-shared-block");
    // The short interval lets an announcement fall within the three seconds that korquery
    // searches.
    if (way == QLatin1String("announcement"))
        options << Strings({"--monitoring-addr", "127.0.0.1", "--interval", "1", "--monitoring-port"})
                << QString::number(passivePort);
    QVERIFY(sim.Start(options));
    // Declared outside the condition so that the resolver is still alive when korquery runs. It
    // can start only after the Manager, as the service record carries the port the Manager got.
    DnsServer dns;
    if (way == QLatin1String("dns"))
        QVERIFY(
            dns.Start({{QStringLiteral("_korman._tcp.lab.test"), QStringLiteral("srv1.lab.test"), sim.tcpPort, 0}}));

    // Only the way under test is switched on (the local search has no switch: it always runs).
    QStringList arguments = Strings({"--discover", "--seconds", "3", "--json", "--passive-port"});
    // The list ends with --search, so the value appended next belongs to that option. Nothing may
    // be put between the two, and --bind has to come after.
    arguments << QString::number(passivePort) << QStringLiteral("--active-port") << QString::number(sim.broadcastPort)
              << QStringLiteral("--dns-domain") << QStringLiteral("lab.test") << QStringLiteral("--search");
    if (way == QLatin1String("announcement"))
        arguments << QStringLiteral("passive");
    else if (way == QLatin1String("active") || way == QLatin1String("dns"))
        arguments << way;
    else
        arguments << QStringLiteral("none");
    // "bound" and "local" both search with "none". They differ in this option and in whether the
    // Manager has a shared block.
    if (way == QLatin1String("bound"))
        arguments << QStringLiteral("--bind") << QStringLiteral("127.0.0.1:%1").arg(sim.tcpPort);

    const KorqueryRun run = Korquery(arguments);
    QCOMPARE(run.status, 0);
    const QJsonArray managers = Managers(run);
    // Prints both output streams on failure, since an empty result may just as well be an error
    // message or broken JSON.
    QVERIFY2(managers.size() == 1, qPrintable(run.out + run.err));
    const QJsonObject manager = managers.first().toObject();
    // Compares the whole list, so a Manager also found in a second way fails the row.
    QCOMPARE(Strings(manager.value(QStringLiteral("foundBy"))), QStringList {way});
    QCOMPARE(manager.value(QStringLiteral("identity")).toString(), kIdentity);
    QCOMPARE(manager.value(QStringLiteral("port")).toInt(), int(sim.tcpPort));
    QCOMPARE(manager.value(QStringLiteral("state")).toString(), QStringLiteral("answering"));
    QCOMPARE(manager.value(QStringLiteral("clientCount")).toInt(), 12);
    QVERIFY(!manager.contains(QStringLiteral("clients"))); // only with --clients
}

// korquery gets neither --search, --bind nor a port here, so whatever it finds must come from the
// stored settings.
void TestKorqueryDiscover::settingsGiveSearchesAndBound()
{
    // KorMonitor's own settings, as it saves them: passive search on a port of this test's,
    // the other searches off, and one bound Manager.
    const quint16 passivePort = FreePort();
    StandInManager announcing;
    QVERIFY(announcing.Start(QStringList {QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block"),
                                 QStringLiteral("--monitoring-port"), QString::number(passivePort)}
        + Strings({"--monitoring-addr", "127.0.0.1", "--interval", "1"})));
    StandInManager bound;
    QVERIFY(bound.Start({QStringLiteral("--identity"), kOtherIdentity, QStringLiteral("--no-shared-block")}));
    {
        // The inner block ends the store's life before the same settings are opened directly
        // below.
        SettingsStore store;
        SearchSettings settings;
        settings.UsePassive = true;
        settings.PassivePort = passivePort;
        settings.UseActive = false;
        settings.UseDns = false;
        settings.Interval = 3; // the default length of the search: one cycle
        store.SetSearchSettings(settings);
        store.SetBoundAgents({CBoundAgentRecord(QStringLiteral("127.0.0.1"), bound.tcpPort, QStringLiteral("Склад"))});
        QVERIFY(store.Save());
    }
    // An entry KorMonitor would drop when it loads: korquery only looks, and leaves it.
    QString settingsFile;
    {
        const std::unique_ptr<QSettings> stored = OpenUserSettings();
        stored->setValue(QStringLiteral("Settings/Managers"),
            stored->value(QStringLiteral("Settings/Managers")).toStringList() << QStringLiteral("not an entry"));
        // Writes the added entry to disk, so that the bytes read next already contain it.
        stored->sync();
        settingsFile = stored->fileName();
    }
    QFile file(settingsFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Taken after the last write of the test. Any later difference is then korquery's doing.
    const QByteArray before = file.readAll();
    file.close();
    const KorqueryRun run = Korquery(Strings({"--discover", "--json"}));
    QCOMPARE(run.status, 0);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Byte for byte: dropping the bad entry, or merely saving the settings again, would show here.
    QCOMPARE(file.readAll(), before);
    const QJsonArray managers = Managers(run);
    // The announcing Manager and the bound one; the entry that is not an address must add no
    // third.
    QVERIFY2(managers.size() == 2, qPrintable(run.out + run.err));
    QStringList seen;
    for (const QJsonValue& value : managers) {
        const QJsonObject manager = value.toObject();
        seen << manager.value(QStringLiteral("identity")).toString() + QLatin1Char(' ')
                + Strings(manager.value(QStringLiteral("foundBy"))).join(QLatin1Char(','));
    }
    // Makes the check independent of the order in which the Managers were found. The identity
    // comes first in each string, so the one beginning with "00" sorts before the one beginning
    // with "ff".
    seen.sort();
    QCOMPARE(
        seen, (QStringList {kIdentity + QStringLiteral(" announcement"), kOtherIdentity + QStringLiteral(" bound")}));
}

// Runs the same search over two Managers with different catalogues in three output forms, which
// must agree on the totals.
void TestKorqueryDiscover::totalsOverCatalogues()
{
    StandInManager head;
    QVERIFY(head.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block"),
        QStringLiteral("--clients-file"), QStringLiteral(CLIENTS_FIXTURE)}));
    StandInManager branch;
    QVERIFY(branch.Start({QStringLiteral("--identity"), kOtherIdentity, QStringLiteral("--no-shared-block"),
        QStringLiteral("--clients-file"), QStringLiteral(BRANCH_CLIENTS_FIXTURE)}));
    // The list ends with --bind, whose value is the first address appended; the second Manager
    // needs a --bind of its own.
    const QStringList arguments = Strings({"--discover", "--clients", "--seconds", "2", "--search", "none", "--bind"})
        + QStringList {QStringLiteral("127.0.0.1:%1").arg(head.tcpPort), QStringLiteral("--bind"),
            QStringLiteral("127.0.0.1:%1").arg(branch.tcpPort)};

    const KorqueryRun json = Korquery(arguments + Strings({"--json"}));
    QCOMPARE(json.status, 0);
    const QJsonObject document = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(document.value(QStringLiteral("managers")).toArray().size(), 2);
    const QJsonObject totals = document.value(QStringLiteral("totals")).toObject();
    // Three clients from each catalogue. A user or application present at both Managers does not
    // reduce this number.
    QCOMPARE(totals.value(QStringLiteral("clients")).toInt(), 6);
    QCOMPARE(totals.value(QStringLiteral("localClients")).toInt(), 3);
    // petrova, ivanov (at both Managers), SKLAD\operator, sidorov
    QCOMPARE(totals.value(QStringLiteral("distinctUsers")).toInt(), 4);
    const QJsonObject applications = totals.value(QStringLiteral("applications")).toObject();
    // The three names checked below account for 3 + 1 + 1 = 5 of the six clients, which leaves the
    // fourth name for the last one.
    QCOMPARE(applications.size(), 4);
    QCOMPARE(applications.value(QStringLiteral("Склад 2.1")).toInt(), 3);
    // This name holds a comma and double quotes, so it also tests the escaping, here in JSON and
    // further down in CSV.
    QCOMPARE(applications.value(QStringLiteral("Касса, \"Розница\"")).toInt(), 1);
    QCOMPARE(applications.value(QStringLiteral("1С:Предприятие 8.3")).toInt(), 1);
    for (const QJsonValue& manager : document.value(QStringLiteral("managers")).toArray())
        QCOMPARE(manager.toObject().value(QStringLiteral("clients")).toArray().size(), 3);

    const KorqueryRun table = Korquery(arguments);
    QCOMPARE(table.status, 0);
    // The line break belongs to the expected text: without it, a user count of 41 would pass for
    // 4.
    QVERIFY2(table.out.contains(QStringLiteral("Всего клиентов: 6, локальных: 3, пользователей: 4\n")),
        qPrintable(table.out));
    bool perApplication = false;
    // simplified() folds the padding between columns into single spaces, so the check does not
    // depend on column widths.
    for (const QString& line : table.out.split(QLatin1Char('\n')))
        perApplication = perApplication || line.simplified() == QStringLiteral("Склад 2.1 3");
    QVERIFY2(perApplication, qPrintable(table.out));

    const KorqueryRun csv = Korquery(arguments + Strings({"--csv"}));
    QCOMPARE(csv.status, 0);
    // Skips only what follows; the JSON and table checks have already run by now.
    if (!checkers::HavePython())
        QSKIP("python3 is not installed: no CSV reader to check against");
    const QVector<QStringList> records = checkers::ReadCsv(csv.out.toUtf8());
    QCOMPARE(records.size(), 7); // the header and one row per client
    const int application = records.first().indexOf(QStringLiteral("application"));
    // indexOf() gives -1 for a missing column, which must not reach at() below.
    QVERIFY(application >= 0);
    // Without proper quoting the comma would split the name into two fields and the count would be
    // 0. The header row passes through the loop too, but its cell reads "application" and adds
    // nothing.
    int kassa = 0;
    for (const QStringList& record : records)
        kassa += record.at(application) == QStringLiteral("Касса, \"Розница\"") ? 1 : 0;
    QCOMPARE(kassa, 1);
}

// Four states by five forms make 20 rows, tagged like "lagging, csv". Apart from "table", a form's
// name is also its option without the dashes.
void TestKorqueryDiscover::forms_data()
{
    QTest::addColumn<QString>("state"); // of the one bound Manager; "none" for nothing found
    QTest::addColumn<QString>("form");
    for (const char* state : {"answering", "lagging", "offline", "none"}) {
        for (const char* form : {"table", "json", "csv", "prometheus", "nagios"})
            QTest::addRow("%s, %s", state, form) << QString::fromLatin1(state) << QString::fromLatin1(form);
    }
}

void TestKorqueryDiscover::forms()
{
    QFETCH(QString, state);
    QFETCH(QString, form);
    // A Manager that answers the engine's first query and nothing after it: lagging when
    // korquery asks at the end of the search.
    std::uint8_t identity[16];
    // Gives 0x00, 0x11, 0x22 and so on to 0xff, the bytes of kIdentity; 0x11 * 15 = 255 still fits
    // a byte.
    for (int i = 0; i < 16; ++i)
        identity[i] = std::uint8_t(0x11 * (i % 16));
    // Stays null except in the lagging rows, which the check after the run relies on.
    std::unique_ptr<ScriptedManager> scripted;
    StandInManager sim;
    // Zero stands for no Manager to bind, and --bind is then left out.
    quint16 port = 0;
    if (state == QLatin1String("answering")) {
        QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block"),
            QStringLiteral("--clients-file"), QStringLiteral(CLIENTS_FIXTURE)}));
        port = sim.tcpPort;
    } else if (state == QLatin1String("lagging")) {
        // The script has one step for each query: a header for the first, silence for the second.
        scripted = std::make_unique<ScriptedManager>(
            std::vector<ScriptedManager::Bytes> {ScriptedManager::Header(0, identity), ScriptedManager::Silence()});
        port = scripted->Port();
    } else if (state == QLatin1String("offline")) {
        // A port on which nothing listens.
        port = FreePort();
    }
    QStringList arguments = Strings({"--discover", "--seconds", "2", "--search", "none", "--timeout", "2"});
    if (port != 0)
        arguments << QStringLiteral("--bind") << QStringLiteral("127.0.0.1:%1").arg(port);
    // The table is what korquery prints when no form is asked for.
    if (form != QLatin1String("table"))
        arguments << QStringLiteral("--") + form;
    const KorqueryRun run = Korquery(arguments);
    // With any other number of queries, the script would not have produced the lagging state this
    // row is about.
    if (scripted)
        QCOMPARE(scripted->Served(), 2); // the engine's query, then korquery's own

    const bool answering = state == QLatin1String("answering");
    // The exit status depends on the state alone and is the same in every form. For Nagios, 0
    // means OK and 2 means CRITICAL, in line with the texts expected below.
    QCOMPARE(run.status, answering ? 0 : 2);
    const QString token = state == QLatin1String("offline") ? QStringLiteral("offline") : state;
    if (form == QLatin1String("table")) {
        const QString label = answering         ? QStringLiteral("отвечает")
            : state == QLatin1String("lagging") ? QStringLiteral("сбои связи")
            : state == QLatin1String("offline") ? QStringLiteral("не отвечает")
                                                : QStringLiteral("Менеджеры не найдены.");
        // With no Manager found, the label is a whole sentence instead of a state in a row.
        QVERIFY2(run.out.contains(label), qPrintable(run.out));
    } else if (form == QLatin1String("json")) {
        const QJsonArray managers = Managers(run);
        QCOMPARE(managers.size(), state == QLatin1String("none") ? 0 : 1);
        if (!managers.isEmpty()) {
            QCOMPARE(managers.first().toObject().value(QStringLiteral("state")).toString(), token);
            // A bound Manager is listed with its way even if it never answered.
            QCOMPARE(Strings(managers.first().toObject().value(QStringLiteral("foundBy"))),
                QStringList {QStringLiteral("bound")});
        }
    } else if (form == QLatin1String("csv")) {
        if (!checkers::HavePython())
            QSKIP("python3 is not installed: no CSV reader to check against");
        const QVector<QStringList> records = checkers::ReadCsv(run.out.toUtf8());
        // The header is written even when nothing was found, so "none" gives one record and the
        // other states give two.
        QCOMPARE(records.size(), state == QLatin1String("none") ? 1 : 2);
        const int column = records.first().indexOf(QStringLiteral("state"));
        QVERIFY(column >= 0);
        if (records.size() == 2)
            QCOMPARE(records.at(1).at(column), token);
    } else if (form == QLatin1String("prometheus")) {
        // The sample's value is 1 for a Manager that answers and 0 for one that lags or is
        // off-line. With none found, there must be no such sample at all.
        if (state != QLatin1String("none"))
            QVERIFY2(run.out.contains(QStringLiteral("} %1\n").arg(answering ? 1 : 0)), qPrintable(run.out));
        else
            QVERIFY(!run.out.contains(QStringLiteral("korvan_manager_up{")));
        // Comes after the check of the values, which therefore runs without promtool too.
        if (!checkers::HavePromtool())
            QSKIP("promtool is not installed (Debian package prometheus)");
        const QByteArray complaint = checkers::PromtoolComplaint(run.out.toUtf8());
        QVERIFY2(complaint.isEmpty(), complaint.constData());
    } else {
        // Only the beginning is compared, as performance data may follow after a "|". The 3
        // clients are those of the fixture catalogue.
        const QString expected = answering ? QStringLiteral("KORVAN OK - 1 of 1 Managers answer, 3 clients")
            : state == QLatin1String("lagging")
            ? QStringLiteral("KORVAN CRITICAL - 0 of 1 Managers answer, 0 clients; bound 127.0.0.1:%1 is lagging")
                  .arg(port)
            : state == QLatin1String("offline")
            ? QStringLiteral("KORVAN CRITICAL - 0 of 1 Managers answer, 0 clients; bound 127.0.0.1:%1 is off-line")
                  .arg(port)
            : QStringLiteral("KORVAN CRITICAL - no Manager found | managers=0;;;0;");
        QVERIFY2(run.out.startsWith(expected), qPrintable(run.out));
        // The whole result must be a single line, ended by its line break.
        QCOMPARE(run.out.count(QLatin1Char('\n')), 1);
    }
}

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestKorqueryDiscover)
#include "test_korquery_discover.moc"
