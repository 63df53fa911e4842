#include "common/OpenHelpTopic.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

bool OpenHelpTopic(const QString& topic)
{
    // A topic names a page inside the help directory, never a way out of it.
    if (topic.isEmpty() || QDir::isAbsolutePath(topic) || topic.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return false;
    const QString page = QCoreApplication::applicationDirPath() + QStringLiteral("/help/") + topic;
    if (!QFileInfo(page).isFile())
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(page));
}
