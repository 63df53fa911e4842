#pragma once

#include "KorMonitor/records/CBoundAgentRecord.h"
#include "KorMonitor/settings/SearchSettings.h"

#include <QVector>

#include <mutex>

/// The search settings and the bound Managers, guarded by one mutex; every accessor works
/// on copies. Loads from and saves to the current user's settings.
class SettingsStore final {
public:
    SettingsStore() = default;
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    SearchSettings GetSearchSettings() const;
    void SetSearchSettings(const SearchSettings& settings);
    QVector<CBoundAgentRecord> GetBoundAgents() const;
    void SetBoundAgents(const QVector<CBoundAgentRecord>& agents);

    /// Reads both (bad values become defaults, bad or conflicting entries are dropped) and
    /// writes the cleaned values back at once.
    void Load();
    /// True when the last Load or Read found the stored settings unreadable.
    bool WasUnreadable() const;
    /// Reads both as `Load` does and leaves the stored settings as they are (for tools that
    /// only look).
    void Read();
    /// Writes the bound list, then the search settings; true when both were written.
    bool Save();

    /// Equal search settings (every field) and the same bound entries in any order.
    bool operator==(const SettingsStore& other) const;
    bool operator!=(const SettingsStore& other) const { return !(*this == other); }
    /// What the settings window shows the same: the Monitoring tab's fields
    /// (SameMonitoringFields) and the same bound entries in any order.
    bool SameInSettingsWindow(const SettingsStore& other) const;
    /// Copies both from `other`, taking both mutexes without risk of deadlock.
    void AssignFrom(const SettingsStore& other);

private:
    /// Reads both into the members; false when the stored settings could not be read.
    bool ReadLocked();
    bool SaveLocked();

    mutable std::mutex m_mutex;
    SearchSettings m_settings;
    QVector<CBoundAgentRecord> m_boundAgents;
    bool m_unreadable = false;
};
