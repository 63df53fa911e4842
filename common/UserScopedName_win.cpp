#include "UserScopedName.h"

QString UserScopedName(const QString& name)
{
    return name;
}
