/*
 * Passes registry calls straight to the Win32 API and returns its error codes unchanged. Keys
 * travel as integers that Handle turns back into HKEYs, so the class keeps no state and the caller
 * must close what it opened. SetValue changes the registry itself, leaving CloseKey nothing to
 * store.
 */
#include "common/MachineRegistry.h"

#include <windows.h>

namespace {

HKEY Handle(MachineRegistry::Key key)
{
    return key == 0 ? HKEY_LOCAL_MACHINE : reinterpret_cast<HKEY>(key);
}

// Points into the string's own buffer, so use it only while `text` lives unchanged, as within a
// single call.
const wchar_t* Wide(const QString& text)
{
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

class WindowsRegistry final : public MachineRegistry {
public:
    std::uint32_t OpenKey(Key parent, const QString& path, std::uint32_t access, Key* key) override
    {
        HKEY opened = nullptr;
        const LONG error = ::RegOpenKeyExW(Handle(parent), Wide(path), 0, access, &opened);
        if (error == ERROR_SUCCESS)
            *key = reinterpret_cast<Key>(opened);
        return std::uint32_t(error);
    }

    std::uint32_t CreateKey(Key parent, const QString& path, std::uint32_t access, Key* key) override
    {
        HKEY created = nullptr;
        const LONG error = ::RegCreateKeyExW(
            Handle(parent), Wide(path), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &created, nullptr);
        if (error == ERROR_SUCCESS)
            *key = reinterpret_cast<Key>(created);
        return std::uint32_t(error);
    }

    std::uint32_t QueryValue(
        Key key, const QString& name, std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) override
    {
        DWORD valueType = 0;
        DWORD length = size ? DWORD(*size) : 0;
        const LONG error
            = ::RegQueryValueExW(Handle(key), Wide(name), nullptr, &valueType, data, size ? &length : nullptr);
        if (type)
            *type = valueType;
        // Copied back on failure too: a 4-byte buffer for a 10-byte value yields ERROR_MORE_DATA
        // and 10 here.
        if (size)
            *size = length;
        return std::uint32_t(error);
    }

    std::uint32_t SetValue(
        Key key, const QString& name, std::uint32_t type, const std::uint8_t* data, std::uint32_t size) override
    {
        return std::uint32_t(::RegSetValueExW(Handle(key), Wide(name), 0, type, data, size));
    }

    // Key 0 is the predefined root, not opened here, so closing it just succeeds.
    std::uint32_t CloseKey(Key key) override { return key == 0 ? 0 : std::uint32_t(::RegCloseKey(Handle(key))); }
};

} // namespace

std::unique_ptr<MachineRegistry> CreateMachineRegistry()
{
    return std::make_unique<WindowsRegistry>();
}
