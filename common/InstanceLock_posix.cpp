#include "InstanceLock.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// The lock file beside Qt's own key file of the segment, so that it is found exactly when the
/// segment is; -1 when it cannot be opened or is not the user's own.
int OpenLockFile(const QString& name)
{
    const QByteArray path = QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + name + QStringLiteral(".lock"));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    // A file another user put there is not ours to trust.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

InstanceLock::InstanceLock(const QString& name)
    : m_name(name)
{
}

InstanceLock::~InstanceLock()
{
    // The file stays: removing it could let a later start lock a new file while an older one
    // still holds the removed one.
    if (m_fd >= 0)
        ::close(m_fd);
}

bool InstanceLock::TakeOverLeftOver()
{
    // Without a usable lock file a segment cannot be told apart, and counts as live.
    return TryLock();
}

void InstanceLock::Hold()
{
    TryLock();
}

bool InstanceLock::TryLock()
{
    if (m_fd >= 0)
        return true;
    const int fd = OpenLockFile(m_name);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}
