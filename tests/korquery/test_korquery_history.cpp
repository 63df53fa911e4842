// korquery --record and --report against a stand-in Manager: samples added to the history
// file (by address and among the Managers of a search), each run's list as the Manager gave
// it (none stored as none, not as the list before), the report's CSV read back by
// Python's csv module, its JSON and Russian table, and the files it refuses, left as they are.
#include "KorMonitor/history/HistoryFile.h"
#include "tests/korquery/KorqueryRun.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/NetnsGuard.h"
#include "tests/support/StandInManager.h"
#include "tests/support/Strings.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kIdentity = QStringLiteral("00112233445566778899aabbccddeeff");

// Two clients of one user and one of another in an application whose name needs quoting in
// CSV, and one client of a second application.
QByteArray ClientsJson()
{
    QJsonArray clients;
    // Each entry is application, user, host. The first application has three clients of two users
    // and the second has one client, which is where the peaks of 3 and 1 and the distinct users of
    // 2 and 1 in the tests come from.
    const char* const entries[][3]
        = {{"CAD \"Pro\", 2026", "petrova", "10.20.0.7"}, {"CAD \"Pro\", 2026", "petrova", "10.20.0.8"},
            {"CAD \"Pro\", 2026", "ivanov", "10.20.0.9"}, {"Склад 2.1", "ivanov", "10.20.0.9"}};
    int key = 0;
    for (const auto& entry : entries) {
        // The key is raised before use, so the clients get 1 to 4. Entries that share a user or a
        // host still differ by key.
        clients.append(QJsonObject {{QStringLiteral("host"), QString::fromUtf8(entry[2])},
            {QStringLiteral("keyId"), ++key}, {QStringLiteral("application"), QString::fromUtf8(entry[0])},
            {QStringLiteral("timeout"), 120}, {QStringLiteral("userId"), QString::fromUtf8(entry[1])},
            {QStringLiteral("address"), QString::fromUtf8(entry[2])}, {QStringLiteral("isLocal"), false}});
    }
    return QJsonDocument(clients).toJson();
}

// The records of a CSV text as Python's csv module reads them.
QVector<QStringList> ReadCsv(const QString& text)
{
    QProcess python;
    // Standard input is read as bytes and decoded as UTF-8, so the locale does not matter.
    // newline='' stops Python from changing line breaks before the csv module sees them. The
    // records come back as JSON, which carries quotes and line breaks inside fields intact.
    python.start(QStringLiteral("python3"),
        {QStringLiteral("-c"),
            QStringLiteral("import csv, io, json, sys; "
                           "data = sys.stdin.buffer.read().decode('utf-8'); "
                           "print(json.dumps(list(csv.reader(io.StringIO(data, newline='')))))")});
    python.write(text.toUtf8());
    // The script reads to the end of its input. Without this it would wait for more until the time
    // limit below ran out.
    python.closeWriteChannel();
    QVector<QStringList> records;
    // A missing Python, a timeout or a script error gives an empty list. Callers compare the
    // number of records with at least 1, so such a failure cannot look like an empty report.
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return records;
    for (const QJsonValue& record : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        QStringList fields;
        for (const QJsonValue& field : record.toArray())
            fields << field.toString();
        records.append(fields);
    }
    return records;
}

// Moves every sample of the history file at `path` a day back, runs and day summaries alike
// (in UTC, where every day is as long); the first error, or empty.
QString MoveADayBack(const QString& path)
{
    QString error;
    {
        // The connection has a name of its own, so it does not replace the default one. The
        // enclosing braces matter: Qt wants the database and query objects gone before
        // removeDatabase is called, and they are destroyed at the closing brace.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("moved"));
        db.setDatabaseName(path);
        if (!db.open())
            error = db.lastError().text();
        QSqlQuery query(db);
        // The times are in milliseconds, and 24 * 60 * 60 * 1000 = 86400000 is one day. Both
        // tables have to move by the same amount, or the summaries would no longer belong to the
        // days of their runs. The column names are those of the history file's schema and must
        // follow it.
        for (const char* statement : {"UPDATE runs SET first_time=first_time-86400000, last_time=last_time-86400000",
                 "UPDATE day_summaries SET start=start-86400000, end=end-86400000, first_time=first_time-86400000"}) {
            // Once there is an error the remaining statement is skipped, which also keeps the
            // first message from being overwritten.
            if (error.isEmpty() && !query.exec(QString::fromLatin1(statement)))
                error = query.lastError().text();
        }
        // Assigning an empty query lets go of the last statement, so nothing holds the connection
        // when it is closed.
        query = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("moved"));
    return error;
}

// A path that cannot be read, such as a missing file or a folder, gives an empty array, while an
// empty file has a real hash. Comparing before and after therefore also notices a file created
// where there was none, even an empty one.
QByteArray FileHash(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                          : QByteArray();
}

} // namespace

class TestKorqueryHistory : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void recordThenReport();
    void recordOfNoClientsAfterClients();
    void recordAmongFoundManagers();
    void recordKeepsForms();
    void defaultHistoryFile();
    void recordRemovesWhatIsPastTheKeptPeriod();
    void datesBeginAtTheDaysFirstMoment();
    void refusedFiles_data();
    void refusedFiles();
    void reportOutput_data();
    void reportOutput();
    void reportOutputIntoMissingFolder();

private:
    // The path of the client list, not its content. It is kept because recordAmongFoundManagers
    // starts a second Manager with the same list.
    QString m_clients;
    QTemporaryDir m_dir;
    // Declared after m_dir, so it is destroyed first, while the folder with its client list still
    // exists.
    StandInManager m_sim;
};

// Qt Test calls this before the other slots, and a failure here keeps them from running. That is
// what the namespace check relies on to stop the whole run.
void TestKorqueryHistory::initTestCase()
{
    if (!InsidePrivateNamespace())
        QFAIL("uses the network: run it through netns-run.sh (ctest does)");
    // Set before the first child process is started, because a child gets its environment at
    // launch.
    qputenv("KORVAN_REGISTRY_FILE", QByteArray("/nonexistent/dir/machine.reg"));
    QVERIFY(m_dir.isValid());
    m_clients = m_dir.filePath(QStringLiteral("clients.json"));
    QFile clients(m_clients);
    QVERIFY(clients.open(QIODevice::WriteOnly));
    clients.write(ClientsJson());
    clients.close();
    QVERIFY(m_sim.Start({QStringLiteral("--identity"), kIdentity, QStringLiteral("--no-shared-block"),
        QStringLiteral("--clients-file"), m_clients}));
}

void TestKorqueryHistory::recordThenReport()
{
    // The "record" folder does not exist yet, so the first run has to create it along with the
    // file. --output behaves differently: it fails when the folder is missing, as the last test
    // shows.
    const QString history = m_dir.filePath(QStringLiteral("record/history.sqlite"));
    const QString port = QString::number(m_sim.tcpPort);
    // Three runs give three samples in one file, which is the 3 expected in the samples column
    // below.
    for (int i = 0; i < 3; ++i) {
        const KorqueryRun run = Korquery(
            {QStringLiteral("--record"), QStringLiteral("--history"), history, QStringLiteral("127.0.0.1"), port});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QString()); // nothing printed on success
        QCOMPARE(run.err, QString());
    }
    // A Manager that does not answer adds no sample.
    const KorqueryRun silent = Korquery({QStringLiteral("--record"), QStringLiteral("--history"), history,
        QStringLiteral("127.0.0.1"), QString::number(FreePort())});
    // The failed run exits with 2, and the samples count below stays at 3, which shows that it
    // stored nothing.
    QCOMPARE(silent.status, 2);

    const KorqueryRun csv
        = Korquery({QStringLiteral("--report"), QStringLiteral("--history"), history, QStringLiteral("--csv")});
    QCOMPARE(csv.status, 0);
    const QVector<QStringList> records = ReadCsv(csv.out);
    // The header and one row per application. The samples fall into one period, so they share a
    // row.
    QCOMPARE(records.size(), 3);
    QCOMPARE(records.at(0),
        Strings({"managerIdentity", "managerAddress", "managerPort", "application", "periodStart", "peakClients",
            "peakTime", "distinctUsers", "samples"}));
    // Without --by the report goes by day, and a day starts at midnight local time. The expected
    // start is therefore today's local date at 00:00.
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    const QStringList& cad = records.at(1);
    QCOMPARE(cad.mid(0, 4),
        QStringList({kIdentity, QStringLiteral("127.0.0.1"), port, QStringLiteral("CAD \"Pro\", 2026")}));
    QVERIFY2(cad.at(4).startsWith(today + QStringLiteral("T00:00:00")), qPrintable(cad.at(4)));
    QVERIFY2(QDateTime::fromString(cad.at(4), Qt::ISODate).isValid(), qPrintable(cad.at(4)));
    // The peak is the largest number of clients in a single sample, so three samples of 3 give 3
    // and not 9.
    QCOMPARE(cad.at(5), QStringLiteral("3"));
    const QDateTime peak = QDateTime::fromString(cad.at(6), Qt::ISODate);
    // The moment of the peak is not known exactly, so it just has to lie within two minutes of
    // now.
    QVERIFY2(qAbs(peak.secsTo(QDateTime::currentDateTime())) < 120, qPrintable(cad.at(6)));
    QCOMPARE(cad.mid(7), Strings({"2", "3"}));
    QCOMPARE(records.at(2).at(3), QStringLiteral("Склад 2.1"));
    // Column 6, the time of the peak, is left out because it differs from run to run. What remains
    // is peak, distinct users and samples.
    QCOMPARE(records.at(2).mid(5, 1) + records.at(2).mid(7), Strings({"1", "1", "3"}));

    // JSON: the same rows.
    const KorqueryRun json = Korquery({QStringLiteral("--report"), QStringLiteral("--history"), history,
        QStringLiteral("--json"), QStringLiteral("--by"), QStringLiteral("month")});
    QCOMPARE(json.status, 0);
    const QJsonObject report = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(report.value(QStringLiteral("by")).toString(), QStringLiteral("month"));
    const QJsonArray rows = report.value(QStringLiteral("rows")).toArray();
    QCOMPARE(rows.size(), 2);
    const QJsonObject first = rows.at(0).toObject();
    QCOMPARE(first.value(QStringLiteral("managerIdentity")).toString(), kIdentity);
    QCOMPARE(first.value(QStringLiteral("managerPort")).toInt(), int(m_sim.tcpPort));
    QCOMPARE(first.value(QStringLiteral("peakClients")).toInt(), 3);
    // Both forms must write the time as the same text, even though this report goes by month and
    // the CSV one by day.
    QCOMPARE(first.value(QStringLiteral("peakTime")).toString(), cad.at(6));
    QCOMPARE(first.value(QStringLiteral("samples")).toInt(), 3);
    // left(8) keeps the year and the month with their dashes. Adding "01T" gives the first day of
    // the month, where a monthly period starts.
    QVERIFY(first.value(QStringLiteral("periodStart")).toString().startsWith(today.left(8) + QStringLiteral("01T")));

    // The table, in Russian, and the dates: nothing before today.
    const KorqueryRun table = Korquery({QStringLiteral("--report"), QStringLiteral("--history"), history});
    QCOMPARE(table.status, 0);
    QVERIFY2(table.out.contains(QStringLiteral("Идентификатор Менеджера")), qPrintable(table.out));
    QVERIFY(table.out.contains(QStringLiteral("Пик клиентов")));
    QVERIFY(table.out.contains(QStringLiteral("CAD \"Pro\", 2026")));
    const QString tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate);
    const KorqueryRun later = Korquery({QStringLiteral("--report"), QStringLiteral("--history"), history,
        QStringLiteral("--csv"), QStringLiteral("--from"), tomorrow});
    QCOMPARE(later.status, 0);
    // No sample is that late, so only the header is left. The run still succeeds: a report without
    // rows is not an error.
    QCOMPARE(ReadCsv(later.out).size(), 1);
    const KorqueryRun upToToday = Korquery({QStringLiteral("--report"), QStringLiteral("--history"), history,
        QStringLiteral("--csv"), QStringLiteral("--to"), today});
    // The day given to --to is included, so today's samples are still there and the result is the
    // full three records.
    QCOMPARE(ReadCsv(upToToday.out).size(), 3);
}

// Each --record opens the file anew and knows the Manager's list before only from it: a
// Manager that answers with no clients gives samples of no clients, never the list before.
void TestKorqueryHistory::recordOfNoClientsAfterClients()
{
    const QString three = m_dir.filePath(QStringLiteral("three.json"));
    QFile clients(three);
    QVERIFY(clients.open(QIODevice::WriteOnly));
    QJsonArray list;
    // The size is read before the new client is appended, so the keys are 1, 2 and 3. Three users
    // on one host make both the peak and the distinct users 3.
    for (const char* const user : {"petrova", "ivanov", "sidorov"})
        list.append(QJsonObject {{QStringLiteral("host"), QStringLiteral("10.20.0.7")},
            {QStringLiteral("keyId"), list.size() + 1}, {QStringLiteral("application"), QStringLiteral("CAD")},
            {QStringLiteral("timeout"), 120}, {QStringLiteral("userId"), QString::fromLatin1(user)},
            {QStringLiteral("address"), QStringLiteral("10.20.0.7")}, {QStringLiteral("isLocal"), false}});
    clients.write(QJsonDocument(list).toJson());
    clients.close();
    // The same Manager (by its identity) with three clients, and later with none.
    const QStringList identity {QStringLiteral("--identity"), QStringLiteral("0f0e0d0c0b0a09080706050403020100"),
        QStringLiteral("--no-shared-block")};
    StandInManager withThree, withNone;
    QVERIFY(withThree.Start(identity + QStringList {QStringLiteral("--clients-file"), three}));
    QVERIFY(withNone.Start(identity + QStringList {QStringLiteral("--clients"), QStringLiteral("0")}));
    // Both recording and reporting run in UTC, so moving the times by 24 hours lands exactly on
    // the day before.
    QProcessEnvironment utc = QProcessEnvironment::systemEnvironment();
    utc.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));

    const QString history = m_dir.filePath(QStringLiteral("none-after-three.sqlite"));
    auto record = [&](const StandInManager& manager) {
        return Korquery({QStringLiteral("--record"), QStringLiteral("--history"), history, QStringLiteral("127.0.0.1"),
                            QString::number(manager.tcpPort)},
            utc)
            .status;
    };
    QCOMPARE(record(withThree), 0);
    // Within one period the first sample's peak would hide what the later ones stored: the
    // three clients go a day back, and the samples of none have today's row to themselves.
    QCOMPARE(MoveADayBack(history), QString());
    // The first of these runs follows a list of three clients and the other two follow an empty
    // one, so both the change to none and its repetition are covered.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(record(withNone), 0);

    const KorqueryRun json = Korquery({QStringLiteral("--report"), QStringLiteral("--history"), history,
                                          QStringLiteral("--json"), QStringLiteral("--by"), QStringLiteral("day")},
        utc);
    QCOMPARE(json.status, 0);
    const QJsonArray rows = QJsonDocument::fromJson(json.out.toUtf8()).object().value(QStringLiteral("rows")).toArray();
    QStringList got; // application, peak, distinct users, samples
    for (const QJsonValue& value : rows) {
        const QJsonObject row = value.toObject();
        got << QStringLiteral("%1,%2,%3,%4")
                   .arg(row.value(QStringLiteral("application")).toString())
                   .arg(row.value(QStringLiteral("peakClients")).toInt())
                   .arg(row.value(QStringLiteral("distinctUsers")).toInt())
                   .arg(row.value(QStringLiteral("samples")).toInt());
    }
    // The application keeps a row on the second day although nobody uses it: three samples were
    // taken and the peak was 0. Had the earlier list been stored again, that row would read 3 and
    // 3.
    QCOMPARE(got, Strings({"CAD,3,3,1", "CAD,0,0,3"}));
}

void TestKorqueryHistory::recordAmongFoundManagers()
{
    // One Manager bound, another found by the passive search (its datagrams sent to loopback);
    // a third, bound, does not answer and adds no sample.
    const quint16 passivePort = FreePort();
    StandInManager announcing;
    // One announcement a second against a search of three seconds leaves room for a late start.
    // The passive port is passed to both sides, since the announcement is heard only if they
    // agree.
    QVERIFY(announcing.Start({QStringLiteral("--identity"), QStringLiteral("ffeeddccbbaa99887766554433221100"),
        QStringLiteral("--no-shared-block"), QStringLiteral("--clients-file"), m_clients,
        QStringLiteral("--monitoring-addr"), QStringLiteral("127.0.0.1"), QStringLiteral("--interval"),
        QStringLiteral("1"), QStringLiteral("--monitoring-port"), QString::number(passivePort)}));
    const QString history = m_dir.filePath(QStringLiteral("found.sqlite"));
    const KorqueryRun run = Korquery({QStringLiteral("--discover"), QStringLiteral("--record"),
        QStringLiteral("--history"), history, QStringLiteral("--search"), QStringLiteral("passive"),
        QStringLiteral("--passive-port"), QString::number(passivePort), QStringLiteral("--seconds"),
        QStringLiteral("3"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1:%1").arg(m_sim.tcpPort),
        QStringLiteral("--bind"), QStringLiteral("127.0.0.1:%1").arg(FreePort())});
    QCOMPARE(run.status, 2); // the silent bound Manager
    QCOMPARE(run.out, QString());
    const KorqueryRun csv = Korquery({QStringLiteral("--report"), QStringLiteral("--history"), history,
        QStringLiteral("--csv"), QStringLiteral("--by"), QStringLiteral("hour")});
    const QVector<QStringList> records = ReadCsv(csv.out);
    // The header, then two Managers with two applications each: 1 + 2 * 2 = 5. The silent Manager
    // has no row.
    QCOMPARE(records.size(), 5); // two applications of each answering Manager
    QStringList identities;
    for (const QStringList& record : records.mid(1)) {
        identities << record.at(0);
        QCOMPARE(record.at(8), QStringLiteral("1"));
    }
    // removeDuplicates keeps the first of each value in place, so the comparison also fixes the
    // order in which the Managers appear in the report.
    identities.removeDuplicates();
    QCOMPARE(identities, QStringList({kIdentity, QStringLiteral("ffeeddccbbaa99887766554433221100")}));
}

void TestKorqueryHistory::recordKeepsForms()
{
    const QString history = m_dir.filePath(QStringLiteral("forms.sqlite"));
    const KorqueryRun json = Korquery({QStringLiteral("--record"), QStringLiteral("--history"), history,
        QStringLiteral("--json"), QStringLiteral("127.0.0.1"), QString::number(m_sim.tcpPort)});
    QCOMPARE(json.status, 0);
    // For one Manager asked by address the identity is at the top level of the document and not
    // inside a list of Managers.
    QCOMPARE(
        QJsonDocument::fromJson(json.out.toUtf8()).object().value(QStringLiteral("identity")).toString(), kIdentity);
    const KorqueryRun nagios = Korquery({QStringLiteral("--record"), QStringLiteral("--history"), history,
        QStringLiteral("--nagios"), QStringLiteral("--warning-clients"), QStringLiteral("3"),
        QStringLiteral("127.0.0.1"), QString::number(m_sim.tcpPort)});
    // The sample is stored even though the check gives a warning. The count of 2 at the end
    // includes this run.
    QCOMPARE(nagios.status, 1); // 4 clients: above the warning range
    QVERIFY(nagios.out.startsWith(QStringLiteral("KORVAN WARNING")));
    const KorqueryRun csv
        = Korquery({QStringLiteral("--report"), QStringLiteral("--history"), history, QStringLiteral("--csv")});
    // value() returns an empty default where at() would be out of range, so a report that is too
    // short fails the comparison and does not crash the test. Both runs above were recorded, hence
    // 2.
    QCOMPARE(ReadCsv(csv.out).value(1).value(8), QStringLiteral("2"));
}

void TestKorqueryHistory::defaultHistoryFile()
{
    // The test's own HOME: the current user's file is KorMonitor's.
    const QString expected
        = QDir::homePath() + QStringLiteral("/.local/share/Quenmark/Korvan/KorMonitor/history.sqlite");
    // The file must not exist beforehand. This protects a real history: the test adds a sample to
    // whatever is at this path and then deletes it.
    QVERIFY2(!QDir::homePath().isEmpty() && !QFile::exists(expected), qPrintable(expected));
    QCOMPARE(
        Korquery({QStringLiteral("--record"), QStringLiteral("127.0.0.1"), QString::number(m_sim.tcpPort)}).status, 0);
    QVERIFY(QFile::exists(expected));
    // Neither run names a history file, so this also shows that --record and --report choose the
    // same default.
    const KorqueryRun csv = Korquery({QStringLiteral("--report"), QStringLiteral("--csv")});
    QCOMPARE(csv.status, 0);
    QCOMPARE(ReadCsv(csv.out).size(), 3);
    // Left in place, the file would make the first check fail the next time the tests run with the
    // same home folder.
    QVERIFY(QFile::remove(expected));
}

void TestKorqueryHistory::recordRemovesWhatIsPastTheKeptPeriod()
{
    const QString history = m_dir.filePath(QStringLiteral("kept.sqlite"));
    {
        // The object lives in its own block so that the file is closed before korquery opens it in
        // another process.
        HistoryFile file;
        QCOMPARE(file.Open(history), HistoryFile::OpenResult::Opened);
        UsageSample old;
        old.manager.address = QStringLiteral("10.9.9.9");
        old.manager.port = 6100;
        // Ten days past the 30 that are set as the kept period below.
        old.time = QDateTime::currentDateTimeUtc().addDays(-40);
        old.clients.append(UsageClient {QStringLiteral("old"), QStringLiteral("u")});
        QVERIFY(file.Append(old));
        // Set on the file itself, because the korquery command below names no period. The removal
        // has to follow from what the file holds.
        QVERIFY(file.SetKeptDays(30));
    }
    const KorqueryRun run = Korquery({QStringLiteral("--record"), QStringLiteral("--history"), history,
        QStringLiteral("127.0.0.1"), QString::number(m_sim.tcpPort)});
    QCOMPARE(run.status, 0);
    const QVector<QStringList> records = ReadCsv(
        Korquery({QStringLiteral("--report"), QStringLiteral("--history"), history, QStringLiteral("--csv")}).out);
    QCOMPARE(records.size(), 3); // today's two applications, the old sample gone
    QCOMPARE(records.at(1).at(0), kIdentity);
}

// Where the clocks go forward at midnight (Chile: summer time from the first Saturday of
// September 24:00), --from and --to cut at the day's first moment, 01:00.
void TestKorqueryHistory::datesBeginAtTheDaysFirstMoment()
{
    const QString history = m_dir.filePath(QStringLiteral("midnight.sqlite"));
    {
        HistoryFile file;
        QCOMPARE(file.Open(history), HistoryFile::OpenResult::Opened);
        // The two samples are one real hour apart, on either side of a midnight that the clocks
        // skip: 23:30 at -04:00 is 03:30 UTC, and 01:30 at -03:00 is 04:30 UTC.
        for (const char* time : {"2026-09-05T23:30:00-04:00", "2026-09-06T01:30:00-03:00"}) {
            UsageSample sample;
            sample.manager.identity = QByteArray::fromHex(kIdentity.toLatin1());
            sample.manager.address = QStringLiteral("10.0.0.1");
            sample.manager.port = 6100;
            // The text carries its own offset, so the sample's moment does not depend on the time
            // zone of the machine.
            sample.time = QDateTime::fromString(QString::fromLatin1(time), Qt::ISODate).toUTC();
            sample.clients.append(UsageClient {QStringLiteral("cad"), QStringLiteral("ivanov")});
            QVERIFY(file.Append(sample));
        }
    }
    QProcessEnvironment chile = QProcessEnvironment::systemEnvironment();
    // A POSIX rule written out in full, so no time zone database is needed. The sign is reversed
    // in this notation: 4 after <-04> means four hours behind UTC. M9.1.6/24 is month 9, first
    // week, Saturday, at 24:00, and the second rule ends summer time in the same way in month 4.
    chile.insert(QStringLiteral("TZ"), QStringLiteral("<-04>4<-03>,M9.1.6/24,M4.1.6/24"));
    auto rows = [&](const char* option, const char* date) {
        const KorqueryRun run
            = Korquery({QStringLiteral("--report"), QStringLiteral("--history"), history, QStringLiteral("--csv"),
                           QString::fromLatin1(option), QString::fromLatin1(date)},
                chile);
        QStringList texts;
        // The columns are the start of the period, the time of the peak and the number of samples,
        // enough to tell which of the two samples was taken and where its day was cut.
        for (const QStringList& record : ReadCsv(run.out).mid(1))
            texts << record.at(4) + QLatin1Char(' ') + record.at(6) + QLatin1Char(' ') + record.at(8);
        return texts;
    };
    QCOMPARE(rows("--from", "2026-09-06"), Strings({"2026-09-06T01:00:00-03:00 2026-09-06T01:30:00-03:00 1"}));
    // The sample of 23:30 belongs to this day although in UTC it is already the next one. The day
    // is cut in the zone korquery runs in, and here it starts at an ordinary midnight.
    QCOMPARE(rows("--to", "2026-09-05"), Strings({"2026-09-05T00:00:00-04:00 2026-09-05T23:30:00-04:00 1"}));
}

void TestKorqueryHistory::refusedFiles_data()
{
    QTest::addColumn<QByteArray>("content"); // "<none>": no file; "<dir>": a folder
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    // The statuses follow sysexits.h: 74 for a file that cannot be opened or made, 65 for content
    // that is not a history, 64 for wrong arguments. --report must not create a missing file just
    // to find it empty.
    QTest::newRow("report, no file") << QByteArray("<none>") << Strings({"--report", "--history", "FILE"}) << 74;
    QTest::newRow("report, a folder") << QByteArray("<dir>") << Strings({"--report", "--history", "FILE"}) << 74;
    QTest::newRow("report, a CSV file") << QByteArray("managerIdentity,application\r\n")
                                        << Strings({"--report", "--history", "FILE", "--csv"}) << 65;
    QTest::newRow("record, a text file") << QByteArray("notes")
                                         << Strings({"--record", "--history", "FILE", "HOST", "PORT"}) << 65;
    // PLAIN becomes the path of an ordinary file, so the folder needed for the history cannot be
    // created there.
    QTest::newRow("record, below a file")
        << QByteArray("<none>") << Strings({"--record", "--history", "PLAIN/history.sqlite", "HOST", "PORT"}) << 74;
    QTest::newRow("report with HOST") << QByteArray("<none>") << Strings({"--report", "HOST", "PORT"}) << 64;
    QTest::newRow("report and record") << QByteArray("<none>") << Strings({"--report", "--record"}) << 64;
    QTest::newRow("report by week") << QByteArray("<none>") << Strings({"--report", "--by", "week"}) << 64;
    // A well-formed date that the calendar does not have. It must be refused and not moved on to
    // the next month.
    QTest::newRow("report, a bad date") << QByteArray("<none>") << Strings({"--report", "--from", "2026-02-30"}) << 64;
    QTest::newRow("report, dates reversed")
        << QByteArray("<none>") << Strings({"--report", "--from", "2026-02-02", "--to", "2026-02-01"}) << 64;
    QTest::newRow("by without report") << QByteArray("<none>") << Strings({"--by", "day", "HOST", "PORT"}) << 64;
    QTest::newRow("history alone") << QByteArray("<none>") << Strings({"--history", "FILE", "HOST", "PORT"}) << 64;
    // With --nagios a usage error has to speak the plugin's language: 3 is its status for unknown,
    // where the other forms give 64.
    QTest::newRow("report as Nagios") << QByteArray("<none>") << Strings({"--report", "--nagios"}) << 3;
}

void TestKorqueryHistory::refusedFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file.sqlite"));
    const QString plain = dir.filePath(QStringLiteral("plain"));
    QFile plainFile(plain);
    // Created for every row, used or not, so the count of entries at the end has a fixed base of
    // 1.
    QVERIFY(plainFile.open(QIODevice::WriteOnly));
    plainFile.close();
    if (content == "<dir>") {
        QVERIFY(QDir().mkpath(path));
    } else if (content != "<none>") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const QByteArray before = FileHash(path);
    // The replacement works inside the strings, which lets PLAIN stand at the start of a longer
    // path. It is case-sensitive, so PORT does not touch the option --report.
    arguments.replaceInStrings(QStringLiteral("FILE"), path);
    arguments.replaceInStrings(QStringLiteral("PLAIN"), plain);
    arguments.replaceInStrings(QStringLiteral("HOST"), QStringLiteral("127.0.0.1"));
    arguments.replaceInStrings(QStringLiteral("PORT"), QString::number(m_sim.tcpPort));
    const KorqueryRun run = Korquery(arguments);
    QCOMPARE(run.status, status);
    QCOMPARE(run.err.trimmed().count(QLatin1Char('\n')), 0); // one line
    QVERIFY(run.err.startsWith(QStringLiteral("korquery: ")));
    // For a missing file or a folder both sides are empty, which still shows that no readable file
    // has appeared at the path.
    QCOMPARE(FileHash(path), before);
    // A refused run leaves no new database, side file or folder behind. There is one entry, the
    // plain file, plus the prepared file or folder where the row has one.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(),
        content == "<none>" ? 1 : 2);
}

void TestKorqueryHistory::reportOutput_data()
{
    QTest::addColumn<QStringList>("arguments"); // after --report --history FILE
    QTest::addColumn<bool>("rows"); // the report has rows
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    QTest::newRow("table") << QStringList() << true;
    QTest::newRow("csv") << Strings({"--csv"}) << true;
    QTest::newRow("json") << Strings({"--json"}) << true;
    QTest::newRow("table by hour") << Strings({"--by", "hour"}) << true;
    QTest::newRow("csv by month, from and to") // the help's example
        << QStringList {QStringLiteral("--by"), QStringLiteral("month"), QStringLiteral("--from"), today,
               QStringLiteral("--to"), today, QStringLiteral("--csv")}
        << true;
    // The report starts tomorrow, so it has no rows, but it must still be printed and written as a
    // document.
    QTest::newRow("json, no rows") << QStringList {QStringLiteral("--json"), QStringLiteral("--from"),
        QDate::currentDate().addDays(1).toString(Qt::ISODate)}
                                   << false;
}

// --report --output FILE: FILE holds what standard output holds without it, and nothing is printed.
void TestKorqueryHistory::reportOutput()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, rows);
    QTemporaryDir dir;
    const QString history = dir.filePath(QStringLiteral("history.sqlite"));
    // A history of its own with a single sample, so the content of the report does not depend on
    // the tests before it.
    QCOMPARE(Korquery({QStringLiteral("--record"), QStringLiteral("--history"), history, QStringLiteral("127.0.0.1"),
                          QString::number(m_sim.tcpPort)})
                 .status,
        0);
    const QStringList report
        = QStringList {QStringLiteral("--report"), QStringLiteral("--history"), history} + arguments;
    // Nothing is recorded between this run and the one with --output, so both report on the same
    // data and their texts can be compared whole.
    const KorqueryRun printed = Korquery(report);
    QCOMPARE(printed.status, 0);
    QVERIFY(!printed.out.isEmpty());
    // Compared with the row's flag, this works both ways: the application must be there when rows
    // are expected and absent when they are not.
    QCOMPARE(printed.out.contains(QStringLiteral("Склад 2.1")), rows);

    const QString path = dir.filePath(QStringLiteral("usage.txt"));
    const KorqueryRun written = Korquery(report + QStringList {QStringLiteral("--output"), path});
    QCOMPARE(written.status, 0);
    QCOMPARE(written.out, QString());
    QCOMPARE(written.err, QString());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    // The file is decoded as UTF-8, so it has to be written in that encoding whatever the locale
    // is.
    QCOMPARE(QString::fromUtf8(file.readAll()), printed.out);
    // No temporary file left: only FILE and the history file with SQLite's companions.
    for (const QString& entry : QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        QVERIFY2(entry == QLatin1String("usage.txt") || entry.startsWith(QLatin1String("history.sqlite")),
            qPrintable(entry));
}

// --report --output FILE in a folder that does not exist: a failure that names FILE, nothing printed.
void TestKorqueryHistory::reportOutputIntoMissingFolder()
{
    QTemporaryDir dir;
    const QString history = dir.filePath(QStringLiteral("history.sqlite"));
    // The history is valid and has a sample, so the failure below can come only from the output
    // path.
    QCOMPARE(Korquery({QStringLiteral("--record"), QStringLiteral("--history"), history, QStringLiteral("127.0.0.1"),
                          QString::number(m_sim.tcpPort)})
                 .status,
        0);
    const QString path = dir.filePath(QStringLiteral("missing/usage.csv"));
    const KorqueryRun run = Korquery({QStringLiteral("--report"), QStringLiteral("--history"), history,
        QStringLiteral("--csv"), QStringLiteral("--output"), path});
    QVERIFY2(run.status > 0, qPrintable(run.out));
    QCOMPARE(run.out, QString());
    // The path is expected with the platform's own separators. Exactly one line break means one
    // message that is properly ended.
    QVERIFY2(run.err.startsWith(QStringLiteral("korquery: ")) && run.err.contains(QDir::toNativeSeparators(path))
            && run.err.count(QLatin1Char('\n')) == 1,
        qPrintable(run.err));
}

// Sets up a QCoreApplication, whose event loop lets QProcess work without a display.
QTEST_GUILESS_MAIN(TestKorqueryHistory)
#include "test_korquery_history.moc"
