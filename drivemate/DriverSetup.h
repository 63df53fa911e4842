#pragma once

#include <cstdint>

// Installing, updating and removing the hardware-key driver with the vendor's library,
// unpacked into the temporary directory for the duration of one call. Both report
// through the installer session held by an InstallerSessionScope.

/// Result codes of the installer's custom actions.
enum SetupResult : std::int32_t {
    SetupSucceeded = 0,
    SetupNeedsRestart = -1,
    SetupFailed = -2,
};

/// Installs the driver, or updates one older than version 0x700 build 215. A failing
/// installation call is reported through the property "GuardantInstallErrorMessage" and a
/// warning, and still returns SetupSucceeded, so that the installation goes on.
/// SetupNeedsRestart also asks the installer for a restart at the end.
SetupResult InstallDriver();

/// Removes the driver when it is installed. Logs only why it failed; SetupNeedsRestart also
/// asks the installer for a restart at the end.
SetupResult RemoveDriver();
