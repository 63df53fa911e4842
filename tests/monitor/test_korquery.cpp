// korquery against a stand-in Manager: the table, the JSON form and the exit statuses.
#include "StandInManager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include "NetnsGuard.h"

#include <QTest>

namespace {

const QString kIdentity = QStringLiteral("00112233445566778899aabbccddeeff");

// Result of one korquery run. The status stays -1 when the process did not start or did not finish
// in time, a value that matches none of the statuses expected here.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

Run Korquery(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(KORQUERY_PATH), arguments);
    Run run;
    // Also false when the program could not be started. A hung process is killed so that it does
    // not outlive the case.
    if (!process.waitForFinished(20000)) {
        process.kill();
        return run;
    }
    run.status = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

class TestKorquery : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!InsidePrivateNamespace())
            QFAIL("uses the network: run it through netns-run.sh (ctest does)");
        // Set in this process and inherited by the programs it starts, so neither reads a registry
        // file of the machine.
        qputenv("KORVAN_REGISTRY_FILE", QByteArray("/nonexistent/dir/machine.reg"));
    }
    void tableAndJson();
    void failures_data();
    void failures();
};

void TestKorquery::tableAndJson()
{
    StandInManager sim;
    QVERIFY(sim.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block"),
                       QStringLiteral("--clients-file"), QStringLiteral(CLIENTS_FIXTURE)}));
    const QString port = QString::number(sim.tcpPort);

    const Run table = Korquery({QStringLiteral("127.0.0.1"), port});
    QCOMPARE(table.status, 0);
    QVERIFY2(table.out.contains(kIdentity), qPrintable(table.out));
    QVERIFY(table.out.contains(QStringLiteral("Адрес клиента")));
    // The same key the JSON form below gives as the number 3735928559.
    QVERIFY(table.out.contains(QStringLiteral("DEADBEEF"))); // 8 upper-case hexadecimal digits
    QVERIFY(table.out.contains(QStringLiteral("00000001")));
    QVERIFY(table.out.contains(QStringLiteral("4294967295"))); // unsigned time-out
    QVERIFY(table.out.contains(QStringLiteral("Склад 2.1")));

    const Run json = Korquery({QStringLiteral("--json"), QStringLiteral("localhost"), port});
    QCOMPARE(json.status, 0);
    const QJsonObject document = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(document.value(QStringLiteral("identity")).toString(), kIdentity);
    const QJsonArray clients = document.value(QStringLiteral("clients")).toArray();
    QCOMPARE(clients.size(), 3);
    const QJsonObject first = clients.at(0).toObject();
    // Compared as a double because 3735928559 is beyond a signed 32-bit integer; a double holds it
    // exactly. The time-out of 4294967295 further down needs the same.
    QCOMPARE(first.value(QStringLiteral("keyId")).toDouble(), 3735928559.0);
    QCOMPARE(first.value(QStringLiteral("address")).toString(), QStringLiteral("10.20.0.7"));
    QCOMPARE(first.value(QStringLiteral("isLocal")).toBool(), false);
    const QJsonObject second = clients.at(1).toObject();
    // A client without an address has a JSON null here, not an empty string, and is told by its
    // host name.
    QVERIFY(second.value(QStringLiteral("address")).isNull());
    QCOMPARE(second.value(QStringLiteral("host")).toString(), QStringLiteral("BUH-PC01"));
    QCOMPARE(second.value(QStringLiteral("timeout")).toDouble(), 4294967295.0);
}

void TestKorquery::failures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::newRow("nothing listens") << QString() << QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("CLOSED")} << 2;
    QTest::newRow("wrong magic") << QStringLiteral("bad-magic") << QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("PORT")} << 2;
    QTest::newRow("slow beyond the time-out") << QStringLiteral("delay=3000")
                                             << QStringList{QStringLiteral("--timeout"), QStringLiteral("1"),
                                                            QStringLiteral("127.0.0.1"), QStringLiteral("PORT")}
                                             << 2;
    QTest::newRow("no port") << QString() << QStringList{QStringLiteral("127.0.0.1")} << 64;
    QTest::newRow("port 0") << QString() << QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("0")} << 64;
    QTest::newRow("bad time-out") << QString()
                                  << QStringList{QStringLiteral("--timeout"), QStringLiteral("x"), QStringLiteral("h"),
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
    // Replaces the text inside each argument and respects case, so --timeout is left as it is.
    arguments.replaceInStrings(QStringLiteral("PORT"), QString::number(sim.tcpPort));
    arguments.replaceInStrings(QStringLiteral("CLOSED"), QString::number(FreeTcpPort()));
    const Run run = Korquery(arguments);
    QCOMPARE(run.status, status);
    // A failure leaves standard output empty and explains itself on standard error, so a caller
    // reading the output never takes a message for data.
    QVERIFY(run.out.isEmpty());
    QVERIFY(!run.err.trimmed().isEmpty());
    // Only a failed query is held to a single line; refused arguments may print more.
    if (status == 2)
        QCOMPARE(run.err.trimmed().count(QLatin1Char('\n')), 0); // one line
}

QTEST_GUILESS_MAIN(TestKorquery)
#include "test_korquery.moc"
