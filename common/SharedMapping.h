#pragma once

// The system's named shared memory under SharedValueBlock: a named file mapping on
// Windows, a POSIX shared-memory object elsewhere (named by the part after "Global\").

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace shared_mapping {

struct Mapping {
    std::intptr_t handle = 0; ///< the mapping handle or descriptor; 0 when none
    void* view = nullptr;
    std::size_t size = 0;
    bool created = false; ///< made by this process (removed again when it closes it)
    QByteArray name;      ///< the system's name of a created mapping, where it must be removed
};

/// Opens an existing mapping for reading and maps its first `size` bytes read-only.
/// Fails when the mapping is smaller than `size`.
bool OpenExisting(const QString& name, std::size_t size, Mapping& mapping);
/// Creates a mapping of `size` bytes and maps all of it for reading and writing.
bool Create(const QString& name, std::size_t size, Mapping& mapping);
/// Unmaps the view and closes the handle, each if present.
void Close(Mapping& mapping);

} // namespace shared_mapping
