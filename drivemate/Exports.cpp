// The installer's custom actions: `i` installs or updates the hardware-key driver, `u`
// removes it. Results: 0 success, -1 success with a restart needed, -2 failure. No exception
// leaves them: the installer that called them would end.

#include "drivemate/DriverSetup.h"
#include "drivemate/InstallerLog.h"

#include <windows.h>

#include <msi.h>

namespace {

UINT Guarded(MSIHANDLE session, SetupResult (*action)())
{
    try {
        InstallerSessionScope scope(session);
        return static_cast<UINT>(action());
    } catch (...) {
        try {
            InstallerSessionScope scope(session);
            LogInfo(L"Внутренняя ошибка Drivemate");
        } catch (...) {
        }
        return static_cast<UINT>(SetupFailed);
    }
}

} // namespace

extern "C" UINT __stdcall i(MSIHANDLE session)
{
    return Guarded(session, InstallDriver);
}

extern "C" UINT __stdcall u(MSIHANDLE session)
{
    return Guarded(session, RemoveDriver);
}
