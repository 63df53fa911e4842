// The usage report from sequences of samples: peaks and the first time they were reached,
// distinct users, samples, gaps, and periods in local time across midnight, a month's end and
// the clock changes of a time zone with summer time.
#include "tests/KorMonitor/history/HistoryTestData.h"
#include "tests/support/Strings.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

using namespace history_test;

namespace {

const char* const kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

void SetTimeZone(const char* zone)
{
    qputenv("TZ", zone);
    tzset();
}

// Central European time again when the test ends, whatever the way.
struct CentralEuropeAtEnd {
    ~CentralEuropeAtEnd() { SetTimeZone(kCentralEurope); }
};

// `count` samples of three Managers from `start` on, a few seconds to 15 minutes apart,
// some hours apart, some a little late; lists of up to six clients of three applications
// and eight users.
QVector<UsageSample> RandomSamples(quint32 seed, const QDateTime& start, int count)
{
    QRandomGenerator random(seed);
    QVector<UsageSample> samples;
    QDateTime time = start;
    for (int i = 0; i < count; ++i) {
        const int step = random.bounded(100);
        time = time.addSecs(step < 3 ? 3 * 3600 : step < 8 ? -40 : 2 + random.bounded(900));
        QStringList clients;
        for (int c = random.bounded(7); c > 0; --c)
            clients << QStringLiteral("%1:u%2").arg(QChar('a' + random.bounded(3))).arg(1 + random.bounded(8));
        const QString manager = Strings({"M1", "M2", "A3"}).at(random.bounded(3));
        samples.append(Sample(manager + QLatin1Char(' ') + time.toUTC().toString(Qt::ISODate) + QLatin1Char(' ')
            + clients.join(QLatin1Char(','))));
    }
    return samples;
}

// Appends `samples` in batches of 1 to 20, taking turns between the writers.
bool AppendInTurns(const QVector<UsageSample>& samples, std::initializer_list<HistoryFile*> writers, quint32 seed)
{
    QRandomGenerator random(seed);
    int turn = 0;
    for (int at = 0; at < samples.size();) {
        const int size = std::min(1 + int(random.bounded(20)), samples.size() - at);
        if (!(*(writers.begin() + turn++ % writers.size()))->Append(samples.mid(at, size)))
            return false;
        at += size;
    }
    return true;
}

// The rows a report by `period` from `from` to `to` should hold, worked out from the samples'
// local times alone: a period is the run of quarter hours with the same local date (and hour
// and offset, by hour; year and month, by month), and it begins at the first of them.
QStringList ExpectedRows(const QStringList& samples, ReportQuery::Period period, const QDate& from, const QDate& to)
{
    constexpr qint64 kQuarter = 15 * 60 * 1000;
    auto key = [period](qint64 ms) -> QString {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
        if (period == ReportQuery::Month)
            return local.toString(QStringLiteral("yyyy-MM"));
        if (period == ReportQuery::Day)
            return local.toString(QStringLiteral("yyyy-MM-dd"));
        return local.toString(QStringLiteral("yyyy-MM-dd HH")) + QString::number(local.offsetFromUtc());
    };
    struct Period {
        int peak = 0;
        qint64 peakTime = 0;
        QSet<QString> users;
        int samples = 0;
    };
    QMap<qint64, Period> periods;
    QHash<QString, qint64> starts;
    for (const QString& text : samples) {
        const UsageSample sample = Sample(text);
        const qint64 ms = sample.time.toMSecsSinceEpoch();
        const QDate date = sample.time.toLocalTime().date();
        if ((from.isValid() && date < from) || (to.isValid() && date > to))
            continue;
        const QString its = key(ms);
        if (!starts.contains(its)) {
            qint64 start = ms - ms % kQuarter;
            for (int i = 0; i < 32 * 96 && key(start - kQuarter) == its; ++i)
                start -= kQuarter;
            starts.insert(its, start);
        }
        Period& p = periods[starts.value(its)];
        ++p.samples;
        if (sample.clients.size() > p.peak) {
            p.peak = sample.clients.size();
            p.peakTime = ms;
        }
        for (const UsageClient& client : sample.clients)
            p.users.insert(client.userId);
    }
    auto local = [](qint64 ms) { return ReportTimeText(QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime)); };
    QStringList rows;
    for (auto p = periods.constBegin(); p != periods.constEnd(); ++p) {
        rows << QStringLiteral("M1,a,%1,%2,%3,%4,%5")
                    .arg(local(p.key()))
                    .arg(p->peak)
                    .arg(local(p->peakTime))
                    .arg(p->users.size())
                    .arg(p->samples);
    }
    return rows;
}

const QVector<QPair<QDate, QDate>> kDates {{QDate(2026, 10, 22), QDate(2026, 10, 22)},
    {QDate(2026, 10, 25), QDate(2026, 10, 31)}, {QDate(2026, 10, 24), QDate()}, {QDate(), QDate(2026, 10, 26)},
    {QDate(2026, 11, 1), QDate(2026, 11, 3)}};

} // namespace

Q_DECLARE_METATYPE(ReportQuery::Period)

class TestHistoryReport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void rowsFromSamples_data();
    void rowsFromSamples();
    void datesLimitThePeriods();
    void daysThatBeginAtAClockChange_data();
    void daysThatBeginAtAClockChange();
    void managerFilter();
    void batchEqualsOneByOne();
    void summariesAgreeWithTheRuns();
    void firstFormatFileGetsItsSummaries();
    void monthsAndDaysReadTheSummaries();

private:
    QVector<ReportRow> ReportOf(const QStringList& samples, const ReportQuery& query, bool batch = false);
    QTemporaryDir m_dir;
    int m_files = 0;
};

void TestHistoryReport::initTestCase()
{
    // Central European time: +01:00, summer time +02:00 from the last Sunday of March 02:00
    // to the last Sunday of October 03:00.
    SetTimeZone(kCentralEurope);
    QCOMPARE(QDateTime(QDate(2026, 7, 1), QTime(12, 0), Qt::LocalTime).offsetFromUtc(), 7200);
    QVERIFY(m_dir.isValid());
}

QVector<ReportRow> TestHistoryReport::ReportOf(const QStringList& samples, const ReportQuery& query, bool batch)
{
    HistoryFile file;
    const QString path = m_dir.filePath(QStringLiteral("history%1.sqlite").arg(++m_files));
    if (file.Open(path) != HistoryFile::OpenResult::Opened)
        return {};
    QVector<UsageSample> all;
    for (const QString& text : samples)
        all.append(Sample(text));
    if (batch) {
        if (!file.Append(all))
            return {};
    } else {
        for (const UsageSample& sample : all) {
            if (!file.Append(sample))
                return {};
        }
    }
    // Read back by another connection, as korquery --report reads it.
    HistoryFile reader;
    if (reader.Open(path, true) != HistoryFile::OpenResult::Opened)
        return {};
    return reader.Report(query);
}

void TestHistoryReport::rowsFromSamples_data()
{
    QTest::addColumn<QStringList>("samples");
    QTest::addColumn<ReportQuery::Period>("period");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("one sample") << Strings({"M1 2026-06-10T10:00:00+02:00 a:u1,a:u2,b:u1"}) << ReportQuery::Day
                                << Strings({"M1,a,2026-06-10T00:00:00+02:00,2,2026-06-10T10:00:00+02:00,2,1",
                                       "M1,b,2026-06-10T00:00:00+02:00,1,2026-06-10T10:00:00+02:00,1,1"});
    QTest::newRow("peak time is the first sample that reached it")
        << Strings({"M1 2026-06-10T10:00:00+02:00 a:u1", "M1 2026-06-10T10:00:02+02:00 a:u1,a:u2",
               "M1 2026-06-10T10:00:04+02:00 a:u1", "M1 2026-06-10T10:00:06+02:00 a:u1,a:u3",
               "M1 2026-06-10T10:00:08+02:00 a:u1,a:u3"})
        << ReportQuery::Day << Strings({"M1,a,2026-06-10T00:00:00+02:00,2,2026-06-10T10:00:02+02:00,3,5"});
    QTest::newRow("a repeated list counts every sample")
        << Strings({"M1 2026-06-10T10:00:00+02:00 a:u1", "M1 2026-06-10T10:00:02+02:00 a:u1",
               "M1 2026-06-10T10:00:04+02:00 a:u1", "M1 2026-06-10T10:00:06+02:00 a:u1",
               "M1 2026-06-10T10:05:00+02:00 a:u1", "M1 2026-06-10T10:20:00+02:00 a:u1"})
        << ReportQuery::Hour << Strings({"M1,a,2026-06-10T10:00:00+02:00,1,2026-06-10T10:00:00+02:00,1,6"});
    QTest::newRow("one user with two clients")
        << Strings({"M1 2026-06-10T10:00:00+02:00 a:u1,a:u1,a:u2"}) << ReportQuery::Day
        << Strings({"M1,a,2026-06-10T00:00:00+02:00,3,2026-06-10T10:00:00+02:00,2,1"});
    QTest::newRow("an empty list is a sample with no clients")
        << Strings(
               {"M1 2026-06-10T10:00:00+02:00 a:u1", "M1 2026-06-10T10:00:02+02:00", "M1 2026-06-10T11:00:00+02:00"})
        << ReportQuery::Hour
        << Strings({"M1,a,2026-06-10T10:00:00+02:00,1,2026-06-10T10:00:00+02:00,1,2",
               "M1,a,2026-06-10T11:00:00+02:00,0,2026-06-10T11:00:00+02:00,0,1"});
    QTest::newRow("a day without samples is a gap, a day without the application a zero")
        << Strings({"M1 2026-06-10T09:00:00+02:00 a:u1,b:u2", "M1 2026-06-12T09:00:00+02:00 b:u2",
               "M1 2026-06-12T09:00:02+02:00 b:u2,b:u3"})
        << ReportQuery::Day
        << Strings({"M1,a,2026-06-10T00:00:00+02:00,1,2026-06-10T09:00:00+02:00,1,1",
               "M1,a,2026-06-12T00:00:00+02:00,0,2026-06-12T09:00:00+02:00,0,2",
               "M1,b,2026-06-10T00:00:00+02:00,1,2026-06-10T09:00:00+02:00,1,1",
               "M1,b,2026-06-12T00:00:00+02:00,2,2026-06-12T09:00:02+02:00,2,2"});
    QTest::newRow("local midnight splits a run")
        << Strings({"M1 2026-06-10T23:59:58+02:00 a:u1", "M1 2026-06-11T00:00:00+02:00 a:u1",
               "M1 2026-06-11T00:00:02+02:00 a:u1,a:u2"})
        << ReportQuery::Day
        << Strings({"M1,a,2026-06-10T00:00:00+02:00,1,2026-06-10T23:59:58+02:00,1,1",
               "M1,a,2026-06-11T00:00:00+02:00,2,2026-06-11T00:00:02+02:00,2,2"});
    QTest::newRow("changes across UTC midnight")
        << Strings({"M1 2026-06-11T01:59:58+02:00 a:u1,a:u2,b:u3", "M1 2026-06-11T02:00:00+02:00 a:u1",
               "M1 2026-06-11T02:00:02+02:00 a:u1,b:u4"})
        << ReportQuery::Day
        << Strings({"M1,a,2026-06-11T00:00:00+02:00,2,2026-06-11T01:59:58+02:00,2,3",
               "M1,b,2026-06-11T00:00:00+02:00,1,2026-06-11T01:59:58+02:00,2,3"});
    QTest::newRow("month end") << Strings({"M1 2026-01-31T23:59:58+01:00 a:u1,a:u2",
        "M1 2026-02-01T00:00:00+01:00 a:u1,a:u2", "M1 2026-02-01T00:00:02+01:00 a:u3"})
                               << ReportQuery::Month
                               << Strings({"M1,a,2026-01-01T00:00:00+01:00,2,2026-01-31T23:59:58+01:00,2,1",
                                      "M1,a,2026-02-01T00:00:00+01:00,2,2026-02-01T00:00:00+01:00,3,2"});
    QTest::newRow("clocks go forward: hours")
        << Strings({"M1 2026-03-29T01:59:58+01:00 a:u1", "M1 2026-03-29T03:00:00+02:00 a:u1",
               "M1 2026-03-29T03:00:02+02:00 a:u1,a:u2"})
        << ReportQuery::Hour
        << Strings({"M1,a,2026-03-29T01:00:00+01:00,1,2026-03-29T01:59:58+01:00,1,1",
               "M1,a,2026-03-29T03:00:00+02:00,2,2026-03-29T03:00:02+02:00,2,2"});
    QTest::newRow("clocks go forward: the day has 23 hours")
        << Strings({"M1 2026-03-29T00:00:00+01:00 a:u1", "M1 2026-03-29T23:59:58+02:00 a:u2",
               "M1 2026-03-30T00:00:00+02:00 a:u3"})
        << ReportQuery::Day
        << Strings({"M1,a,2026-03-29T00:00:00+01:00,1,2026-03-29T00:00:00+01:00,2,2",
               "M1,a,2026-03-30T00:00:00+02:00,1,2026-03-30T00:00:00+02:00,1,1"});
    QTest::newRow("clocks go back: the hour from 2 comes twice")
        << Strings({"M1 2026-10-25T02:30:00+02:00 a:u1", "M1 2026-10-25T02:30:00+01:00 a:u1,a:u2"}) << ReportQuery::Hour
        << Strings({"M1,a,2026-10-25T02:00:00+02:00,1,2026-10-25T02:30:00+02:00,1,1",
               "M1,a,2026-10-25T02:00:00+01:00,2,2026-10-25T02:30:00+01:00,2,1"});
    QTest::newRow("two Managers, one without identity")
        << Strings({"M1 2026-06-10T10:00:00+02:00 a:u1", "A2 2026-06-10T10:00:01+02:00 a:u1,a:u2",
               "M1 2026-06-10T10:00:02+02:00 a:u1", "A2 2026-06-10T10:00:03+02:00 a:u3"})
        << ReportQuery::Day
        << Strings({"A2,a,2026-06-10T00:00:00+02:00,2,2026-06-10T10:00:01+02:00,3,2",
               "M1,a,2026-06-10T00:00:00+02:00,1,2026-06-10T10:00:00+02:00,1,2"});
    QTest::newRow("samples out of order: the earliest reaching the peak")
        << Strings({"M1 2026-06-10T10:00:10+02:00 a:u1,a:u2", "M1 2026-06-10T10:00:00+02:00 a:u3,a:u4",
               "M1 2026-06-10T10:00:12+02:00 a:u1"})
        << ReportQuery::Day << Strings({"M1,a,2026-06-10T00:00:00+02:00,2,2026-06-10T10:00:00+02:00,4,3"});
}

void TestHistoryReport::rowsFromSamples()
{
    QFETCH(QStringList, samples);
    QFETCH(ReportQuery::Period, period);
    QFETCH(QStringList, rows);
    ReportQuery query;
    query.period = period;
    QCOMPARE(RowTexts(ReportOf(samples, query)), rows);
}

void TestHistoryReport::datesLimitThePeriods()
{
    const QStringList samples = Strings({"M1 2026-06-09T23:59:59+02:00 a:u1", "M1 2026-06-10T00:00:00+02:00 a:u2",
        "M1 2026-06-11T23:59:59+02:00 a:u3", "M1 2026-06-12T00:00:00+02:00 a:u4"});
    ReportQuery query;
    query.from = QDate(2026, 6, 10);
    query.to = QDate(2026, 6, 11);
    QCOMPARE(RowTexts(ReportOf(samples, query)),
        (Strings({"M1,a,2026-06-10T00:00:00+02:00,1,2026-06-10T00:00:00+02:00,1,1",
            "M1,a,2026-06-11T00:00:00+02:00,1,2026-06-11T23:59:59+02:00,1,1"})));
    // From a day long after the list was last stored whole: the list is still known.
    QStringList longRun;
    longRun << QStringLiteral("M1 2026-06-01T12:00:00+02:00 a:u1,a:u2");
    for (int i = 0; i < 3; ++i)
        longRun << QStringLiteral("M1 2026-06-0%1T12:00:00+02:00 a:u1,a:u2,b:u%1").arg(2 + i);
    query.from = QDate(2026, 6, 4);
    query.to = QDate();
    QCOMPARE(RowTexts(ReportOf(longRun, query)),
        (Strings({"M1,a,2026-06-04T00:00:00+02:00,2,2026-06-04T12:00:00+02:00,2,1",
            "M1,b,2026-06-04T00:00:00+02:00,1,2026-06-04T12:00:00+02:00,1,1"})));
}

// Where the clocks go forward at midnight, the day (and a month beginning that day) begins
// at 01:00: the samples before lie in the day before, and the dates of a report cut there.
void TestHistoryReport::daysThatBeginAtAClockChange_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QString>("firstMoment"); // of `day`
    QTest::addColumn<ReportQuery::Period>("period");
    const struct {
        const char* name;
        const char* zone;
        QDate day;
        const char* firstMoment;
    } zones[] = {
        // Chile: summer time from the first Saturday of September 24:00.
        {"Santiago", "<-04>4<-03>,M9.1.6/24,M4.1.6/24", QDate(2026, 9, 6), "2026-09-06T01:00:00-03:00"},
        // Brazil in 2018: from the first Sunday of November 00:00.
        {"Sao Paulo 2018", "<-03>3<-02>,M11.1.0/0,M2.3.0/0", QDate(2018, 11, 4), "2018-11-04T01:00:00-02:00"},
        // The Soviet Union in 1981-84: from April 1 00:00, a month's first day.
        {"Moscow 1984", "MSK-3MSD,J91/0,J274/0", QDate(1984, 4, 1), "1984-04-01T01:00:00+04:00"},
        // Central Europe, the clocks going forward at 02:00: the day begins at midnight.
        {"Central Europe", kCentralEurope, QDate(2026, 3, 29), "2026-03-29T00:00:00+01:00"},
    };
    const struct {
        const char* name;
        ReportQuery::Period period;
    } periods[] = {{"hour", ReportQuery::Hour}, {"day", ReportQuery::Day}, {"month", ReportQuery::Month}};
    for (const auto& zone : zones) {
        for (const auto& period : periods) {
            QTest::addRow("%s, by %s", zone.name, period.name)
                << QByteArray(zone.zone) << zone.day << QString::fromLatin1(zone.firstMoment) << period.period;
        }
    }
}

void TestHistoryReport::daysThatBeginAtAClockChange()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDate, day);
    QFETCH(QString, firstMoment);
    QFETCH(ReportQuery::Period, period);
    const CentralEuropeAtEnd restore;
    SetTimeZone(zone.constData());
    const QDateTime first = QDateTime::fromString(firstMoment, Qt::ISODate);
    QCOMPARE(ReportTimeText(first.toLocalTime()), firstMoment);
    QCOMPARE(first.addSecs(-1).toLocalTime().date(), day.addDays(-1));

    // Every 10 minutes from three hours before the day to two hours into it, and every hour
    // around its end; one to three clients of five users.
    QStringList samples;
    auto add = [&](const QDateTime& time, int i) {
        QStringList clients;
        for (int c = 0; c <= i % 3; ++c)
            clients << QStringLiteral("a:u%1").arg((i + 2 * c) % 5);
        samples << QStringLiteral("M1 %1 %2").arg(time.toUTC().toString(Qt::ISODate), clients.join(QLatin1Char(',')));
    };
    for (int i = -18; i < 12; ++i)
        add(first.addSecs(i * 600), i + 18);
    for (int i = 20; i < 27; ++i)
        add(first.addSecs(i * 3600), i);

    ReportQuery query;
    query.period = period;
    const QStringList all = ExpectedRows(samples, period, QDate(), QDate());
    QVERIFY(all.size() >= (period == ReportQuery::Hour ? 10 : period == ReportQuery::Day ? 3 : 1));
    if (period != ReportQuery::Month || day.day() == 1)
        QVERIFY2(all.join(QLatin1Char(' ')).contains(QStringLiteral(",a,") + firstMoment + QLatin1Char(',')),
            qPrintable(all.join(QLatin1Char('\n'))));
    QCOMPARE(RowTexts(ReportOf(samples, query)), all);
    query.from = day;
    QCOMPARE(RowTexts(ReportOf(samples, query)), ExpectedRows(samples, period, day, QDate()));
    query.from = QDate();
    query.to = day.addDays(-1);
    QCOMPARE(RowTexts(ReportOf(samples, query)), ExpectedRows(samples, period, QDate(), day.addDays(-1)));
}

void TestHistoryReport::managerFilter()
{
    const QStringList samples = Strings({"M1 2026-06-10T10:00:00+02:00 a:u1", "M2 2026-06-10T10:00:00+02:00 b:u1",
        "A3 2026-06-10T10:00:00+02:00 c:u1"});
    ReportQuery query;
    query.manager.identity = QByteArray(16, '2');
    QCOMPARE(RowTexts(ReportOf(samples, query)),
        Strings({"M2,b,2026-06-10T00:00:00+02:00,1,2026-06-10T10:00:00+02:00,1,1"}));
    query.manager.identity.clear();
    query.manager.address = QStringLiteral("10.1.0.3");
    query.manager.port = 6100;
    QCOMPARE(RowTexts(ReportOf(samples, query)),
        Strings({"A3,c,2026-06-10T00:00:00+02:00,1,2026-06-10T10:00:00+02:00,1,1"}));
}

void TestHistoryReport::batchEqualsOneByOne()
{
    QStringList samples;
    for (int i = 0; i < 200; ++i) {
        QStringList clients;
        for (int c = 0; c < (i * 7) % 11; ++c)
            clients << QStringLiteral("app%1:user%2").arg(c % 3).arg((i + c * 5) % 17);
        samples << QStringLiteral("M%1 2026-06-10T%2:%3:00+02:00 %4")
                       .arg(1 + i % 2)
                       .arg(20 + i / 60, 2, 10, QLatin1Char('0'))
                       .arg(i % 60, 2, 10, QLatin1Char('0'))
                       .arg(clients.join(QLatin1Char(',')));
    }
    ReportQuery query;
    query.period = ReportQuery::Hour;
    const QStringList oneByOne = RowTexts(ReportOf(samples, query));
    QVERIFY(oneByOne.size() > 10);
    QCOMPARE(RowTexts(ReportOf(samples, query, true)), oneByOne);
}

// The reports from the day summaries are those from the runs: over weeks with the clocks
// going back and a month's end, samples a little late, two writers taking turns on the same
// days, dates that cut the writer's days (read in another time zone), and a writer in
// another time zone adding days of its own beside the others.
void TestHistoryReport::summariesAgreeWithTheRuns()
{
    const CentralEuropeAtEnd restore;
    const QString path = m_dir.filePath(QStringLiteral("summaries.sqlite"));
    const QDateTime start(QDate(2026, 10, 20), QTime(9, 0), Qt::OffsetFromUTC, 7200);
    {
        HistoryFile first, second;
        QCOMPARE(first.Open(path), HistoryFile::OpenResult::Opened);
        QCOMPARE(second.Open(path), HistoryFile::OpenResult::Opened);
        QVERIFY(AppendInTurns(RandomSamples(1, start, 3000), {&first, &second}, 2));
    }
    QCOMPARE(SummaryAgreement(path, kDates), QString());

    // Central European time without summer time: the days before the clocks went back
    // start an hour off the writer's.
    SetTimeZone("CET-1");
    QCOMPARE(SummaryAgreement(path, kDates), QString());
    // India (+05:30): every day of the writer is cut.
    SetTimeZone("IST-5:30");
    QCOMPARE(SummaryAgreement(path, kDates), QString());
    // A writer there adds samples among the others'.
    {
        HistoryFile writer;
        QCOMPARE(writer.Open(path), HistoryFile::OpenResult::Opened);
        QVERIFY(AppendInTurns(RandomSamples(3, start.addDays(5), 1500), {&writer}, 4));
    }
    QCOMPARE(SummaryAgreement(path, kDates), QString());
    SetTimeZone(kCentralEurope);
    QCOMPARE(SummaryAgreement(path, kDates), QString());
}

// A file written before the summaries: read only, its reports replay the runs and the file
// stays as it is; the first writer adds the summaries, and the reports stay the same.
void TestHistoryReport::firstFormatFileGetsItsSummaries()
{
    const QString path = m_dir.filePath(QStringLiteral("current.sqlite"));
    const QDateTime start(QDate(2026, 10, 20), QTime(9, 0), Qt::OffsetFromUTC, 7200);
    {
        HistoryFile writer;
        QCOMPARE(writer.Open(path), HistoryFile::OpenResult::Opened);
        QVERIFY(writer.Append(RandomSamples(5, start, 2000)));
    }
    const QString old = m_dir.filePath(QStringLiteral("first-format.sqlite"));
    QCOMPARE(RunsOnlyCopy(path, old), QString());
    auto reports = [](const QString& file, bool readOnly) {
        HistoryFile history;
        if (history.Open(file, readOnly) != HistoryFile::OpenResult::Opened)
            return QStringList {history.LastError()};
        QStringList rows;
        for (const auto period : {ReportQuery::Hour, ReportQuery::Day, ReportQuery::Month}) {
            ReportQuery query;
            query.period = period;
            rows << RowTexts(history.Report(query));
            query.from = QDate(2026, 10, 24);
            query.to = QDate(2026, 10, 31);
            rows << RowTexts(history.Report(query));
        }
        return rows;
    };
    const QStringList expected = reports(path, true);
    QVERIFY(expected.size() > 100);
    QCOMPARE(reports(old, true), expected);
    QCOMPARE(ExecOn(old, {QStringLiteral("SELECT count(*) FROM day_summaries")}).isEmpty(), false);

    QCOMPARE(reports(old, false), expected);
    QCOMPARE(ExecOn(old, {QStringLiteral("SELECT count(*) FROM day_summaries")}), QString());
    QCOMPARE(SummaryAgreement(old, kDates), QString());
    HistoryFile writer;
    QCOMPARE(writer.Open(old), HistoryFile::OpenResult::Opened);
    QVERIFY(writer.Append(RandomSamples(6, start.addDays(20), 200)));
    writer.Close();
    QCOMPARE(SummaryAgreement(old, kDates), QString());
}

// The reports by day and by month come from the summaries alone: a copy without the runs
// gives the same rows.
void TestHistoryReport::monthsAndDaysReadTheSummaries()
{
    const QString path = m_dir.filePath(QStringLiteral("read.sqlite"));
    {
        HistoryFile writer;
        QCOMPARE(writer.Open(path), HistoryFile::OpenResult::Opened);
        QVERIFY(writer.Append(
            RandomSamples(7, QDateTime(QDate(2026, 10, 20), QTime(9, 0), Qt::OffsetFromUTC, 7200), 2000)));
    }
    const QString copy = m_dir.filePath(QStringLiteral("without-runs.sqlite"));
    QCOMPARE(ExecOn(path, {QStringLiteral("VACUUM INTO '%1'").arg(copy)}), QString());
    QCOMPARE(ExecOn(copy, {QStringLiteral("DELETE FROM runs")}), QString());
    HistoryFile whole, summaries;
    QCOMPARE(whole.Open(path, true), HistoryFile::OpenResult::Opened);
    QCOMPARE(summaries.Open(copy, true), HistoryFile::OpenResult::Opened);
    for (const auto period : {ReportQuery::Day, ReportQuery::Month}) {
        ReportQuery query;
        query.period = period;
        const QStringList rows = RowTexts(whole.Report(query));
        QVERIFY(rows.size() > 10);
        QCOMPARE(RowTexts(summaries.Report(query)), rows);
    }
}

QTEST_GUILESS_MAIN(TestHistoryReport)
#include "test_history_report.moc"
