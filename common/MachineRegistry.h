#pragma once

#include <QString>

#include <cstdint>
#include <memory>

/// The few registry calls the Manager's configuration store makes, on the local machine's
/// keys (HKEY_LOCAL_MACHINE, 64-bit view). Results are Windows error codes (0 = success).
class MachineRegistry {
public:
    using Key = std::uintptr_t; ///< an open key; 0 stands for HKEY_LOCAL_MACHINE itself

    static constexpr std::uint32_t kTypeSz = 1;
    static constexpr std::uint32_t kTypeExpandSz = 2;
    static constexpr std::uint32_t kTypeBinary = 3;
    static constexpr std::uint32_t kTypeDword = 4;
    static constexpr std::uint32_t kTypeMultiSz = 7;

    static constexpr std::uint32_t kErrorFileNotFound = 2;
    static constexpr std::uint32_t kErrorAccessDenied = 5;
    static constexpr std::uint32_t kErrorMoreData = 234;
    static constexpr std::uint32_t kErrorBadDatabase = 1009;

    static constexpr std::uint32_t kAccessRead = 0x20119; ///< KEY_READ | KEY_WOW64_64KEY
    static constexpr std::uint32_t kAccessWrite = 0x2011F; ///< also KEY_CREATE_SUB_KEY | KEY_SET_VALUE

    virtual ~MachineRegistry() = default;

    virtual std::uint32_t OpenKey(Key parent, const QString& path, std::uint32_t access, Key* key) = 0;
    /// Creates the key (non-volatile, default security) or opens it when it exists.
    virtual std::uint32_t CreateKey(Key parent, const QString& path, std::uint32_t access, Key* key) = 0;
    /// As RegQueryValueExW: on a buffer too small, kErrorMoreData with the size needed.
    virtual std::uint32_t QueryValue(
        Key key, const QString& name, std::uint32_t* type, std::uint8_t* data, std::uint32_t* size)
        = 0;
    /// The value reads back at once through every open key of this object.
    virtual std::uint32_t SetValue(
        Key key, const QString& name, std::uint32_t type, const std::uint8_t* data, std::uint32_t size)
        = 0;
    /// As RegCloseKey; where changes are stored only when a key is closed (the export
    /// file below), also the error of storing them.
    virtual std::uint32_t CloseKey(Key key) = 0;
};

/// The machine's registry: the real one on Windows; elsewhere a registry export file
/// (KORVAN_REGISTRY_FILE, by default /etc/korvan/machine.reg). The file keeps its encoding
/// (UTF-8, or UTF-16LE as the registry editor exports), owner and mode; the changes made
/// through open keys are written when a key is closed, each time in one replacement of the
/// whole file under a lock that writers in other processes share ("<file>.lock").
std::unique_ptr<MachineRegistry> CreateMachineRegistry();
