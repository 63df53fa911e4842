#include "InstanceClaim.h"

#include "InstanceLock.h"
#include "UserScopedName.h"

#include <QSharedMemory>
#include <QSystemSemaphore>

bool ClaimSingleInstance(
    const QString& key, QSharedMemory& memory, InstanceLock& lock, const std::function<void()>& becomeOwner)
{
    QSystemSemaphore semaphore(UserScopedName(key + QStringLiteral("_SEMAPHORE")), 1, QSystemSemaphore::Open);
    // Without the semaphore the check still runs, only without the guarantee against a tie.
    const bool acquired = semaphore.acquire();

    memory.setKey(UserScopedName(key + QStringLiteral("_SHARED_MEM")));
    bool running = memory.attach(QSharedMemory::ReadWrite);
    if (running) {
        // Attached with nobody holding the lock: the owner was killed; this start continues it.
        if (lock.TakeOverLeftOver())
            running = false;
    } else {
        memory.create(1, QSharedMemory::ReadWrite);
        lock.Hold();
    }
    if (!running && becomeOwner)
        becomeOwner();

    if (acquired)
        semaphore.release();
    return running;
}
