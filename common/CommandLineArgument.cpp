/*
 * Quotes in one pass, holding back each run of backslashes until the character after it decides
 * how many to write.
 */
#include "common/CommandLineArgument.h"

#include <QRegularExpression>

QString QuotedArgument(const QString& argument)
{
    static const QRegularExpression special(QStringLiteral("[\\s\"]"));
    if (!argument.isEmpty() && !argument.contains(special))
        return argument;
    QString quoted = QStringLiteral("\"");
    int backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        // One backslash before a quote becomes 2 * 1 + 1 = 3.
        quoted += QString(c == QLatin1Char('"') ? 2 * backslashes + 1 : backslashes, QLatin1Char('\\'));
        quoted += c;
        backslashes = 0;
    }
    // Undoubled, these would escape the closing quote.
    quoted += QString(2 * backslashes, QLatin1Char('\\'));
    return quoted + QLatin1Char('"');
}
