/*
 * Asks Windows for the temporary directory, refuses one of kTempPathLimit characters or more, and
 * makes it end in a backslash.
 */
#include "drivemate/TempDirectory.h"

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
    directory.path = path;
    return true;
}
