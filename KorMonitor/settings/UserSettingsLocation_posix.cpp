#include "KorMonitor/settings/UserSettingsLocation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

std::unique_ptr<QSettings> OpenUserSettings()
{
    // ~/.config/Quenmark/Korvan/Монитор защиты.conf, or below QSettings' user path.
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quenmark"),
        QStringLiteral("Korvan/Монитор защиты"));
}

QString BackUpUnreadableUserSettings()
{
    const QFileInfo file(OpenUserSettings()->fileName());
    if (!file.isFile())
        return QString();
    // An earlier copy is never overwritten: it may be the only one that holds the list.
    for (int number = 1; number <= 100; ++number) {
        const QString suffix = number == 1 ? QString() : QStringLiteral("-%1").arg(number);
        const QString backup = file.dir().filePath(
            QStringLiteral("%1.unreadable%2.%3").arg(file.completeBaseName(), suffix, file.suffix()));
        if (QFileInfo::exists(backup))
            continue;
        return QFile::copy(file.filePath(), backup) ? backup : QString();
    }
    return QString();
}
