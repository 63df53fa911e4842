#pragma once

#include <cstdint>

// The functions of the hardware-key vendor's driver setup library (grddrv.dll), as
// Drivemate calls them. Every function returns 0 on success; arguments documented as
// reserved are passed as 0.

#if defined(_WIN32) && !defined(_WIN64)
#define GRDDRV_CALL __stdcall
#else
#define GRDDRV_CALL
#endif

extern "C" {
using GrdDrvIsInstalledFn = std::int32_t(GRDDRV_CALL*)(std::uint32_t* installed);
using GrdDrvGetVersionFn = std::int32_t(GRDDRV_CALL*)(std::uint32_t* version, std::uint32_t* build, void* reserved);
// `directory`: ANSI path ending in a backslash that holds the driver package.
using GrdDrvInstallFn
    = std::int32_t(GRDDRV_CALL*)(const char* directory, void* reserved1, std::uint32_t* reboot, void* reserved2);
using GrdDrvGetPortPropertiesFn
    = std::int32_t(GRDDRV_CALL*)(std::uint32_t port, std::uint32_t property, std::uint32_t* value, void* reserved);
using GrdDrvSetPortPropertiesFn
    = std::int32_t(GRDDRV_CALL*)(std::uint32_t port, std::uint32_t property, std::uint32_t value, void* reserved);
using GrdDrvUnInstallFn = std::int32_t(GRDDRV_CALL*)(const char* directory, std::uint32_t* reboot, void* reserved);
}
