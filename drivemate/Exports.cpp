// The installer's custom actions: `i` installs or updates the hardware-key driver, `u`
// removes it. Results: 0 success, -1 success with a restart needed, -2 failure.

#include "DriverSetup.h"
#include "InstallerLog.h"

#include <windows.h>

#include <msi.h>

extern "C" UINT __stdcall i(MSIHANDLE session)
{
    InstallerSessionScope scope(session);
    return static_cast<UINT>(InstallDriver());
}

extern "C" UINT __stdcall u(MSIHANDLE session)
{
    InstallerSessionScope scope(session);
    return static_cast<UINT>(RemoveDriver());
}
