// korquery: KorMonitor's engine from the command line, for scripts and monitoring systems.
//   korquery [--json | --csv | --prometheus | --nagios] [OPTIONS] HOST PORT
//   korquery --discover [--seconds N] [--clients] [FORM] [OPTIONS]
//   korquery --record [--history FILE] ...    (either of the above, also adding a sample of
//                                              each answering Manager to the history file)
//   korquery --report [--history FILE] [--by hour|day|month] [--from DATE] [--to DATE] [--csv | --json]
// Each of them, and --help, writes to --output FILE instead of standard output when given.
// Exit status: 0 answered, 2 not (reason on standard error), 64 bad usage, 65 not a history
// file, 74 output or history file not written or read; with --nagios the plugin's 0 OK,
// 1 WARNING, 2 CRITICAL, 3 UNKNOWN.
#include "KorMonitor/discovery/CNameInfoGetter.h"
#include "korquery/CommandLine.h"
#include "korquery/CsvForm.h"
#include "korquery/DiscoveryRun.h"
#include "korquery/HelpText.h"
#include "korquery/JsonForm.h"
#include "korquery/NagiosCheck.h"
#include "korquery/OutputFile.h"
#include "korquery/ProcessEnd.h"
#include "korquery/PrometheusForm.h"
#include "korquery/QueryBatch.h"
#include "korquery/LookupDeadline.h"
#include "KorMonitor/settings/SettingsStore.h"
#include "KorMonitor/net/SocketLayer.h"
#include "korquery/StandardOutputMode.h"
#include "korquery/TableForm.h"
#include "korquery/UsageReportForm.h"
#include "korquery/UsageSamples.h"
#include "KorMonitor/history/HistoryFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QHostAddress>

#include <cstdio>

namespace {

constexpr int kNoAnswer = 2;
constexpr int kUsage = 64;
constexpr int kNotHistoryFile = 65;
constexpr int kCannotWrite = 74;

void PrintError(const QString& message)
{
    std::fprintf(stderr, "korquery: %s\n", message.toUtf8().constData());
}

int UsageError(const QString& message, bool nagios)
{
    PrintError(message + QStringLiteral(" (korquery --help shows the usage)"));
    if (!nagios)
        return kUsage;
    const NagiosCheck::Result result = NagiosCheck::UsageError(message);
    std::printf("%s\n", result.line.toUtf8().constData());
    return result.status;
}

// Nagios' UNKNOWN for a check that could not run (the same line as a usage error's); elsewhere `status`.
int Failure(const QString& message, bool nagios, int status)
{
    PrintError(message);
    if (!nagios)
        return status;
    const NagiosCheck::Result result = NagiosCheck::UsageError(message);
    std::printf("%s\n", result.line.toUtf8().constData());
    return result.status;
}

DiscoveryRun::Options SearchOptions(const CommandLine& line)
{
    SettingsStore store;
    store.Read(); // korquery only looks: the stored settings stay as they are
    DiscoveryRun::Options options;
    SearchSettings& settings = options.settings;
    settings = store.GetSearchSettings();
    if (line.passivePort)
        settings.PassivePort = *line.passivePort;
    if (line.activePort)
        settings.ActivePort = *line.activePort;
    if (line.searches) {
        settings.UsePassive = line.searches->contains(QStringLiteral("passive"));
        settings.UseActive = line.searches->contains(QStringLiteral("active"));
        settings.UseDns = line.searches->contains(QStringLiteral("dns"));
    }
    if (line.timeoutSeconds)
        settings.SendRecvTimeout = quint32(*line.timeoutSeconds);
    options.bound = store.GetBoundAgents();
    for (const CBoundAgentRecord& record : line.bind) {
        if (!record.HasAddressConflictRange(options.bound.cbegin(), options.bound.cend()))
            options.bound.append(record);
    }
    options.dnsDomain = line.dnsDomain;
    options.seconds = line.seconds.value_or(int(settings.Interval));
    return options;
}

ManagerReport QueryNamed(const CommandLine& line)
{
    SetSendRecvTimeout(line.timeoutSeconds.value_or(10) * 1000);
    const QueryResult result = QueryBatch::Run({{line.host, line.port}}).first();
    ManagerReport report;
    report.address = line.host;
    report.port = line.port;
    report.ways = ManagerReport::Named;
    report.querySeconds = result.seconds;
    if (result.Answered()) {
        report.state = ManagerReport::State::Answering;
        report.identity = result.identity;
        report.clients = result.clients;
    } else {
        report.failure = QueryBatch::Reason(result, line.host + QLatin1Char(':') + QString::number(line.port));
    }
    return report;
}

QHash<quint32, QString> ClientNames(const QVector<ManagerReport>& managers)
{
    QHash<quint32, QString> names;
    CNameInfoGetter* getter = CNameInfoGetter::instance();
    const LookupDeadline deadline(GetSendRecvTimeout()); // all of them together, not each
    for (const ManagerReport& manager : managers) {
        for (const CClientRecord& client : manager.clients) {
            if (client.GetAddress() != 0 && !names.contains(client.GetAddress()))
                names.insert(client.GetAddress(), getter->LookupNow(QHostAddress(client.GetAddress())));
        }
    }
    return names;
}

QString HistoryPath(const CommandLine& line)
{
    return line.history.isEmpty() ? HistoryFile::DefaultPath() : line.history;
}

// Opens the history file: 0, or the exit status with the reason on standard error.
int OpenHistory(HistoryFile* file, const QString& path, bool readOnly, bool nagios)
{
    switch (file->Open(path, readOnly)) {
    case HistoryFile::OpenResult::Opened:
        return 0;
    case HistoryFile::OpenResult::NotHistoryFile:
        return Failure(
            QStringLiteral("%1 is not a history file").arg(QDir::toNativeSeparators(path)), nagios, kNotHistoryFile);
    case HistoryFile::OpenResult::CannotOpen:
        break;
    }
    return Failure(QStringLiteral("cannot %1 the history file %2: %3")
                       .arg(readOnly ? QStringLiteral("read") : QStringLiteral("open"), QDir::toNativeSeparators(path),
                           file->LastError()),
        nagios, kCannotWrite);
}

// korquery --report: the usage report from the history file.
int Report(const CommandLine& line)
{
    const QString path = HistoryPath(line);
    HistoryFile file;
    if (const int status = OpenHistory(&file, path, true, false))
        return status;
    ReportQuery query;
    query.period = line.by;
    query.from = line.from;
    query.to = line.to;
    const QVector<ReportRow> rows = file.Report(query);
    if (rows.isEmpty() && !file.LastError().isEmpty())
        return Failure(
            QStringLiteral("cannot read the history file %1: %2").arg(QDir::toNativeSeparators(path), file.LastError()),
            false, kCannotWrite);
    QByteArray output;
    if (line.form == CommandLine::Form::Csv)
        output = UsageReportForm::Csv(rows);
    else if (line.form == CommandLine::Form::Json)
        output = UsageReportForm::Json(rows, query);
    else
        output = UsageReportForm::Table(rows, query.period, path).toUtf8();
    QString error;
    if (!OutputFile::Write(line.output, output, &error))
        return Failure(error, false, kCannotWrite);
    return 0;
}

// --record: a sample of each answering Manager into the history file; 0, or the exit status.
int Record(const CommandLine& line, const Listing& listing, bool nagios)
{
    const QVector<UsageSample> samples = UsageSamples::Of(listing, QDateTime::currentDateTimeUtc());
    const QString path = HistoryPath(line);
    HistoryFile file;
    if (const int status = OpenHistory(&file, path, false, nagios))
        return status;
    // The samples older than the kept period go, as when KorMonitor records.
    if (!file.Append(samples) || !file.RemoveOlderThan(file.KeptDays()))
        return Failure(QStringLiteral("cannot write the history file %1: %2")
                           .arg(QDir::toNativeSeparators(path), file.LastError()),
            nagios, kCannotWrite);
    return 0;
}

} // namespace

// Everything korquery does, once the application exists; the exit status.
int Korquery()
{
    QCoreApplication::setApplicationName(QStringLiteral("korquery"));
    SetBinaryStandardOutput();
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const bool nagios = CommandLine::WantsNagios(arguments);
    CommandLine line;
    QString error;
    if (!CommandLine::Parse(arguments, &line, &error))
        return UsageError(error, nagios);
    if (line.help) {
        const QByteArray text = HelpText::ForEnvironment().toUtf8();
        return OutputFile::Write(line.output, text, &error) ? 0 : Failure(error, false, kCannotWrite);
    }
    if (line.report)
        return Report(line);

    if (const std::uint32_t code = StartSocketLibrary())
        return Failure(QStringLiteral("the socket library did not start (error %1)").arg(code), nagios, kNoAnswer);
    Listing listing;
    listing.discovered = line.discover;
    listing.withClients = !line.discover || line.clients;
    if (line.discover) {
        if (!DiscoveryRun::Run(SearchOptions(line), &listing.managers, &error)) {
            EndSocketLibrary();
            return Failure(error, nagios, kNoAnswer);
        }
    } else {
        listing.managers.append(QueryNamed(line));
    }
    ShutdownSockets();
    EndSocketLibrary();
    if (line.resolve && line.form != CommandLine::Form::Nagios && line.form != CommandLine::Form::Prometheus)
        listing.clientNames = ClientNames(listing.managers);

    int status = 0;
    for (const ManagerReport& manager : listing.managers) {
        if (!manager.Answered()) {
            status = kNoAnswer;
            if (line.form != CommandLine::Form::Nagios)
                PrintError(manager.failure);
        }
    }
    if (listing.discovered && listing.managers.isEmpty()) {
        status = kNoAnswer;
        if (line.form != CommandLine::Form::Nagios)
            PrintError(QStringLiteral("no Manager found"));
    }

    if (line.record) {
        if (const int recordStatus = Record(line, listing, nagios))
            return recordStatus;
        // With --record and neither a form nor a file asked for, nothing is printed but failures.
        if (!line.formGiven && line.output.isEmpty())
            return status;
    }

    QByteArray output;
    switch (line.form) {
    case CommandLine::Form::Nagios: {
        const NagiosCheck::Result result = NagiosCheck::Evaluate(listing, line.thresholds);
        if (!OutputFile::Write(line.output, result.line.toUtf8() + '\n', &error))
            return Failure(error, true, kCannotWrite);
        return result.status;
    }
    case CommandLine::Form::Prometheus:
        // Also for a Manager that does not answer: korvan_manager_up says so.
        output = PrometheusForm::Render(listing);
        break;
    case CommandLine::Form::Json:
    case CommandLine::Form::Csv:
    case CommandLine::Form::Table:
        // One Manager that does not answer has nothing to list (the reason went to standard error).
        if (!listing.discovered && !listing.managers.first().Answered())
            return status;
        if (line.form == CommandLine::Form::Json)
            output = JsonForm::Render(listing);
        else if (line.form == CommandLine::Form::Csv)
            output = CsvForm::Render(listing);
        else
            output = TableForm::Render(listing).toUtf8();
        break;
    }
    if (!OutputFile::Write(line.output, output, &error))
        return Failure(error, false, kCannotWrite);
    return status;
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int status = Korquery();
    // A name look-up given up at the time-out may still wait for the resolver, and Qt's
    // look-up threads would hold the exit until it answers. Everything is written by now:
    // the program ends here.
    EndProcessNow(status);
}
