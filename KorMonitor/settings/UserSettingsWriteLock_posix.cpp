#include "settings/UserSettingsWriteLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Qt's lock file of a writer that is gone: nobody holds the kernel lock Qt takes on it.
void RemoveAbandonedQtLock(const QString& settingsFile)
{
    const QByteArray name = QFile::encodeName(settingsFile + QLatin1String(".lock"));
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        ::unlink(name.constData());
    ::close(fd);
}

} // namespace

UserSettingsWriteLock::UserSettingsWriteLock(const QSettings& settings)
{
    if (settings.fileName().isEmpty())
        return; // not a file
    const QFileInfo file(settings.fileName());
    if (!QDir().mkpath(file.absolutePath()))
        return;
    const QByteArray name = QFile::encodeName(file.absoluteFilePath() + QLatin1String(".writelock"));
    m_fd = ::open(name.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return;
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
    }
    // Held: no other writer is between creating these and finishing with them.
    RemoveAbandonedQtLock(file.absoluteFilePath());
}

UserSettingsWriteLock::~UserSettingsWriteLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock
}
