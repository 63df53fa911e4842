#pragma once

#include <QSettings>

#include <memory>

/// KorMonitor's user settings: the current user's key
/// Software\Quenmark\Korvan\Монитор защиты (on other systems Qt's native settings under
/// the same names).
std::unique_ptr<QSettings> OpenUserSettings();
