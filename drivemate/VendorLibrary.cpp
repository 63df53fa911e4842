#include "drivemate/VendorLibrary.h"

#include <windows.h>

VendorLibrary::~VendorLibrary()
{
    Unload();
}

bool VendorLibrary::Load(const std::wstring& path)
{
    Unload();
    m_module = LoadLibraryW(path.c_str());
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
