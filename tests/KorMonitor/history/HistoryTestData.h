#pragma once

// Samples and report rows written short, for the history tests:
//   sample  "M1 2026-06-10T10:00:00+02:00 a:u1,a:u2,b:u1"   (no clients: nothing after the time)
//   row     "M1,a,2026-06-10T00:00:00+02:00,2,2026-06-10T10:00:00+02:00,2,1"
//           (Manager, application, period start, peak, peak time, distinct users, samples)
#include "KorMonitor/history/HistoryFile.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace history_test {

/// "M1" .. "M9": identity 16 bytes of the digit, address 10.0.0.digit, port 6100;
/// "A1" .. "A9": no identity, address 10.1.0.digit, port 6100.
inline void SetManager(UsageSample* sample, const QString& name)
{
    const char digit = name.at(1).toLatin1();
    if (name.startsWith(QLatin1Char('M')))
        sample->manager.identity = QByteArray(16, digit);
    sample->manager.address
        = (name.startsWith(QLatin1Char('M')) ? QStringLiteral("10.0.0.") : QStringLiteral("10.1.0."))
        + QLatin1Char(digit);
    sample->manager.port = 6100;
}

inline QString ManagerName(const ReportRow& row)
{
    const QChar digit = row.manager.address.right(1).at(0);
    return (row.manager.identity.isEmpty() ? QStringLiteral("A") : QStringLiteral("M")) + digit;
}

inline UsageSample Sample(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    UsageSample sample;
    SetManager(&sample, parts.at(0));
    sample.time = QDateTime::fromString(parts.at(1), Qt::ISODate).toUTC();
    if (parts.size() > 2) {
        for (const QString& client : parts.at(2).split(QLatin1Char(','))) {
            const QStringList pair = client.split(QLatin1Char(':'));
            sample.clients.append(UsageClient {pair.at(0), pair.at(1)});
        }
    }
    return sample;
}

inline QString RowText(const ReportRow& row)
{
    return QStringList {ManagerName(row), row.application, ReportTimeText(row.periodStart),
        QString::number(row.peakClients), ReportTimeText(row.peakTime), QString::number(row.distinctUsers),
        QString::number(row.samples)}
        .join(QLatin1Char(','));
}

inline QStringList RowTexts(const QVector<ReportRow>& rows)
{
    QStringList texts;
    for (const ReportRow& row : rows)
        texts << RowText(row);
    return texts;
}

/// Runs SQL statements on the history file at `path` (outside HistoryFile); the first error,
/// or empty.
inline QString ExecOn(const QString& path, const QStringList& statements)
{
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("history_test"));
        db.setDatabaseName(path);
        if (!db.open())
            return db.lastError().text();
        QSqlQuery query(db);
        for (const QString& statement : statements) {
            if (!query.exec(statement)) {
                error = statement + QStringLiteral(": ") + query.lastError().text();
                break;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("history_test"));
    return error;
}

/// A copy of the history file at `path` as a file of the first format, without day
/// summaries: its reports replay the runs.
inline QString RunsOnlyCopy(const QString& path, const QString& copy)
{
    QFile::remove(copy);
    QString error = ExecOn(
        path, {QStringLiteral("VACUUM INTO '%1'").arg(QString(copy).replace(QLatin1Char('\''), QLatin1String("''")))});
    if (error.isEmpty())
        error = ExecOn(copy, {QStringLiteral("DROP TABLE day_summaries"), QStringLiteral("PRAGMA user_version=1")});
    return error;
}

/// The reports a history file gives with its day summaries and, from a copy without them,
/// by replaying its runs, for each period and some dates: the first that differ, or empty.
inline QString SummaryAgreement(const QString& path, const QVector<QPair<QDate, QDate>>& dates = {})
{
    const QString copy = path + QStringLiteral(".runs");
    const QString error = RunsOnlyCopy(path, copy);
    if (!error.isEmpty())
        return error;
    HistoryFile summarized, replayed;
    if (summarized.Open(path, true) != HistoryFile::OpenResult::Opened
        || replayed.Open(copy, true) != HistoryFile::OpenResult::Opened)
        return QStringLiteral("cannot open %1 or its copy").arg(path);
    QVector<QPair<QDate, QDate>> ranges {{QDate(), QDate()}};
    ranges += dates;
    for (const auto period : {ReportQuery::Hour, ReportQuery::Day, ReportQuery::Month}) {
        for (const auto& range : ranges) {
            ReportQuery query;
            query.period = period;
            query.from = range.first;
            query.to = range.second;
            const QStringList expected = RowTexts(replayed.Report(query));
            const QStringList got = RowTexts(summarized.Report(query));
            if (got != expected || expected.isEmpty()) {
                QString difference = QStringLiteral("(lengths)");
                for (int i = 0; i < got.size() && i < expected.size(); ++i) {
                    if (got.at(i) != expected.at(i)) {
                        difference = got.at(i) + QStringLiteral(" instead of ") + expected.at(i);
                        break;
                    }
                }
                return QStringLiteral("by %1, %2 to %3: %4 rows, %5 from the runs; first difference: %6")
                    .arg(int(period))
                    .arg(range.first.toString(Qt::ISODate), range.second.toString(Qt::ISODate))
                    .arg(got.size())
                    .arg(expected.size())
                    .arg(difference);
            }
        }
    }
    return {};
}

} // namespace history_test
