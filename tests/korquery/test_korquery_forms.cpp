// korquery's output forms, thresholds and help, on listings made here: CSV read back by a
// real CSV reader, the Prometheus text checked by promtool, the plugin's status and exit.
#include "korquery/ClientTotals.h"
#include "korquery/CsvForm.h"
#include "generated/KorVersion.h"
#include "korquery/HelpText.h"
#include "korquery/JsonForm.h"
#include "korquery/NagiosCheck.h"
#include "tests/korquery/OutputCheckers.h"
#include "korquery/OutputFile.h"
#include "korquery/PrometheusForm.h"
#include "korquery/TableForm.h"
#include "korquery/ThresholdRange.h"
#include "KorMonitor/history/ReportCsv.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Builds listings by hand, passes them to the output forms, the threshold parser, the plugin
// check, the help texts and the file writer, and compares the results with fixed text, parsed
// values or the verdict of an outside program. The helpers in the unnamed namespace make the
// reports, and a test with a _data companion runs once per row. A row's Listing travels through
// QVariant between the two, which is why the type is declared as a metatype here. The class has no
// fields, so no test depends on another having run. The CSV and Prometheus checks skip where
// Python or promtool is not installed.
Q_DECLARE_METATYPE(Listing)

namespace {

// Answering puts this into its reports and Silent does not. The tests therefore expect this text
// for a Manager that answered and an empty or null identity for a silent one.
const QString kIdentity = QStringLiteral("00112233445566778899aabbccddeeff");

// Names that break careless writers: separators, quotes, line breaks, backslashes, Cyrillic.
CClientRecord Tricky(int n)
{
    // The index is n % 4: 0 has a comma, 1 has quotes, 2 has both LF and CR LF, and 3 ends in a
    // backslash. The position of that last backslash matters, because left unescaped it would
    // swallow the closing quote of a Prometheus label.
    const QStringList applications = {QStringLiteral("Склад, 2.1"), QStringLiteral("say \"hi\""),
        QStringLiteral("two\nlines\r\nand CR"), QStringLiteral("C:\\path\\")};
    // The key has its top bit set, so as a qint32 it is negative, and a form that prints it signed
    // fails csvReadsBack. The last argument marks the client local for even n: of three clients, 0
    // and 2 are local, which is the 2 that jsonOfASearch expects.
    return CClientRecord(QStringLiteral("10.0.0.%1").arg(n), qint32(0xDEADBEEF), applications.at(n % 4), -1,
        QStringLiteral("DOM\\user%1").arg(n % 2), 0x0A000000u + quint32(n), n % 2 == 0);
}

// Client i is Tricky(i), in that order, so a test can rebuild the expected record from its
// position alone. Zero clients is still an answer, not a silent Manager, and the forms have to
// keep the two apart.
ManagerReport Answering(const QString& address, quint16 port, int clients)
{
    ManagerReport report;
    report.address = address;
    report.port = port;
    report.identity = kIdentity;
    // Two ways at once, so that the forms must show a list: JSON gives an array of two names, and
    // the table joins two phrases with a comma.
    report.ways = ManagerReport::FoundAnnouncement | ManagerReport::FoundDns;
    report.state = ManagerReport::State::Answering;
    // A quarter of a second is exact in binary and prints as 0.250000. It also lies above the 0.1
    // and 0.2 limits and below the limit of 1 used in the nagios rows.
    report.querySeconds = 0.25;
    for (int i = 0; i < clients; ++i)
        report.clients.append(Tricky(i));
    return report;
}

// The identity, query time and clients stay at their defaults. The ways are left to the caller
// because the plugin check judges silence by them: a Bound or Named Manager that is silent is
// critical, while one that was merely found gives a warning.
ManagerReport Silent(ManagerReport::State state, unsigned ways)
{
    ManagerReport report;
    report.address = QStringLiteral("10.1.1.1");
    report.port = 4000;
    report.ways = ways;
    report.state = state;
    report.failure = QStringLiteral("no connection to 10.1.1.1:4000");
    return report;
}

// Sets the flag that tells a search from a query of one Manager. Tests that want the single form
// fill a Listing themselves and leave the flag alone. An empty list is valid here and means that
// the search found nothing.
Listing Discovered(const QVector<ManagerReport>& managers, bool withClients)
{
    Listing listing;
    listing.discovered = true;
    listing.withClients = withClients;
    listing.managers = managers;
    return listing;
}

} // namespace

// Qt Test runs the private slots in the order declared and pairs a slot with its _data slot by
// name. Rename both together: without its rows, a test that uses QFETCH has nothing to fetch.
class TestKorqueryForms : public QObject {
    Q_OBJECT

private slots:
    void csvReadsBack_data();
    void csvReadsBack();
    void csvRecordEnds();
    void prometheusPassesPromtool_data();
    void prometheusPassesPromtool();
    void prometheusLabelEscapes();
    void prometheusSeriesAreUnique();
    void tableCellsReachTheTerminalPrintable();
    void unknownLineIsOneLine();
    void thresholdRanges_data();
    void thresholdRanges();
    void badThresholdRanges();
    void nagios_data();
    void nagios();
    void totals();
    void jsonOfASearch();
    void tableOfASearch();
    void helpLanguage_data();
    void helpLanguage();
    void helpWraps();
    void manPagesMatchHelp_data();
    void manPagesMatchHelp();
    void outputReplacesWhole();
    void outputFailureLeavesNothing();
};

void TestKorqueryForms::csvReadsBack_data()
{
    QTest::addColumn<Listing>("listing");
    QTest::addColumn<int>("rows"); // without the header
    Listing one;
    // The search flag is not set, so csvReadsBack also takes its last branch, where the host with
    // a comma and a quote must come back whole.
    one.managers = {Answering(QStringLiteral("host,with\"comma"), 4000, 4)};
    QTest::newRow("one Manager's clients") << one << 4;
    // Without clients a search gives one row per Manager, so the four clients of the first one add
    // nothing and the count is 2.
    QTest::newRow("a search, Managers only") << Discovered(
        {Answering(QStringLiteral("a"), 1, 4), Silent(ManagerReport::State::Lagging, ManagerReport::Bound)}, false)
                                             << 2;
    QTest::newRow("a search with clients") << Discovered(
        {Answering(QStringLiteral("a"), 1, 4), Answering(QStringLiteral("b"), 2, 0),
            Silent(ManagerReport::State::Offline, ManagerReport::Bound)},
        true) << 6; // four clients, then one row each for the Manager without clients and the silent one
    // The header is written even when nothing was found: 0 rows here, and one record in the
    // output.
    QTest::newRow("nothing found") << Discovered({}, true) << 0;
}

// The output is judged by what a CSV reader makes of it, not by its bytes. A line break left
// unquoted in an application name would split one record into two, so the count would no longer be
// rows + 1.
void TestKorqueryForms::csvReadsBack()
{
    QFETCH(Listing, listing);
    QFETCH(int, rows);
    // Rendering comes before the check for Python, so a crash in the renderer shows up even on a
    // machine where the rest is skipped.
    const QByteArray csv = CsvForm::Render(listing);
    if (!checkers::HavePython())
        QSKIP("python3 is not installed: no CSV reader to check against");
    const QVector<QStringList> records = checkers::ReadCsv(csv);
    QCOMPARE(records.size(), rows + 1);
    const QStringList header = records.first();
    for (const QStringList& record : records)
        QCOMPARE(record.size(), header.size()); // every record complete, however its fields were quoted
    // Columns are found by name, so they may move without breaking this part. Where there is no
    // application column, indexOf gives -1 and the loop below passes over the rows.
    const int application = header.indexOf(QStringLiteral("application"));
    const int userId = header.indexOf(QStringLiteral("userId"));
    const int keyId = header.indexOf(QStringLiteral("keyId"));
    int client = 0;
    for (int row = 1; row < records.size(); ++row) {
        // A row for a Manager without clients has an empty application and is skipped without
        // advancing `client`. The numbering runs on through the whole listing, which fits these
        // rows because just one Manager in each of them has clients.
        if (application < 0 || records.at(row).at(application).isEmpty())
            continue;
        // Every field comes back exactly as it was, Cyrillic, quotes and line breaks included.
        const CClientRecord expected = Tricky(client++);
        QCOMPARE(records.at(row).at(application), expected.GetApplication());
        QCOMPARE(records.at(row).at(userId), expected.GetUserId());
        // This is 0xDEADBEEF read as unsigned. Printed as the signed value it is stored in, it
        // would be -559038737.
        QCOMPARE(records.at(row).at(keyId), QStringLiteral("3735928559"));
    }
    // The host and the identity are read by position, as the first and third columns, so moving
    // those two columns breaks this check.
    if (!listing.discovered) {
        QCOMPARE(records.at(1).at(0), QStringLiteral("host,with\"comma"));
        QCOMPARE(records.at(1).at(2), kIdentity);
    }
}

void TestKorqueryForms::csvRecordEnds()
{
    // Records end in CR LF; a line break inside a quoted field stays as it was. The listing's
    // records are the usage report's.
    QCOMPARE(ReportCsv::Record({QStringLiteral("a"), QStringLiteral("b,c"), QStringLiteral("d\"e"), QString()}),
        QStringLiteral("a,\"b,c\",\"d\"\"e\",\r\n"));
    // A lone LF or a lone CR is enough to need quotes, and inside them the character stays raw: it
    // is neither doubled nor turned into CR LF.
    QCOMPARE(ReportCsv::Field(QStringLiteral("x\ny")), QStringLiteral("\"x\ny\""));
    QCOMPARE(ReportCsv::Field(QStringLiteral("x\ry")), QStringLiteral("\"x\ry\""));
    const QByteArray csv = CsvForm::Render(Discovered({}, false));
    QVERIFY(csv.endsWith("\r\n"));
    // The single LF is the one in the closing CR LF, so the output is exactly one record, the
    // header.
    QCOMPARE(csv.count('\n'), 1);
}

void TestKorqueryForms::prometheusPassesPromtool_data()
{
    QTest::addColumn<Listing>("listing");
    Listing one;
    // The host holds a quote, a backslash and a line break, the three characters that a label
    // value must escape.
    one.managers = {Answering(QStringLiteral("host\"with\\odd\nname"), 4000, 4)};
    QTest::newRow("answering, odd names") << one;
    Listing off;
    off.managers = {Silent(ManagerReport::State::Offline, ManagerReport::Named)};
    QTest::newRow("off-line") << off;
    QTest::newRow("a search") << Discovered({Answering(QStringLiteral("a"), 1, 3), Answering(QStringLiteral("b"), 2, 0),
                                                Silent(ManagerReport::State::Lagging, ManagerReport::Bound)},
        true);
    QTest::newRow("nothing found") << Discovered({}, false);
}

// promtool judges the syntax, then the samples themselves are looked for in the text. The skip
// leaves the whole test, so without promtool the samples go unchecked too.
void TestKorqueryForms::prometheusPassesPromtool()
{
    QFETCH(Listing, listing);
    const QByteArray text = PrometheusForm::Render(listing);
    if (!checkers::HavePromtool())
        QSKIP("promtool is not installed (Debian package prometheus): the exposition format goes unchecked");
    const QByteArray complaint = checkers::PromtoolComplaint(text);
    QVERIFY2(complaint.isEmpty(), complaint.constData());
    // Up is always there; the client counts only for a Manager that answered.
    for (const ManagerReport& manager : listing.managers) {
        // The host goes through the form's own EscapeLabel, so this proves that the sample is
        // there and not that the escaping is right; prometheusLabelEscapes does that. The chained
        // arg calls would also replace a %2 found inside a host name, so the names in the rows
        // must not contain such markers.
        const QString up = QStringLiteral("korvan_manager_up{host=\"%1\",port=\"%2\",identity=\"%3\"} %4\n")
                               .arg(PrometheusForm::EscapeLabel(manager.address))
                               .arg(manager.port)
                               .arg(manager.identity)
                               .arg(manager.Answered() ? 1 : 0);
        QVERIFY2(text.contains(up.toUtf8()), text.constData());
    }
    const int answering = int(std::count_if(listing.managers.cbegin(), listing.managers.cend(),
        [](const ManagerReport& manager) { return manager.Answered(); }));
    // The leading line break and the closing brace pin the match to sample lines, since HELP and
    // TYPE lines start with '#'. An answering Manager with no clients still has its sample: the
    // search row expects 2, one of them for a Manager with an empty list.
    QCOMPARE(text.count("\nkorvan_manager_clients{"), answering);
}

void TestKorqueryForms::prometheusLabelEscapes()
{
    // The backslash has to be escaped before the others, or the backslashes added for the quote
    // and the line break would be doubled in turn. The %1 must come out untouched, which building
    // the line with chained arg calls could spoil.
    QCOMPARE(PrometheusForm::EscapeLabel(QStringLiteral("a\\b\"c\nd%1")), QStringLiteral("a\\\\b\\\"c\\nd%1"));
    Listing listing;
    ManagerReport manager = Answering(QStringLiteral("h"), 1, 0);
    manager.clients.append(CClientRecord(QString(), 1, QStringLiteral("%1 \"q\""), 0, QString(), 0, false));
    listing.managers = {manager};
    QVERIFY(PrometheusForm::Render(listing).contains("korvan_application_clients{host=\"h\",port=\"1\",identity=\""
        + kIdentity.toLatin1() + "\",application=\"%1 \\\"q\\\"\"} 1\n"));
}

void TestKorqueryForms::prometheusSeriesAreUnique()
{
    // Application names that differ only in a lone surrogate come out of UTF-8 alike.
    Listing listing;
    ManagerReport manager = Answering(QStringLiteral("h"), 1, 0);
    // Each of these is half of a UTF-16 pair and has no UTF-8 encoding of its own, so the
    // conversion replaces it. Three names that differ as QString thus become one label, and three
    // samples of 1 would repeat one series, which Prometheus refuses. They must be merged into one
    // sample of 3.
    for (const char16_t unit : {u'\xD800', u'\xD801', u'\xDC00'}) {
        const QString name = QStringLiteral("x") + QChar(unit);
        manager.clients.append(CClientRecord(QString(), 1, name, 0, QString(), 0, false));
    }
    listing.managers = {manager};
    const QByteArray text = PrometheusForm::Render(listing);
    QSet<QByteArray> series;
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // A series is the metric name with its labels, so the value after the last space is cut
        // off. The first space will not do, because a label value may contain spaces.
        const QByteArray name = line.left(line.lastIndexOf(' '));
        QVERIFY2(!series.contains(name), line.constData());
        series.insert(name);
    }
    // Either replacement is accepted: a plain question mark or the three UTF-8 bytes of U+FFFD.
    QVERIFY2(text.contains(",application=\"x?\"} 3\n") || text.contains(",application=\"x\xEF\xBF\xBD\"} 3\n"),
        text.constData());
}

void TestKorqueryForms::tableCellsReachTheTerminalPrintable()
{
    Listing listing;
    ManagerReport manager = Answering(QStringLiteral("h"), 1, 0);
    // ESC ]0; up to BEL is the sequence that sets a terminal's window title, so printed raw this
    // name would act on the terminal instead of showing. The literal is split after \x07 because
    // the 'a' of "app" would otherwise be read as a further hex digit.
    manager.clients.append(CClientRecord(QStringLiteral("host\nX"), 1,
        QStringLiteral("\x1B]0;title\x07"
                       "app"),
        0, QStringLiteral("user\r\x7F"), 0, false));
    listing.managers = {manager};
    const QString text = TableForm::Render(listing);
    QCOMPARE(text.count(QLatin1Char('\n')), 3); // title, header and one row
    QVERIFY2(text.contains(QStringLiteral("host?X")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("?]0;title?app")), qPrintable(text));
    // CR and DEL each become one question mark. One character for one keeps the cell's width, and
    // with it the alignment of the columns.
    QVERIFY2(text.endsWith(QStringLiteral("user??\n")), qPrintable(text));
}

void TestKorqueryForms::unknownLineIsOneLine()
{
    // The vertical bar would start the performance data and a line break would end the status
    // line, so both have to go: the bar becomes a slash, and LF and CR become a space each. The
    // quotes stay.
    const NagiosCheck::Result result = NagiosCheck::UsageError(QStringLiteral("--bind: \"a|b\nc\r\" is bad"));
    QCOMPARE(result.status, NagiosCheck::Unknown);
    QCOMPARE(result.line, QStringLiteral("KORVAN UNKNOWN - --bind: \"a/b c \" is bad"));
}

void TestKorqueryForms::thresholdRanges_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("alerts");
    // The ends belong to the range: 10 itself does not alert for "10", and further down 5 does
    // alert for "@5:10".
    QTest::newRow("10, inside") << QByteArray("10") << 10.0 << false;
    QTest::newRow("10, above") << QByteArray("10") << 10.5 << true;
    // A bare number has an implied lower end of zero, so "10" means 0 to 10 and -1 falls outside
    // it.
    QTest::newRow("10, below zero") << QByteArray("10") << -1.0 << true;
    QTest::newRow("5:, below") << QByteArray("5:") << 4.0 << true;
    QTest::newRow("5:, far above") << QByteArray("5:") << 1e9 << false;
    // The tilde takes the lower end away altogether. Compare the bare "10" above, which alerts
    // below zero.
    QTest::newRow("~:10, very low") << QByteArray("~:10") << -1e9 << false;
    QTest::newRow("~:10, above") << QByteArray("~:10") << 11.0 << true;
    QTest::newRow("5:10, inside") << QByteArray("5:10") << 7.0 << false;
    QTest::newRow("5:10, outside") << QByteArray("5:10") << 11.0 << true;
    QTest::newRow("@5:10, inside") << QByteArray("@5:10") << 5.0 << true;
    QTest::newRow("@5:10, outside") << QByteArray("@5:10") << 4.0 << false;
    QTest::newRow("0.5 seconds") << QByteArray("0.5") << 0.6 << true;
    // The implied zero holds with the @ too: "@10" alerts from 0 to 10, so 3 alerts and 11 does
    // not.
    QTest::newRow("@10, inside") << QByteArray("@10") << 3.0 << true;
    QTest::newRow("@10, above") << QByteArray("@10") << 11.0 << false;
}

void TestKorqueryForms::thresholdRanges()
{
    QFETCH(QByteArray, range);
    QFETCH(double, value);
    QFETCH(bool, alerts);
    ThresholdRange threshold;
    QString error;
    QVERIFY2(ThresholdRange::Parse(QString::fromLatin1(range), &threshold, &error), qPrintable(error));
    QCOMPARE(threshold.Alerts(value), alerts);
    // Text gives back the spelling that was parsed, not a normalised one. The nagios rows rely on
    // this when they expect "20:" in the performance data.
    QCOMPARE(threshold.Text(), QString::fromLatin1(range));
}

void TestKorqueryForms::badThresholdRanges()
{
    // Spaces too: the text is copied into the performance data, which spaces would split.
    for (const char* text : {"", "x", "10:5", "@", ":", "~:", "1:2:3", "nan", "inf", "5:x", " 10", "5: 10", "10 "}) {
        // Both are made anew for each text, so a message left by the text before cannot satisfy
        // the check that an error was given.
        ThresholdRange threshold;
        QString error;
        QVERIFY2(!ThresholdRange::Parse(QString::fromLatin1(text), &threshold, &error), text);
        QVERIFY(!error.isEmpty());
    }
    QVERIFY(!ThresholdRange().Alerts(1e9)); // not set: never
}

void TestKorqueryForms::nagios_data()
{
    QTest::addColumn<Listing>("listing");
    QTest::addColumn<QList<QByteArray>>("thresholds"); // warning clients, critical clients, warning time, critical time
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("perf");
    Listing one;
    // Twelve clients and 0.25 seconds are what the limits in the rows using `one` are measured
    // against.
    one.managers = {Answering(QStringLiteral("h"), 1, 12)};
    QTest::newRow("answering, no thresholds")
        << one << QList<QByteArray> {"", "", "", ""} << 0 << "clients=12;;;0; time=0.250000s;;;0;";
    QTest::newRow("clients over warning")
        << one << QList<QByteArray> {"10", "20", "", ""} << 1 << "clients=12;10;20;0; time=0.250000s;;;0;";
    // 12 is over both 5 and 10, and the worse result wins: status 2, not 1.
    QTest::newRow("clients over critical") << one << QList<QByteArray> {"5", "10", "", ""} << 2 << "clients=12;5;10;0;";
    // A limit can be a minimum: "20:" alerts below 20, so 12 clients give a warning.
    QTest::newRow("too few clients") << one << QList<QByteArray> {"20:", "", "", ""} << 1 << "clients=12;20:;;0;";
    QTest::newRow("slow past critical") << one << QList<QByteArray> {"", "", "0.1", "0.2"} << 2
                                        << "time=0.250000s;0.1;0.2;0;";
    QTest::newRow("slow past warning only")
        << one << QList<QByteArray> {"", "", "0.1", "1"} << 1 << "time=0.250000s;0.1;1;0;";
    Listing off;
    off.managers = {Silent(ManagerReport::State::Offline, ManagerReport::Named)};
    QTest::newRow("named Manager silent") << off << QList<QByteArray> {"", "", "", ""} << 2 << "time=";
    // In a search the limit applies to the sum over the Managers. 2 + 3 = 5 is over 4, although
    // neither Manager passes the limit alone.
    QTest::newRow("search, all answer") << Discovered(
        {Answering(QStringLiteral("a"), 1, 2), Answering(QStringLiteral("b"), 2, 3)}, false)
                                        << QList<QByteArray> {"4", "", "", ""} << 1
                                        << "managers=2;;;0; answering=2;;;0; clients=5;4;;0;";
    // This row and the next differ just in how the silent Manager came into the listing. One that
    // was found may have gone away, which is a warning; one that was bound is expected to answer,
    // which is critical.
    QTest::newRow("search, found one lagging") << Discovered(
        {Answering(QStringLiteral("a"), 1, 2), Silent(ManagerReport::State::Lagging, ManagerReport::FoundAnnouncement)},
        false) << QList<QByteArray> {"", "", "", ""}
                                               << 1 << "answering=1;;;0;";
    QTest::newRow("search, bound one lagging") << Discovered(
        {Answering(QStringLiteral("a"), 1, 2), Silent(ManagerReport::State::Lagging, ManagerReport::Bound)}, false)
                                               << QList<QByteArray> {"", "", "", ""} << 2 << "answering=1;;;0;";
    QTest::newRow("search, bound one off-line")
        << Discovered({Silent(ManagerReport::State::Offline, ManagerReport::Bound)}, false)
        << QList<QByteArray> {"", "", "", ""} << 2 << "managers=1;;;0; answering=0;;;0; clients=0;;;0;";
    // An empty search is critical even without thresholds, so a search that finds nothing cannot
    // pass for a healthy one.
    QTest::newRow("search, none found") << Discovered({}, false) << QList<QByteArray> {"", "", "", ""} << 2
                                        << "managers=0;;;0;";
}

void TestKorqueryForms::nagios()
{
    QFETCH(Listing, listing);
    QFETCH(QList<QByteArray>, thresholds);
    QFETCH(int, status);
    QFETCH(QString, perf);
    NagiosCheck::Thresholds limits;
    // The order must match the order of the texts in the thresholds column, since the loop below
    // pairs them by index alone.
    ThresholdRange* ranges[]
        = {&limits.warningClients, &limits.criticalClients, &limits.warningTime, &limits.criticalTime};
    for (int i = 0; i < 4; ++i) {
        QString error;
        // An empty text leaves the range unset, and an unset range never alerts. Parse itself
        // refuses an empty text, so it must not be called here.
        if (!thresholds.at(i).isEmpty())
            QVERIFY(ThresholdRange::Parse(QString::fromLatin1(thresholds.at(i)), ranges[i], &error));
    }
    const NagiosCheck::Result result = NagiosCheck::Evaluate(listing, limits);
    QCOMPARE(int(result.status), status);
    const QString prefix = QStringLiteral("KORVAN ") + NagiosCheck::StatusWord(result.status) + QStringLiteral(" - ");
    QVERIFY2(result.line.startsWith(prefix), qPrintable(result.line));
    QVERIFY(!result.line.contains(QLatin1Char('\n')));
    QCOMPARE(result.line.count(QLatin1Char('|')), 1); // the text and the performance data
    // Only what follows the bar is searched, so the same words in the readable part cannot satisfy
    // the check. The expected text is a substring, which lets a row name just the fields it is
    // about.
    QVERIFY2(result.line.section(QLatin1Char('|'), 1).contains(perf), qPrintable(result.line));
}

void TestKorqueryForms::totals()
{
    ManagerReport first = Answering(QStringLiteral("a"), 1, 0);
    first.clients = {CClientRecord(QString(), 1, QStringLiteral("Склад"), 0, QStringLiteral("ivanov"), 0, true),
        CClientRecord(QString(), 2, QStringLiteral("Склад"), 0, QStringLiteral("petrova"), 0, false)};
    ManagerReport second = Answering(QStringLiteral("b"), 2, 0);
    // One application is shared with the first Manager, so its count must add up across Managers:
    // two there and one here make 3. The silent Manager below has no clients and adds nothing.
    second.clients = {CClientRecord(QString(), 3, QStringLiteral("Расчёт"), 0, QStringLiteral("ivanov"), 0, true),
        CClientRecord(QString(), 4, QStringLiteral("Склад"), 0, QStringLiteral("Ivanov"), 0, false)};
    ManagerReport silent = Silent(ManagerReport::State::Offline, ManagerReport::Bound);
    const ClientTotals totals = ClientTotals::Of({first, second, silent});
    QCOMPARE(totals.clients, 4);
    QCOMPARE(totals.localClients, 2);
    QCOMPARE(totals.distinctUsers, 3); // ivanov twice; Ivanov is another user identifier
    QCOMPARE(totals.applications.value(QStringLiteral("Склад")), 3);
    QCOMPARE(totals.applications.value(QStringLiteral("Расчёт")), 1);
    QCOMPARE(totals.applications.size(), 2);
}

void TestKorqueryForms::jsonOfASearch()
{
    // The flags are combined in the opposite order to the one expected in foundBy below. A bit
    // mask keeps no order, so the sequence of names is the renderer's own.
    ManagerReport silent = Silent(ManagerReport::State::Lagging, ManagerReport::Bound | ManagerReport::FoundLocal);
    const QJsonObject document
        = QJsonDocument::fromJson(JsonForm::Render(Discovered({Answering(QStringLiteral("a"), 1, 3), silent}, true)))
              .object();
    const QJsonArray managers = document.value(QStringLiteral("managers")).toArray();
    QCOMPARE(managers.size(), 2);
    const QJsonObject answering = managers.at(0).toObject();
    QCOMPARE(answering.value(QStringLiteral("foundBy")).toArray(),
        QJsonArray::fromStringList({QStringLiteral("announcement"), QStringLiteral("dns")}));
    QCOMPARE(answering.value(QStringLiteral("clients")).toArray().size(), 3);
    QCOMPARE(answering.value(QStringLiteral("clientCount")).toInt(), 3);
    QCOMPARE(answering.value(QStringLiteral("localClientCount")).toInt(), 2);
    const QJsonObject lagging = managers.at(1).toObject();
    QCOMPARE(lagging.value(QStringLiteral("state")).toString(), QStringLiteral("lagging"));
    QCOMPARE(lagging.value(QStringLiteral("foundBy")).toArray(),
        QJsonArray::fromStringList({QStringLiteral("local"), QStringLiteral("bound")}));
    // QJsonObject::value gives Undefined for a missing key, and isNull is false for that. The key
    // must therefore be present and hold null; leaving it out fails the test.
    QVERIFY(lagging.value(QStringLiteral("identity")).isNull());
    QVERIFY(lagging.value(QStringLiteral("querySeconds")).isNull());
    QCOMPARE(lagging.value(QStringLiteral("failure")).toString(), silent.failure);
    const QJsonObject totals = document.value(QStringLiteral("totals")).toObject();
    QCOMPARE(totals.value(QStringLiteral("clients")).toInt(), 3);
    // Three clients come from Tricky(0) to Tricky(2), which have three different application
    // names, hence three keys.
    QCOMPARE(totals.value(QStringLiteral("applications")).toObject().size(), 3);
    // Without --clients: neither client lists nor totals.
    const QJsonObject plain = QJsonDocument::fromJson(JsonForm::Render(Discovered({silent}, false))).object();
    QVERIFY(!plain.contains(QStringLiteral("totals")));
    QVERIFY(!plain.value(QStringLiteral("managers")).toArray().at(0).toObject().contains(QStringLiteral("clients")));
}

void TestKorqueryForms::tableOfASearch()
{
    // With clients asked for, an empty search still prints the totals, as zeros, and the heading
    // of the application table with no rows under it.
    const QString none = TableForm::Render(Discovered({}, true));
    QCOMPARE(none,
        QStringLiteral("Менеджеры не найдены.\n\nВсего клиентов: 0, локальных: 0, пользователей: 0\n"
                       "Приложение  Клиентов\n"));
    const QString text = TableForm::Render(Discovered(
        {Answering(QStringLiteral("a"), 1, 1), Silent(ManagerReport::State::Offline, ManagerReport::Bound)}, false));
    const QStringList lines = text.split(QLatin1Char('\n'));
    QCOMPARE(lines.at(0), QStringLiteral("Найдено Менеджеров: 2"));
    QVERIFY2(lines.at(2).startsWith(QStringLiteral("пассивный поиск, DNS-поиск  a ")), qPrintable(text));
    // The first column is as wide as its longest cell, the 26 characters of the row above, plus
    // two spaces: 28. Changing the wording of either way of searching changes this number.
    QVERIFY2(lines.at(3).startsWith(QStringLiteral("закреплён").leftJustified(28) + QStringLiteral("10.1.1.1")),
        qPrintable(text));
    QVERIFY(lines.at(3).contains(QStringLiteral("не отвечает")));
}

void TestKorqueryForms::helpLanguage_data()
{
    QTest::addColumn<QByteArray>("lcAll");
    QTest::addColumn<QByteArray>("lcMessages");
    QTest::addColumn<QByteArray>("lang");
    QTest::addColumn<bool>("russian");
    QTest::newRow("nothing set") << QByteArray() << QByteArray() << QByteArray() << false;
    QTest::newRow("LANG ru") << QByteArray() << QByteArray() << QByteArray("ru_RU.UTF-8") << true;
    QTest::newRow("LANG en") << QByteArray() << QByteArray() << QByteArray("en_US.UTF-8") << false;
    // The first variable that is set decides, even when it does not ask for Russian: "C" in
    // LC_MESSAGES wins over a Russian LANG.
    QTest::newRow("LC_MESSAGES before LANG") << QByteArray() << QByteArray("C") << QByteArray("ru_RU.UTF-8") << false;
    // The language part is what counts, not the country after the underscore.
    QTest::newRow("LC_ALL before all") << QByteArray("ru_UA.UTF-8") << QByteArray("en_GB") << QByteArray("C") << true;
}

void TestKorqueryForms::helpLanguage()
{
    QFETCH(QByteArray, lcAll);
    QFETCH(QByteArray, lcMessages);
    QFETCH(QByteArray, lang);
    QFETCH(bool, russian);
    // The three values are passed as arguments and not read from the environment, so the locale of
    // the machine running the tests has no effect.
    QCOMPARE(HelpText::RussianWanted(lcAll, lcMessages, lang), russian);
    const QString text = HelpText::Text(russian);
    QVERIFY(text.startsWith(russian ? QStringLiteral("Использование:") : QStringLiteral("Usage:")));
    // Both texts name every option.
    for (const char* option : {"--json", "--csv", "--prometheus", "--nagios", "--discover", "--seconds", "--clients",
             "--output", "--critical-time", "--bind", "--dns-domain", "--search", "--record", "--history", "--report",
             "--by", "--from", "--to", "schtasks", "*/5 * * * *"})
        QVERIFY2(text.contains(QLatin1String(option)), option);
}

void TestKorqueryForms::helpWraps()
{
    // A continuation line keeps the indent of its paragraph. The first line is 16 characters with
    // three words, and the fourth word would make it 23, over the limit of 20. The command line is
    // 34 characters and stays whole, so that it can be copied.
    const QString wrapped = HelpText::Wrap(
        QStringLiteral("    один два три четыре пять шесть\n  korquery --a --b --c --d --e --f\n\nx"), 20);
    QCOMPARE(wrapped,
        QStringLiteral("    один два три\n    четыре пять\n    шесть\n"
                       "  korquery --a --b --c --d --e --f\n\nx"));
    // Prose that begins with the program's name is prose, not a command line.
    QCOMPARE(
        HelpText::Wrap(QStringLiteral("korquery asks one Manager"), 14), QStringLiteral("korquery asks\none Manager"));
    // The help itself: no line wider than the terminal but the usage lines.
    for (bool russian : {false, true}) {
        for (const QString& line : HelpText::Wrap(HelpText::Text(russian), 79).split(QLatin1Char('\n'))) {
            if (!line.startsWith(QLatin1String("  korquery ")) && !line.startsWith(QLatin1String("  schtasks ")))
                QVERIFY2(line.size() <= 79, qPrintable(line));
        }
    }
}

void TestKorqueryForms::manPagesMatchHelp_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("russian");
    // KORQUERY_MAN_DIR has to be a string literal, because it is joined to the file name at
    // compile time.
    QTest::newRow("English") << QStringLiteral(KORQUERY_MAN_DIR "/korquery.1") << false;
    QTest::newRow("Russian") << QStringLiteral(KORQUERY_MAN_DIR "/korquery.ru.1") << true;
}

void TestKorqueryForms::manPagesMatchHelp()
{
    // Both come from one source: every option the help names has its entry in the page.
    QFETCH(QString, page);
    QFETCH(bool, russian);
    QFile file(page);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(page));
    const QString man = QString::fromUtf8(file.readAll());
    QVERIFY(man.startsWith(QStringLiteral(".TH KORQUERY 1 ")));
    // The version is compared with the one compiled into the test, so a page generated for another
    // version fails here.
    QVERIFY2(man.section(QLatin1Char('\n'), 0, 0).contains(QStringLiteral("\"Korvan " KOR_VERSION_TEXT "\"")),
        qPrintable(man.section(QLatin1Char('\n'), 0, 0)));
    // An exit status list, and the files, environment and related pages.
    for (const char* entry : {".TP\n.B 65\n", ".TP\n.B 74\n", ".TP\n.I LOCALAPPDATA\n"})
        QVERIFY2(man.contains(QLatin1String(entry)), entry);
    for (const QString& heading : russian ? QStringList {QStringLiteral(".SH ФАЙЛЫ"), QStringLiteral(".SH ОКРУЖЕНИЕ"),
                                      QStringLiteral(".SH СМ. ТАКЖЕ")}
                                          : QStringList {QStringLiteral(".SH FILES"), QStringLiteral(".SH ENVIRONMENT"),
                                              QStringLiteral(".SH SEE ALSO")})
        QVERIFY2(man.contains(heading + QLatin1Char('\n')), qPrintable(heading));
    int options = 0;
    for (const QString& line : HelpText::Text(russian).split(QLatin1Char('\n'))) {
        // In the help an option's entry starts with two spaces and a dash, and other lines are
        // passed over. An entry must keep this indent to be compared with the page at all.
        if (!line.startsWith(QStringLiteral("  -")))
            continue;
        ++options;
        QString entry = line.trimmed();
        // The page writes each hyphen of an option as \-, which troff prints as a plain minus
        // sign. "--json" is therefore looked for as "\-\-json".
        entry.replace(QLatin1Char('-'), QStringLiteral("\\-"));
        QVERIFY2(man.contains(QStringLiteral(".TP\n.B ") + entry + QLatin1Char('\n')), qPrintable(entry));
    }
    // The exact count keeps the loop from passing because it matched nothing. Adding an option to
    // the help means raising this number, and both languages must have the same number of entries.
    QCOMPARE(options, 23);
    // No line of text may be read as a request by troff.
    for (const QString& line : man.split(QLatin1Char('\n')))
        QVERIFY2(!line.startsWith(QLatin1Char('\'')), qPrintable(line));
}

void TestKorqueryForms::outputReplacesWhole()
{
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("korvan.prom"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // The old content is far longer than the new. Writing over it without cutting the file would
    // leave thousands of x after the six new bytes.
    old.write(QByteArray(10000, 'x'));
    old.close();
    QString error;
    QVERIFY2(OutputFile::Write(path, "short\n", &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("short\n"));
    // Hidden files are listed too, since a temporary file may have a name that starts with a dot.
    QCOMPARE(QDir(directory.path()).entryList(QDir::Files | QDir::Hidden), QStringList {QStringLiteral("korvan.prom")});
}

void TestKorqueryForms::outputFailureLeavesNothing()
{
    QTemporaryDir directory;
    // The name is taken by a directory: the write fails, and neither it nor a temporary file
    // is left changed or behind.
    QVERIFY(QDir(directory.path()).mkdir(QStringLiteral("taken")));
    QString error;
    QVERIFY(!OutputFile::Write(directory.filePath(QStringLiteral("taken")), "data", &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!error.contains(QLatin1Char('\n')));
    QCOMPARE(QDir(directory.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList {QStringLiteral("taken")});
    // The parent folder does not exist, and Write must fail and not create it: the listing below
    // still holds just the one folder.
    QVERIFY(!OutputFile::Write(directory.filePath(QStringLiteral("missing/out.csv")), "data", &error));
    QCOMPARE(QDir(directory.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList {QStringLiteral("taken")});
}

// No window or display is needed: this main sets up a QCoreApplication.
QTEST_GUILESS_MAIN(TestKorqueryForms)
#include "test_korquery_forms.moc"
