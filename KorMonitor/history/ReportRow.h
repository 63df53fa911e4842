#pragma once

#include "common/ManagerRef.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QMetaType>
#include <QString>

/// One row of the usage report: one Manager, one application, one period.
struct ReportRow {
    ManagerRef manager;
    QString application;
    /// The period's first moment, in local time (as the offset from UTC then in force).
    QDateTime periodStart;
    /// The largest number of the application's clients in one sample of the period.
    int peakClients = 0;
    /// The time of the first sample of the period that reached `peakClients`.
    QDateTime peakTime;
    /// The number of different userIds among the application's clients in the period.
    int distinctUsers = 0;
    /// The number of the Manager's samples in the period (whatever their applications).
    int samples = 0;
};

// A report travels in signals, from the history file's thread.
Q_DECLARE_METATYPE(ReportRow)

/// A report's time as the report forms write it: ISO 8601 in local time with its UTC offset
/// ("2026-03-29T03:00:00+02:00").
inline QString ReportTimeText(const QDateTime& time)
{
    return time.isValid() ? time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate) : QString();
}

/// Which rows a report holds.
struct ReportQuery {
    enum Period { Hour, Day, Month };
    Period period = Day;
    /// First and last day (local dates, both included); an invalid date leaves that end open.
    QDate from;
    QDate to;
    /// Only this Manager's rows, by its identity; with an empty identity, only the Manager
    /// at this address and port (for Managers whose identity is unknown); with both empty,
    /// every Manager.
    ManagerRef manager;
};
