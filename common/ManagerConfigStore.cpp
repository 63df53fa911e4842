/*
 * Loads and saves the Manager's settings, one registry subkey per group, and puts missing or bad
 * values right while loading. Each read or save opens its own GroupKey, which holds the root key
 * and the group's subkey for the length of one method. The Read methods start from a default
 * record, overwrite what they can read, and report in `valid` whether the group is good as stored.
 * Load merges the three groups and calls the matching Save method for a group that is not. Errors
 * are numbers with 0 for success, and a save reports the first one.
 */
#include "common/ManagerConfigStore.h"

#include <QtEndian>

#include <algorithm>
#include <optional>
#include <vector>

const QString ManagerConfigStore::kRootKey = QStringLiteral("Software\\Quenmark\\Korvan\\Менеджер защиты");

namespace {

using Key = MachineRegistry::Key;

const QString kService = QStringLiteral("Service");
const QString kMonitoring = QStringLiteral("Monitoring");
const QString kLog = QStringLiteral("Log");

// Several writes report one result: the first failure is the one that names the reason (the
// codes are numbers, not flags, so joining them would name another error).
void KeepFirstError(std::uint32_t* result, std::uint32_t error)
{
    if (*result == 0)
        *result = error;
}

// Opens the root key and then the group's subkey; closes what it opened on every path.
class GroupKey {
public:
    // Reading goes through OpenKey and writing through CreateKey, so that a save can start where
    // no keys exist yet, as when Load stores the defaults. Check Error() before any other use:
    // after a failure there is no group key to read or write.
    GroupKey(MachineRegistry& registry, const QString& group, bool forWriting)
        : m_registry(registry)
    {
        const std::uint32_t access = forWriting ? MachineRegistry::kAccessWrite : MachineRegistry::kAccessRead;
        auto open = [&](Key parent, const QString& path, Key* key) {
            return forWriting ? registry.CreateKey(parent, path, access, key)
                              : registry.OpenKey(parent, path, access, key);
        };
        // The group's path is relative to the root key, so the root comes first. When only the
        // group fails, the root is still closed by the destructor.
        m_error = open(0, ManagerConfigStore::kRootKey, &m_root);
        if (m_error == 0)
            m_error = open(m_root, group, &m_group);
    }
    // An error from closing is lost here, so the Save methods call Close themselves and keep its
    // result.
    ~GroupKey() { Close(); }
    GroupKey(const GroupKey&) = delete;
    GroupKey& operator=(const GroupKey&) = delete;

    std::uint32_t Error() const { return m_error; }

    /// Closes both keys: 0, or the error of storing what was written through them.
    std::uint32_t Close()
    {
        std::uint32_t result = 0;
        // The subkey goes before its parent, and the second close is tried even if the first
        // fails.
        if (m_group)
            KeepFirstError(&result, m_registry.CloseKey(m_group));
        if (m_root)
            KeepFirstError(&result, m_registry.CloseKey(m_root));
        // With the handles zeroed a second call does nothing and returns 0, as when the destructor
        // follows an explicit Close.
        m_group = 0;
        m_root = 0;
        return result;
    }

    // Nothing for a value that is unreadable, of another type or not exactly 4 bytes long; the
    // callers then keep their default and mark the group bad. The bytes are taken as little-endian
    // whatever the host's byte order.
    std::optional<quint32> ReadDword(const QString& name) const
    {
        std::uint32_t type = 0;
        std::uint8_t data[4];
        std::uint32_t size = sizeof data;
        if (m_registry.QueryValue(m_group, name, &type, data, &size) != 0 || type != MachineRegistry::kTypeDword
            || size != 4)
            return std::nullopt;
        return qFromLittleEndian<quint32>(data);
    }

    std::uint32_t WriteDword(const QString& name, quint32 value) const
    {
        std::uint8_t data[4];
        qToLittleEndian<quint32>(value, data);
        return m_registry.SetValue(m_group, name, MachineRegistry::kTypeDword, data, sizeof data);
    }

    // Stores exactly the units given, two bytes each, low byte first. No terminator is added: the
    // caller must append the zeros that the type needs.
    std::uint32_t WriteText(const QString& name, std::uint32_t type, const std::vector<ushort>& units) const
    {
        std::vector<std::uint8_t> bytes(units.size() * 2);
        for (std::size_t i = 0; i < units.size(); ++i)
            qToLittleEndian<quint16>(units[i], bytes.data() + 2 * i);
        return m_registry.SetValue(m_group, name, type, bytes.data(), std::uint32_t(bytes.size()));
    }

    // A value queried as the registry does it: first into `initialBytes`, again with the
    // size it asks for when that is too small (a few times, as the value may grow between
    // two queries).
    std::uint32_t Query(
        const QString& name, std::uint32_t* type, std::vector<std::uint8_t>& data, std::uint32_t initialBytes) const
    {
        std::uint32_t size = initialBytes;
        // Set to "more data" only so that the loop is entered.
        std::uint32_t error = MachineRegistry::kErrorMoreData;
        for (int attempt = 0; attempt < 4 && error == MachineRegistry::kErrorMoreData; ++attempt) {
            // At least 2 bytes, so that the buffer is never empty.
            data.assign(std::max<std::uint32_t>(size, 2), 0);
            size = std::uint32_t(data.size());
            error = m_registry.QueryValue(m_group, name, type, data.data(), &size);
        }
        // Cut to the bytes returned, and emptied on failure, also when four tries were too few, so
        // that no leftover bytes pass for a value.
        data.resize(error == 0 ? std::min<std::size_t>(size, data.size()) : 0);
        return error;
    }

private:
    MachineRegistry& m_registry;
    // For both handles 0 means that the key is not open.
    Key m_root = 0;
    Key m_group = 0;
    std::uint32_t m_error = 0;
};

// Any number but 0 is true, so a stored 5 reads as on and still counts as good. When the value
// cannot be read, `flag` keeps its default.
bool ReadFlag(const GroupKey& key, const QString& name, bool* flag)
{
    const std::optional<quint32> value = key.ReadDword(name);
    if (value)
        *flag = *value != 0;
    return value.has_value();
}

// Leaves `port` alone when it returns false. The range is checked before narrowing: 70000 cut to
// 16 bits would pass as port 4464.
bool ReadPort(const GroupKey& key, const QString& name, quint16* port)
{
    const std::optional<quint32> value = key.ReadDword(name);
    if (!value || *value < 1 || *value > 65535)
        return false;
    *port = quint16(*value);
    return true;
}

std::vector<ushort> Units(const QString& text)
{
    std::vector<ushort> units;
    for (QChar unit : text)
        units.push_back(unit.unicode());
    return units;
}

// `index` counts code units, not bytes: index 3 reads bytes 6 and 7. The caller must make sure
// that both exist.
ushort UnitAt(const std::vector<std::uint8_t>& data, std::size_t index)
{
    return qFromLittleEndian<quint16>(data.data() + 2 * index);
}

} // namespace

ManagerConfigStore::ManagerConfigStore(MachineRegistry& registry)
    : m_registry(registry)
{
}

// When the key cannot be opened, the record holds the defaults and `valid` stays false, so Load
// writes the group. The other two Read methods do the same.
ManagerConfigStore::GroupRead ManagerConfigStore::ReadService()
{
    GroupRead read;
    const GroupKey key(m_registry, kService, false);
    if (key.Error() != 0)
        return read;
    ManagerSettings& s = read.settings;
    bool valid = ReadFlag(key, QStringLiteral("Enabled"), &s.serviceEnabled);
    // The read stands before `&& valid` so that it runs even after an earlier value was bad. The
    // other way round, one bad value would leave the later ones at their defaults, and Load would
    // store those.
    valid = ReadPort(key, QStringLiteral("BroadcastPort"), &s.broadcastPort) && valid;
    valid = ReadPort(key, QStringLiteral("TcpPort"), &s.tcpPort) && valid;
    valid = ReadFlag(key, QStringLiteral("WindowsIdentification"), &s.windowsIdentification) && valid;
    valid = ReadFlag(key, QStringLiteral("QuenIDIdentification"), &s.quenIdIdentification) && valid;
    // The two identifications exclude each other. If both are stored as on, Windows identification
    // wins, and the group counts as bad so that Load writes the corrected pair back.
    if (s.windowsIdentification && s.quenIdIdentification) {
        s.quenIdIdentification = false;
        valid = false;
    }
    read.valid = valid;
    return read;
}

ManagerConfigStore::GroupRead ManagerConfigStore::ReadMonitoring()
{
    GroupRead read;
    const GroupKey key(m_registry, kMonitoring, false);
    if (key.Error() != 0)
        return read;
    ManagerSettings& s = read.settings;
    bool valid = ReadFlag(key, QStringLiteral("Enabled"), &s.monitoringEnabled);
    valid = ReadPort(key, QStringLiteral("SearchPort"), &s.searchPort) && valid;
    const std::optional<quint32> interval = key.ReadDword(QStringLiteral("DatagramSendInterval"));
    // 0 and 600 are both accepted; 601 or a missing value keeps the default and marks the group
    // bad.
    if (interval && *interval <= 600)
        s.datagramSendInterval = *interval;
    else
        valid = false;
    valid = ReadFlag(key, QStringLiteral("UseMonitoringAddrs"), &s.useMonitoringAddrs) && valid;

    // The list is looked at only while its switch is on, so a missing or broken list does not
    // spoil a group that makes no use of it. SaveMonitoring follows the same rule.
    if (s.useMonitoringAddrs) {
        std::uint32_t type = 0;
        std::vector<std::uint8_t> data;
        const std::uint32_t error = key.Query(QStringLiteral("MonitoringAddrs"), &type, data, 32 * 2);
        const std::size_t units = data.size() / 2;
        // A good list ends with two zero units: the texts "a" and "b" are stored as a 0 b 0 0,
        // five units or 10 bytes. A single zero unit is the empty list, as SaveMonitoring writes
        // it. No bytes at all make a bad list.
        const bool listValid = error == 0 && type == MachineRegistry::kTypeMultiSz && data.size() % 2 == 0 && units >= 1
            && UnitAt(data, units - 1) == 0 && (units < 2 || UnitAt(data, units - 2) == 0);
        if (listValid) {
            QString current;
            for (std::size_t i = 0; i < units; ++i) {
                const ushort unit = UnitAt(data, i);
                if (unit != 0) {
                    current += QChar(unit);
                    continue;
                }
                // An empty text is the list's closing zero, so reading ends here even if more
                // units follow.
                if (current.isEmpty())
                    break;
                s.monitoringAddrs.append(AddrPrefix::FromText(current));
                current.clear();
            }
        }
        // A bad list leaves the switch on and the addresses empty, and Load then stores an empty
        // list in its place.
        valid = valid && listValid;
    }
    read.valid = valid;
    return read;
}

ManagerConfigStore::GroupRead ManagerConfigStore::ReadLog()
{
    GroupRead read;
    const GroupKey key(m_registry, kLog, false);
    if (key.Error() != 0)
        return read;
    ManagerSettings& s = read.settings;

    // First 520 bytes (259 characters and the terminator), then at the size the registry
    // asks for, so that a longer path is read whole.
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    const std::uint32_t error = key.Query(QStringLiteral("Path"), &type, data, 520);
    bool pathValid = false;
    // A value that does not exist takes neither branch: the path stays empty and its form Plain,
    // and as `pathValid` is false, Load has SaveLog create it.
    if (error == 0 && (type == MachineRegistry::kTypeSz || type == MachineRegistry::kTypeExpandSz)) {
        s.logPathForm = type == MachineRegistry::kTypeExpandSz ? ManagerSettings::LogPathForm::Expandable
                                                               : ManagerSettings::LogPathForm::Plain;
        // A value of no bytes is good as an empty path. Otherwise the length must be even and the
        // last unit zero. A path that fails this is still read below, and Load stores it again
        // with its terminator.
        pathValid = data.empty() || (data.size() % 2 == 0 && UnitAt(data, data.size() / 2 - 1) == 0);
        // The text up to the first zero, also when the terminator is missing. An odd last
        // byte is the low half of a code unit whose high half was cut off.
        for (std::size_t i = 0; i < data.size(); i += 2) {
            // For example, the bytes 41 00 42 (hexadecimal) give "A" from the first pair and "B"
            // from the lone last byte.
            const ushort unit = i + 1 < data.size() ? UnitAt(data, i / 2) : data[i];
            if (unit == 0)
                break;
            s.logPath += QChar(unit);
        }
    } else if (error != MachineRegistry::kErrorFileNotFound) {
        // Not a string, or not readable: no path, and the value is left as it is.
        s.logPathForm = ManagerSettings::LogPathForm::Unread;
    }
    const std::optional<quint32> lifetime = key.ReadDword(QStringLiteral("Lifetime"));
    if (lifetime)
        s.logLifetime = *lifetime;
    // An Unread path keeps the group bad, so each Load calls SaveLog again, which then writes only
    // the lifetime.
    read.valid = pathValid && lifetime.has_value();
    return read;
}

ManagerSettings ManagerConfigStore::Load()
{
    ManagerSettings settings;
    Key root = 0;
    if (m_registry.OpenKey(0, kRootKey, MachineRegistry::kAccessRead, &root) != 0) {
        // The groups are written in order until one fails. The error is not reported, as the
        // caller gets the defaults either way.
        if (SaveService(settings) == 0 && SaveMonitoring(settings) == 0)
            SaveLog(settings);
        return settings;
    }
    // This handle only showed that the root can be opened; each group opens its own.
    m_registry.CloseKey(root);

    const GroupRead service = ReadService();
    // Copied field by field, because a GroupRead holds plain defaults in the other groups' fields,
    // and taking it whole would undo the groups merged before. A field added to a group needs a
    // line here as well as in its Read and Save methods.
    settings.serviceEnabled = service.settings.serviceEnabled;
    settings.tcpPort = service.settings.tcpPort;
    settings.broadcastPort = service.settings.broadcastPort;
    settings.windowsIdentification = service.settings.windowsIdentification;
    settings.quenIdIdentification = service.settings.quenIdIdentification;
    // The result is dropped: the values read are returned whether or not they could be stored.
    if (!service.valid)
        SaveService(settings);

    const GroupRead monitoring = ReadMonitoring();
    settings.monitoringEnabled = monitoring.settings.monitoringEnabled;
    settings.searchPort = monitoring.settings.searchPort;
    settings.datagramSendInterval = monitoring.settings.datagramSendInterval;
    settings.useMonitoringAddrs = monitoring.settings.useMonitoringAddrs;
    settings.monitoringAddrs = monitoring.settings.monitoringAddrs;
    if (!monitoring.valid)
        SaveMonitoring(settings);

    const GroupRead log = ReadLog();
    settings.logPath = log.settings.logPath;
    settings.logPathForm = log.settings.logPathForm;
    settings.logLifetime = log.settings.logLifetime;
    if (!log.valid)
        SaveLog(settings);
    return settings;
}

std::uint32_t ManagerConfigStore::Save(const ManagerSettings& settings)
{
    // Groups already written stay written when a later one fails; nothing is rolled back.
    if (const std::uint32_t error = SaveService(settings))
        return error;
    if (const std::uint32_t error = SaveMonitoring(settings))
        return error;
    return SaveLog(settings);
}

std::uint32_t ManagerConfigStore::SaveService(const ManagerSettings& s)
{
    GroupKey key(m_registry, kService, true);
    if (key.Error() != 0)
        return key.Error();
    // Every value is tried even after a failure, so one failed write does not hold back the rest.
    std::uint32_t result = key.WriteDword(QStringLiteral("Enabled"), s.serviceEnabled ? 1 : 0);
    KeepFirstError(&result, key.WriteDword(QStringLiteral("BroadcastPort"), s.broadcastPort));
    KeepFirstError(&result, key.WriteDword(QStringLiteral("TcpPort"), s.tcpPort));
    KeepFirstError(&result, key.WriteDword(QStringLiteral("WindowsIdentification"), s.windowsIdentification ? 1 : 0));
    KeepFirstError(&result, key.WriteDword(QStringLiteral("QuenIDIdentification"), s.quenIdIdentification ? 1 : 0));
    // Closed here and not left to the destructor, so that an error in storing the values reaches
    // the caller.
    KeepFirstError(&result, key.Close());
    return result;
}

std::uint32_t ManagerConfigStore::SaveMonitoring(const ManagerSettings& s)
{
    GroupKey key(m_registry, kMonitoring, true);
    if (key.Error() != 0)
        return key.Error();
    std::uint32_t result = key.WriteDword(QStringLiteral("Enabled"), s.monitoringEnabled ? 1 : 0);
    KeepFirstError(&result, key.WriteDword(QStringLiteral("SearchPort"), s.searchPort));
    KeepFirstError(&result, key.WriteDword(QStringLiteral("DatagramSendInterval"), s.datagramSendInterval));
    KeepFirstError(&result, key.WriteDword(QStringLiteral("UseMonitoringAddrs"), s.useMonitoringAddrs ? 1 : 0));
    // With the switch off, the stored list is left untouched.
    if (s.useMonitoringAddrs) {
        std::vector<ushort> units;
        for (const AddrPrefix& prefix : s.monitoringAddrs) {
            const std::vector<ushort> text = Units(prefix.ToText());
            units.insert(units.end(), text.begin(), text.end());
            units.push_back(0);
        }
        // The list's own closing zero, after the one that ends the last text. For an empty list it
        // is the only unit, and ReadMonitoring accepts that.
        units.push_back(0);
        KeepFirstError(&result, key.WriteText(QStringLiteral("MonitoringAddrs"), MachineRegistry::kTypeMultiSz, units));
    }
    KeepFirstError(&result, key.Close());
    return result;
}

std::uint32_t ManagerConfigStore::SaveLog(const ManagerSettings& s)
{
    GroupKey key(m_registry, kLog, true);
    if (key.Error() != 0)
        return key.Error();
    std::uint32_t result = 0;
    // When the path is skipped, `result` stays 0 and the lifetime is still written.
    if (s.logPathForm != ManagerSettings::LogPathForm::Unread) {
        std::vector<ushort> path = Units(s.logPath);
        // The terminator is part of the stored data, and ReadLog checks for it: a path of 3
        // characters takes 8 bytes.
        path.push_back(0);
        const std::uint32_t type = s.logPathForm == ManagerSettings::LogPathForm::Expandable
            ? MachineRegistry::kTypeExpandSz
            : MachineRegistry::kTypeSz;
        result = key.WriteText(QStringLiteral("Path"), type, path);
    }
    KeepFirstError(&result, key.WriteDword(QStringLiteral("Lifetime"), s.logLifetime));
    KeepFirstError(&result, key.Close());
    return result;
}
