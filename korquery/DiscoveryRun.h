#pragma once

#include "KorMonitor/records/CBoundAgentRecord.h"
#include "korquery/ManagerReport.h"
#include "KorMonitor/settings/SearchSettings.h"

#include <QString>
#include <QVector>

/// KorMonitor's engine run from the command line: the searcher and the agent manager
/// search for `seconds` with the given settings and bound Managers; then every listed
/// Manager is asked once more, and the engine is torn down with every thread joined.
class DiscoveryRun final {
public:
    struct Options {
        SearchSettings settings;
        QVector<CBoundAgentRecord> bound;
        QString dnsDomain; ///< the domain of the DNS search; empty for the system's
        int seconds = 10;
    };

    /// The Managers found, ordered by address and port. False (with `error`) when the search
    /// could not start. Closes every socket of the process (ShutdownSockets) before it returns.
    static bool Run(const Options& options, QVector<ManagerReport>* managers, QString* error);
};
