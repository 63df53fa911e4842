#include "common/SharedMapping.h"

#include "common/FileLock.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace shared_mapping {

namespace {

constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorGenFailure = 31;

// Another process holds an exclusive lock only for a moment (while it checks for a
// publisher): a lock is retried for up to 20 × 5 ms before the holder counts as lasting.
constexpr int kLockAttempts = 20;
constexpr std::chrono::milliseconds kLockPause(5);
// Rounds of creation lost to a concurrent publisher before giving up.
constexpr int kCreateAttempts = 5;
// Copies of a block being rewritten, until two in a row agree.
constexpr int kCopyAttempts = 4;

// "Global\KORMANAGER_SRV_MF" is the shared-memory object "/KORMANAGER_SRV_MF".
QByteArray PosixName(const QString& name)
{
    QString base = name;
    const int slash = base.indexOf(QLatin1Char('\\'));
    if (slash >= 0)
        base = base.mid(slash + 1);
    return "/" + base.toUtf8();
}

int Fd(const Mapping& mapping)
{
    return int(mapping.handle) - 1;
}

std::uint32_t WindowsError(int error)
{
    switch (error) {
    case ENOENT:
        return kErrorFileNotFound;
    case EACCES:
    case EPERM:
        return kErrorAccessDenied;
    case EEXIST:
        return kErrorAlreadyExists;
    case EMFILE:
    case ENFILE:
        return 4; // ERROR_TOO_MANY_OPEN_FILES
    case ENOMEM:
    case ENOSPC:
        return 8; // ERROR_NOT_ENOUGH_MEMORY
    default:
        return kErrorGenFailure;
    }
}

/// A lock of `kind`, tried again while another process holds a conflicting one: 0, or the
/// errno (EWOULDBLOCK when the holder lasts).
int Lock(int fd, FileLock::Kind kind)
{
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        const int error = FileLock::Lock(fd, kind, FileLock::Wait::Refuse);
        if (error != EWOULDBLOCK)
            return error;
        std::this_thread::sleep_for(kLockPause);
    }
    return EWOULDBLOCK;
}

/// Whether `name` still names the object open at `fd` (and not a newer one, or none).
bool IsNamed(int fd, const QByteArray& name)
{
    const int current = ::shm_open(name.constData(), O_RDONLY | O_CLOEXEC, 0);
    if (current < 0)
        return false;
    struct stat mine { };
    struct stat named { };
    const bool same = ::fstat(fd, &mine) == 0 && ::fstat(current, &named) == 0 && mine.st_dev == named.st_dev
        && mine.st_ino == named.st_ino;
    ::close(current);
    return same;
}

/// An object of that name exists: kErrorAlreadyExists while its publisher holds it;
/// 0 once it is gone, a left-over of a publisher that died being removed here.
std::uint32_t RemoveIfLeftOver(const QByteArray& name)
{
    const int fd = ::shm_open(name.constData(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return errno == ENOENT ? 0 : WindowsError(errno);
    std::uint32_t error = 0;
    if (const int lockError = Lock(fd, FileLock::Kind::Exclusive))
        error = lockError == EWOULDBLOCK ? kErrorAlreadyExists : WindowsError(lockError);
    // Holding the object exclusively, no publisher can be using it, nor another process
    // be removing it; the name is checked so that a newer object is never removed.
    else if (IsNamed(fd, name) && ::shm_unlink(name.constData()) != 0 && errno != ENOENT)
        error = WindowsError(errno);
    ::close(fd);
    return error;
}

bool ReadFully(int fd, std::vector<std::uint8_t>& buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t count = ::pread(fd, buffer.data() + done, buffer.size() - done, off_t(done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        done += std::size_t(count);
    }
    return true;
}

} // namespace

std::uint32_t OpenExisting(const QString& name, std::size_t size, Mapping& mapping)
{
    Close(mapping);
    const int fd = ::shm_open(PosixName(name).constData(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return WindowsError(errno);
    // A lock that can be taken means that no publisher holds the object: it is left over
    // from one that died, and there is no Manager. (The next publisher removes it.)
    if (FileLock::Lock(fd, FileLock::Kind::Exclusive, FileLock::Wait::Refuse) == 0) {
        ::close(fd);
        return kErrorFileNotFound;
    }
    // Copied, not mapped: the object can be shrunk at any time, and reading a mapping past
    // the object's end faults. A block being rewritten is copied until two copies agree.
    std::vector<std::uint8_t> copy(size);
    std::vector<std::uint8_t> again(size);
    bool complete = ReadFully(fd, copy);
    for (int attempt = 1; complete && attempt < kCopyAttempts; ++attempt) {
        complete = ReadFully(fd, again);
        if (!complete || again == copy)
            break;
        copy.swap(again);
    }
    ::close(fd);
    if (!complete)
        return kErrorAccessDenied; // as a view larger than the mapping
    mapping.copy = std::move(copy);
    mapping.view = mapping.copy.data();
    mapping.size = size;
    return 0;
}

std::uint32_t Create(const QString& name, std::size_t size, Mapping& mapping)
{
    Close(mapping);
    const QByteArray posixName = PosixName(name);
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        const int fd = ::shm_open(posixName.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno != EEXIST)
                return WindowsError(errno);
            if (const std::uint32_t error = RemoveIfLeftOver(posixName))
                return error;
            continue;
        }
        // The lock lasts as long as this process keeps the descriptor, and not beyond its
        // end. Another publisher may have taken the new, still unlocked object for a
        // left-over and removed it: then the name is no longer ours, and we start again.
        if (Lock(fd, FileLock::Kind::Shared) != 0 || !IsNamed(fd, posixName)) {
            ::close(fd);
            continue;
        }
        mapping.handle = fd + 1;
        mapping.created = true;
        mapping.name = posixName;
        if (::ftruncate(fd, off_t(size)) != 0) {
            const std::uint32_t error = WindowsError(errno);
            Close(mapping);
            return error;
        }
        void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (view == MAP_FAILED) {
            const std::uint32_t error = WindowsError(errno);
            Close(mapping);
            return error;
        }
        mapping.view = view;
        mapping.size = size;
        return 0;
    }
    return kErrorAlreadyExists;
}

void Close(Mapping& mapping)
{
    if (mapping.view && mapping.copy.empty())
        ::munmap(mapping.view, mapping.size);
    // A Windows mapping ends with its creator's last handle; a POSIX object must be
    // removed, while its lock still keeps others from removing or replacing it.
    if (mapping.created && mapping.handle && IsNamed(Fd(mapping), mapping.name))
        ::shm_unlink(mapping.name.constData());
    if (mapping.handle)
        ::close(Fd(mapping));
    mapping = Mapping();
}

} // namespace shared_mapping
