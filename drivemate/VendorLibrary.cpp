#include "drivemate/VendorLibrary.h"

#include <windows.h>

VendorLibrary::~VendorLibrary()
{
    Unload();
}

bool VendorLibrary::Load(const std::wstring& path)
{
    Unload();
    // The library's own imports come from its directory and System32 only, never from the
    // current directory or PATH, which the installing account's environment decides.
    m_module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    return m_module != nullptr;
}

void VendorLibrary::Unload()
{
    if (m_module != nullptr) {
        FreeLibrary(static_cast<HMODULE>(m_module));
        m_module = nullptr;
    }
}

VendorLibrary::Address VendorLibrary::FindAddress(const char* name) const
{
    if (m_module == nullptr)
        return nullptr;
    return reinterpret_cast<Address>(GetProcAddress(static_cast<HMODULE>(m_module), name));
}
