/*
 * Sets up the forked child before exec: own session, SIGTERM on parent's death.
 */
#include "service-sim/ServiceProcess.h"

#include <csignal>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

void ServiceProcess::setupChildProcess()
{
    ::setsid();
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
}
