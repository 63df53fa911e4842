#include "KorMonitor/history/UsageReportBuilder.h"

#include <QDateTime>

#include <algorithm>
#include <limits>

namespace {

// Every time zone's offset is a whole number of quarter hours, so a UTC quarter hour always
// lies in one local hour, day and month.
constexpr qint64 kQuarterMs = 15 * 60 * 1000;
constexpr qint64 kDayMs = 24 * 60 * 60 * 1000;

qint64 FloorDiv(qint64 value, qint64 divisor)
{
    return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

} // namespace

UsageReportBuilder::UsageReportBuilder(ReportQuery::Period period)
    : m_period(period)
{
}

qint64 UsageReportBuilder::PeriodStart(ReportQuery::Period period, qint64 timeMs)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(timeMs, Qt::LocalTime);
    const QTime time = local.time();
    switch (period) {
    case ReportQuery::Hour:
        // Counted back within the offset in force, so that an hour repeated when the clocks
        // go back stays two periods.
        return timeMs - (qint64(time.minute()) * 60 + time.second()) * 1000 - time.msec();
    // A day's first moment, which is not midnight where the clocks go forward at midnight.
    case ReportQuery::Day:
        return local.date().startOfDay(Qt::LocalTime).toMSecsSinceEpoch();
    case ReportQuery::Month:
        return QDate(local.date().year(), local.date().month(), 1).startOfDay(Qt::LocalTime).toMSecsSinceEpoch();
    }
    return timeMs;
}

qint64 UsageReportBuilder::PeriodEnd(ReportQuery::Period period, qint64 startMs)
{
    const QDate day = QDateTime::fromMSecsSinceEpoch(startMs, Qt::LocalTime).date();
    switch (period) {
    case ReportQuery::Hour:
        break;
    case ReportQuery::Day:
        return day.addDays(1).startOfDay(Qt::LocalTime).toMSecsSinceEpoch();
    case ReportQuery::Month:
        return QDate(day.year(), day.month(), 1).addMonths(1).startOfDay(Qt::LocalTime).toMSecsSinceEpoch();
    }
    // The next hour begins where the period of a moment an hour on begins (the same moment,
    // but where the clocks change by half an hour).
    return PeriodStart(period, startMs + 3600 * 1000);
}

qint64 UsageReportBuilder::CachedPeriodStart(qint64 timeMs)
{
    // The runs come mostly in time order: the period of the run before, as long as it holds.
    if (timeMs >= m_cachedStart && timeMs < m_cachedEnd)
        return m_cachedStart;
    const qint64 quarterStart = FloorDiv(timeMs, kQuarterMs) * kQuarterMs;
    m_cachedStart = PeriodStart(m_period, quarterStart);
    m_cachedEnd = PeriodEnd(m_period, m_cachedStart);
    if (m_cachedEnd <= m_cachedStart || timeMs < m_cachedStart || timeMs >= m_cachedEnd) {
        // No sound period around the moment (a clock change at an odd time): this run alone.
        m_cachedEnd = m_cachedStart;
        return PeriodStart(m_period, quarterStart);
    }
    return m_cachedStart;
}

void UsageReportBuilder::AddRun(qint64 manager, qint64 firstTimeMs, int samples,
    const std::map<qint64, int>& applicationClients, const ClientList& list, const ClientList& added)
{
    Manager& m = m_managers[manager];
    const qint64 periodStart = CachedPeriodStart(firstTimeMs);
    auto [at, isNew] = m.periods.try_emplace(periodStart);
    Period& period = at->second;
    if (isNew || firstTimeMs < period.firstTime)
        period.firstTime = firstTimeMs;
    period.samples += samples;

    for (const auto& [application, clients] : applicationClients) {
        if (clients <= 0)
            continue;
        ApplicationPeriod& entry = period.applications[application];
        if (clients > entry.peak || (clients == entry.peak && firstTimeMs < entry.peakTime)) {
            entry.peak = clients;
            entry.peakTime = firstTimeMs;
        }
        m.applications.insert(application);
    }
    // The users: the whole list when the list before was counted in another period, else
    // only what was added.
    const ClientList& newUsers = m.usersPeriod == periodStart ? added : list;
    for (const auto& entry : newUsers.Entries())
        period.applications[entry.first.first].users.insert(entry.first.second);
    m.usersPeriod = periodStart;
}

bool UsageReportBuilder::HoldsInOnePeriod(qint64 startMs, qint64 endMs)
{
    if (endMs <= startMs)
        return false;
    CachedPeriodStart(startMs);
    return startMs >= m_cachedStart && endMs <= m_cachedEnd;
}

void UsageReportBuilder::AddSummary(qint64 manager, const DaySummary& summary)
{
    Manager& m = m_managers[manager];
    m.usersPeriod = -1;
    if (summary.Samples() == 0)
        return;
    const qint64 periodStart = CachedPeriodStart(summary.Start());
    auto [at, isNew] = m.periods.try_emplace(periodStart);
    Period& period = at->second;
    if (isNew || summary.FirstTime() < period.firstTime)
        period.firstTime = summary.FirstTime();
    period.samples += int(summary.Samples());
    for (const auto& [application, peak] : summary.Peaks()) {
        if (peak.clients <= 0)
            continue;
        ApplicationPeriod& entry = period.applications[application];
        if (peak.clients > entry.peak || (peak.clients == entry.peak && peak.time < entry.peakTime)) {
            entry.peak = peak.clients;
            entry.peakTime = peak.time;
        }
        m.applications.insert(application);
    }
    for (const auto& entry : summary.Users().Entries())
        period.applications[entry.first.first].users.insert(entry.first.second);
}

void UsageReportBuilder::Interrupt(qint64 manager)
{
    const auto found = m_managers.find(manager);
    if (found != m_managers.end())
        found->second.usersPeriod = -1;
}

QVector<ReportRow> UsageReportBuilder::Rows(
    const QHash<qint64, ManagerName>& managers, const QHash<qint64, QString>& applications) const
{
    // Times in local time, as a fixed offset each: the offset in force, looked up once per
    // quarter hour (within which it never changes), or once per UTC day when its first and
    // last quarter hours have the same (each look-up asks the C library, which may read the
    // time zone's file).
    constexpr int kMixedDay = std::numeric_limits<int>::min();
    auto offsetAt = [](qint64 timeMs) { return QDateTime::fromMSecsSinceEpoch(timeMs, Qt::LocalTime).offsetFromUtc(); };
    QHash<qint64, int> dayOffsets;
    QHash<qint64, int> offsets;
    auto local = [&](qint64 timeMs) {
        const qint64 day = FloorDiv(timeMs, kDayMs);
        auto dayFound = dayOffsets.constFind(day);
        if (dayFound == dayOffsets.constEnd()) {
            const int first = offsetAt(day * kDayMs);
            dayFound = dayOffsets.insert(day, first == offsetAt((day + 1) * kDayMs - kQuarterMs) ? first : kMixedDay);
        }
        if (dayFound.value() != kMixedDay)
            return QDateTime::fromMSecsSinceEpoch(timeMs, Qt::OffsetFromUTC, dayFound.value());
        const qint64 quarter = FloorDiv(timeMs, kQuarterMs);
        auto found = offsets.constFind(quarter);
        if (found == offsets.constEnd())
            found = offsets.insert(quarter, offsetAt(quarter * kQuarterMs));
        return QDateTime::fromMSecsSinceEpoch(timeMs, Qt::OffsetFromUTC, found.value());
    };
    QVector<ReportRow> rows;
    for (const auto& [managerNumber, manager] : m_managers) {
        const ManagerName name = managers.value(managerNumber);
        for (const qint64 application : manager.applications) {
            for (const auto& [periodStart, period] : manager.periods) {
                ReportRow row;
                row.manager.identity = name.identity;
                row.manager.address = name.address;
                row.manager.port = name.port;
                row.application = applications.value(application);
                row.periodStart = local(periodStart);
                row.samples = period.samples;
                const auto found = period.applications.find(application);
                if (found != period.applications.end() && found->second.peak > 0) {
                    row.peakClients = found->second.peak;
                    row.peakTime = local(found->second.peakTime);
                } else {
                    row.peakTime = local(period.firstTime);
                }
                row.distinctUsers = found == period.applications.end() ? 0 : found->second.users.size();
                rows.append(row);
            }
        }
    }
    std::sort(rows.begin(), rows.end(), [](const ReportRow& a, const ReportRow& b) {
        if (a.manager.identity != b.manager.identity)
            return a.manager.identity < b.manager.identity;
        if (a.manager.address != b.manager.address)
            return a.manager.address < b.manager.address;
        if (a.manager.port != b.manager.port)
            return a.manager.port < b.manager.port;
        if (a.application != b.application)
            return a.application < b.application;
        return a.periodStart < b.periodStart;
    });
    return rows;
}
