#include "KorMonitor/settings/UserSettingsWriteLock.h"

// The settings are registry values, which the registry writes whole: nothing to guard.
UserSettingsWriteLock::UserSettingsWriteLock(const QSettings&)
{
}

UserSettingsWriteLock::~UserSettingsWriteLock() = default;
