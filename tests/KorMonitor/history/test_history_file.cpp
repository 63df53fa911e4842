// The history file as a file: what opening tells apart (and never rewrites), the kept period,
// the Managers it knows, the lists written after a reopen or after another writer's commit,
// two writers at once losing nothing, and writers killed at any moment
// leaving a readable file that lost at most the sample being written. Natively and under Wine
// (there with the SQLite driver deployed beside the test program).
#include "tests/KorMonitor/history/HistoryTestData.h"
#include "tests/support/Strings.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <thread>

using namespace history_test;

namespace {

constexpr int kStartMs = 20000;

// Sample `i` of writer `writer`: a list that changes with i, so that runs and changes of the
// list alternate, of the one Manager both writers record.
UsageSample WriterSample(int writer, int i)
{
    UsageSample sample;
    SetManager(&sample, QStringLiteral("M1"));
    sample.time = QDateTime(QDate(2026, 6, 10), QTime(8, 0), Qt::UTC).addSecs(qint64(i) * 2).addMSecs(writer);
    for (int c = 0; c < 1 + (i / 3) % 4; ++c)
        sample.clients.append(UsageClient {QStringLiteral("shared"), QStringLiteral("user%1").arg(c)});
    for (int c = 0; c < i % 5; ++c)
        sample.clients.append(
            UsageClient {QStringLiteral("writer%1").arg(writer), QStringLiteral("w%1").arg(c + i % 3)});
    return sample;
}

// The writer process: appends samples first .. first + count - 1 one by one, a '+' on its
// output after each committed.
int RunWriter(const QStringList& arguments)
{
    if (arguments.size() != 4)
        return 4;
    HistoryFile file;
    if (file.Open(arguments.at(0)) != HistoryFile::OpenResult::Opened) {
        std::fprintf(stderr, "writer: %s\n", qPrintable(file.LastError()));
        return 2;
    }
    const int writer = arguments.at(1).toInt();
    const int first = arguments.at(2).toInt();
    const int count = arguments.at(3).toInt();
    for (int i = first; i < first + count; ++i) {
        if (!file.Append(WriterSample(writer, i))) {
            std::fprintf(stderr, "writer: %s\n", qPrintable(file.LastError()));
            return 3;
        }
        std::fputc('+', stdout);
        std::fflush(stdout);
    }
    return 0;
}

int SampleCount(const HistoryFile& file)
{
    ReportQuery query;
    query.period = ReportQuery::Month;
    // Each row tells its Manager's samples in the period.
    QMap<QString, int> samples;
    for (const ReportRow& row : file.Report(query))
        samples[ManagerName(row) + ReportTimeText(row.periodStart)] = row.samples;
    int total = 0;
    for (const int count : samples)
        total += count;
    return total;
}

// The report of the samples written straight into a new file, for comparison.
QStringList ExpectedReport(const QString& path, const QVector<UsageSample>& samples)
{
    HistoryFile file;
    if (file.Open(path) != HistoryFile::OpenResult::Opened || !file.Append(samples))
        return {QStringLiteral("cannot write %1").arg(path)};
    ReportQuery query;
    query.period = ReportQuery::Hour;
    return RowTexts(file.Report(query));
}

QStringList ReportOf(const QString& path)
{
    HistoryFile file;
    if (file.Open(path, true) != HistoryFile::OpenResult::Opened)
        return {QStringLiteral("cannot read %1: %2").arg(path, file.LastError())};
    ReportQuery query;
    query.period = ReportQuery::Hour;
    return RowTexts(file.Report(query));
}

// The report's rows by hour as "Manager,application,hour,peak,distinct users,samples", the
// hour in local time.
QString HourRowText(
    const QString& manager, const QString& application, const QDateTime& hour, int peak, int users, int samples)
{
    return QStringLiteral("%1,%2,%3,%4,%5,%6")
        .arg(manager, application, hour.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH")))
        .arg(peak)
        .arg(users)
        .arg(samples);
}

// The same rows counted from the samples themselves, one by one: every application a Manager
// had clients of, in every local period (hour, day or month) in which it gave samples.
QStringList RowsOf(const QVector<UsageSample>& samples, ReportQuery::Period period)
{
    struct Period {
        int samples = 0;
        QMap<QString, int> peaks;
        QMap<QString, QSet<QString>> users;
    };
    QMap<QString, QMap<QDateTime, Period>> managers;
    QMap<QString, QSet<QString>> applications;
    for (const UsageSample& sample : samples) {
        ReportRow row; // for its Manager's short name
        row.manager = sample.manager;
        const QString manager = ManagerName(row);
        const QDateTime local = sample.time.toLocalTime();
        const QDate date = local.date();
        const QDateTime start = period == ReportQuery::Hour
            ? QDateTime(date, QTime(local.time().hour(), 0), Qt::LocalTime)
            : period == ReportQuery::Day ? date.startOfDay(Qt::LocalTime)
                                         : QDate(date.year(), date.month(), 1).startOfDay(Qt::LocalTime);
        Period& here = managers[manager][start];
        ++here.samples;
        QMap<QString, int> clients;
        for (const UsageClient& client : sample.clients) {
            clients[client.application] += client.clients;
            here.users[client.application].insert(client.userId);
            applications[manager].insert(client.application);
        }
        for (auto count = clients.constBegin(); count != clients.constEnd(); ++count)
            here.peaks[count.key()] = std::max(here.peaks.value(count.key()), count.value());
    }
    QStringList rows;
    for (auto manager = managers.constBegin(); manager != managers.constEnd(); ++manager) {
        QStringList names = applications.value(manager.key()).values();
        names.sort();
        for (const QString& application : names) {
            for (auto at = manager->constBegin(); at != manager->constEnd(); ++at)
                rows << HourRowText(manager.key(), application, at.key(), at->peaks.value(application),
                    at->users.value(application).size(), at->samples);
        }
    }
    return rows;
}

QStringList HourRowsOf(const QVector<UsageSample>& samples)
{
    return RowsOf(samples, ReportQuery::Hour);
}

// The file's report in the form of RowsOf.
QStringList PlainRows(const HistoryFile& file, ReportQuery::Period period)
{
    ReportQuery query;
    query.period = period;
    QStringList rows;
    for (const ReportRow& row : file.Report(query))
        rows << HourRowText(
            ManagerName(row), row.application, row.periodStart, row.peakClients, row.distinctUsers, row.samples);
    return rows;
}

QByteArray FileHash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

} // namespace

Q_DECLARE_METATYPE(HistoryFile::OpenResult)

class TestHistoryFile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void openTellsFilesApart_data();
    void openTellsFilesApart();
    void newFileInNewFolder();
    void keptPeriodAndRemoval();
    void futureSampleLeavesRetentionOn_data();
    void futureSampleLeavesRetentionOn();
    void samplesFarAheadAreClamped_data();
    void samplesFarAheadAreClamped();
    void managersWithSamples();
    void clientsWithoutNamesAreRecorded();
    void listsAfterReopenOrAnotherWriter_data();
    void listsAfterReopenOrAnotherWriter();
    void twoWritersLoseNothing();
    void twoWritersMakeTheFileAtOnce();
    void killedWritersLoseAtMostTheLastSample();

private:
    QTemporaryDir m_dir;
};

void TestHistoryFile::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")),
        qPrintable(QSqlDatabase::drivers().join(QLatin1Char(' '))));
}

void TestHistoryFile::openTellsFilesApart_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // "<dir>": a folder; "<db>": another SQLite database
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<HistoryFile::OpenResult>("result");
    using R = HistoryFile::OpenResult;
    QTest::newRow("missing, to write") << "new.sqlite" << QByteArray("<none>") << false << R::Opened;
    QTest::newRow("missing, to read") << "missing.sqlite" << QByteArray("<none>") << true << R::CannotOpen;
    QTest::newRow("a folder") << "folder.sqlite" << QByteArray("<dir>") << false << R::CannotOpen;
    QTest::newRow("below a file") << "plain.txt/history.sqlite" << QByteArray("<none>") << false << R::CannotOpen;
    QTest::newRow("text") << "notes.txt" << QByteArray("managerIdentity,managerAddress\n") << false
                          << R::NotHistoryFile;
    QTest::newRow("text, to read") << "notes2.txt" << QByteArray("x") << true << R::NotHistoryFile;
    QTest::newRow("a damaged database") << "damaged.sqlite" << QByteArray("SQLite format 3\0garbage", 23) << false
                                        << R::NotHistoryFile;
    QTest::newRow("another database") << "other.sqlite" << QByteArray("<db>") << false << R::NotHistoryFile;
    QTest::newRow("a newer history file") << "newer.sqlite" << QByteArray("<newer>") << false << R::NotHistoryFile;
    QTest::newRow("empty, to write") << "empty.sqlite" << QByteArray() << false << R::Opened;
    QTest::newRow("empty, to read") << "empty2.sqlite" << QByteArray() << true << R::NotHistoryFile;
}

void TestHistoryFile::openTellsFilesApart()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, readOnly);
    QFETCH(HistoryFile::OpenResult, result);
    const QString path = m_dir.filePath(name);
    QFile plain(m_dir.filePath(QStringLiteral("plain.txt")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    if (content == "<dir>") {
        QVERIFY(QDir().mkpath(path));
    } else if (content == "<db>" || content == "<newer>") {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            if (content == "<db>") {
                QVERIFY(query.exec(QStringLiteral("CREATE TABLE licences(name TEXT)")));
            } else {
                HistoryFile history;
                QCOMPARE(history.Open(path), HistoryFile::OpenResult::Opened);
                history.Close();
                QVERIFY(query.exec(QStringLiteral("PRAGMA user_version=3")));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
    } else if (content != "<none>") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const QByteArray before = FileHash(path);

    HistoryFile history;
    QCOMPARE(history.Open(path, readOnly), result);
    QCOMPARE(history.IsOpen(), result == HistoryFile::OpenResult::Opened);
    if (result != HistoryFile::OpenResult::Opened) {
        QVERIFY(!history.LastError().isEmpty());
        QVERIFY(!history.Append(Sample(QStringLiteral("M1 2026-06-10T10:00:00Z a:u1"))));
        history.Close();
        // Never changed, never created.
        QCOMPARE(FileHash(path), before);
        if (content == "<none>")
            QVERIFY(!QFile::exists(path));
        return;
    }
    QVERIFY(history.Append(Sample(QStringLiteral("M1 2026-06-10T10:00:00Z a:u1"))));
    history.Close();
    QCOMPARE(ReportOf(path).size(), 1);
}

void TestHistoryFile::newFileInNewFolder()
{
    const QString path = m_dir.filePath(QStringLiteral("a/b/c/history.sqlite"));
    HistoryFile history;
    QCOMPARE(history.Open(path), HistoryFile::OpenResult::Opened);
    QVERIFY(QFile::exists(path));
    QCOMPARE(history.KeptDays(), HistoryFile::kDefaultKeptDays);
    QVERIFY(HistoryFile::DefaultPath().endsWith(QStringLiteral("/Quenmark/Korvan/KorMonitor/history.sqlite")));
}

void TestHistoryFile::keptPeriodAndRemoval()
{
    const QString path = m_dir.filePath(QStringLiteral("kept.sqlite"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QVector<UsageSample> samples;
    // Ten days ago to two days ago, a change of the list every hour; one sample long ago.
    UsageSample old = Sample(QStringLiteral("M1 2026-01-01T00:00:00Z a:old"));
    old.time = now.addDays(-500);
    samples.append(old);
    UsageSample gone = Sample(QStringLiteral("A2 2026-01-01T00:00:00Z a:old"));
    gone.time = now.addDays(-20);
    samples.append(gone);
    for (int hour = 10 * 24; hour > 2 * 24; --hour) {
        UsageSample sample = Sample(QStringLiteral("M1 2026-01-01T00:00:00Z a:u1"));
        sample.time = now.addSecs(-3600 * qint64(hour));
        for (int c = 0; c < hour % 4; ++c)
            sample.clients.append(UsageClient {QStringLiteral("b"), QStringLiteral("u%1").arg(c)});
        samples.append(sample);
    }
    HistoryFile history;
    QCOMPARE(history.Open(path), HistoryFile::OpenResult::Opened);
    QVERIFY(history.Append(samples));

    ReportQuery recent;
    recent.period = ReportQuery::Hour;
    recent.from = now.addDays(-5).toLocalTime().date();
    const QStringList recentRows = RowTexts(history.Report(recent));
    QVERIFY(recentRows.size() > 24);
    QCOMPARE(SampleCount(history), samples.size());

    QVERIFY(history.SetKeptDays(7));
    QCOMPARE(history.KeptDays(), 7);
    QCOMPARE(history.Managers().size(), 2);
    QVERIFY(history.RemoveOlderThan(history.KeptDays()));
    // A Manager with nothing within the period goes whole.
    QCOMPARE(history.Managers().size(), 1);
    // What is within the kept period stays, the lists as they were, and the day summaries
    // tell what the runs left tell.
    QCOMPARE(RowTexts(history.Report(recent)), recentRows);
    QCOMPARE(SummaryAgreement(path, {{now.addDays(-7).toLocalTime().date(), QDate()}}), QString());
    const int kept = SampleCount(history);
    QVERIFY2(kept >= 5 * 24 && kept <= 8 * 24 + 1, qPrintable(QString::number(kept)));
    for (const ReportRow& row : history.Report(ReportQuery()))
        QVERIFY(row.application != QLatin1String("a") || row.distinctUsers == 1);

    // Another connection sees the kept period; a read-only one cannot change it.
    HistoryFile reader;
    QCOMPARE(reader.Open(path, true), HistoryFile::OpenResult::Opened);
    QCOMPARE(reader.KeptDays(), 7);
    QVERIFY(!reader.SetKeptDays(30));
    QVERIFY(!reader.RemoveOlderThan(1));
    QVERIFY(!reader.Append(samples.first()));
}

void TestHistoryFile::futureSampleLeavesRetentionOn_data()
{
    QTest::addColumn<int>("position"); // how many of the samples are written before the future one
    QTest::newRow("the future sample first") << 0;
    QTest::newRow("among the old days") << 3 * 24;
    QTest::newRow("among the kept days") << 9 * 24;
}

// A writer whose clock is years ahead leaves one sample far in the future; the kept period
// still goes by time, the days kept all report what their samples tell.
void TestHistoryFile::futureSampleLeavesRetentionOn()
{
    QFETCH(int, position);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    QDateTime now(QDate(2026, 6, 20), QTime(12, 0), Qt::UTC);
    const QDateTime future = now.addDays(1000);
    HistoryFile history, wrongClock;
    history.SetClock([&now] { return now; });
    wrongClock.SetClock([future] { return future; });
    QCOMPARE(history.Open(path), HistoryFile::OpenResult::Opened);
    QCOMPARE(wrongClock.Open(path), HistoryFile::OpenResult::Opened);

    // Twelve days to an hour ago, a change of the lists every hour; A3 only in the old days.
    QVector<UsageSample> samples;
    for (int hour = 12 * 24; hour >= 1; --hour) {
        for (const char* name : {"M1", "M2", "A3"}) {
            if (name[0] == 'A' && hour < 9 * 24)
                continue;
            UsageSample sample = Sample(QLatin1String(name) + QStringLiteral(" 2026-01-01T00:00:00Z a:u1"));
            sample.time = now.addSecs(-3600 * qint64(hour) + 5 * (name[1] - '0'));
            for (int c = 0; c < (hour + name[1]) % 4; ++c)
                sample.clients.append(UsageClient {QStringLiteral("b"), QStringLiteral("u%1").arg(c)});
            samples.append(sample);
        }
    }
    UsageSample ahead = Sample(QStringLiteral("M1 2026-01-01T00:00:00Z a:u1,f:x"));
    ahead.time = future;
    const int split = position * 2;
    QVERIFY2(history.Append(samples.mid(0, split)), qPrintable(history.LastError()));
    QVERIFY2(wrongClock.Append(ahead), qPrintable(wrongClock.LastError()));
    QVERIFY2(history.Append(samples.mid(split)), qPrintable(history.LastError()));

    QVERIFY(history.SetKeptDays(7));
    for (int day = 0; day < 2; ++day) {
        QVERIFY2(history.RemoveOlderThan(history.KeptDays()), qPrintable(history.LastError()));
        // Whole UTC days before the seventh day back go; what is left is what the samples
        // from then on tell, the future one among them.
        const QDateTime cutoff(now.date().addDays(-7), QTime(0, 0), Qt::UTC);
        QVector<UsageSample> kept {ahead};
        for (const UsageSample& sample : samples) {
            if (sample.time >= cutoff)
                kept.append(sample);
        }
        for (const auto period : {ReportQuery::Hour, ReportQuery::Day, ReportQuery::Month})
            QCOMPARE(PlainRows(history, period), RowsOf(kept, period));
        QCOMPARE(history.Managers().size(), 2);
        QCOMPARE(
            SummaryAgreement(path, {{cutoff.toLocalTime().date().addDays(1), now.toLocalTime().date()}}), QString());
        now = now.addDays(1); // the next day's removal
    }
}

void TestHistoryFile::samplesFarAheadAreClamped_data()
{
    QTest::addColumn<qint64>("aheadSecs"); // of the writer's clock
    QTest::addColumn<bool>("clamped"); // stored at the writer's clock, clients as they came
    QTest::newRow("an hour ahead") << qint64(3600) << false;
    QTest::newRow("a minute short of a day") << qint64(24 * 3600 - 60) << false;
    QTest::newRow("a day and a minute") << qint64(24 * 3600 + 60) << true;
    QTest::newRow("a thousand days") << qint64(1000) * 24 * 3600 << true;
    QTest::newRow("behind") << qint64(-3 * 24 * 3600) << false;
}

void TestHistoryFile::samplesFarAheadAreClamped()
{
    QFETCH(qint64, aheadSecs);
    QFETCH(bool, clamped);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    const QDateTime now(QDate(2026, 6, 20), QTime(12, 7, 30), Qt::UTC);
    HistoryFile history;
    history.SetClock([now] { return now; });
    QCOMPARE(history.Open(path), HistoryFile::OpenResult::Opened);
    UsageSample earlier = Sample(QStringLiteral("M1 2026-01-01T00:00:00Z a:u1"));
    earlier.time = now.addSecs(-7200);
    UsageSample sample = Sample(QStringLiteral("M1 2026-01-01T00:00:00Z a:u1,a:u2,b:u3"));
    sample.time = now.addSecs(aheadSecs);
    QVERIFY(history.Append(earlier));
    QVERIFY2(history.Append(sample), qPrintable(history.LastError()));

    UsageSample stored = sample;
    if (clamped)
        stored.time = now;
    const QVector<UsageSample> expected {earlier, stored};
    for (const auto period : {ReportQuery::Hour, ReportQuery::Day, ReportQuery::Month})
        QCOMPARE(PlainRows(history, period), RowsOf(expected, period));
    // The last sample written.
    QCOMPARE(history.Managers().value(0).lastSample, stored.time);
}

void TestHistoryFile::managersWithSamples()
{
    const QString path = m_dir.filePath(QStringLiteral("managers.sqlite"));
    HistoryFile history;
    QCOMPARE(history.Open(path), HistoryFile::OpenResult::Opened);
    QVERIFY(history.Managers().isEmpty());
    QVERIFY(history.Append(Sample(QStringLiteral("M1 2026-06-10T10:00:00Z a:u1"))));
    QVERIFY(history.Append(Sample(QStringLiteral("A2 2026-06-10T11:00:00Z"))));
    UsageSample moved = Sample(QStringLiteral("M1 2026-06-10T09:00:00Z a:u1"));
    moved.manager.address = QStringLiteral("10.9.9.9");
    QVERIFY(history.Append(moved));
    const QVector<HistoryManager> managers = history.Managers();
    QCOMPARE(managers.size(), 2);
    // The most recently seen first; a Manager known by its identity under its latest address.
    QCOMPARE(managers.at(0).manager.identity, QByteArray());
    QCOMPARE(managers.at(0).manager.address, QStringLiteral("10.1.0.2"));
    QCOMPARE(managers.at(1).manager.identity, QByteArray(16, '1'));
    QCOMPARE(managers.at(1).manager.address, QStringLiteral("10.9.9.9"));
    QCOMPARE(managers.at(1).manager.port, quint16(6100));
}

// A Manager's clients may come without an application name or user id (null texts); their
// samples are recorded like any other, and a batch with them writes every Manager's sample.
void TestHistoryFile::clientsWithoutNamesAreRecorded()
{
    const QString path = m_dir.filePath(QStringLiteral("unnamed.sqlite"));
    HistoryFile history;
    QCOMPARE(history.Open(path), HistoryFile::OpenResult::Opened);
    UsageSample unnamed = Sample(QStringLiteral("M1 2026-06-10T10:00:00Z"));
    unnamed.clients = {UsageClient {QString(), QString()}, UsageClient {QString(), QString()},
        UsageClient {QStringLiteral("a"), QString()}};
    const UsageSample named = Sample(QStringLiteral("M2 2026-06-10T10:00:01Z a:u1"));
    QVERIFY2(history.Append(QVector<UsageSample> {unnamed, named}), qPrintable(history.LastError()));
    unnamed.time = unnamed.time.addSecs(15);
    QVERIFY2(history.Append(unnamed), qPrintable(history.LastError()));
    ReportQuery query;
    query.period = ReportQuery::Month; // one period whatever the time zone
    QStringList rows; // Manager, application, peak, distinct users, samples
    for (const ReportRow& row : history.Report(query))
        rows << QStringLiteral("%1,%2,%3,%4,%5")
                    .arg(ManagerName(row), row.application)
                    .arg(row.peakClients)
                    .arg(row.distinctUsers)
                    .arg(row.samples);
    QCOMPARE(rows, Strings({"M1,,2,1,2", "M1,a,1,1,2", "M2,a,1,1,1"}));
}

// A writer that reopens the file, or sees another writer's commit, knows the Manager's last
// list only from the file: each sample must still be stored with its own list, an empty one
// as empty. Steps: "M1 a:u1,a:u2" a sample (no clients: nothing after the name) written by
// the first writer, "second M1 ..." by a second writer open all along, "reopen" the first
// writer closes and opens the file again, "hour" the next samples an hour later (within an
// hour a peak hides a wrong list; the next hour's row tells it).
void TestHistoryFile::listsAfterReopenOrAnotherWriter_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("three clients, then none across reopens")
        << Strings({"M1 a:u1,a:u2,a:u3", "reopen", "hour", "M1", "reopen", "M1", "hour", "reopen", "M1", "M1"});
    QTest::newRow("none, then three, then none")
        << Strings({"M1", "reopen", "hour", "M1 a:u1,a:u2,a:u3", "reopen", "hour", "M1", "reopen", "M1"});
    QTest::newRow("three, then none after another writer's commit")
        << Strings({"M1 a:u1,a:u2,a:u3,b:u1", "hour", "second M2 a:u9", "M1", "M1", "hour", "second M2", "M1"});
    QTest::newRow("the second writer writes none after the first wrote three")
        << Strings({"M1 a:u1,a:u2,a:u3", "hour", "second M1", "M1", "hour", "M1 a:u1", "second M1", "M1 a:u1"});
    QTest::newRow("the same list again after a reopen")
        << Strings({"M1 a:u1,a:u2", "reopen", "M1 a:u1,a:u2", "hour", "reopen", "M1 a:u1,a:u2", "M1"});
    QTest::newRow("none, without a reopen") << Strings({"M1 a:u1,a:u2,a:u3", "hour", "M1", "M1", "hour", "M1"});
}

void TestHistoryFile::listsAfterReopenOrAnotherWriter()
{
    QFETCH(QStringList, steps);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    HistoryFile first, second;
    QCOMPARE(first.Open(path), HistoryFile::OpenResult::Opened);
    QCOMPARE(second.Open(path), HistoryFile::OpenResult::Opened);
    // Away from the hour's ends in every time zone (offsets are whole quarter hours).
    QDateTime time(QDate(2026, 6, 10), QTime(8, 5), Qt::UTC);
    QVector<UsageSample> written;
    for (const QString& step : steps) {
        if (step == QLatin1String("reopen")) {
            first.Close();
            QCOMPARE(first.Open(path), HistoryFile::OpenResult::Opened);
        } else if (step == QLatin1String("hour")) {
            time = QDateTime(time.date(), QTime(time.time().hour() + 1, 5), Qt::UTC);
        } else {
            const bool bySecond = step.startsWith(QLatin1String("second "));
            const QStringList parts = step.mid(bySecond ? 7 : 0).split(QLatin1Char(' '));
            UsageSample sample = Sample(parts.value(0) + QStringLiteral(" 2026-01-01T00:00:00Z ") + parts.value(1));
            sample.time = time;
            time = time.addSecs(20);
            HistoryFile& writer = bySecond ? second : first;
            QVERIFY2(writer.Append(sample), qPrintable(writer.LastError()));
            written.append(sample);
        }
    }
    ReportQuery query;
    query.period = ReportQuery::Hour;
    QStringList got;
    for (const ReportRow& row : first.Report(query))
        got << HourRowText(
            ManagerName(row), row.application, row.periodStart, row.peakClients, row.distinctUsers, row.samples);
    QCOMPARE(got, HourRowsOf(written));
    QCOMPARE(SummaryAgreement(path), QString());
}

void TestHistoryFile::twoWritersLoseNothing()
{
    constexpr int kCount = 1000;
    QVector<UsageSample> all;
    for (int i = 0; i < kCount; ++i)
        all << WriterSample(0, i) << WriterSample(1, i);
    const QStringList expected = ExpectedReport(m_dir.filePath(QStringLiteral("two-expected.sqlite")), all);

    // Two connections taking turns, each sample building on the other's.
    const QString alternating = m_dir.filePath(QStringLiteral("alternating.sqlite"));
    {
        HistoryFile writers[2];
        for (HistoryFile& writer : writers)
            QCOMPARE(writer.Open(alternating), HistoryFile::OpenResult::Opened);
        for (int i = 0; i < kCount; ++i) {
            QVERIFY(writers[0].Append(WriterSample(0, i)));
            QVERIFY(writers[1].Append(WriterSample(1, i)));
        }
    }
    QCOMPARE(ReportOf(alternating), expected);
    QCOMPARE(SummaryAgreement(alternating), QString());

    // Two processes at once.
    const QString path = m_dir.filePath(QStringLiteral("two.sqlite"));
    QProcess writers[2];
    for (int w = 0; w < 2; ++w)
        writers[w].start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--writer"), path, QString::number(w), QStringLiteral("0"), QString::number(kCount)});
    for (QProcess& writer : writers) {
        QVERIFY(writer.waitForFinished(120000));
        // The writer's own words, kept rather than forwarded: under Wine a forwarded error
        // channel can get lost.
        const QByteArray errors = writer.readAllStandardError();
        QVERIFY2(writer.exitStatus() == QProcess::NormalExit, errors.constData());
        QVERIFY2(writer.exitCode() == 0,
            qPrintable(QStringLiteral("exit code %1: %2").arg(writer.exitCode()).arg(QString::fromLocal8Bit(errors))));
        QCOMPARE(writer.readAllStandardOutput().size(), kCount);
    }
    // Every sample of both, each with its own list, as if written by one.
    QCOMPARE(ReportOf(path), expected);
    QCOMPARE(SummaryAgreement(path), QString());
}

void TestHistoryFile::twoWritersMakeTheFileAtOnce()
{
    // KorMonitor and a scheduled korquery starting on a missing file together: the one that
    // made the tables switches the file to WAL while the other is in its own write
    // transaction (checking whether the tables are there). SQLite answers that switch with
    // "database is locked" at once instead of waiting; the writer must wait all the same.
    // Here the other writer's transaction is held on purpose.
    const QString path = m_dir.filePath(QStringLiteral("made-at-once.sqlite"));
    {
        HistoryFile made;
        QCOMPARE(made.Open(path), HistoryFile::OpenResult::Opened);
    }
    QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other writer"));
    other.setDatabaseName(path);
    QVERIFY(other.open());
    QSqlQuery statement(other);
    // Back to the state right after the tables were made: not yet WAL.
    QVERIFY(statement.exec(QStringLiteral("PRAGMA journal_mode=DELETE")));
    QVERIFY(statement.next());
    QCOMPARE(statement.value(0).toString(), QStringLiteral("delete"));
    statement.finish();
    QVERIFY(statement.exec(QStringLiteral("BEGIN IMMEDIATE")));

    QString error;
    std::thread writer([&path, &error] {
        HistoryFile file;
        if (file.Open(path) != HistoryFile::OpenResult::Opened)
            error = QStringLiteral("open: ") + file.LastError();
        else if (!file.Append(WriterSample(0, 0)))
            error = QStringLiteral("append: ") + file.LastError();
    });
    QThread::msleep(300);
    QVERIFY(statement.exec(QStringLiteral("COMMIT")));
    writer.join();
    statement = QSqlQuery();
    other.close();
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("other writer"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    HistoryFile check;
    QCOMPARE(check.Open(path, true), HistoryFile::OpenResult::Opened);
    QCOMPARE(SampleCount(check), 1);
}

void TestHistoryFile::killedWritersLoseAtMostTheLastSample()
{
    const QString path = m_dir.filePath(QStringLiteral("killed.sqlite"));
#ifdef Q_OS_WIN
    constexpr int kKills = 15; // a process start under Wine takes seconds
#else
    constexpr int kKills = 40;
#endif
    int stored = 0;
    int lostLast = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        QProcess writer;
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--writer"), path, QStringLiteral("0"), QString::number(stored),
                QStringLiteral("1000000")});
        QVERIFY(writer.waitForReadyRead(kStartMs));
        QThread::msleep(QRandomGenerator::global()->bounded(40));
        writer.kill();
        QVERIFY(writer.waitForFinished(kStartMs));
        const int committed = stored + int(writer.readAllStandardOutput().size());

        HistoryFile history;
        QCOMPARE(history.Open(path), HistoryFile::OpenResult::Opened);
        const int now = SampleCount(history);
        // Everything reported committed is there, and at most the one being written besides.
        QVERIFY2(now == committed || now == committed + 1,
            qPrintable(QStringLiteral("kill %1: %2 samples, %3 committed").arg(kill).arg(now).arg(committed)));
        lostLast += now == committed ? 0 : 1;
        stored = now;
    }
    QVector<UsageSample> all;
    for (int i = 0; i < stored; ++i)
        all << WriterSample(0, i);
    QCOMPARE(ReportOf(path), ExpectedReport(m_dir.filePath(QStringLiteral("killed-expected.sqlite")), all));
    QCOMPARE(SummaryAgreement(path), QString());
    qInfo("history file: %d kills, %d samples stored, %d kills fell after a commit before it was reported", kKills,
        stored, lostLast);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--writer") == 0)
        return RunWriter(app.arguments().mid(2));
    TestHistoryFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_history_file.moc"
