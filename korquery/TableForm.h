#pragma once

#include "korquery/ManagerReport.h"

#include <QString>

/// The listing as text tables for people, with Russian headings.
class TableForm final {
public:
    static QString Render(const Listing& listing);
};
