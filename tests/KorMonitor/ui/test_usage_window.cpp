// The usage window over a prepared history file: the chooser, the chart's values and gaps,
// the table, the CSV it saves, and a new report when samples arrive.
#include "common/ManagerIdentityBytes.h"
#include "KorMonitor/history/HistoryFile.h"
#include "korquery/UsageReportForm.h"
#include "KorMonitor/ui/UsageChart.h"
#include "KorMonitor/ui/UsageWindow.h"
#include "KorMonitor/ui/WindowLayoutSettings.h"

#include "tests/support/ModalBoxAnswerer.h"
#include "tests/support/MonitorTestMain.h"
#include "tests/support/UsageWindowFeed.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <memory>
#include <utility>

namespace {

const QByteArray kFirst = QByteArray::fromHex("aa000000000000000000000000000001");
const QByteArray kSecond = QByteArray::fromHex("bb000000000000000000000000000002");

ManagerIdentity Identity(const QByteArray& bytes)
{
    return IdentityFromBytes(bytes).value_or(ManagerIdentity {});
}

UsageSample Sample(const QByteArray& identity, const QString& address, const QDateTime& time,
    const QVector<QPair<QString, QString>>& clients)
{
    UsageSample sample;
    sample.manager.identity = identity;
    sample.manager.address = address;
    sample.manager.port = 3185;
    sample.time = time.toUTC();
    for (const auto& client : clients)
        sample.clients.append(UsageClient {client.first, client.second});
    return sample;
}

// A CSV line split into fields (quoted fields with doubled quotes, as RFC 4180 has them).
QStringList CsvFields(const QString& line)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < line.size() && line[i + 1] == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    fields << field;
    return fields;
}

/// Sets the local time zone (a POSIX rule in TZ) for the scope, and restores it after.
class LocalZone {
public:
    explicit LocalZone(const QByteArray& zone)
        : m_before(qgetenv("TZ"))
        , m_wasSet(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~LocalZone()
    {
        if (m_wasSet)
            qputenv("TZ", m_before);
        else
            qunsetenv("TZ");
        tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    QByteArray m_before;
    bool m_wasSet;
};

} // namespace

Q_DECLARE_METATYPE(ReportQuery::Period)

class TestUsageWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void selectedManagerByDay();
    void allManagersTogether();
    void lastDayByHour();
    void savedCsv();
    void headersSpeakAsKorqueryReport();
    void newSamplesBringANewReport();
    void shorterKeptPeriodIsAskedFirst();
    void sizeAndPlaceSurviveRestart();
    void chartPeriodsBeginAtAClockChange_data();
    void chartPeriodsBeginAtAClockChange();
    void chartKeepsBothHoursOfTheAutumnClockChange_data();
    void chartKeepsBothHoursOfTheAutumnClockChange();
    void chartDrawsClientsWithoutApplicationName();

private:
    /// Opens the window for `identity` (all Managers when empty) and waits for its report.
    bool Open(const QByteArray& identity);
    QVector<int> Values(const QString& application) const;

    QTemporaryDir m_dir;
    QString m_path;
    QDateTime m_now;
    std::unique_ptr<UsageRecorder> m_recorder;
    std::unique_ptr<UsageWindow> m_window;
};

void TestUsageWindow::init()
{
    // Noon today: two days ago, the first Manager had two clients of one application and
    // one of another; yesterday it did not answer; an hour ago three of the first. The
    // second Manager had one client an hour ago.
    m_now = QDateTime(QDate::currentDate(), QTime(12, 30));
    m_path = m_dir.filePath(QStringLiteral("history-%1.sqlite").arg(QString::fromLatin1(QTest::currentTestFunction())));
    const QString buh = QStringLiteral("Бухгалтерия 3.0");
    const QString sklad = QStringLiteral("Склад, \"Розница\"");
    {
        HistoryFile file;
        QCOMPARE(file.Open(m_path), HistoryFile::OpenResult::Opened);
        const QDateTime before = m_now.addDays(-2);
        QVERIFY(file.Append(QVector<UsageSample> {
            Sample(kFirst, QStringLiteral("10.0.0.1"), before,
                {{buh, QStringLiteral("ivanov")}, {buh, QStringLiteral("petrova")}, {sklad, QStringLiteral("ivanov")}}),
            Sample(kFirst, QStringLiteral("10.0.0.1"), before.addSecs(15), {{buh, QStringLiteral("ivanov")}}),
            Sample(kFirst, QStringLiteral("10.0.0.1"), m_now.addSecs(-3600),
                {{buh, QStringLiteral("ivanov")}, {buh, QStringLiteral("petrova")}, {buh, QStringLiteral("sidorov")}}),
            Sample(kSecond, QStringLiteral("10.0.0.2"), m_now.addSecs(-3600), {{buh, QStringLiteral("kuznetsov")}}),
        }));
    }
    m_recorder = std::make_unique<UsageRecorder>(m_path);
    m_recorder->Start();
    OpenWindowLayoutSettings()->remove(QStringLiteral("UsageWindow")); // nothing of an earlier case
    m_window = std::make_unique<UsageWindow>(m_path);
    FeedUsageWindow(m_window.get(), m_recorder.get());
    m_window->SetClock([now = m_now] { return now; });
}

void TestUsageWindow::cleanup()
{
    m_window.reset();
    m_recorder.reset();
}

bool TestUsageWindow::Open(const QByteArray& identity)
{
    QSignalSpy shown(m_window.get(), &UsageWindow::ReportShown);
    const CAgentVisibleInfo listed(
        QStringLiteral("Главный офис"), QStringLiteral("10.0.0.1"), 3185, Identity(kFirst), true, false, false, true);
    m_window->ShowFor({listed}, identity.isEmpty() ? ManagerIdentity {} : Identity(identity),
        identity.isEmpty() ? QString() : QStringLiteral("10.0.0.1"), 3185);
    return shown.wait(10000);
}

QVector<int> TestUsageWindow::Values(const QString& application) const
{
    const auto* chart = m_window->findChild<UsageChart*>(QStringLiteral("m_chart"));
    for (const UsageChartData::Series& series : chart->Data().series) {
        if (series.application == application)
            return series.values;
    }
    return {};
}

void TestUsageWindow::selectedManagerByDay()
{
    QVERIFY(Open(kFirst));
    auto* managers = m_window->findChild<QComboBox*>(QStringLiteral("m_managerCombo"));
    auto* period = m_window->findChild<QComboBox*>(QStringLiteral("m_periodCombo"));
    QCOMPARE(period->currentText(), QStringLiteral("Последние 30 дней, по дням"));
    // The Managers with samples, the listed one by its name; the selected one chosen.
    QCOMPARE(managers->count(), 3);
    QCOMPARE(managers->itemText(0), QStringLiteral("Все Менеджеры"));
    QCOMPARE(managers->currentText(), QStringLiteral("Главный офис (10.0.0.1:3185)"));
    QVERIFY(managers->findText(QStringLiteral("10.0.0.2:3185")) > 0);

    // Thirty days, today last: two days ago 2 and 1, yesterday a gap, today 3 and 0.
    const auto* chart = m_window->findChild<UsageChart*>(QStringLiteral("m_chart"));
    QCOMPARE(chart->Data().periods.size(), 30);
    QCOMPARE(chart->Data().periods.last(), QDateTime(m_now.date(), QTime(0, 0)));
    const int g = UsageChartData::kGap;
    QCOMPARE(Values(QStringLiteral("Бухгалтерия 3.0")).mid(26), (QVector<int> {g, 2, g, 3}));
    QCOMPARE(Values(QStringLiteral("Склад, \"Розница\"")).mid(26), (QVector<int> {g, 1, g, 0}));
    QCOMPARE(chart->Data().series.size(), 2);

    // The table: the report's rows, newest period first.
    auto* table = m_window->findChild<QTableView*>(QStringLiteral("m_rowsTable"));
    QCOMPARE(table->model()->rowCount(), 4);
    QCOMPARE(table->model()->index(0, 0).data().toString(), QStringLiteral("Главный офис (10.0.0.1:3185)"));
    QCOMPARE(table->model()->index(0, 2).data().toString(), m_now.toString(QStringLiteral("dd.MM.yyyy")));
    QStringList today;
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        if (table->model()->index(row, 2).data().toString() == m_now.toString(QStringLiteral("dd.MM.yyyy")))
            today << QStringLiteral("%1 %2 %3 %4")
                         .arg(table->model()->index(row, 1).data().toString(),
                             table->model()->index(row, 3).data().toString(),
                             table->model()->index(row, 5).data().toString(),
                             table->model()->index(row, 6).data().toString());
    }
    today.sort();
    QCOMPARE(
        today, (QStringList {QStringLiteral("Бухгалтерия 3.0 3 3 1"), QStringLiteral("Склад, \"Розница\" 0 0 1")}));
    const auto* path = m_window->findChild<QLabel*>(QStringLiteral("m_pathLabel"));
    QVERIFY(path->text().contains(QDir::toNativeSeparators(m_path)));
    QCOMPARE(m_window->findChild<QSpinBox*>(QStringLiteral("m_keptSpin"))->value(), HistoryFile::kDefaultKeptDays);
}

void TestUsageWindow::allManagersTogether()
{
    QVERIFY(Open(QByteArray()));
    auto* managers = m_window->findChild<QComboBox*>(QStringLiteral("m_managerCombo"));
    QCOMPARE(managers->currentText(), QStringLiteral("Все Менеджеры"));
    // Today the two Managers' peaks add up; two days ago only the first one answered.
    const int g = UsageChartData::kGap;
    QCOMPARE(Values(QStringLiteral("Бухгалтерия 3.0")).mid(27), (QVector<int> {2, g, 4}));
    QCOMPARE(m_window->findChild<QTableView*>(QStringLiteral("m_rowsTable"))->model()->rowCount(), 5);

    // Choosing one Manager asks again.
    QSignalSpy shown(m_window.get(), &UsageWindow::ReportShown);
    const int second = managers->findText(QStringLiteral("10.0.0.2:3185"));
    managers->setCurrentIndex(second);
    emit managers->activated(second);
    QVERIFY(shown.wait(10000));
    QCOMPARE(Values(QStringLiteral("Бухгалтерия 3.0")).mid(27), (QVector<int> {g, g, 1}));
    QCOMPARE(m_window->Rows().size(), 1);
}

void TestUsageWindow::lastDayByHour()
{
    QVERIFY(Open(kFirst));
    QSignalSpy shown(m_window.get(), &UsageWindow::ReportShown);
    m_window->findChild<QComboBox*>(QStringLiteral("m_periodCombo"))->setCurrentIndex(0);
    QVERIFY(shown.wait(10000));
    const auto* chart = m_window->findChild<UsageChart*>(QStringLiteral("m_chart"));
    QCOMPARE(chart->Data().periods.size(), 24);
    QCOMPARE(chart->Data().periods.last(), QDateTime(m_now.date(), QTime(12, 0)));
    // Only the sample of an hour ago lies in the last 24 hours: one period, the rest gaps.
    QCOMPARE(chart->Data().recorded.count(true), 1);
    QCOMPARE(Values(QStringLiteral("Бухгалтерия 3.0")).at(22), 3);
    QCOMPARE(Values(QStringLiteral("Бухгалтерия 3.0")).at(23), UsageChartData::kGap);
    // The other application had no clients in these hours: it has no line and no row.
    QCOMPARE(chart->Data().series.size(), 1);
    QCOMPARE(m_window->Rows().size(), 1);
}

void TestUsageWindow::savedCsv()
{
    QVERIFY(Open(kFirst));
    const QString path = m_dir.filePath(QStringLiteral("отчёт.csv"));
    QString error;
    QVERIFY2(m_window->SaveCsv(path, &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.first(),
        QStringLiteral("managerIdentity,managerAddress,managerPort,application,periodStart,peakClients,peakTime,"
                       "distinctUsers,samples"));
    QStringList found;
    for (const QString& line : lines.mid(1)) {
        const QStringList fields = CsvFields(line);
        QCOMPARE(fields.size(), 9);
        QCOMPARE(fields[0], QString::fromLatin1(kFirst.toHex()));
        QCOMPARE(fields[1], QStringLiteral("10.0.0.1"));
        QCOMPARE(fields[2], QStringLiteral("3185"));
        const QDateTime start = QDateTime::fromString(fields[4], Qt::ISODate);
        QVERIFY2(start.isValid() && fields[4].contains(QLatin1Char('T')), qPrintable(fields[4]));
        QVERIFY2(fields[4].endsWith(QLatin1Char('Z')) || fields[4].at(fields[4].size() - 6) == QLatin1Char('+')
                || fields[4].at(fields[4].size() - 6) == QLatin1Char('-'),
            qPrintable(fields[4])); // with its UTC offset
        found << QStringLiteral("%1|%2|%3|%4|%5")
                     .arg(fields[3], start.toLocalTime().date().toString(Qt::ISODate), fields[5], fields[7], fields[8]);
    }
    found.sort();
    const QString before = m_now.addDays(-2).date().toString(Qt::ISODate);
    const QString today = m_now.date().toString(Qt::ISODate);
    QCOMPARE(found,
        (QStringList {QStringLiteral("Бухгалтерия 3.0|%1|2|2|2").arg(before),
            QStringLiteral("Бухгалтерия 3.0|%1|3|3|1").arg(today),
            QStringLiteral("Склад, \"Розница\"|%1|1|1|2").arg(before),
            QStringLiteral("Склад, \"Розница\"|%1|0|0|1").arg(today)}));

    // A file that cannot be written: a clear message, nothing else changes.
    QVERIFY(!m_window->SaveCsv(m_dir.filePath(QStringLiteral("нет/такой/папки.csv")), &error));
    QVERIFY2(error.startsWith(QStringLiteral("Не удалось записать файл")), qPrintable(error));
}

void TestUsageWindow::headersSpeakAsKorqueryReport()
{
    // The window's table and korquery --report's table name the report's columns in the same
    // words, in the same order; korquery's has the Manager's identity besides.
    QVERIFY(Open(kFirst));
    const auto* table = m_window->findChild<QTableView*>(QStringLiteral("m_rowsTable"));
    QStringList window;
    for (int column = 0; column < table->model()->columnCount(); ++column)
        window << table->model()->headerData(column, Qt::Horizontal).toString();

    ReportRow row;
    row.manager.identity = kFirst;
    row.manager.address = QStringLiteral("10.0.0.1");
    row.manager.port = 3185;
    row.application = QStringLiteral("Бухгалтерия 3.0");
    row.periodStart = QDateTime(m_now.date(), QTime(0, 0));
    row.peakTime = m_now;
    const QStringList lines = UsageReportForm::Table({row}, ReportQuery::Day, m_path).split(QLatin1Char('\n'));
    QVERIFY2(lines.size() > 2, qPrintable(lines.join(QLatin1Char('\n'))));
    // Headers are words with single spaces between them, columns at least two spaces apart.
    QStringList korquery = lines.at(1).trimmed().split(QRegularExpression(QStringLiteral(" {2,}")));
    QCOMPARE(korquery.removeAll(QStringLiteral("Идентификатор Менеджера")), 1);
    QCOMPARE(korquery, window);
}

void TestUsageWindow::newSamplesBringANewReport()
{
    QVERIFY(Open(kFirst));
    QSignalSpy shown(m_window.get(), &UsageWindow::ReportShown);
    QVector<UsageClient> clients;
    for (int i = 0; i < 5; ++i)
        clients.append(UsageClient {QStringLiteral("Бухгалтерия 3.0"), QStringLiteral("user%1").arg(i)});
    m_recorder->Record(UsageSample {kFirst, QStringLiteral("10.0.0.1"), 3185, m_now.addSecs(-60).toUTC(), clients});
    QVERIFY(shown.wait(UsageWindow::kRefreshDelayMs + 10000));
    QCOMPARE(Values(QStringLiteral("Бухгалтерия 3.0")).last(), 5);
}

// A shorter kept period removes samples for good: only after "Да"; a longer one is not asked.
void TestUsageWindow::shorterKeptPeriodIsAskedFirst()
{
    QVERIFY(Open(kFirst));
    auto* const spin = m_window->findChild<QSpinBox*>(QStringLiteral("m_keptSpin"));
    const auto managerRows = [this] {
        HistoryFile file;
        if (file.Open(m_path, true) != HistoryFile::OpenResult::Opened)
            return -1;
        ReportQuery query;
        query.period = ReportQuery::Day;
        query.manager.identity = kFirst;
        return int(file.Report(query).size());
    };
    QCOMPARE(managerRows(), 4); // two applications two days ago, two today

    {
        ModalBoxAnswerer answer(QMessageBox::No);
        spin->setValue(1);
        emit spin->editingFinished();
        QVERIFY(answer.Seen());
        QVERIFY2(answer.Text().startsWith(QStringLiteral("Сократить срок хранения истории до 1 дн.?")),
            qPrintable(answer.Text()));
        QCOMPARE(answer.ButtonTexts(), (QStringList {QStringLiteral("Да"), QStringLiteral("Нет")}));
    }
    QCOMPARE(spin->value(), HistoryFile::kDefaultKeptDays);
    QCOMPARE(m_recorder->KeptDays(), HistoryFile::kDefaultKeptDays);

    {
        ModalBoxAnswerer answer(QMessageBox::Yes, 1000);
        spin->setValue(500);
        emit spin->editingFinished();
        QVERIFY(!answer.Seen());
    }
    QCOMPARE(m_recorder->KeptDays(), 500);

    {
        ModalBoxAnswerer answer(QMessageBox::Yes);
        spin->setValue(1);
        emit spin->editingFinished();
        QVERIFY(answer.Seen());
    }
    QCOMPARE(m_recorder->KeptDays(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(managerRows(), 1, 10000); // the sample of an hour ago alone
}

// Closed with Esc, and left open when KorMonitor ends: each time a new window (as in the
// next run) opens where the last one was, its size and its split between chart and table.
void TestUsageWindow::sizeAndPlaceSurviveRestart()
{
    QVERIFY(Open(kFirst));
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Sizes the window can take (its least size depends on the fonts the platform has).
    const QSize first = m_window->minimumSize().expandedTo(QSize(900, 640)) + QSize(40, 30);
    const QSize second = m_window->minimumSize().expandedTo(QSize(800, 560)) + QSize(10, 10);
    m_window->setGeometry(QRect(QPoint(60, 70), first));
    auto* splitter = m_window->findChild<QSplitter*>(QStringLiteral("m_splitter"));
    QVERIFY(splitter != nullptr);
    splitter->setSizes({150, 350});
    const QList<int> sizes = splitter->sizes();
    QTRY_COMPARE(m_window->geometry(), QRect(QPoint(60, 70), first));
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    QTRY_VERIFY(!m_window->isVisible());
    QVERIFY(!OpenWindowLayoutSettings()->value(QStringLiteral("UsageWindow/geometry")).toByteArray().isEmpty());

    m_window = std::make_unique<UsageWindow>(m_path);
    FeedUsageWindow(m_window.get(), m_recorder.get());
    m_window->SetClock([now = m_now] { return now; });
    QCOMPARE(m_window->size(), first);
    QVERIFY(Open(kFirst));
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTRY_COMPARE(m_window->geometry().topLeft(), QPoint(60, 70));
    QCOMPARE(m_window->findChild<QSplitter*>(QStringLiteral("m_splitter"))->sizes(), sizes);

    m_window->setGeometry(QRect(QPoint(80, 90), second));
    QTRY_COMPARE(m_window->geometry(), QRect(QPoint(80, 90), second));
    m_window.reset();
    UsageWindow again(m_path);
    QCOMPARE(again.size(), second);
    QCOMPARE(again.geometry().topLeft(), QPoint(80, 90));
}

// Where the clocks go forward at midnight, the chart's day (and a month beginning that day)
// begins at 01:00, and the report's row for it is drawn there. Time zones as POSIX rules.
void TestUsageWindow::chartPeriodsBeginAtAClockChange_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<ReportQuery::Period>("unit");
    QTest::addColumn<QString>("now");
    QTest::addColumn<QStringList>("lastPeriods"); // the last three
    // Chile: summer time from the first Saturday of September 24:00.
    QTest::newRow("Santiago, by day") << QByteArray("<-04>4<-03>,M9.1.6/24,M4.1.6/24") << ReportQuery::Day
                                      << QStringLiteral("2026-09-07T12:00:00-03:00")
                                      << QStringList {QStringLiteral("2026-09-05T00:00:00-04:00"),
                                             QStringLiteral("2026-09-06T01:00:00-03:00"),
                                             QStringLiteral("2026-09-07T00:00:00-03:00")};
    // The Soviet Union in 1981-84: summer time from April 1 00:00.
    QTest::newRow("Moscow 1984, by month")
        << QByteArray("MSK-3MSD,J91/0,J274/0") << ReportQuery::Month << QStringLiteral("1984-05-15T12:00:00+04:00")
        << QStringList {QStringLiteral("1984-03-01T00:00:00+03:00"), QStringLiteral("1984-04-01T01:00:00+04:00"),
               QStringLiteral("1984-05-01T00:00:00+04:00")};
    // Central Europe, the clocks going forward at 02:00: the day begins at midnight.
    QTest::newRow("Central Europe, by day")
        << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << ReportQuery::Day << QStringLiteral("2026-03-30T12:00:00+02:00")
        << QStringList {QStringLiteral("2026-03-28T00:00:00+01:00"), QStringLiteral("2026-03-29T00:00:00+01:00"),
               QStringLiteral("2026-03-30T00:00:00+02:00")};
}

void TestUsageWindow::chartPeriodsBeginAtAClockChange()
{
#ifdef Q_OS_WIN
    QSKIP("time zones given as POSIX rules");
#else
    QFETCH(QByteArray, zone);
    QFETCH(ReportQuery::Period, unit);
    QFETCH(QString, now);
    QFETCH(QStringList, lastPeriods);
    QStringList last;
    QVector<ReportRow> kept;
    UsageChartData data;
    {
        const LocalZone local(zone);
        const QDateTime at = QDateTime::fromString(now, Qt::ISODate).toLocalTime();
        const QVector<QDateTime> periods = UsageChartData::Periods(unit, at);
        for (const QDateTime& period : periods.mid(periods.size() - 3))
            last << ReportTimeText(period);

        ReportRow row;
        row.application = QStringLiteral("cad");
        row.periodStart = QDateTime::fromString(lastPeriods.at(1), Qt::ISODate).toLocalTime();
        row.peakClients = 4;
        row.samples = 2;
        kept = UsageChartData::RowsInSpan({row}, unit, at);
        data = UsageChartData::FromRows({row}, unit, at);
    }

    QCOMPARE(last, lastPeriods);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(data.series.size(), 1);
    const int g = UsageChartData::kGap;
    QCOMPARE(data.series.at(0).values.mid(data.periods.size() - 3), (QVector<int> {g, 4, g}));
#endif
}

// Central Europe, the clocks going back at 03:00 on 2026-10-25: 02:00-03:00 comes twice, first
// in summer time (from 00:00 UTC), then in winter time (from 01:00 UTC). Each is a slot of its
// own, as the report keeps them apart, and the last 24 hours are 24 real hours. The rows'
// starts as the report gives them (local time as a fixed offset) and as local times.
void TestUsageWindow::chartKeepsBothHoursOfTheAutumnClockChange_data()
{
    QTest::addColumn<bool>("localTimes");
    QTest::newRow("rows at offsets") << false;
    QTest::newRow("rows in local time") << true;
}

void TestUsageWindow::chartKeepsBothHoursOfTheAutumnClockChange()
{
#ifdef Q_OS_WIN
    QSKIP("time zones given as POSIX rules");
#else
    QFETCH(bool, localTimes);
    const qint64 hourMs = 3600 * 1000;
    const qint64 summerTwo = QDateTime(QDate(2026, 10, 25), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    const qint64 winterTwo = summerTwo + hourMs;
    const qint64 lastHour = summerTwo + 11 * hourMs; // now is 12:30 winter time, 11:30 UTC
    // Local times are read while the zone is in force; instants compared as UTC text, which
    // names the slot that differs.
    auto utc = [](qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate); };
    UsageChartData data;
    QVector<ReportRow> kept;
    QStringList starts;
    QStringList labels;
    {
        const LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
        QVector<ReportRow> rows;
        for (const auto& [startMs, offset] : {std::pair<qint64, int> {summerTwo, 7200}, {winterTwo, 3600}}) {
            ReportRow row;
            row.application = QStringLiteral("cad");
            row.periodStart = localTimes ? QDateTime::fromMSecsSinceEpoch(startMs, Qt::LocalTime)
                                         : QDateTime::fromMSecsSinceEpoch(startMs, Qt::OffsetFromUTC, offset);
            row.peakClients = 5;
            row.samples = 3;
            rows.append(row);
        }
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(lastHour + hourMs / 2, Qt::LocalTime);
        kept = UsageChartData::RowsInSpan(rows, ReportQuery::Hour, now);
        data = UsageChartData::FromRows(rows, ReportQuery::Hour, now);
        for (const QDateTime& period : data.periods) {
            starts << utc(period.toMSecsSinceEpoch());
            labels << UsageChart::PeriodLabel(ReportQuery::Hour, period);
        }
    }

    QCOMPARE(kept.size(), 2);
    QStringList expected;
    for (int i = 0; i < 24; ++i)
        expected << utc(lastHour - (23 - i) * hourMs);
    QCOMPARE(starts, expected);
    const int summer = int(expected.indexOf(utc(summerTwo)));
    QCOMPARE(expected.indexOf(utc(winterTwo)), summer + 1);
    QCOMPARE(labels.mid(summer - 1, 4),
        (QStringList {
            QStringLiteral("01:00"), QStringLiteral("02:00"), QStringLiteral("02:00"), QStringLiteral("03:00")}));
    QCOMPARE(data.series.size(), 1);
    const int g = UsageChartData::kGap;
    QCOMPARE(data.series.at(0).values.mid(summer - 1, 4), (QVector<int> {g, 5, 5, g}));
    QCOMPARE(data.recorded.count(true), 2);
    QVERIFY(data.recorded.at(summer));
    QVERIFY(data.recorded.at(summer + 1));
    QCOMPARE(data.MaxValue(), 5);
#endif
}

// A client that gave no application name is counted under the empty name: the table shows
// its row, and the chart draws it as well, under the same (empty) name.
void TestUsageWindow::chartDrawsClientsWithoutApplicationName()
{
    QVERIFY(Open(kFirst));
    QSignalSpy shown(m_window.get(), &UsageWindow::ReportShown);
    m_recorder->Record(UsageSample {kFirst, QStringLiteral("10.0.0.1"), 3185, m_now.addSecs(-60).toUTC(),
        {UsageClient {QString(), QStringLiteral("ivanov")}, UsageClient {QString(), QStringLiteral("petrova")}}});
    QVERIFY(shown.wait(UsageWindow::kRefreshDelayMs + 10000));

    QAbstractItemModel* table = m_window->findChild<QTableView*>(QStringLiteral("m_rowsTable"))->model();
    QStringList unnamed;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->index(row, 1).data().toString().isEmpty())
            unnamed << QStringLiteral("%1 %2").arg(
                table->index(row, 2).data().toString(), table->index(row, 3).data().toString());
    }
    QCOMPARE(unnamed,
        (QStringList {m_now.toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(" 2"),
            m_now.addDays(-2).toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(" 0")}));

    const auto* chart = m_window->findChild<UsageChart*>(QStringLiteral("m_chart"));
    QStringList names;
    for (const UsageChartData::Series& series : chart->Data().series)
        names << series.application;
    QCOMPARE(names, (QStringList {QString(), QStringLiteral("Бухгалтерия 3.0"), QStringLiteral("Склад, \"Розница\"")}));
    const int g = UsageChartData::kGap;
    QCOMPARE(Values(QString()).mid(26), (QVector<int> {g, 0, g, 2}));
}

KOR_MONITOR_TEST_MAIN(TestUsageWindow)
#include "test_usage_window.moc"
