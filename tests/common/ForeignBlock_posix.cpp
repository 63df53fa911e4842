/*
 * Acts on shared-memory objects by name and closes each descriptor before returning, so nothing
 * here keeps a block open or mapped.
 */
#include "tests/common/ForeignBlock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace foreign_block {

namespace {

// The shared-memory object of a block: "Local\kortest" is "/kortest".
QByteArray ObjectName(const QString& name)
{
    // A name without a backslash is used whole, since indexOf then gives -1 and the cut starts at
    // 0.
    return "/" + name.mid(name.indexOf(QLatin1Char('\\')) + 1).toUtf8();
}

} // namespace

bool LeaveUnheld(const QString& name, const QByteArray& content)
{
    // O_EXCL makes an existing block a failure instead of overwriting it.
    const int fd = ::shm_open(ObjectName(name).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The write also gives the new, empty object its size.
    const bool written = ::pwrite(fd, content.constData(), std::size_t(content.size()), 0) == content.size();
    ::close(fd);
    return written;
}

bool Shrink(const QString& name, std::size_t size)
{
    const int fd = ::shm_open(ObjectName(name).constData(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool shrunk = ::ftruncate(fd, off_t(size)) == 0;
    ::close(fd);
    return shrunk;
}

void Remove(const QString& name)
{
    ::shm_unlink(ObjectName(name).constData());
}

} // namespace foreign_block
