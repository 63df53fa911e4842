#pragma once

// KorControl's check-only single-instance lock: the same semaphore and shared memory as
// QSingleInstanceGuard, without the server; a second start only learns that one runs.

#include "common/InstanceClaim.h"

#include <QString>

class SingleInstanceLock final {
public:
    /// Checks at once whether another instance runs; if not, this one is the running instance
    /// until the lock is destroyed.
    explicit SingleInstanceLock(const QString& key);
    Q_DISABLE_COPY_MOVE(SingleInstanceLock)

    /// Whether another instance was running when the lock was made.
    bool AnotherInstanceRunning() const;

private:
    InstanceClaim m_claim;
    bool m_running = false;
};
