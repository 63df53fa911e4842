#pragma once

#include "KorMonitor/records/CBoundAgentRecord.h"
#include "KorMonitor/history/ReportRow.h"
#include "korquery/NagiosCheck.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

/// korquery's command line, checked: what to ask, how to print it and where.
struct CommandLine {
    enum class Form { Table, Json, Csv, Prometheus, Nagios };

    Form form = Form::Table;
    bool formGiven = false; ///< a form option was given
    bool help = false;
    bool discover = false;
    bool clients = false;
    bool resolve = false;
    QString host; ///< without --discover
    quint16 port = 0;
    std::optional<int> timeoutSeconds;
    std::optional<int> seconds; ///< of the search
    std::optional<quint16> passivePort;
    std::optional<quint16> activePort;
    std::optional<QStringList> searches; ///< "passive", "active", "dns"; empty for none
    QString dnsDomain;
    QVector<CBoundAgentRecord> bind;
    NagiosCheck::Thresholds thresholds;
    QString output; ///< empty for standard output
    bool record = false; ///< add the answers to the history file
    bool report = false; ///< print the usage report from the history file instead of asking
    QString history; ///< the history file; empty for the current user's
    ReportQuery::Period by = ReportQuery::Day;
    QDate from; ///< invalid when not given
    QDate to;

    /// Reads `arguments` (without the program name). False with a one-line `error`.
    static bool Parse(const QStringList& arguments, CommandLine* line, QString* error);
    /// True when the arguments ask for the monitoring-plugin form, even if they are bad.
    static bool WantsNagios(const QStringList& arguments);
};
