#pragma once

#include "KorMonitor/history/ReportRow.h"

#include <QByteArray>
#include <QString>
#include <QVector>

/// korquery --report's forms of the usage report: a table in Russian, CSV and JSON, the
/// same rows in each; times in ISO 8601 with the UTC offset.
class UsageReportForm final {
public:
    /// The CSV and JSON names of the columns, in their order.
    static QStringList ColumnNames();

    static QString Table(const QVector<ReportRow>& rows, ReportQuery::Period period, const QString& historyPath);
    static QByteArray Csv(const QVector<ReportRow>& rows);
    static QByteArray Json(const QVector<ReportRow>& rows, const ReportQuery& query);
    /// "hour", "day" or "month".
    static QString PeriodToken(ReportQuery::Period period);
};
