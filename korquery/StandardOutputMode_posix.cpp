#include "korquery/StandardOutputMode.h"

void SetBinaryStandardOutput()
{
    // POSIX streams never translate line ends.
}

void RestoreStandardOutput()
{
}
