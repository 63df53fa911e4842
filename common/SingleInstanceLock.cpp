/*
 * Makes the claim once, in the constructor, and afterwards only repeats the stored answer.
 */
#include "common/SingleInstanceLock.h"

#include "common/InstanceClaim.h"

SingleInstanceLock::SingleInstanceLock(const QString& key)
{
    m_running = m_claim.Claim(key, {});
}

bool SingleInstanceLock::AnotherInstanceRunning() const
{
    return m_running;
}
