/*
 * Asks a child to stop by SIGTERM, which needs no preparation.
 */
#include "tests/support/StopRequest.h"

void PrepareStopRequest(QProcess&)
{
}

bool RequestStop(QProcess& process)
{
    process.terminate(); // SIGTERM
    return true;
}
