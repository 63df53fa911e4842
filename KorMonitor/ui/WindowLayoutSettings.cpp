#include "KorMonitor/ui/WindowLayoutSettings.h"

std::unique_ptr<QSettings> OpenWindowLayoutSettings()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quenmark"),
        QStringLiteral("Монитор защиты Korvan"));
}
