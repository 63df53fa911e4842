#include "PackageExtractor.h"

#include "PackedFile.h"
#include "TempDirectory.h"

#include <windows.h>

namespace {

constexpr WORD kResourceType = 100;

struct CarriedFile {
    WORD resource;
    const wchar_t* name;
};
constexpr CarriedFile kCarriedFiles[] = {{154, L"grddrv.dll"}, {155, L"GrdDriversRU.msi"}};
// The English package is never carried, but an older Drivemate may have left it behind.
constexpr const wchar_t* kEnglishPackage = L"GrdDriversEN.msi";

// Closes a Windows handle at the end of a scope.
class HandleCloser final {
public:
    explicit HandleCloser(HANDLE handle)
        : m_handle(handle)
    {
    }
    ~HandleCloser()
    {
        if (m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    HandleCloser(const HandleCloser&) = delete;
    HandleCloser& operator=(const HandleCloser&) = delete;

private:
    HANDLE m_handle;
};

// The module whose code this is: Drivemate itself, not the program that loaded it.
HMODULE OwnModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&OwnModule), &module);
    return module;
}

bool ExtractFile(HMODULE module, const CarriedFile& carried, const std::wstring& directory)
{
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(carried.resource), MAKEINTRESOURCEW(kResourceType));
    if (resource == nullptr)
        return false;
    const HGLOBAL loaded = LoadResource(module, resource);
    const auto* data = loaded != nullptr ? static_cast<const unsigned char*>(LockResource(loaded)) : nullptr;
    const DWORD length = SizeofResource(module, resource);
    PackedFileHeader header;
    if (data == nullptr || !ReadPackedHeader(data, length, header))
        return false;

    const std::wstring path = directory + carried.name;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    HandleCloser fileCloser(file);

    // Mapping with the unpacked size gives the file that size.
    const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, header.size, nullptr);
    if (mapping == nullptr)
        return false;
    bool inflated = false;
    {
        HandleCloser mappingCloser(mapping);
        void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, header.size);
        if (view == nullptr)
            return false;
        inflated = InflateExactly(
            data + kPackedHeaderSize, length - kPackedHeaderSize, static_cast<unsigned char*>(view), header.size);
        UnmapViewOfFile(view);
    }
    // The time is set once the bytes are written, so that writing does not replace it.
    FILETIME lastWrite;
    lastWrite.dwLowDateTime = static_cast<DWORD>(header.lastWriteTime);
    lastWrite.dwHighDateTime = static_cast<DWORD>(header.lastWriteTime >> 32);
    return SetFileTime(file, nullptr, nullptr, &lastWrite) != FALSE && inflated;
}

} // namespace

bool ExtractPackage(const std::wstring& directory)
{
    if (directory.size() >= kTempPathLimit)
        return false;
    const HMODULE module = OwnModule();
    if (module == nullptr)
        return false;
    for (const CarriedFile& carried : kCarriedFiles) {
        if (!ExtractFile(module, carried, directory))
            return false;
    }
    return true;
}

void RemoveExtractedFiles(const std::wstring& directory)
{
    if (directory.size() >= kTempPathLimit)
        return;
    for (const CarriedFile& carried : kCarriedFiles)
        DeleteFileW((directory + carried.name).c_str());
    DeleteFileW((directory + kEnglishPackage).c_str());
}
