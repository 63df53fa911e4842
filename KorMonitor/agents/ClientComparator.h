#pragma once

#include "KorMonitor/records/CClientRecord.h"

#include <functional>

/// The columns of the clients table, by number.
enum Columns {
    AddressColumn = 0,
    KeyIdColumn = 1,
    ApplicationColumn = 2,
    TimeoutColumn = 3,
    UserIdColumn = 4,
    ColumnCount = 5,
};

using ClientLessThan = std::function<bool(const CClientRecord&, const CClientRecord&)>;

/// A strict less-than over clients for sorting by `column`; descending swaps the arguments.
/// Texts compare ignoring letter case, key and time-out as unsigned numbers; an unknown
/// column sorts as the host column.
ClientLessThan GetComparator(Columns column, bool ascending);
