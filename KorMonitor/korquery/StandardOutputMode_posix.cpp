#include "StandardOutputMode.h"

void SetBinaryStandardOutput()
{
    // POSIX streams never translate line ends.
}
