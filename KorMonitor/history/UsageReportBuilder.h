#pragma once

#include "KorMonitor/history/ClientList.h"
#include "KorMonitor/history/DaySummary.h"
#include "KorMonitor/history/ReportRow.h"

#include <QHash>
#include <QSet>

#include <map>

/// Adds up the runs of a history file (samples with the same client list) into report rows:
/// per Manager, application and period, the peak, its first time, the distinct users and the
/// number of samples. Periods are in local time.
class UsageReportBuilder final {
public:
    /// A Manager as the rows name it.
    struct ManagerName {
        QByteArray identity;
        QString address;
        quint16 port = 0;
    };

    explicit UsageReportBuilder(ReportQuery::Period period);

    /// `samples` samples of `manager` from `firstTimeMs` on (all in the same quarter hour),
    /// each with the client list `list`, whose clients per application are
    /// `applicationClients`; `added` is what `list` has more than the list fed before for
    /// the same Manager.
    void AddRun(qint64 manager, qint64 firstTimeMs, int samples, const std::map<qint64, int>& applicationClients,
        const ClientList& list, const ClientList& added);
    /// Whether the stretch from `startMs` to `endMs` lies within one period, so that its
    /// summary can be added whole.
    bool HoldsInOnePeriod(qint64 startMs, qint64 endMs);
    /// A summary of `manager`'s runs in a stretch that `HoldsInOnePeriod`.
    void AddSummary(qint64 manager, const DaySummary& summary);
    /// Runs of `manager` were left out: the next run fed counts its whole list.
    void Interrupt(qint64 manager);

    /// The rows: every application that had clients in the report, in every period in which
    /// its Manager gave samples (a period without samples has no row); ordered by Manager,
    /// application and period.
    QVector<ReportRow> Rows(
        const QHash<qint64, ManagerName>& managers, const QHash<qint64, QString>& applications) const;

    /// The first moment (milliseconds since 1970, UTC) of the local period holding `timeMs`.
    static qint64 PeriodStart(ReportQuery::Period period, qint64 timeMs);
    /// The first moment after the period that begins at `startMs`.
    static qint64 PeriodEnd(ReportQuery::Period period, qint64 startMs);

private:
    struct ApplicationPeriod {
        int peak = 0;
        qint64 peakTime = 0;
        QSet<qint64> users;
    };
    struct Period {
        int samples = 0;
        qint64 firstTime = 0;
        std::map<qint64, ApplicationPeriod> applications;
    };
    struct Manager {
        std::map<qint64, Period> periods;
        qint64 usersPeriod = -1; // the period that holds every user of the list fed last
        QSet<qint64> applications;
    };

    qint64 CachedPeriodStart(qint64 timeMs);

    ReportQuery::Period m_period;
    std::map<qint64, Manager> m_managers;
    qint64 m_cachedStart = 0;
    qint64 m_cachedEnd = 0; // empty: nothing cached
};
