#include "korquery/StandardOutputMode.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

namespace {

// The console's own code page, while korquery has set UTF-8 in its place.
UINT g_consoleCodePage = 0;

} // namespace

void SetBinaryStandardOutput()
{
    _setmode(_fileno(stdout), _O_BINARY);
    // The text is UTF-8: a console shows it as such while korquery runs (its own code page,
    // 866 for Russian, would garble it), and gets its code page back at the end.
    if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR) {
        const UINT own = GetConsoleOutputCP();
        if (own != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
            g_consoleCodePage = own;
    }
}

void RestoreStandardOutput()
{
    if (g_consoleCodePage != 0)
        SetConsoleOutputCP(g_consoleCodePage);
    g_consoleCodePage = 0;
}
