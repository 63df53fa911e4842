/*
 * Stops the Windows C runtime from turning LF into CR LF.
 */
#include "StandardOutputMode.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

void SetBinaryStandardOutput()
{
    _setmode(_fileno(stdout), _O_BINARY);
}
