#pragma once

// The running instance's lock, held for the lifetime of its process.
//
// The instance's shared memory segment marks it as running. On Windows a segment ends with the
// last process that holds it, also a killed one. A System V segment (POSIX) outlives a killed
// owner; there the owner also holds an exclusive lock on a file of the user's, which the system
// releases however the process ends: a segment that can be attached while the lock is free is a
// left-over, and the new start takes it over.

#include <QString>
#include <QtGlobal>

class InstanceLock final {
public:
    /// `name`: the system's (user-scoped) name of the instance's shared memory segment.
    explicit InstanceLock(const QString& name);
    ~InstanceLock();
    Q_DISABLE_COPY_MOVE(InstanceLock)

    /// For a segment that could be attached: true when it is left over from an instance that
    /// ended without removing it; this object then holds the lock. Always false where segments
    /// end with their owner (Windows).
    bool TakeOverLeftOver();
    /// For a segment this process created: holds the lock, where there is one, for as long as
    /// this object lives.
    void Hold();

private:
    bool TryLock();

    QString m_name;
    int m_fd = -1; ///< the locked file's descriptor (POSIX); -1 while not held
};
