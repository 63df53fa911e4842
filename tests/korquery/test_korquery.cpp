// korquery against a stand-in Manager: every output form, the plugin's thresholds and exit
// statuses, files replaced whole, usage errors and the help.
#include "tests/korquery/OutputCheckers.h"
#include "tests/korquery/KorqueryRun.h"
#include "tests/support/StandInManager.h"

#include "tests/support/NetnsGuard.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/Strings.h"
#include "generated/TestPrograms.h"
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <QTest>

namespace {

// Runs the korquery program as a separate process and judges it by its exit status, standard
// output and standard error. Where a Manager is needed, a StandInManager is started first and its
// port is put into the arguments; a port from FreeTcpPort() plays the Manager that is down. The
// tables cover failures, output forms, usage errors and help, while tableAndJson() and
// outputFile() are written out step by step. The statuses expected are 0 for success, 2 for a
// Manager that gives no proper answer, 64 for wrong usage and 74 for output that cannot be
// written; with --nagios they are 0 to 3.
const QString kIdentity = QStringLiteral("00112233445566778899aabbccddeeff");

// The output of a run with the query times masked: two runs never take the same time.
QString WithoutTimes(QString text)
{
    static const QRegularExpression times(QStringLiteral("\\d+\\.\\d+(?:[eE][-+]?\\d+)?|\\d+[eE]-\\d+"));
    return text.replace(times, QStringLiteral("<time>"));
}

// The names of a test's placeholders in korquery's arguments put in their place.
QStringList Filled(QStringList arguments, const QString& port, const QString& closed, const QString& history)
{
    arguments.replaceInStrings(QStringLiteral("CLOSED"), closed);
    arguments.replaceInStrings(QStringLiteral("PORT"), port);
    arguments.replaceInStrings(QStringLiteral("HISTORY"), history);
    return arguments;
}

} // namespace

class TestKorquery : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!InsidePrivateNamespace())
            QFAIL("uses the network: run it through netns-run.sh (ctest does)");
        qputenv("KORVAN_REGISTRY_FILE", QByteArray("/nonexistent/dir/machine.reg"));
    }
    void tableAndJson();
    void failures_data();
    void failures();
    void forms_data();
    void forms();
    void usageErrors_data();
    void usageErrors();
    void outputFile();
    void outputOfEveryCommand_data();
    void outputOfEveryCommand();
    void outputIntoMissingFolder_data();
    void outputIntoMissingFolder();
    void help_data();
    void help();
};

void TestKorquery::tableAndJson()
{
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block"),
        QStringLiteral("--clients-file"), QStringLiteral(CLIENTS_FIXTURE)}));
    const QString port = QString::number(sim.tcpPort);

    const KorqueryRun table = Korquery({QStringLiteral("127.0.0.1"), port});
    QCOMPARE(table.status, 0);
    QVERIFY2(table.out.contains(kIdentity), qPrintable(table.out));
    QVERIFY(table.out.contains(QStringLiteral("Адрес клиента")));
    QVERIFY(table.out.contains(QStringLiteral("DEADBEEF"))); // 8 upper-case hexadecimal digits
    QVERIFY(table.out.contains(QStringLiteral("00000001")));
    // This is 2^32 - 1; read as a signed 32-bit number it would show as -1.
    QVERIFY(table.out.contains(QStringLiteral("4294967295"))); // unsigned time-out
    QVERIFY(table.out.contains(QStringLiteral("Склад 2.1")));

    const KorqueryRun json = Korquery({QStringLiteral("--json"), QStringLiteral("localhost"), port});
    QCOMPARE(json.status, 0);
    const QJsonObject document = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(document.value(QStringLiteral("identity")).toString(), kIdentity);
    const QJsonArray clients = document.value(QStringLiteral("clients")).toArray();
    QCOMPARE(clients.size(), 3);
    const QJsonObject first = clients.at(0).toObject();
    // The DEADBEEF of the table as a decimal number. A double holds every 32-bit value exactly, so
    // comparing with equality is sound.
    QCOMPARE(first.value(QStringLiteral("keyId")).toDouble(), 3735928559.0);
    QCOMPARE(first.value(QStringLiteral("address")).toString(), QStringLiteral("10.20.0.7"));
    QCOMPARE(first.value(QStringLiteral("isLocal")).toBool(), false);
    const QJsonObject second = clients.at(1).toObject();
    // A missing key would be undefined, for which isNull() is false, so the key has to be present
    // with the value null.
    QVERIFY(second.value(QStringLiteral("address")).isNull());
    QCOMPARE(second.value(QStringLiteral("host")).toString(), QStringLiteral("BUH-PC01"));
    QCOMPARE(second.value(QStringLiteral("timeout")).toDouble(), 4294967295.0);
}

void TestKorquery::failures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::newRow("nothing listens") << QString() << QStringList {QStringLiteral("127.0.0.1"), QStringLiteral("CLOSED")}
                                     << 2;
    QTest::newRow("wrong magic") << QStringLiteral("bad-magic")
                                 << QStringList {QStringLiteral("127.0.0.1"), QStringLiteral("PORT")} << 2;
    // The answer is held back for longer than the one second that korquery is told to wait.
    QTest::newRow("slow beyond the time-out") << QStringLiteral("delay=3000")
                                              << QStringList {QStringLiteral("--timeout"), QStringLiteral("1"),
                                                     QStringLiteral("127.0.0.1"), QStringLiteral("PORT")}
                                              << 2;
    // From here on the arguments themselves are wrong, hence 64 and not 2.
    QTest::newRow("no port") << QString() << QStringList {QStringLiteral("127.0.0.1")} << 64;
    QTest::newRow("port 0") << QString() << QStringList {QStringLiteral("127.0.0.1"), QStringLiteral("0")} << 64;
    QTest::newRow("bad time-out") << QString()
                                  << QStringList {QStringLiteral("--timeout"), QStringLiteral("x"), QStringLiteral("h"),
                                         QStringLiteral("1")}
                                  << 64;
}

void TestKorquery::failures()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    StandInManager sim;
    QStringList options = {QStringLiteral("--no-shared-block")};
    if (!fault.isEmpty())
        options << QStringLiteral("--fault") << fault;
    QVERIFY(sim.Start(options));
    arguments.replaceInStrings(QStringLiteral("PORT"), QString::number(sim.tcpPort));
    arguments.replaceInStrings(QStringLiteral("CLOSED"), QString::number(FreePort()));
    const KorqueryRun run = Korquery(arguments);
    QCOMPARE(run.status, status);
    QVERIFY(run.out.isEmpty());
    QVERIFY(!run.err.trimmed().isEmpty());
    if (status == 2)
        QCOMPARE(run.err.trimmed().count(QLatin1Char('\n')), 0); // one line
}

void TestKorquery::forms_data()
{
    QTest::addColumn<QString>("fault"); // of the stand-in; "closed" for nothing listening
    QTest::addColumn<QStringList>("arguments"); // before HOST PORT
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected"); // in standard output
    QTest::addColumn<QString>("check"); // csv, promtool or nothing
    const QString none;
    const QStringList csv = {QStringLiteral("--csv")};
    const QStringList prometheus = {QStringLiteral("--prometheus")};
    const QStringList nagios = {QStringLiteral("--nagios")};
    QTest::newRow("csv, answering") << none << csv << 0 << "managerAddress,managerPort,managerIdentity,host,"
                                    << "csv";
    QTest::newRow("csv, off-line") << "closed" << csv << 2 << none << none;
    QTest::newRow("json, off-line") << "closed" << QStringList {QStringLiteral("--json")} << 2 << none << none;
    QTest::newRow("prometheus, answering") << none << prometheus << 0 << "korvan_manager_clients{host=\"127.0.0.1\""
                                           << "promtool";
    QTest::newRow("prometheus, off-line") << "closed" << prometheus << 2 << "} 0\n"
                                          << "promtool";
    QTest::newRow("prometheus, slow beyond the time-out")
        << "delay=3000"
        << QStringList {QStringLiteral("--prometheus"), QStringLiteral("--timeout"), QStringLiteral("1")} << 2
        << "korvan_manager_up{"
        << "promtool";
    QTest::newRow("nagios, answering") << none << nagios << 0 << "KORVAN OK - 127.0.0.1:" << none;
    QTest::newRow("nagios, off-line") << "closed" << nagios << 2 << "KORVAN CRITICAL - 127.0.0.1:" << none;
    QTest::newRow("nagios, wrong reply") << "bad-magic" << nagios << 2 << "KORVAN CRITICAL - " << none;
    QTest::newRow("nagios, clients within")
        << none << (nagios + Strings({"--warning-clients", "3"})) << 0 << "| clients=3;3;;0; time=" << none;
    QTest::newRow("nagios, clients past warning")
        << none << (nagios + Strings({"--warning-clients", "2", "--critical-clients", "5"})) << 1 << "KORVAN WARNING - "
        << none;
    QTest::newRow("nagios, clients past critical")
        << none << (nagios + Strings({"--warning-clients", "1", "--critical-clients", "2"})) << 2
        << "KORVAN CRITICAL - " << none;
    QTest::newRow("nagios, lagging past the critical time")
        << "delay=1500" << (nagios + Strings({"--critical-time", "1", "--timeout", "5"})) << 2 << "KORVAN CRITICAL - "
        << none;
    QTest::newRow("nagios, lagging past the warning time")
        << "delay=1200" << (nagios + Strings({"--warning-time", "1", "--critical-time", "4", "--timeout", "5"})) << 1
        << "KORVAN WARNING - " << none;
}

void TestKorquery::forms()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, expected);
    QFETCH(QString, check);
    StandInManager sim;
    QStringList options = {QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block"),
        QStringLiteral("--clients-file"), QStringLiteral(CLIENTS_FIXTURE)};
    if (!fault.isEmpty() && fault != QLatin1String("closed"))
        options << QStringLiteral("--fault") << fault;
    QVERIFY(sim.Start(options));
    const quint16 port = fault == QLatin1String("closed") ? FreePort() : sim.tcpPort;
    const KorqueryRun run = Korquery(arguments + QStringList {QStringLiteral("127.0.0.1"), QString::number(port)});
    QCOMPARE(run.status, status);
    QVERIFY2(expected.isEmpty() ? run.out.isEmpty() : run.out.contains(expected), qPrintable(run.out + run.err));
    if (arguments.contains(QStringLiteral("--nagios"))) {
        QCOMPARE(run.out.count(QLatin1Char('\n')), 1); // one status line
        QVERIFY(run.out.contains(QStringLiteral(" | ")));
    }
    if (status == 2 && !arguments.contains(QStringLiteral("--nagios")))
        QCOMPARE(run.err.trimmed().count(QLatin1Char('\n')), 0); // the reason, on one line
    if (check == QLatin1String("csv")) {
        if (!checkers::HavePython())
            QSKIP("python3 is not installed: no CSV reader to check against");
        const QVector<QStringList> records = checkers::ReadCsv(run.out.toUtf8());
        QCOMPARE(records.size(), 4);
        QCOMPARE(records.at(1).at(2), kIdentity);
        QCOMPARE(records.at(2).at(5), QStringLiteral("1С:Предприятие 8.3"));
        QCOMPARE(records.at(2).at(6), QStringLiteral("4294967295"));
        QCOMPARE(records.at(3).at(7), QStringLiteral("SKLAD\\operator"));
    } else if (check == QLatin1String("promtool")) {
        if (!checkers::HavePromtool())
            QSKIP("promtool is not installed (Debian package prometheus)");
        const QByteArray complaint = checkers::PromtoolComplaint(run.out.toUtf8());
        QVERIFY2(complaint.isEmpty(), complaint.constData());
    }
}

void TestKorquery::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::newRow("two forms") << Strings({"--csv", "--json", "h", "1"}) << 64;
    QTest::newRow("unknown option") << Strings({"--colour", "h", "1"}) << 64;
    QTest::newRow("port too large") << Strings({"h", "65536"}) << 64;
    QTest::newRow("search option without --discover") << Strings({"--seconds", "3", "h", "1"}) << 64;
    QTest::newRow("clients without --discover") << Strings({"--clients", "h", "1"}) << 64;
    QTest::newRow("HOST with --discover") << Strings({"--discover", "h", "1"}) << 64;
    QTest::newRow("no seconds") << Strings({"--discover", "--seconds", "0"}) << 64;
    QTest::newRow("unknown search") << Strings({"--discover", "--search", "passive,psychic"}) << 64;
    QTest::newRow("bind without port") << Strings({"--discover", "--bind", "host"}) << 64;
    QTest::newRow("bind with a bad address") << Strings({"--discover", "--bind", "-host:1"}) << 64;
    QTest::newRow("threshold without --nagios") << Strings({"--warning-clients", "3", "h", "1"}) << 64;
    QTest::newRow("output into a missing directory") << QStringList {QStringLiteral("--output"),
        QDir::tempPath() + QStringLiteral("/no-such-directory/x.csv"), QStringLiteral("h"), QStringLiteral("1")}
                                                     << 64;
    QTest::newRow("nagios: bad range") << Strings({"--nagios", "--critical-clients", "9:1", "h", "1"}) << 3;
    QTest::newRow("nagios: no port") << Strings({"--nagios", "h"}) << 3;
    QTest::newRow("nagios: two forms") << Strings({"--nagios", "--json", "h", "1"}) << 3;
}

void TestKorquery::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    const KorqueryRun run = Korquery(arguments);
    QCOMPARE(run.status, status);
    QVERIFY2(run.err.startsWith(QStringLiteral("korquery: ")), qPrintable(run.err));
    // Counted without trimming, so the line must also end with its newline.
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1); // one line
    // A monitoring system reads standard output, so UNKNOWN has to be said there too; in the other
    // forms that stream stays empty.
    if (status == 3)
        QVERIFY2(run.out.startsWith(QStringLiteral("KORVAN UNKNOWN - ")) && run.out.count(QLatin1Char('\n')) == 1,
            qPrintable(run.out));
    else
        QVERIFY(run.out.isEmpty());
}

void TestKorquery::outputFile()
{
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block")}));
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("korvan.prom"));
    auto contents = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    auto entries = [&directory] {
        return QDir(directory.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    const QStringList closed = {QStringLiteral("127.0.0.1"), QString::number(FreePort())};
    const QStringList answering = {QStringLiteral("127.0.0.1"), QString::number(sim.tcpPort)};

    KorqueryRun run = Korquery(QStringList {QStringLiteral("--json"), QStringLiteral("--output"), path} + answering);
    QCOMPARE(run.status, 0);
    QVERIFY(run.out.isEmpty());
    const QByteArray json = contents();
    QCOMPARE(QJsonDocument::fromJson(json).object().value(QStringLiteral("identity")).toString(), kIdentity);
    // A Manager that does not answer has no JSON: the old file stays as it was.
    run = Korquery(QStringList {QStringLiteral("--json"), QStringLiteral("--output"), path} + closed);
    QCOMPARE(run.status, 2);
    QCOMPARE(contents(), json);
    QCOMPARE(entries(), QStringList {QStringLiteral("korvan.prom")});
    // For the textfile collector the same is news: the file says it is down.
    run = Korquery(QStringList {QStringLiteral("--prometheus"), QStringLiteral("--output"), path} + closed);
    QCOMPARE(run.status, 2);
    QVERIFY2(contents().contains("korvan_manager_up{host=\"127.0.0.1\""), contents().constData());
    QVERIFY(contents().contains("} 0\n"));
    QVERIFY(!contents().contains("korvan_manager_clients{"));
    QCOMPARE(entries(), QStringList {QStringLiteral("korvan.prom")});
    // A file name taken by a directory: nothing written, nothing left behind.
    QVERIFY(QDir(directory.path()).mkdir(QStringLiteral("taken")));
    run = Korquery(
        QStringList {QStringLiteral("--csv"), QStringLiteral("--output"), directory.filePath(QStringLiteral("taken"))}
        + answering);
    QVERIFY(run.status == 64 || run.status == 74);
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    QCOMPARE(entries(), (QStringList {QStringLiteral("korvan.prom"), QStringLiteral("taken")}));
    // Standard output that takes nothing (a full disk): 74, with one line saying so.
    for (const QStringList& arguments :
        {QStringList {QStringLiteral("--csv")} + answering, QStringList {QStringLiteral("--help")}}) {
        QProcess process;
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
        process.start(QStringLiteral(KORQUERY_PATH), arguments);
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), 74);
        const QByteArray error = process.readAllStandardError();
        QVERIFY2(error.startsWith("korquery: ") && error.count('\n') == 1, error.constData());
    }
}

void TestKorquery::outputOfEveryCommand_data()
{
    QTest::addColumn<QStringList>("arguments"); // --output FILE is added to them
    QTest::addColumn<QStringList>("printing"); // the arguments that print, without --output, what FILE holds
    const QStringList named = {QStringLiteral("127.0.0.1"), QStringLiteral("PORT")};
    const QStringList closed = {QStringLiteral("127.0.0.1"), QStringLiteral("CLOSED")};
    const QStringList search
        = Strings({"--discover", "--search", "none", "--seconds", "1", "--bind", "127.0.0.1:PORT"});
    const QStringList record = Strings({"--record", "--history", "HISTORY"});
    const std::pair<const char*, QStringList> forms[]
        = {{"table", {}}, {"json", Strings({"--json"})}, {"csv", Strings({"--csv"})},
            {"prometheus", Strings({"--prometheus"})}, {"nagios", Strings({"--nagios", "--warning-clients", "2"})}};
    for (const auto& form : forms) {
        const QString name = QString::fromLatin1(form.first);
        const QStringList asking = form.second + named;
        QTest::newRow(qPrintable(name)) << asking << asking;
        QTest::newRow(qPrintable(name + QStringLiteral(", off-line"))) << form.second + closed << form.second + closed;
        QTest::newRow(qPrintable(name + QStringLiteral(", resolving names")))
            << QStringList {QStringLiteral("--resolve")} + asking << QStringList {QStringLiteral("--resolve")} + asking;
        // With --record and no form, --output asks for the table that is otherwise not printed.
        const QStringList recorded = form.second.isEmpty() ? QStringList() : record;
        QTest::newRow(qPrintable(name + QStringLiteral(", recording"))) << record + asking << recorded + asking;
        QTest::newRow(qPrintable(name + QStringLiteral(", search"))) << form.second + search << form.second + search;
        QTest::newRow(qPrintable(name + QStringLiteral(", search with clients")))
            << QStringList {QStringLiteral("--clients")} + form.second + search
            << QStringList {QStringLiteral("--clients")} + form.second + search;
        QTest::newRow(qPrintable(name + QStringLiteral(", search, recording")))
            << record + form.second + search << recorded + form.second + search;
    }
    QTest::newRow("help") << Strings({"--help"}) << Strings({"--help"});
}

// --output FILE: FILE holds what standard output holds without it (nothing written when nothing
// would be printed), standard output stays empty, the exit status is the same.
void TestKorquery::outputOfEveryCommand()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, printing);
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block"),
        QStringLiteral("--clients-file"), QStringLiteral(CLIENTS_FIXTURE)}));
    QTemporaryDir directory;
    const QString port = QString::number(sim.tcpPort);
    const QString closed = QString::number(FreePort());
    const QString history = directory.filePath(QStringLiteral("history.sqlite"));
    const QString path = directory.filePath(QStringLiteral("out.txt"));

    const KorqueryRun printed = Korquery(Filled(printing, port, closed, history));
    const KorqueryRun written
        = Korquery(Filled(arguments, port, closed, history) + QStringList {QStringLiteral("--output"), path});
    QCOMPARE(written.status, printed.status);
    QVERIFY2(written.out.isEmpty(), qPrintable(written.out));
    QFile file(path);
    if (printed.out.isEmpty()) {
        QVERIFY2(!file.exists(), qPrintable(path));
    } else {
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(written.err));
        QCOMPARE(WithoutTimes(QString::fromUtf8(file.readAll())), WithoutTimes(printed.out));
    }
    // The temporary file is gone: only FILE and the history file are left.
    for (const QString& entry :
        QDir(directory.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        QVERIFY2(entry == QLatin1String("out.txt") || entry == QLatin1String("history.sqlite"), qPrintable(entry));
}

void TestKorquery::outputIntoMissingFolder_data()
{
    QTest::addColumn<QStringList>("arguments"); // --output FILE is added to them
    QTest::addColumn<int>("status"); // 0: any but 0
    QTest::newRow("table") << Strings({"127.0.0.1", "PORT"}) << 0;
    QTest::newRow("csv") << Strings({"--csv", "127.0.0.1", "PORT"}) << 0;
    QTest::newRow("recording") << Strings({"--record", "--history", "HISTORY", "127.0.0.1", "PORT"}) << 0;
    QTest::newRow("search") << Strings({"--discover", "--json", "--search", "none", "--seconds", "1", "--bind",
        "127.0.0.1:PORT"}) << 0;
    QTest::newRow("help") << Strings({"--help"}) << 0;
    // A plugin's check that cannot run is UNKNOWN, with its status line where Nagios reads it.
    QTest::newRow("nagios") << Strings({"--nagios", "127.0.0.1", "PORT"}) << 3;
}

// FILE in a folder that does not exist: a failure that names FILE, nothing printed, nothing recorded.
void TestKorquery::outputIntoMissingFolder()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block")}));
    QTemporaryDir directory;
    const QString history = directory.filePath(QStringLiteral("history.sqlite"));
    const QString path = directory.filePath(QStringLiteral("missing/out.txt"));
    const KorqueryRun run = Korquery(Filled(arguments, QString::number(sim.tcpPort), QString(), history)
        + QStringList {QStringLiteral("--output"), path});
    if (status == 0)
        QVERIFY2(run.status > 0, qPrintable(run.out));
    else
        QCOMPARE(run.status, status);
    QVERIFY2(run.err.startsWith(QStringLiteral("korquery: ")) && run.err.contains(QDir::toNativeSeparators(path))
            && run.err.count(QLatin1Char('\n')) == 1,
        qPrintable(run.err));
    if (status == 3)
        QVERIFY2(run.out.startsWith(QStringLiteral("KORVAN UNKNOWN - ")) && run.out.count(QLatin1Char('\n')) == 1,
            qPrintable(run.out));
    else
        QVERIFY2(run.out.isEmpty(), qPrintable(run.out));
    QVERIFY(!QFile::exists(history));
}

void TestKorquery::help_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("lcAll");
    QTest::addColumn<QString>("first");
    QTest::newRow("English") << "en_US.UTF-8" << QString() << "Usage:";
    QTest::newRow("Russian") << "ru_RU.UTF-8" << QString() << "Использование:";
    // LC_ALL outranks LANG, and the C locale gives English.
    QTest::newRow("LC_ALL wins") << "ru_RU.UTF-8"
                                 << "C"
                                 << "Usage:";
}

void TestKorquery::help()
{
    QFETCH(QString, lang);
    QFETCH(QString, lcAll);
    QFETCH(QString, first);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LC_MESSAGES ranks between LC_ALL and LANG, so a value from the machine running the test
    // would override the language of the row.
    environment.remove(QStringLiteral("LC_MESSAGES"));
    environment.insert(QStringLiteral("LANG"), lang);
    // An empty cell means no LC_ALL at all; one inherited from the machine would hide LANG.
    if (lcAll.isEmpty())
        environment.remove(QStringLiteral("LC_ALL"));
    else
        environment.insert(QStringLiteral("LC_ALL"), lcAll);
    const KorqueryRun run = Korquery({QStringLiteral("--help")}, environment);
    QCOMPARE(run.status, 0);
    QVERIFY2(run.out.startsWith(first), qPrintable(run.out));
    // Option names are the same in each language, so this holds for every row.
    QVERIFY(run.out.contains(QStringLiteral("--prometheus")));
    QVERIFY(run.err.isEmpty());
}

// Builds a main() without a GUI application, so no display is needed. The .moc file follows
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestKorquery)
#include "test_korquery.moc"
