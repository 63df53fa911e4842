#pragma once

#include <QtGlobal>

/// KorMonitor's search and poll settings, copied by value everywhere.
struct SearchSettings {
    bool UsePassive = true;
    quint16 PassivePort = 22222;
    bool UseActive = true;
    quint16 ActivePort = 5555;
    bool UseDns = true;
    quint32 Interval = 10; ///< seconds between search cycles
    quint32 UpdateSelectedInterval = 2; ///< seconds between polls of the selected Manager
    quint32 UpdateUnselectedInterval = 15; ///< seconds between polls of the others
    bool Resolve = true; ///< client host names are looked up
    quint32 SendRecvTimeout = 10; ///< seconds for every connect, send and receive

    /// Every field.
    bool operator==(const SearchSettings& other) const;
    bool operator!=(const SearchSettings& other) const { return !(*this == other); }
};

/// The fields of the settings window's Monitoring tab: the switches, and the ports of the
/// searches switched on. The intervals and the time-out have no control there and do not count.
bool SameMonitoringFields(const SearchSettings& a, const SearchSettings& b);
