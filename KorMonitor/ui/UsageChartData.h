#pragma once

#include "KorMonitor/history/ReportRow.h"

#include <QDateTime>
#include <QString>
#include <QVector>

/// What the usage chart draws: the periods of the chosen span (the last 24 hours, 30 days or
/// 12 months, oldest first) and, per application (clients that gave none under the empty
/// name, as the table shows them), its peak clients in each period. A period in which no
/// chosen Manager gave a sample is a gap (kGap), never a zero.
struct UsageChartData {
    static constexpr int kGap = -1;

    struct Series {
        QString application;
        QVector<int> values; // one per period; kGap where nothing was recorded
    };

    ReportQuery::Period unit = ReportQuery::Day;
    QVector<QDateTime> periods; // the periods' first moments (instants; local time)
    QVector<Series> series; // sorted by application name
    /// Per period: whether any chosen Manager gave a sample in it.
    QVector<bool> recorded;

    /// The periods of the span that ends with the period holding `now`: 24 hours, 30 days
    /// or 12 months.
    static QVector<QDateTime> Periods(ReportQuery::Period unit, const QDateTime& now);
    /// The report query for that span (the chosen Manager is set by the caller).
    static ReportQuery SpanQuery(ReportQuery::Period unit, const QDateTime& now);
    /// The rows whose period lies in the span (the query asks by whole days: the hours of
    /// yesterday before the last 24 hours come with it).
    static QVector<ReportRow> RowsInSpan(
        const QVector<ReportRow>& rows, ReportQuery::Period unit, const QDateTime& now);
    /// The chart of the report's rows over the span. With rows of several Managers, an
    /// application's value in a period is the sum of the Managers' peaks.
    static UsageChartData FromRows(const QVector<ReportRow>& rows, ReportQuery::Period unit, const QDateTime& now);

    /// The largest value drawn (0 when there is none).
    int MaxValue() const;
};
