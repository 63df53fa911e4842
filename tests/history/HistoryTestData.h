#pragma once

// Samples and report rows written short, for the history tests:
//   sample  "M1 2026-06-10T10:00:00+02:00 a:u1,a:u2,b:u1"   (no clients: nothing after the time)
//   row     "M1,a,2026-06-10T00:00:00+02:00,2,2026-06-10T10:00:00+02:00,2,1"
//           (Manager, application, period start, peak, peak time, distinct users, samples)
#include "history/HistoryFile.h"

#include <QStringList>

#include <initializer_list>

namespace history_test {

inline QStringList Lines(std::initializer_list<const char*> lines)
{
    QStringList list;
    for (const char* line : lines)
        list << QString::fromUtf8(line);
    return list;
}

/// "M1" .. "M9": identity 16 bytes of the digit, address 10.0.0.digit, port 6100;
/// "A1" .. "A9": no identity, address 10.1.0.digit, port 6100.
inline void SetManager(UsageSample* sample, const QString& name)
{
    const char digit = name.at(1).toLatin1();
    if (name.startsWith(QLatin1Char('M')))
        sample->managerIdentity = QByteArray(16, digit);
    sample->managerAddress = (name.startsWith(QLatin1Char('M')) ? QStringLiteral("10.0.0.") : QStringLiteral("10.1.0."))
        + QLatin1Char(digit);
    sample->managerPort = 6100;
}

inline QString ManagerName(const ReportRow& row)
{
    const QChar digit = row.managerAddress.right(1).at(0);
    return (row.managerIdentity.isEmpty() ? QStringLiteral("A") : QStringLiteral("M")) + digit;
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

} // namespace history_test
