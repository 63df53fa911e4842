#pragma once

#include "korquery/ManagerReport.h"
#include "korquery/ThresholdRange.h"

#include <QString>

/// The listing as one status line of a monitoring plugin, with performance data, and the
/// plugin's exit status: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.
class NagiosCheck final {
public:
    enum Status { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

    struct Thresholds {
        ThresholdRange warningClients;
        ThresholdRange criticalClients;
        ThresholdRange warningTime;
        ThresholdRange criticalTime;
    };

    struct Result {
        Status status = Unknown;
        QString line; ///< without the line end
    };

    /// One named Manager: CRITICAL when it does not answer, else the thresholds on its
    /// clients and its query time. A search: CRITICAL when nothing was found or a bound
    /// Manager does not answer, WARNING when another one does not; the thresholds apply to
    /// the clients of all and to the slowest answer.
    static Result Evaluate(const Listing& listing, const Thresholds& thresholds);
    /// The line of a usage error.
    static Result UsageError(const QString& message);
    static QString StatusWord(Status status);
    /// `line` made one status line: no line break, and "|" (which starts the performance
    /// data) turned into "/".
    static QString OneLine(QString line);
};
