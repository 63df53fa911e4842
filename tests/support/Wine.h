#pragma once

// For the few checks that Wine cannot pass in the Windows build; the native build never skips.

#include <QLibrary>

/// True when this Windows program runs under Wine (whose ntdll has exports of its own).
inline bool RunningUnderWine()
{
    return QLibrary::resolve(QStringLiteral("ntdll"), "wine_get_version") != nullptr;
}
