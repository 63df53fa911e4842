#include "drivemate/PackageExtractor.h"

#include "drivemate/PackedFile.h"
#include "drivemate/WorkDirectory.h"

#include <windows.h>

namespace {

constexpr WORD kResourceType = 100;

struct CarriedFile {
    WORD resource;
    const wchar_t* name;
};
constexpr CarriedFile kCarriedFiles[] = {{154, L"grddrv.dll"}, {155, L"GrdDriversRU.msi"}};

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

bool ExtractFile(HMODULE module, const CarriedFile& carried, const WorkDirectory& directory, ExtractedFiles& files)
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

    const std::wstring path = directory.FilePath(carried.name);
    files.paths.reserve(files.paths.size() + 1); // no allocation between creating and listing
    // A new file only: the directory is new, so anything of that name was not made by this call.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    HandleCloser fileCloser(file);
    files.paths.push_back(path);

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

// Opens a complete file again for reading only, sharing only reading, and keeps it open.
bool Hold(const std::wstring& path, ExtractedFiles& files)
{
    files.held.reserve(files.held.size() + 1); // no allocation between opening and keeping
    const HANDLE held = CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE)
        return false;
    files.held.push_back(held);
    return true;
}

} // namespace

bool ExtractPackage(const WorkDirectory& directory, ExtractedFiles& files)
{
    const HMODULE module = OwnModule();
    if (module == nullptr)
        return false;
    for (const CarriedFile& carried : kCarriedFiles) {
        // The writing handle is closed before the file is held: the library loader shares
        // reading only.
        if (!ExtractFile(module, carried, directory, files) || !Hold(files.paths.back(), files))
            return false;
    }
    return true;
}

void RemoveExtractedFiles(ExtractedFiles& files)
{
    for (void* held : files.held)
        CloseHandle(static_cast<HANDLE>(held));
    files.held.clear();
    for (const std::wstring& path : files.paths)
        DeleteFileW(path.c_str());
    files.paths.clear();
}
