#pragma once

// The system's named shared memory under SharedValueBlock: a named file mapping on
// Windows, a POSIX shared-memory object elsewhere (named by the part after "Global\").
//
// A block exists only while its publisher runs. On Windows the mapping ends with its
// creator's last handle. A POSIX object outlives a killed creator, so the creator holds
// a lock on it for its lifetime: an object that nobody holds locked is left over from a
// publisher that died, and counts as absent.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace shared_mapping {

constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorAlreadyExists = 183;

struct Mapping {
    std::intptr_t handle = 0; ///< the mapping handle or descriptor; 0 when none
    void* view = nullptr;
    std::size_t size = 0;
    bool created = false; ///< made by this process (removed again when it closes it)
    QByteArray name; ///< the system's name of a created mapping, where it must be removed
    /// A reader's private copy of the bytes, where they are copied rather than mapped
    /// (a POSIX object can be shrunk under a mapping, and reading it then faults).
    std::vector<std::uint8_t> copy;
};

/// Opens an existing mapping for reading and makes its first `size` bytes readable at
/// `view`: mapped read-only, or copied. Fails when the mapping is smaller than `size` or
/// its publisher has ended. 0 on success, otherwise a Windows error code
/// (kErrorFileNotFound when there is no live mapping of that name).
std::uint32_t OpenExisting(const QString& name, std::size_t size, Mapping& mapping);
/// Creates a mapping of `size` bytes and maps all of it for reading and writing. Refuses
/// with kErrorAlreadyExists while another publisher holds the name; 0 on success.
std::uint32_t Create(const QString& name, std::size_t size, Mapping& mapping);
/// Unmaps the view and closes the handle, each if present; a created POSIX object is
/// removed.
void Close(Mapping& mapping);

} // namespace shared_mapping
