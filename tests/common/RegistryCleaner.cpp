// Removes the Manager's settings so that each test case starts with nothing stored.
#include <QString>

#ifdef _WIN32
#include <windows.h>

bool RemoveManagerSettings(const QString& rootKey)
{
    const LONG error = ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, reinterpret_cast<const wchar_t*>(rootKey.utf16()));
    return error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND;
}
#else
#include <QFile>

bool RemoveManagerSettings(const QString&)
{
    const QString path = qEnvironmentVariable("KORVAN_REGISTRY_FILE");
    return !path.isEmpty() && (!QFile::exists(path) || QFile::remove(path));
}
#endif
