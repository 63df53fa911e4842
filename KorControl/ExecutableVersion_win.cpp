/*
 * Reads the version from the file's resource in three steps: size, data, root block. A size of 0
 * counts as no version; past that point found stays true, and failures are told through error.
 */
#include "KorControl/ExecutableVersion.h"

#include <windows.h>

#include <vector>

ProductVersionRead ReadProductVersion(const QString& path)
{
    ProductVersionRead result;
    const std::wstring file = path.toStdWString();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0)
        return result;
    result.found = true;
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) {
        result.error = GetLastError();
        return result;
    }
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr
        || length < sizeof(VS_FIXEDFILEINFO)) {
        // The root block is missing: a damaged version resource.
        result.error = GetLastError() != 0 ? GetLastError() : ERROR_RESOURCE_TYPE_NOT_FOUND;
        return result;
    }
    // 0x00030008 and 0x002C0000 give 3, 8 and 44, thus "3.08.0044"; the low word of the second is
    // not used.
    result.text = FormatProductVersion(
        HIWORD(info->dwProductVersionMS), LOWORD(info->dwProductVersionMS), HIWORD(info->dwProductVersionLS));
    return result;
}
