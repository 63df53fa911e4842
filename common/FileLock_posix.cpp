/*
 * Wraps flock around a descriptor that one object owns at a time. Acquire opens, checks and locks
 * the file, and stores the descriptor only once all of that has succeeded. Moves hand it on
 * through Take, while the destructor, move assignment and a new Acquire give up the old one
 * through Release.
 */
#include "common/FileLock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

int FileLock::Lock(int fd, Kind kind, Wait wait)
{
    const int operation = (kind == Kind::Exclusive ? LOCK_EX : LOCK_SH) | (wait == Wait::Refuse ? LOCK_NB : 0);
    while (::flock(fd, operation) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

int FileLock::Unlock(int fd)
{
    while (::flock(fd, LOCK_UN) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

FileLock::~FileLock()
{
    Release();
}

FileLock::FileLock(FileLock&& other) noexcept
    : m_fd(other.Take())
{
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    // Without this test, self-assignment would drop the lock.
    if (this != &other) {
        Release();
        m_fd = other.Take();
    }
    return *this;
}

int FileLock::Acquire(const QString& path, unsigned openFlags, unsigned permissions, Wait wait)
{
    // Comes before the open, so a failed Acquire also loses the earlier lock.
    Release();
    int flags = O_CLOEXEC;
    flags |= (openFlags & kOwnFile) ? O_RDWR | O_NOFOLLOW : O_RDONLY;
    if (openFlags & kNoFollow)
        flags |= O_NOFOLLOW;
    if (openFlags & kCreate)
        flags |= O_CREAT;
    const int fd = ::open(QFile::encodeName(path).constData(), flags, mode_t(permissions));
    if (fd < 0)
        return errno;
    if (openFlags & kOwnFile) {
        struct stat status { };
        // Checked on the open descriptor, not the path, so the file examined is the one that gets
        // locked.
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
            ::close(fd);
            return EPERM;
        }
    }
    if (const int error = Lock(fd, Kind::Exclusive, wait)) {
        ::close(fd);
        return error;
    }
    m_fd = fd;
    return 0;
}

void FileLock::Release()
{
    if (m_fd < 0)
        return;
    Unlock(m_fd);
    ::close(m_fd);
    m_fd = -1;
}

int FileLock::Take()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}
