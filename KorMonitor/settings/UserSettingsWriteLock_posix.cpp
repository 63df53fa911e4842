#include "KorMonitor/settings/UserSettingsWriteLock.h"

#include "common/FileLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <unistd.h>

namespace {

// Qt's lock file of a writer that is gone: nobody holds the kernel lock Qt takes on it.
void RemoveAbandonedQtLock(const QString& settingsFile)
{
    const QString name = settingsFile + QLatin1String(".lock");
    FileLock qtLock;
    if (qtLock.Acquire(name, FileLock::kNoFollow, 0, FileLock::Wait::Refuse) == 0)
        ::unlink(QFile::encodeName(name).constData());
}

} // namespace

UserSettingsWriteLock::UserSettingsWriteLock(const QSettings& settings)
{
    if (settings.fileName().isEmpty())
        return; // not a file
    const QFileInfo file(settings.fileName());
    if (!QDir().mkpath(file.absolutePath()))
        return;
    FileLock lock;
    if (lock.Acquire(
            file.absoluteFilePath() + QLatin1String(".writelock"), FileLock::kCreate, 0600, FileLock::Wait::Block)
        != 0)
        return;
    // Held: no other writer is between creating these and finishing with them.
    RemoveAbandonedQtLock(file.absoluteFilePath());
    m_fd = lock.Take();
}

UserSettingsWriteLock::~UserSettingsWriteLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock
}
