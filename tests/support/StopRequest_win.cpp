#include "tests/support/StopRequest.h"

#include <windows.h>

namespace {

// Handles (swallows) the Ctrl+C meant for the child. Ignoring it with a null handler instead
// would be inherited by every program started later, which then could not be stopped this way.
BOOL WINAPI SwallowControlEvent(DWORD event)
{
    return event == CTRL_C_EVENT ? TRUE : FALSE;
}

} // namespace

void PrepareStopRequest(QProcess& process)
{
    // A hidden console of its own, so that a Ctrl+C sent there reaches this program alone.
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
        arguments->flags = (arguments->flags & ~DWORD(CREATE_NEW_CONSOLE | DETACHED_PROCESS)) | CREATE_NO_WINDOW;
    });
}

bool RequestStop(QProcess& process)
{
    // QProcess::terminate() only posts WM_CLOSE, which a console program without windows never
    // sees. Ctrl+C goes to every process on a console: join the program's console for the moment
    // it takes. The event reaches this process too, on a thread of its own and possibly after
    // this returns, so the handler stays in place.
    static const bool handled = ::SetConsoleCtrlHandler(SwallowControlEvent, TRUE) != 0;
    if (!handled)
        return false;
    ::FreeConsole();
    if (!::AttachConsole(DWORD(process.processId())))
        return false;
    const bool sent = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
    ::FreeConsole();
    return sent;
}
