#include "ReadyNotice.h"

void NotifyReady()
{
}

void NotifyStopping()
{
}
