#pragma once

// A kernel lock (flock) on a file, for the POSIX writers and lock holders: the Manager's
// registry file, the single-instance claim, the shared block and KorMonitor's settings.
// The lock ends when its holder closes the file or ends, also when it is killed, so a lock
// never outlives its holder. Locks taken through separate opens of one file exclude each
// other, within one process as between processes. POSIX only (built for no other system).

#include <QString>
#include <QtGlobal>

class FileLock final {
public:
    enum class Kind { Exclusive, Shared };
    /// Block waits for the holder to let go; Refuse answers EWOULDBLOCK at once.
    enum class Wait { Block, Refuse };
    /// How Acquire() opens the file; combined with `|`.
    enum OpenFlag : unsigned {
        kCreate = 0x1, ///< made when missing, with the permissions given (less the umask)
        kNoFollow = 0x2, ///< a symbolic link is refused (ELOOP)
        /// Only a regular file of this process's user (otherwise EPERM), opened for reading
        /// and writing, never through a symbolic link: a file that no other user can lock
        /// in its place.
        kOwnFile = 0x4,
    };

    /// `kind` of lock on the open file `fd`, tried again after a signal: 0, or the errno
    /// (EWOULDBLOCK when refused). The lock belongs to the open file, not to `fd` alone.
    static int Lock(int fd, Kind kind, Wait wait);
    /// Gives up the lock on the open file `fd`: 0, or the errno.
    static int Unlock(int fd);

    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    /// The lock moves with the file; the one left behind holds nothing.
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;

    /// Opens `path` as `openFlags` say and takes an exclusive lock on it. 0 once held;
    /// otherwise the errno of the open or the lock (EWOULDBLOCK only when another holder
    /// refuses a Wait::Refuse), and nothing is held. A lock held before is released first.
    int Acquire(const QString& path, unsigned openFlags, unsigned permissions, Wait wait);
    bool IsHeld() const { return m_fd >= 0; }
    /// Unlocks and closes the file (even a copy of the descriptor in a child that has not
    /// yet run its program then holds nothing).
    void Release();
    /// Hands the open, locked file over to the caller, whose close() releases the lock;
    /// -1 when none is held.
    int Take();

private:
    int m_fd = -1;
};
