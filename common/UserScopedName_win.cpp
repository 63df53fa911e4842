#include "common/UserScopedName.h"

#include <windows.h>

QString UserScopedName(const QString& name)
{
    return name;
}

QString ScopedServerName(const QString& name)
{
    // Pipes are machine-wide: without the session, a second start on a terminal server could
    // reach another user's instance.
    DWORD session = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session))
        return name;
    return name + QLatin1Char('_') + QString::number(session);
}
