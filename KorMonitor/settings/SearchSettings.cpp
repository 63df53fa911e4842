#include "KorMonitor/settings/SearchSettings.h"

bool SearchSettings::operator==(const SearchSettings& other) const
{
    return UsePassive == other.UsePassive && PassivePort == other.PassivePort && UseActive == other.UseActive
        && ActivePort == other.ActivePort && UseDns == other.UseDns && Interval == other.Interval
        && UpdateSelectedInterval == other.UpdateSelectedInterval
        && UpdateUnselectedInterval == other.UpdateUnselectedInterval && Resolve == other.Resolve
        && SendRecvTimeout == other.SendRecvTimeout;
}

bool SameMonitoringFields(const SearchSettings& a, const SearchSettings& b)
{
    return a.UsePassive == b.UsePassive && a.UseActive == b.UseActive && a.UseDns == b.UseDns && a.Resolve == b.Resolve
        && (a.PassivePort == b.PassivePort || (!a.UsePassive && !b.UsePassive))
        && (a.ActivePort == b.ActivePort || (!a.UseActive && !b.UseActive));
}
