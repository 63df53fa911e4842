#include "KorMonitor/settings/SearchSettings.h"

bool SearchSettings::operator==(const SearchSettings& other) const
{
    return UsePassive == other.UsePassive && UseActive == other.UseActive && UseDns == other.UseDns
        && Resolve == other.Resolve && (PassivePort == other.PassivePort || (!UsePassive && !other.UsePassive))
        && (ActivePort == other.ActivePort || (!UseActive && !other.UseActive));
}
