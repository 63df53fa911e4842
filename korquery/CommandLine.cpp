/*
 * Turns the arguments into one CommandLine or one error text. Parse defines the options, then
 * checks them in a fixed order: output file, help, output form, mode, and last the options that
 * depend on the mode; help and report requests leave early. The helpers at the top return false on
 * bad input, and those given an error pointer fill in the message too, so Parse can simply return
 * false. Which options go together is kept in lists of option names, so a new option must be added
 * to the parser and also to the lists that should refuse it.
 */
#include "korquery/CommandLine.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Leaves *port untouched on failure. The text is read into a wider uint so that 65536 is seen and
// refused; cast straight to quint16 it would become 0.
bool ReadPort(const QString& text, quint16* port)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value == 0 || value > 65535)
        return false;
    *port = quint16(value);
    return true;
}

// A day as YYYY-MM-DD, exactly.
bool ReadDate(const QString& text, QDate* date)
{
    // The pattern fixes the number of digits, and fromString finds days the calendar lacks:
    // 2024-02-30 matches the pattern but gives an invalid date. *date is overwritten even when the
    // result is false.
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    *date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    return form.match(text).hasMatch() && date->isValid();
}

// Both limits are themselves allowed. *value is written even on failure (0 when the text is not a
// number), so Parse passes a scratch variable and copies it only after success.
bool ReadCount(const QString& text, int minimum, int maximum, int* value)
{
    bool ok = false;
    *value = text.toInt(&ok);
    return ok && *value >= minimum && *value <= maximum;
}

// --output FILE, for every command: checked before anything is asked, recorded or printed.
bool ReadOutput(const QCommandLineParser& parser, QString* output, QString* error)
{
    // Without the option, *output keeps its value and the check passes.
    if (!parser.isSet(QStringLiteral("output")))
        return true;
    *output = parser.value(QStringLiteral("output"));
    // For a bare name such as list.csv, absolutePath is the current directory, so there is still a
    // directory to test. A name ending in a slash has an empty fileName and is refused below.
    const QFileInfo file(*output);
    const QFileInfo directory(file.absolutePath());
    if (output->isEmpty() || file.fileName().isEmpty() || file.isDir()) {
        *error = QStringLiteral("--output needs a file name");
        return false;
    }
    if (!directory.isDir() || !directory.isWritable()) {
        *error = QStringLiteral("--output: %1 cannot be written: the directory %2 does not exist or cannot be written")
                     .arg(QDir::toNativeSeparators(file.absoluteFilePath()),
                         QDir::toNativeSeparators(file.absolutePath()));
        return false;
    }
    return true;
}

// The options of --report, which asks no Manager and prints no listing.
bool ParseReport(const QCommandLineParser& parser, CommandLine* result, QString* error)
{
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("--report takes no HOST and PORT (unexpected \"%1\")")
                     .arg(parser.positionalArguments().first());
        return false;
    }
    // --json, --csv, --output and --history are left out because a report accepts them. Parse
    // returns early for a report, so an option handled after that return and not listed here would
    // be silently ignored.
    for (const char* name : {"record", "discover", "prometheus", "nagios", "resolve", "timeout", "seconds", "clients",
             "passive-port", "active-port", "search", "dns-domain", "bind", "warning-clients", "critical-clients",
             "warning-time", "critical-time"}) {
        if (parser.isSet(QString::fromLatin1(name))) {
            *error = QStringLiteral("--report and --%1 exclude each other").arg(QString::fromLatin1(name));
            return false;
        }
    }
    if (parser.isSet(QStringLiteral("by"))) {
        const QString by = parser.value(QStringLiteral("by"));
        if (by == QLatin1String("hour"))
            result->by = ReportQuery::Hour;
        else if (by == QLatin1String("day"))
            result->by = ReportQuery::Day;
        else if (by == QLatin1String("month"))
            result->by = ReportQuery::Month;
        else {
            *error = QStringLiteral("--by takes hour, day or month (not \"%1\")").arg(by);
            return false;
        }
    }
    // A bad date may already be stored in *result at this point; that does no harm because Parse
    // then fails and drops its local result.
    for (const char* name : {"from", "to"}) {
        const QString option = QString::fromLatin1(name);
        if (parser.isSet(option)
            && !ReadDate(parser.value(option), option == QLatin1String("from") ? &result->from : &result->to)) {
            *error = QStringLiteral("--%1 needs a date as YYYY-MM-DD (not \"%2\")").arg(option, parser.value(option));
            return false;
        }
    }
    // Compared only when both dates are valid, so either end may be left out. The same day for
    // both passes.
    if (result->from.isValid() && result->to.isValid() && result->from > result->to) {
        *error = QStringLiteral("--from must not be after --to");
        return false;
    }
    return true;
}

} // namespace

// Searches the raw arguments without parsing them, so the answer is available even when Parse
// fails and has filled in no CommandLine.
bool CommandLine::WantsNagios(const QStringList& arguments)
{
    return arguments.contains(QStringLiteral("--nagios"));
}

// Takes the arguments without the program name. *line is assigned only on the successful returns;
// on failure it keeps its old content and *error holds the message.
bool CommandLine::Parse(const QStringList& arguments, CommandLine* line, QString* error)
{
    QCommandLineParser parser;
    // Makes -json mean --json. By default the parser would read it as the separate letters -j -s
    // -o -n.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QString valueName = QStringLiteral("VALUE");
    // An entry with valueName takes a value, the others are plain switches. The names must match
    // those passed to isSet and value below, since these look options up by text.
    parser.addOptions({
        {{QStringLiteral("h"), QStringLiteral("help")}, QString()},
        {QStringLiteral("json"), QString()},
        {QStringLiteral("csv"), QString()},
        {QStringLiteral("prometheus"), QString()},
        {QStringLiteral("nagios"), QString()},
        {QStringLiteral("resolve"), QString()},
        {QStringLiteral("timeout"), QString(), valueName},
        {QStringLiteral("discover"), QString()},
        {QStringLiteral("seconds"), QString(), valueName},
        {QStringLiteral("clients"), QString()},
        {QStringLiteral("passive-port"), QString(), valueName},
        {QStringLiteral("active-port"), QString(), valueName},
        {QStringLiteral("search"), QString(), valueName},
        {QStringLiteral("dns-domain"), QString(), valueName},
        {QStringLiteral("bind"), QString(), valueName},
        {QStringLiteral("warning-clients"), QString(), valueName},
        {QStringLiteral("critical-clients"), QString(), valueName},
        {QStringLiteral("warning-time"), QString(), valueName},
        {QStringLiteral("critical-time"), QString(), valueName},
        {QStringLiteral("output"), QString(), valueName},
        {QStringLiteral("record"), QString()},
        {QStringLiteral("report"), QString()},
        {QStringLiteral("history"), QString(), valueName},
        {QStringLiteral("by"), QString(), valueName},
        {QStringLiteral("from"), QString(), valueName},
        {QStringLiteral("to"), QString(), valueName},
    });
    // parse skips the first element as the program name, so one is put in front; without it the
    // first real argument would be lost. Unlike process, parse reports an error instead of ending
    // the program.
    if (!parser.parse(QStringList {QStringLiteral("korquery")} + arguments)) {
        *error = parser.errorText();
        return false;
    }
    CommandLine result;
    if (!ReadOutput(parser, &result.output, error))
        return false;
    // Help wins over the rules below, so --help --json --csv succeeds, but a bad --output has
    // already been refused.
    if (parser.isSet(QStringLiteral("help"))) {
        result.help = true;
        *line = result;
        return true;
    }

    // Counts different forms, not occurrences: --json given twice counts once. With two forms,
    // result.form would hold the later one in table order, which is why more than one is an error.
    int forms = 0;
    const std::pair<const char*, Form> formOptions[]
        = {{"json", Form::Json}, {"csv", Form::Csv}, {"prometheus", Form::Prometheus}, {"nagios", Form::Nagios}};
    for (const auto& option : formOptions) {
        if (parser.isSet(QString::fromLatin1(option.first))) {
            ++forms;
            result.form = option.second;
            result.formGiven = true;
        }
    }
    if (forms > 1) {
        *error = QStringLiteral("--json, --csv, --prometheus and --nagios exclude each other");
        return false;
    }
    result.discover = parser.isSet(QStringLiteral("discover"));
    result.record = parser.isSet(QStringLiteral("record"));
    result.report = parser.isSet(QStringLiteral("report"));
    if (result.report && !ParseReport(parser, &result, error))
        return false;
    if (!result.report) {
        for (const char* name : {"by", "from", "to"}) {
            if (parser.isSet(QString::fromLatin1(name))) {
                *error = QStringLiteral("--%1 needs --report").arg(QString::fromLatin1(name));
                return false;
            }
        }
    }
    // Checked before the return for a report because both recording and reporting use the file.
    // ParseReport has already refused --record together with --report, so just one of them is set
    // here.
    if (parser.isSet(QStringLiteral("history"))) {
        if (!result.record && !result.report) {
            *error = QStringLiteral("--history needs --record or --report");
            return false;
        }
        result.history = parser.value(QStringLiteral("history"));
        if (result.history.isEmpty()) {
            *error = QStringLiteral("--history needs a file name");
            return false;
        }
    }
    // The remaining checks concern queries and discovery; ParseReport has already refused their
    // options and any HOST or PORT.
    if (result.report) {
        *line = result;
        return true;
    }
    result.clients = parser.isSet(QStringLiteral("clients"));
    result.resolve = parser.isSet(QStringLiteral("resolve"));

    const QStringList positional = parser.positionalArguments();
    if (result.discover) {
        if (!positional.isEmpty()) {
            *error = QStringLiteral("--discover takes no HOST and PORT (unexpected \"%1\")").arg(positional.first());
            return false;
        }
    } else {
        // Refusing these here lets the later blocks read them without checking the mode again.
        for (const char* name : {"seconds", "clients", "passive-port", "active-port", "search", "dns-domain", "bind"}) {
            if (parser.isSet(QString::fromLatin1(name))) {
                *error = QStringLiteral("--%1 needs --discover").arg(QString::fromLatin1(name));
                return false;
            }
        }
        if (positional.size() != 2) {
            *error = QStringLiteral("expected HOST and PORT, or --discover");
            return false;
        }
        result.host = positional.at(0);
        if (result.host.trimmed().isEmpty()) {
            *error = QStringLiteral("HOST must not be empty");
            return false;
        }
        if (!ReadPort(positional.at(1), &result.port)) {
            *error = QStringLiteral("PORT must be a number from 1 to 65535");
            return false;
        }
    }

    // Shared scratch value for the two counts below. An option that is not given leaves its field
    // at the default.
    int number = 0;
    if (parser.isSet(QStringLiteral("timeout"))) {
        if (!ReadCount(parser.value(QStringLiteral("timeout")), 1, 600, &number)) {
            *error = QStringLiteral("--timeout must be a number of seconds from 1 to 600");
            return false;
        }
        result.timeoutSeconds = number;
    }
    if (parser.isSet(QStringLiteral("seconds"))) {
        if (!ReadCount(parser.value(QStringLiteral("seconds")), 1, 3600, &number)) {
            *error = QStringLiteral("--seconds must be a number from 1 to 3600");
            return false;
        }
        result.seconds = number;
    }
    for (const char* name : {"passive-port", "active-port"}) {
        const QString option = QString::fromLatin1(name);
        if (!parser.isSet(option))
            continue;
        quint16 port = 0;
        if (!ReadPort(parser.value(option), &port)) {
            *error = QStringLiteral("--%1 must be a port from 1 to 65535").arg(option);
            return false;
        }
        (option == QLatin1String("passive-port") ? result.passivePort : result.activePort) = port;
    }
    if (parser.isSet(QStringLiteral("search"))) {
        QStringList searches;
        const QString text = parser.value(QStringLiteral("search"));
        // The word none gives an empty list, unlike leaving the option out, which does not touch
        // result.searches. It counts only alone and in lower case: "passive,none" is refused,
        // while "Passive, DNS" becomes passive and dns.
        if (text != QLatin1String("none")) {
            for (const QString& part : text.split(QLatin1Char(','))) {
                const QString name = part.trimmed().toLower();
                if (name != QLatin1String("passive") && name != QLatin1String("active")
                    && name != QLatin1String("dns")) {
                    *error = QStringLiteral("--search takes passive, active and dns, separated by commas, or none "
                                            "(not \"%1\")")
                                 .arg(part);
                    return false;
                }
                searches << name;
            }
        }
        result.searches = searches;
    }
    if (parser.isSet(QStringLiteral("dns-domain"))) {
        result.dnsDomain = parser.value(QStringLiteral("dns-domain")).trimmed();
        if (result.dnsDomain.isEmpty() || result.dnsDomain.contains(QLatin1Char(' '))) {
            *error = QStringLiteral("--dns-domain needs a domain name such as example.com");
            return false;
        }
    }
    for (const QString& text : parser.values(QStringLiteral("bind"))) {
        const int colon = text.lastIndexOf(QLatin1Char(':'));
        quint16 port = 0;
        const QString address = colon < 0 ? QString() : text.left(colon).trimmed();
        // The colon test must come first: without a colon, mid(colon + 1) would be the whole text,
        // and a lone "5556" would pass as a port.
        if (colon < 0 || !ReadPort(text.mid(colon + 1), &port) || !CBoundAgentRecord::IsValidAddress(address)) {
            *error = QStringLiteral("--bind needs HOST:PORT, a host name or IPv4 address and a port (not \"%1\")")
                         .arg(text);
            return false;
        }
        // An entry whose address conflicts with one already listed is skipped without an error, so
        // the first one given stays.
        const CBoundAgentRecord record(address, port, QString());
        if (!record.HasAddressConflictRange(result.bind.cbegin(), result.bind.cend()))
            result.bind.append(record);
    }

    // Pairs each option with a pointer to its member, so one loop can parse and store all the
    // thresholds.
    const std::pair<const char*, ThresholdRange NagiosCheck::Thresholds::*> thresholdOptions[] = {
        {"warning-clients", &NagiosCheck::Thresholds::warningClients},
        {"critical-clients", &NagiosCheck::Thresholds::criticalClients},
        {"warning-time", &NagiosCheck::Thresholds::warningTime},
        {"critical-time", &NagiosCheck::Thresholds::criticalTime},
    };
    for (const auto& option : thresholdOptions) {
        const QString name = QString::fromLatin1(option.first);
        if (!parser.isSet(name))
            continue;
        // Testing the form is enough, because several forms at once were refused above.
        if (result.form != Form::Nagios) {
            *error = QStringLiteral("--%1 needs --nagios").arg(name);
            return false;
        }
        // Collects the parser's own message separately, so that the option name can be put in
        // front of it.
        QString rangeError;
        if (!ThresholdRange::Parse(parser.value(name), &(result.thresholds.*option.second), &rangeError)) {
            *error = QStringLiteral("--%1: %2").arg(name, rangeError);
            return false;
        }
    }

    *line = result;
    return true;
}
