#include "common/AtomicReplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace atomic_replace {

namespace {

// Attempts at a new file whose name is not taken yet.
constexpr int kCreateAttempts = 8;

QByteArray TemporaryName(const QByteArray& targetName)
{
    return targetName + ".tmp" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
}

// Makes a rename in `directory` survive a power cut. Best effort: the file is already
// replaced, and some file systems cannot sync a directory.
void SyncDirectory(const QByteArray& directory)
{
    const int fd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// All of `bytes` to `fd`, after partial writes and signals too: 0 or an errno.
int WriteAll(int fd, const QByteArray& bytes)
{
    for (qint64 written = 0; written < bytes.size();) {
        const ssize_t count = ::write(fd, bytes.constData() + written, std::size_t(bytes.size() - written));
        if (count > 0)
            written += count;
        else if (count == 0)
            return EIO; // no progress: never loop on it
        else if (errno != EINTR)
            return errno;
    }
    return 0;
}

} // namespace

int Replace(const QString& target, const QByteArray& bytes)
{
    const QByteArray targetName = QFile::encodeName(target);
    struct stat old = {};
    const bool existed = ::stat(targetName.constData(), &old) == 0;

    QByteArray tempName;
    int fd = -1;
    for (int attempt = 0; attempt < kCreateAttempts && fd < 0; ++attempt) {
        tempName = TemporaryName(targetName);
        fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return errno;

    int error = WriteAll(fd, bytes);
    struct stat created = {};
    if (error == 0 && existed && ::fstat(fd, &created) == 0
        && (created.st_uid != old.st_uid || created.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        error = EPERM; // the file would change hands
    if (error == 0 && existed && ::fchmod(fd, old.st_mode & 07777) != 0)
        error = errno;
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(tempName.constData(), targetName.constData()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(tempName.constData());
    else
        SyncDirectory(QFile::encodeName(QFileInfo(target).absolutePath()));
    return error;
}

void RemoveLeftovers(const QString& target)
{
    const QFileInfo info(target);
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(info.fileName()) + QStringLiteral("\\.tmp(0|[1-9a-f][0-9a-f]{0,7})")));
    const QDir directory = info.absoluteDir();
    const QStringList names
        = directory.entryList({info.fileName() + QStringLiteral(".tmp*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QFileInfo leftover(directory.filePath(name));
        if (pattern.match(name).hasMatch() && leftover.isFile() && !leftover.isSymLink())
            ::unlink(QFile::encodeName(leftover.filePath()).constData());
    }
}

} // namespace atomic_replace
