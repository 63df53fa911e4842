/*
 * Before exec, the child asks Linux for SIGTERM when its parent ends.
 */
#include "tests/support/TiedProcess.h"

#include <csignal>
#ifdef __linux__
#include <sys/prctl.h>
#endif

void TiedProcess::setupChildProcess()
{
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
}
