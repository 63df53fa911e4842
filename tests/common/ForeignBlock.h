#pragma once

// What other processes can do to a shared block, done with the system's own calls, so
// that tests can show the readers and publishers coping with it. Where the system does
// not allow it (a Windows mapping ends with its last handle and never shrinks), each
// function reports false.

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace foreign_block {

/// Leaves a block `name` holding `content` as a publisher that was killed leaves it:
/// present, but held by no process.
bool LeaveUnheld(const QString& name, const QByteArray& content);
/// Shrinks the block `name` to `size` bytes, under whoever has it open.
bool Shrink(const QString& name, std::size_t size);
/// Removes the block `name`, whoever made it.
void Remove(const QString& name);

} // namespace foreign_block
