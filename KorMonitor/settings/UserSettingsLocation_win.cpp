#include "KorMonitor/settings/UserSettingsLocation.h"

#include <windows.h>

namespace {

const wchar_t kParentKey[] = L"Software\\Quenmark\\Korvan";
const wchar_t kKeyName[] = L"Монитор защиты";

} // namespace

std::unique_ptr<QSettings> OpenUserSettings()
{
    return std::make_unique<QSettings>(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Quenmark\\Korvan\\Монитор защиты"), QSettings::NativeFormat);
}

QString BackUpUnreadableUserSettings()
{
    HKEY parent = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kParentKey, 0, KEY_READ | KEY_WRITE, &parent) != ERROR_SUCCESS)
        return QString();
    QString result;
    // An earlier copy is never overwritten: it may be the only one that holds the list.
    for (int number = 1; number <= 100 && result.isEmpty(); ++number) {
        const QString name = QString::fromWCharArray(kKeyName) + QStringLiteral(".unreadable")
            + (number == 1 ? QString() : QStringLiteral("-%1").arg(number));
        HKEY backup = nullptr;
        DWORD disposition = 0;
        if (RegCreateKeyExW(parent, reinterpret_cast<const wchar_t*>(name.utf16()), 0, nullptr, 0, KEY_READ | KEY_WRITE,
                nullptr, &backup, &disposition)
            != ERROR_SUCCESS)
            break;
        // RegCreateKeyExW also opens a key that already exists, so the disposition tells a free
        // name from a used one; a used one is closed untouched and the next number, at first
        // ".unreadable-2", is tried.
        const bool made = disposition == REG_CREATED_NEW_KEY;
        if (made && RegCopyTreeW(parent, kKeyName, backup) == ERROR_SUCCESS)
            result = QStringLiteral("HKEY_CURRENT_USER\\Software\\Quenmark\\Korvan\\") + name;
        RegCloseKey(backup);
        if (made && result.isEmpty()) {
            RegDeleteKeyW(parent, reinterpret_cast<const wchar_t*>(name.utf16()));
            break;
        }
    }
    RegCloseKey(parent);
    return result;
}
