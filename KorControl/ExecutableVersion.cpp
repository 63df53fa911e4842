/*
 * Prepares both sides of the version check as plain text: numbers become a padded version, and a
 * service command becomes a bare file path.
 */
#include "KorControl/ExecutableVersion.h"

QString FormatProductVersion(quint32 major, quint32 minor, quint32 build)
{
    // The widths are minimums: 3, 8 and 44 give "3.08.0044", while a build of 12345 stays whole.
    return QStringLiteral("%1.%2.%3")
        .arg(major)
        .arg(minor, 2, 10, QLatin1Char('0'))
        .arg(build, 4, 10, QLatin1Char('0'));
}

QString ServiceExecutableFile(const QString& command)
{
    int begin = 0;
    while (begin < command.size() && (command[begin] == QLatin1Char('\n') || command[begin] == QLatin1Char('"')))
        ++begin;
    // "C:\Program Files\Korvan\manager.exe" -service: the arguments after the closing quote go.
    if (begin > 0 && command[begin - 1] == QLatin1Char('"')) {
        // For "C:\K\m.exe" -service, begin is 1 and closing is 11, which gives the 10 characters
        // between; without a closing quote the trimming below decides.
        const int closing = command.indexOf(QLatin1Char('"'), begin);
        if (closing >= 0)
            return command.mid(begin, closing - begin);
    }
    int end = command.size();
    while (end > begin && (command[end - 1] == QLatin1Char(' ') || command[end - 1] == QLatin1Char('"')))
        --end;
    return command.mid(begin, end - begin);
}
