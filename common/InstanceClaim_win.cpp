#include "common/InstanceClaim.h"

#include "common/UserScopedName.h"

#include <QSharedMemory>
#include <QSystemSemaphore>

struct InstanceClaim::State {
    QSharedMemory memory; ///< attached or created for the process's lifetime
};

InstanceClaim::InstanceClaim()
    : m_state(std::make_unique<State>())
{
}

InstanceClaim::~InstanceClaim() = default;

bool InstanceClaim::Claim(const QString& key, const std::function<void()>& becomeOwner)
{
    QSystemSemaphore semaphore(UserScopedName(key + QStringLiteral("_SEMAPHORE")), 1, QSystemSemaphore::Open);
    // Without the semaphore the check still runs, only without the guarantee against a tie.
    const bool acquired = semaphore.acquire();

    QSharedMemory& memory = m_state->memory;
    memory.setKey(UserScopedName(key + QStringLiteral("_SHARED_MEM")));
    const bool running = memory.attach(QSharedMemory::ReadWrite);
    if (!running) {
        memory.create(1, QSharedMemory::ReadWrite);
        if (becomeOwner)
            becomeOwner();
    }

    if (acquired)
        semaphore.release();
    return running;
}
