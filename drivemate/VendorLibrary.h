#pragma once

#include <string>

// The vendor's driver setup library, loaded by full path for the duration of one export
// call and unloaded by Unload or at the end of the owner's scope.
class VendorLibrary final {
public:
    VendorLibrary() = default;
    ~VendorLibrary();
    VendorLibrary(const VendorLibrary&) = delete;
    VendorLibrary& operator=(const VendorLibrary&) = delete;

    bool Load(const std::wstring& path);
    void Unload();

    /// The exported function `name` as a pointer of type Fn, or null when missing.
    template <typename Fn>
    Fn Find(const char* name) const
    {
        return reinterpret_cast<Fn>(FindAddress(name));
    }

private:
    using Address = void (*)();
    Address FindAddress(const char* name) const;

    void* m_module = nullptr;
};
