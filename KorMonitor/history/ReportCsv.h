#pragma once

#include "KorMonitor/history/ReportRow.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

/// The usage report as CSV, as korquery --report --csv and KorMonitor's usage window write it
/// (RFC 4180: a header line, one line per row, CRLF line ends, fields with commas, quotes or
/// line breaks quoted, quotes doubled; UTF-8); times in ISO 8601 in local time with their UTC
/// offset.
namespace ReportCsv {

/// The header: managerIdentity,managerAddress,managerPort,application,periodStart,
/// peakClients,peakTime,distinctUsers,samples.
QStringList ColumnNames();
/// The rows with their times as the report gives them (in local time, with the offset).
QByteArray Render(const QVector<ReportRow>& rows);
/// One field as RFC 4180 writes it.
QString Field(const QString& text);
/// One record, CRLF included.
QString Record(const QStringList& fields);

} // namespace ReportCsv
