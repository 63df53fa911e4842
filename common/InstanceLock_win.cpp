#include "InstanceLock.h"

// A file mapping ends with the last handle to it, also when its process is killed: a segment that
// can be attached always belongs to a live instance, and there is nothing to hold.

InstanceLock::InstanceLock(const QString& name)
    : m_name(name)
{
}

InstanceLock::~InstanceLock() = default;

bool InstanceLock::TakeOverLeftOver()
{
    return false;
}

void InstanceLock::Hold() { }

bool InstanceLock::TryLock()
{
    return false;
}
