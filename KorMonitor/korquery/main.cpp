// korquery: asks one Manager for its clients, for scripts and for a quick look.
//   korquery [--json] [--resolve] [--timeout S] HOST PORT
// Exit status: 0 the Manager answered, 2 it did not (reason on standard error), 64 bad usage.
#include "CNameInfoGetter.h"
#include "CNetAgent.h"
#include "SocketLayer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>

namespace {

// Also returned when the socket library does not start, so a script sees one status for every case
// without an answer.
constexpr int kNoAnswer = 2;
constexpr int kUsage = 64;

// Words for each failed outcome; `target` is HOST:PORT as typed. Answered breaks out to the empty
// string, as main asks for a reason only after a failure.
QString Reason(QueryOutcome outcome, const QString& target)
{
    switch (outcome) {
    case QueryOutcome::NoConnection:
        return QStringLiteral("no connection to %1 (not resolved, refused, unreachable or timed out)").arg(target);
    case QueryOutcome::NoTimeouts:
        return QStringLiteral("the connection's time-outs could not be set");
    case QueryOutcome::RequestNotSent:
        return QStringLiteral("the request could not be sent to %1").arg(target);
    case QueryOutcome::NoHeader:
        return QStringLiteral("%1 closed the connection or timed out before replying").arg(target);
    case QueryOutcome::NotAReply:
        return QStringLiteral("%1 did not answer as a Manager (wrong reply header or oversized reply)").arg(target);
    case QueryOutcome::PayloadCut:
        return QStringLiteral("the reply from %1 ended or timed out before it was complete").arg(target);
    case QueryOutcome::NoIdentity:
        return QStringLiteral("the reply from %1 carries no Manager identity").arg(target);
    case QueryOutcome::Answered:
        break;
    }
    return QString();
}

QString Hex(const ManagerIdentity& identity)
{
    return QString::fromStdString(IdentityToHex(identity));
}

// The unsigned cast keeps negative keys at eight digits: -1 becomes FFFFFFFF, and 26 becomes
// 0000001A.
QString KeyText(qint32 key)
{
    return QStringLiteral("%1").arg(quint32(key), 8, 16, QLatin1Char('0')).toUpper();
}

// Returns the status instead of exiting. Every call comes before StartSocketLibrary, so there is
// nothing to shut down.
int UsageError(const QString& message)
{
    std::fprintf(stderr, "korquery: %s\nUsage: korquery [--json] [--resolve] [--timeout S] HOST PORT\n", qPrintable(message));
    return kUsage;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korquery"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Asks one Korvan Manager for the clients registered with it and prints its identity and its clients. "
        "Exit status: 0 when the Manager answered, 2 when it did not, 64 on bad usage."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("json"), QStringLiteral("Print {\"identity\": ..., \"clients\": [...]} instead of a table.")},
        {QStringLiteral("resolve"), QStringLiteral("Show the host names of client addresses where they resolve.")},
        {QStringLiteral("timeout"), QStringLiteral("Connect, send and receive time-out in seconds (default 10)."),
         QStringLiteral("S")},
    });
    parser.addPositionalArgument(QStringLiteral("HOST"), QStringLiteral("Host name or IPv4 address of the Manager."));
    parser.addPositionalArgument(QStringLiteral("PORT"), QStringLiteral("TCP port of the Manager."));
    // parse() reports an error and returns, where process() would exit on its own with another
    // status than 64.
    if (!parser.parse(QCoreApplication::arguments()))
        return UsageError(parser.errorText());
    // Tested before the count of arguments, so that --help works without HOST and PORT. showHelp()
    // ends the program.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);

    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 2)
        return UsageError(QStringLiteral("expected HOST and PORT"));
    bool ok = false;
    const uint port = arguments.at(1).toUInt(&ok);
    // toUInt() clears `ok` for text such as "abc" or "-1". The upper bound keeps the later cast to
    // quint16 exact: 65537 would turn into 1.
    if (!ok || port == 0 || port > 65535)
        return UsageError(QStringLiteral("PORT must be a number from 1 to 65535"));
    int timeoutSeconds = 10;
    if (parser.isSet(QStringLiteral("timeout"))) {
        timeoutSeconds = parser.value(QStringLiteral("timeout")).toInt(&ok);
        if (!ok || timeoutSeconds < 1 || timeoutSeconds > 600)
            return UsageError(QStringLiteral("--timeout must be a number of seconds from 1 to 600"));
    }

    if (const std::uint32_t error = StartSocketLibrary()) {
        std::fprintf(stderr, "korquery: the socket library did not start (error %u)\n", error);
        return kNoAnswer;
    }
    // Must come before the query, which reads this value as it starts. It bounds each connection
    // attempt, send and receive separately, so --timeout 5 may take longer than 5 s in all.
    SetSendRecvTimeout(timeoutSeconds * 1000);
    const QString host = arguments.at(0);
    // Only stores the host and port; the name is resolved during the query. No polling thread is
    // started, so the query runs and blocks here.
    CNetAgent agent(host, quint16(port));
    const QueryOutcome outcome = agent.QueryWithOutcome();
    int status = 0;
    if (outcome != QueryOutcome::Answered) {
        std::fprintf(stderr, "korquery: %s\n", qPrintable(Reason(outcome, host + QLatin1Char(':') + arguments.at(1))));
        status = kNoAnswer;
    } else {
        // A copy of the list the answered query stored; an empty one is still an answer and leaves
        // the status at 0.
        const QVector<CClientRecord> clients = agent.GetClients();
        CNameInfoGetter* names = CNameInfoGetter::instance();
        // With --resolve each address is looked up while the program waits; a client with address
        // 0 or without a name falls back to the host text of its record.
        auto displayHost = [&](const CClientRecord& client) {
            if (parser.isSet(QStringLiteral("resolve")) && client.GetAddress() != 0) {
                const QString name = names->LookupNow(QHostAddress(client.GetAddress()));
                if (!name.isEmpty())
                    return name;
            }
            return client.GetHost();
        };
        QTextStream out(stdout);
        // The headings are Cyrillic, so the output must not depend on the locale's codec.
        out.setCodec("UTF-8");
        if (parser.isSet(QStringLiteral("json"))) {
            QJsonArray list;
            for (const CClientRecord& client : clients) {
                // QJsonValue has no unsigned 32-bit form. A double holds all such values exactly,
                // so a key of -1 is written as 4294967295.
                list.append(QJsonObject{
                    {QStringLiteral("host"), displayHost(client)},
                    {QStringLiteral("keyId"), double(quint32(client.GetKeyId()))},
                    {QStringLiteral("application"), client.GetApplication()},
                    {QStringLiteral("timeout"), double(quint32(client.GetTimeout()))},
                    {QStringLiteral("userId"), client.GetUserId()},
                    {QStringLiteral("address"), client.GetAddress() == 0
                                                    ? QJsonValue(QJsonValue::Null)
                                                    : QJsonValue(QHostAddress(client.GetAddress()).toString())},
                    {QStringLiteral("isLocal"), client.IsLocal()},
                });
            }
            const QJsonObject document{{QStringLiteral("identity"), Hex(agent.GetIdentity())},
                                       {QStringLiteral("clients"), list}};
            out << QJsonDocument(document).toJson(QJsonDocument::Indented);
        } else {
            out << QStringLiteral("Менеджер %1:%2, идентификатор %3, клиентов: %4\n")
                       .arg(host, arguments.at(1), Hex(agent.GetIdentity()))
                       .arg(clients.size());
            const QStringList headers = {QStringLiteral("Адрес клиента"), QStringLiteral("ID ключа"),
                                         QStringLiteral("Приложение"), QStringLiteral("Тайм-аут"),
                                         QStringLiteral("Идентификатор пользователя")};
            // All cells are made before any row is printed, since the widths need them; this also
            // calls displayHost just once per client.
            QVector<QStringList> rows;
            for (const CClientRecord& client : clients)
                rows.append({displayHost(client), KeyText(client.GetKeyId()), client.GetApplication(),
                             QString::number(quint32(client.GetTimeout())), client.GetUserId()});
            QVector<int> widths;
            // A column is as wide as its longest cell or heading, in characters: "Приложение" has
            // 10, so an application named "mail" is padded by 6. Without clients the headings
            // alone set the widths.
            for (int column = 0; column < headers.size(); ++column) {
                int width = headers.at(column).size();
                for (const QStringList& row : rows)
                    width = std::max(width, row.at(column).size());
                widths.append(width);
            }
            auto printRow = [&](const QStringList& cells) {
                QStringList padded;
                // The last column stays unpadded, which avoids trailing spaces.
                for (int column = 0; column < cells.size(); ++column)
                    padded << (column + 1 < cells.size() ? cells.at(column).leftJustified(widths.at(column)) : cells.at(column));
                out << padded.join(QStringLiteral("  ")) << '\n';
            };
            printRow(headers);
            for (const QStringList& row : rows)
                printRow(row);
        }
    }
    // Reached with either status. `out` has gone out of scope by now and flushed its text; the
    // agent is destroyed later, but has no worker thread to wait for.
    ShutdownSockets();
    EndSocketLibrary();
    return status;
}
