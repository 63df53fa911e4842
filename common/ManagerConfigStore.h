#pragma once

#include "common/MachineRegistry.h"
#include "common/ManagerSettings.h"

#include <cstdint>

/// The Manager's settings in the machine's registry under
/// "Software\Quenmark\Korvan\Менеджер защиты" ("Service", "Monitoring", "Log"): read
/// with repair of missing or bad values, written group by group.
class ManagerConfigStore {
public:
    /// A group read from the registry: its values (defaults where missing or bad) in an
    /// otherwise default record, and whether every value was good.
    struct GroupRead {
        ManagerSettings settings;
        bool valid = false;
    };

    explicit ManagerConfigStore(MachineRegistry& registry);

    /// Reads all groups; writes the defaults when nothing is stored yet, and rewrites a
    /// group that had missing or bad values with what it read (a value it could not read
    /// is left as it is).
    ManagerSettings Load();
    /// Writes the three groups, stopping at the first that fails: 0 or a Windows error code.
    std::uint32_t Save(const ManagerSettings& settings);
    std::uint32_t SaveService(const ManagerSettings& settings);
    std::uint32_t SaveMonitoring(const ManagerSettings& settings);
    /// Writes "Path" as `logPathForm` says (REG_SZ, REG_EXPAND_SZ, or not at all) and "Lifetime".
    std::uint32_t SaveLog(const ManagerSettings& settings);

    GroupRead ReadService();
    GroupRead ReadMonitoring();
    GroupRead ReadLog();

    static const QString kRootKey;

private:
    MachineRegistry& m_registry;
};
