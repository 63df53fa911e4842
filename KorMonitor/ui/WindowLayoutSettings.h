#pragma once

#include <QSettings>

#include <memory>

/// KorMonitor's window layout (the main window's geometry and state, the clients table's
/// header): the current user's key Software\Quenmark\Монитор защиты Korvan.
std::unique_ptr<QSettings> OpenWindowLayoutSettings();
