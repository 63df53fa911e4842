#include "korquery/ProcessEnd.h"

#include <cstdio>
#include <cstdlib>

void EndProcessNow(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
