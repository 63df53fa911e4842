#include "korquery/StandardOutputMode.h"

#include <windows.h>

#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

namespace {

UINT g_consoleCodePage = 0;

void RestoreConsoleCodePage()
{
    SetConsoleOutputCP(g_consoleCodePage);
}

} // namespace

void SetBinaryStandardOutput()
{
    _setmode(_fileno(stdout), _O_BINARY);
    // The text is UTF-8: a console shows it as such while korquery runs (its own code page,
    // 866 for Russian, would garble it), and gets its code page back at the end.
    if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR) {
        g_consoleCodePage = GetConsoleOutputCP();
        if (g_consoleCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
            std::atexit(RestoreConsoleCodePage);
    }
}
