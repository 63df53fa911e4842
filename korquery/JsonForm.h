#pragma once

#include "korquery/ManagerReport.h"

#include <QByteArray>

/// The listing as JSON (UTF-8, indented). One Manager: {"identity", "address", "port",
/// "querySeconds", "clients"}; a search: {"managers": [...]} and, with clients, "totals".
class JsonForm final {
public:
    static QByteArray Render(const Listing& listing);
};
