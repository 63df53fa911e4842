#pragma once

#include <QSettings>

#include <memory>

/// KorMonitor's user settings: the current user's key
/// Software\Quenmark\Korvan\Монитор защиты (on other systems Qt's native settings under
/// the same names).
std::unique_ptr<QSettings> OpenUserSettings();

/// Keeps a copy of the user settings as they are now beside them, under a name that says
/// they could not be read. The copy's name as the user can find it, or empty when no copy
/// could be made.
QString BackUpUnreadableUserSettings();
