#include "TempDirectory.h"

#include <windows.h>

bool FindTempDirectory(TempDirectory& directory)
{
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, buffer);
    if (length == 0 || length >= kTempPathLimit)
        return false;
    std::wstring path(buffer, length);
    if (path.back() != L'\\')
        path += L'\\';

    char ansi[256];
    if (WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, ansi, sizeof ansi, nullptr, nullptr) == 0)
        return false;
    directory.path = path;
    directory.ansiPath = ansi;
    return true;
}
