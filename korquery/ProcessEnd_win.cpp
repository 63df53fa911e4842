#include "korquery/ProcessEnd.h"

#include "korquery/StandardOutputMode.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

void EndProcessNow(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    RestoreStandardOutput();
    // Not ExitProcess (nor _Exit, which calls it): it ends the other threads wherever they
    // are and then runs every library's detach code, which may need a lock that one of them
    // held. TerminateProcess runs none of it.
    TerminateProcess(GetCurrentProcess(), UINT(status));
    std::_Exit(status); // not reached
}
