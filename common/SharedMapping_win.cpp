/*
 * Puts named shared memory on Win32 file mappings. OpenExisting and Create first close what the
 * Mapping holds, then store the new handle in it and leave the view to MapView, which closes
 * everything again on failure. So a Mapping ends up either complete or empty, and Close suits both
 * states.
 */
#include "common/SharedMapping.h"

#include <windows.h>

namespace shared_mapping {

namespace {

HANDLE Handle(const Mapping& mapping)
{
    return reinterpret_cast<HANDLE>(mapping.handle);
}

const wchar_t* Wide(const QString& text)
{
    // The cast works because wchar_t is 16 bits wide on Windows; the pointer is into the string's
    // own buffer and holds only while that string lives unchanged.
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

// The failure's code, never 0 (which would read as success).
std::uint32_t LastError()
{
    const DWORD error = ::GetLastError();
    return error != 0 ? error : ERROR_GEN_FAILURE;
}

std::uint32_t MapView(Mapping& mapping, DWORD access, std::size_t size)
{
    void* view = ::MapViewOfFile(Handle(mapping), access, 0, 0, size);
    if (!view) {
        // Taken before Close, whose own system calls could replace the thread's last error.
        const std::uint32_t error = LastError();
        Close(mapping);
        return error;
    }
    mapping.view = view;
    mapping.size = size;
    return 0;
}

} // namespace

std::uint32_t OpenExisting(const QString& name, std::size_t size, Mapping& mapping)
{
    Close(mapping);
    const HANDLE handle = ::OpenFileMappingW(FILE_MAP_READ, FALSE, Wide(name));
    if (!handle)
        return LastError();
    mapping.handle = reinterpret_cast<std::intptr_t>(handle);
    // A view larger than the mapping cannot be made, so a short mapping fails here.
    return MapView(mapping, FILE_MAP_READ, size);
}

std::uint32_t Create(const QString& name, std::size_t size, Mapping& mapping)
{
    Close(mapping);
    // INVALID_HANDLE_VALUE asks for memory backed by the paging file instead of a disk file. For a
    // name already in use the call still returns a handle, to the existing mapping, so success
    // alone does not prove that the block is new.
    const HANDLE handle
        = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, DWORD(size), Wide(name));
    if (!handle)
        return LastError();
    // The name is another publisher's: leave its mapping alone.
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(handle);
        return kErrorAlreadyExists;
    }
    mapping.handle = reinterpret_cast<std::intptr_t>(handle);
    mapping.created = true;
    return MapView(mapping, FILE_MAP_READ | FILE_MAP_WRITE, size);
}

void Close(Mapping& mapping)
{
    if (mapping.view)
        ::UnmapViewOfFile(mapping.view);
    if (mapping.handle)
        ::CloseHandle(Handle(mapping));
    // Clearing the fields makes a second Close do nothing.
    mapping = Mapping();
}

} // namespace shared_mapping
