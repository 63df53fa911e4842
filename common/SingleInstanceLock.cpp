#include "SingleInstanceLock.h"

#include "InstanceClaim.h"
#include "UserScopedName.h"

SingleInstanceLock::SingleInstanceLock(const QString& key)
    : m_lock(UserScopedName(key + QStringLiteral("_SHARED_MEM")))
{
    m_running = ClaimSingleInstance(key, m_sharedMemory, m_lock, {});
}

bool SingleInstanceLock::AnotherInstanceRunning() const
{
    return m_running;
}
