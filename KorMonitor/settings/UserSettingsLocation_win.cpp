#include "settings/UserSettingsLocation.h"

std::unique_ptr<QSettings> OpenUserSettings()
{
    return std::make_unique<QSettings>(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Quenmark\\Korvan\\Монитор защиты"), QSettings::NativeFormat);
}
