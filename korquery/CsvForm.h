#pragma once

#include "korquery/ManagerReport.h"

#include <QByteArray>

/// The listing as CSV (RFC 4180: a header row, CRLF line ends, fields with commas, quotes
/// or line breaks quoted, quotes doubled; UTF-8). One row per Manager, or with clients one
/// row per client carrying its Manager's columns (a Manager without clients gets one row
/// with empty client columns).
class CsvForm final {
public:
    static QByteArray Render(const Listing& listing);
};
