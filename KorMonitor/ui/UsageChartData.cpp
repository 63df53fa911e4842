#include "KorMonitor/ui/UsageChartData.h"

#include <QHash>
#include <QMap>

#include <algorithm>

namespace {

constexpr qint64 kHourMs = 3600 * 1000;

/// The first moment of the period holding `time` (local time).
QDateTime PeriodStart(ReportQuery::Period unit, const QDateTime& time)
{
    const QDateTime local = time.toLocalTime();
    switch (unit) {
    // Back to the whole local hour from the instant itself: a local date and hour would name
    // only the first of the two 02:00 hours when the clocks go back.
    case ReportQuery::Hour: {
        const qint64 ms = local.toMSecsSinceEpoch();
        const qint64 wallMs = ms + qint64(local.offsetFromUtc()) * 1000;
        const qint64 intoHour = ((wallMs % kHourMs) + kHourMs) % kHourMs;
        return QDateTime::fromMSecsSinceEpoch(ms - intoHour, Qt::LocalTime);
    }
    // A day's first moment, which is not midnight where the clocks go forward at midnight.
    case ReportQuery::Day:
        return local.date().startOfDay();
    case ReportQuery::Month:
        return QDate(local.date().year(), local.date().month(), 1).startOfDay();
    }
    return local;
}

int SpanLength(ReportQuery::Period unit)
{
    switch (unit) {
    case ReportQuery::Hour:
        return 24;
    case ReportQuery::Day:
        return 30;
    case ReportQuery::Month:
        return 12;
    }
    return 0;
}

/// The index of the period that `periodStart` opens, or -1 when it is outside the span.
int IndexOf(const QVector<QDateTime>& periods, ReportQuery::Period unit, const QDateTime& periodStart)
{
    const QDateTime start = PeriodStart(unit, periodStart);
    const auto found = std::lower_bound(periods.begin(), periods.end(), start);
    if (found == periods.end() || *found != start)
        return -1;
    return int(found - periods.begin());
}

} // namespace

QVector<QDateTime> UsageChartData::Periods(ReportQuery::Period unit, const QDateTime& now)
{
    const int count = SpanLength(unit);
    QVector<QDateTime> periods(count);
    QDateTime start = PeriodStart(unit, now);
    for (int i = count - 1; i >= 0; --i) {
        periods[i] = start;
        // One period back: an hour back in real time (a day of 23 or 25 hours keeps every
        // hour once), a calendar day or month back otherwise.
        if (unit == ReportQuery::Hour) {
            const qint64 hourBefore = start.toMSecsSinceEpoch() - kHourMs;
            start = PeriodStart(unit, QDateTime::fromMSecsSinceEpoch(hourBefore, Qt::LocalTime));
        } else if (unit == ReportQuery::Day) {
            start = start.date().addDays(-1).startOfDay();
        } else {
            start = start.date().addMonths(-1).startOfDay();
        }
    }
    return periods;
}

ReportQuery UsageChartData::SpanQuery(ReportQuery::Period unit, const QDateTime& now)
{
    const QVector<QDateTime> periods = Periods(unit, now);
    ReportQuery query;
    query.period = unit;
    query.from = periods.first().date();
    query.to = now.toLocalTime().date();
    return query;
}

QVector<ReportRow> UsageChartData::RowsInSpan(
    const QVector<ReportRow>& rows, ReportQuery::Period unit, const QDateTime& now)
{
    const QVector<QDateTime> periods = Periods(unit, now);
    QVector<ReportRow> kept;
    kept.reserve(rows.size());
    for (const ReportRow& row : rows) {
        if (IndexOf(periods, unit, row.periodStart) >= 0)
            kept.append(row);
    }
    return kept;
}

UsageChartData UsageChartData::FromRows(const QVector<ReportRow>& rows, ReportQuery::Period unit, const QDateTime& now)
{
    UsageChartData data;
    data.unit = unit;
    data.periods = Periods(unit, now);
    data.recorded.fill(false, data.periods.size());
    QMap<QString, QVector<int>> byApplication; // sorted by name
    for (const ReportRow& row : rows) {
        const int index = IndexOf(data.periods, unit, row.periodStart);
        if (index < 0)
            continue;
        if (row.samples > 0)
            data.recorded[index] = true;
        // A client without an application name has a line of its own under the empty name,
        // as the table has its rows.
        QVector<int>& values = byApplication[row.application];
        if (values.isEmpty())
            values.fill(0, data.periods.size());
        values[index] += row.peakClients;
    }
    for (auto it = byApplication.begin(); it != byApplication.end(); ++it) {
        Series series {it.key(), it.value()};
        for (int i = 0; i < series.values.size(); ++i) {
            if (!data.recorded[i])
                series.values[i] = kGap;
        }
        data.series.append(series);
    }
    return data;
}

int UsageChartData::MaxValue() const
{
    int most = 0;
    for (const Series& s : series) {
        for (int value : s.values)
            most = std::max(most, value);
    }
    return most;
}
