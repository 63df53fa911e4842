#pragma once

#include "history/ReportRow.h"

#include <QByteArray>
#include <QVector>

/// The usage report as CSV, the form korquery --report --csv writes: a header line, one line
/// per row, UTF-8, CRLF line ends, fields quoted only when they must be; times in ISO 8601
/// with their UTC offset.
namespace UsageCsv {

QByteArray Render(const QVector<ReportRow>& rows);
/// A time as the report writes it ("2026-03-29T02:00:00+03:00"); empty when invalid.
QString Time(const QDateTime& time);

} // namespace UsageCsv
