/*
 * Empty bodies let main call both notices without a platform check.
 */
#include "manager-sim/ReadyNotice.h"

void NotifyReady()
{
}

void NotifyStopping()
{
}
