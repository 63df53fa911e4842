#include "UserScopedName.h"

#include <unistd.h>

QString UserScopedName(const QString& name)
{
    // A '/' would turn a server name into a path into a directory that does not exist.
    QString scoped = name;
    scoped.replace(QLatin1Char('/'), QLatin1Char('_'));
    return scoped + QLatin1Char('_') + QString::number(::geteuid());
}
