// The Manager's monitoring addresses as stored in the registry: a REG_MULTI_SZ list of
// "a.b.c.d[/n]" texts, and the log path (REG_SZ or REG_EXPAND_SZ), read by
// ManagerConfigStore from a registry whose values are the fuzzer's bytes. The first byte
// chooses the type the values are stored with; the rest is their data. The list read must
// write back and read again the same; every address text parses to a valid prefix.

#include "common/AddrPrefix.h"
#include "common/ManagerConfigStore.h"

#include <QHash>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Fail(const char* what)
{
    std::fprintf(stderr, "monitoring addresses: %s\n", what);
    std::abort();
}

// The values of the Manager's keys, answered as the registry answers them.
class FuzzRegistry final : public MachineRegistry {
public:
    struct Stored {
        std::uint32_t type = 0;
        std::vector<std::uint8_t> data;
    };
    QHash<QString, Stored> values; // by value name, for every group alike

    std::uint32_t OpenKey(Key parent, const QString&, std::uint32_t, Key* key) override
    {
        *key = parent + 1;
        return 0;
    }
    std::uint32_t CreateKey(Key parent, const QString& path, std::uint32_t access, Key* key) override
    {
        return OpenKey(parent, path, access, key);
    }
    std::uint32_t QueryValue(
        Key, const QString& name, std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) override
    {
        const auto found = values.constFind(name);
        if (found == values.cend())
            return kErrorFileNotFound;
        if (type)
            *type = found->type;
        const std::uint32_t length = std::uint32_t(found->data.size());
        if (!size)
            return 0;
        if (data && *size < length) {
            *size = length;
            return kErrorMoreData;
        }
        if (data && length)
            std::memcpy(data, found->data.data(), length);
        *size = length;
        return 0;
    }
    std::uint32_t SetValue(
        Key, const QString& name, std::uint32_t type, const std::uint8_t* data, std::uint32_t size) override
    {
        values[name] = Stored {type, std::vector<std::uint8_t>(data, data + size)};
        return 0;
    }
    std::uint32_t CloseKey(Key) override { return 0; }
};

std::vector<std::uint8_t> Dword(std::uint32_t value)
{
    return {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // Mostly the right types, sometimes another.
    const std::uint32_t type
        = data[0] < 0xF0 ? (data[0] % 2 ? MachineRegistry::kTypeMultiSz : 1u + data[0] / 2 % 2) : data[0] % 8u;
    const std::vector<std::uint8_t> bytes(data + 1, data + size);

    FuzzRegistry registry;
    registry.values[QStringLiteral("Enabled")] = {MachineRegistry::kTypeDword, Dword(1)};
    registry.values[QStringLiteral("SearchPort")] = {MachineRegistry::kTypeDword, Dword(5556)};
    registry.values[QStringLiteral("DatagramSendInterval")] = {MachineRegistry::kTypeDword, Dword(10)};
    registry.values[QStringLiteral("UseMonitoringAddrs")] = {MachineRegistry::kTypeDword, Dword(1)};
    registry.values[QStringLiteral("MonitoringAddrs")] = {type, bytes};
    registry.values[QStringLiteral("Path")] = {type, bytes};
    registry.values[QStringLiteral("Lifetime")] = {MachineRegistry::kTypeDword, Dword(7)};

    ManagerConfigStore store(registry);
    const ManagerConfigStore::GroupRead monitoring = store.ReadMonitoring();
    store.ReadLog();

    for (const AddrPrefix& prefix : monitoring.settings.monitoringAddrs) {
        if (prefix.prefixLength > 32)
            Fail("a prefix over 32");
        if (!(AddrPrefix::FromText(prefix.ToText()) == prefix))
            Fail("an address does not read back from its own text");
    }
    if (store.SaveMonitoring(monitoring.settings) != 0)
        Fail("the list does not write");
    const ManagerConfigStore::GroupRead again = store.ReadMonitoring();
    if (!again.valid)
        Fail("the written list reads as invalid");
    if (again.settings.monitoringAddrs != monitoring.settings.monitoringAddrs)
        Fail("the written list reads back different");

    // The address parser alone, on the same bytes as text.
    const AddrPrefix prefix
        = AddrPrefix::FromText(QString::fromUtf8(reinterpret_cast<const char*>(data + 1), int(size - 1)));
    if (prefix.prefixLength > 32 || !(AddrPrefix::FromText(prefix.ToText()) == prefix))
        Fail("a parsed address does not read back from its own text");
    return 0;
}
