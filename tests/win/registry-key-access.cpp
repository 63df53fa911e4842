// Sets who may do what with a key under HKEY_LOCAL_MACHINE and every key below it (their
// DACLs, written in SDDL), so that a test can make the Manager's settings unwritable for an
// administrator, as Windows does for a program without the rights, and give the rights back
// afterwards. The key is created when missing.
//   registry-key-access.exe KEY SDDL      e.g. "Software\Quenmark\Korvan" "D:(A;;KRWD;;;WD)"
// Exit status 0 when every DACL is set, 1 when not (the reason on standard error).
#include <windows.h>

#include <sddl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

LONG SetAccess(HKEY parent, const std::wstring& name, PSECURITY_DESCRIPTOR descriptor)
{
    HKEY key = nullptr;
    LONG error = ::RegCreateKeyExW(parent, name.c_str(), 0, nullptr, 0,
        READ_CONTROL | WRITE_DAC | KEY_ENUMERATE_SUB_KEYS | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    if (error != ERROR_SUCCESS) {
        std::fprintf(stderr, "cannot open a key: error %ld\n", error);
        return error;
    }
    std::vector<std::wstring> children;
    wchar_t child[256];
    for (DWORD index = 0;; ++index) {
        DWORD length = DWORD(sizeof(child) / sizeof(child[0]));
        if (::RegEnumKeyExW(key, index, child, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        children.emplace_back(child, length);
    }
    for (const std::wstring& below : children) {
        error = SetAccess(key, below, descriptor);
        if (error != ERROR_SUCCESS)
            break;
    }
    if (error == ERROR_SUCCESS) {
        error = ::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
        if (error != ERROR_SUCCESS)
            std::fprintf(stderr, "cannot set a key's access: error %ld\n", error);
    }
    ::RegCloseKey(key);
    return error;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: registry-key-access.exe KEY SDDL\n");
        return 1;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(argv[2], SDDL_REVISION_1, &descriptor, nullptr)) {
        std::fprintf(stderr, "not a security descriptor: error %lu\n", ::GetLastError());
        return 1;
    }
    const LONG error = SetAccess(HKEY_LOCAL_MACHINE, argv[1], descriptor);
    ::LocalFree(descriptor);
    return error == ERROR_SUCCESS ? 0 : 1;
}
