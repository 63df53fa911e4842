#include "common/OpenHelpTopic.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

bool OpenHelpTopic(const QString& topic, quintptr /*ownerWindow*/)
{
    // The desktop's viewer has no owner window. A place in the page goes in the fragment.
    const QString pageName = topic.section(QLatin1Char('#'), 0, 0);
    const QString place = topic.section(QLatin1Char('#'), 1);
    // A topic names a page inside the help directory, never a way out of it.
    if (pageName.isEmpty() || QDir::isAbsolutePath(pageName)
        || pageName.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return false;
    const QString page = QCoreApplication::applicationDirPath() + QStringLiteral("/help/") + pageName;
    if (!QFileInfo(page).isFile())
        return false;
    QUrl url = QUrl::fromLocalFile(page);
    if (!place.isEmpty())
        url.setFragment(place);
    return QDesktopServices::openUrl(url);
}
