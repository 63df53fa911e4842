#include "common/UserScopedName.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A directory only this user can use: owned by the user, no access for others, not a link.
bool IsPrivateDirectory(const QString& path)
{
    struct stat status { };
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

QString PrivateDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && IsPrivateDirectory(runtime))
        return runtime;
    const QString own = QDir::tempPath() + QStringLiteral("/korvan-") + QString::number(::geteuid());
    if (::mkdir(QFile::encodeName(own).constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    return IsPrivateDirectory(own) ? own : QString();
}

} // namespace

QString UserScopedName(const QString& name)
{
    const QString directory = PrivateDirectory();
    if (directory.isEmpty())
        return QString();
    // A '/' in the key would lead into a directory that does not exist.
    QString file = name;
    file.replace(QLatin1Char('/'), QLatin1Char('_'));
    return directory + QLatin1Char('/') + file;
}

QString ScopedServerName(const QString& name)
{
    return UserScopedName(name);
}
