#include "settings/UserSettingsLocation.h"

std::unique_ptr<QSettings> OpenUserSettings()
{
    // ~/.config/Quenmark/Korvan/Монитор защиты.conf, or below QSettings' user path.
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quenmark"),
        QStringLiteral("Korvan/Монитор защиты"));
}
