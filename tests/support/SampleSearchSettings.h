#pragma once

#include "KorMonitor/records/CBoundAgentRecord.h"
#include "KorMonitor/settings/SearchSettings.h"

#include <QStringList>
#include <QVector>

/// KorMonitor's search settings with every value away from its default: every search off,
/// other ports, intervals and time-out, no name look-ups.
inline SearchSettings SampleSearchSettings()
{
    SearchSettings settings;
    settings.UsePassive = false;
    settings.PassivePort = 23000;
    settings.UseActive = false;
    settings.ActivePort = 6000;
    settings.UseDns = false;
    settings.Interval = 30;
    settings.UpdateSelectedInterval = 5;
    settings.UpdateUnselectedInterval = 60;
    settings.Resolve = false;
    settings.SendRecvTimeout = 3;
    return settings;
}

/// Bound entries from their stored form ("address,port,name,"), separated by ";".
inline QVector<CBoundAgentRecord> BoundRecords(const QString& list)
{
    QVector<CBoundAgentRecord> records;
    for (const QString& text : list.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        records.append(CBoundAgentRecord::FromString(text));
    return records;
}
