#pragma once

#include "korquery/ManagerReport.h"

#include <QByteArray>
#include <QString>

/// The listing in the Prometheus text exposition format, for a node exporter's textfile
/// collector: korvan_manager_up, _clients, _local_clients, _query_seconds and
/// korvan_application_clients, labelled by host, port and identity.
class PrometheusForm final {
public:
    static QByteArray Render(const Listing& listing);
    /// A label value escaped as the format asks: backslash, double quote and line feed.
    static QString EscapeLabel(const QString& value);
};
