/*
 * Picks the Russian or English help text from the locale variables and wraps it to 79 columns for
 * printing.
 */
#include "korquery/HelpText.h"

#include "generated/korquery_help.h"

#include <QStringList>

bool HelpText::RussianWanted(const QByteArray& lcAll, const QByteArray& lcMessages, const QByteArray& lang)
{
    // The order in which the C library chooses the language of messages.
    for (const QByteArray& value : {lcAll, lcMessages, lang}) {
        // The first variable that is not empty decides alone: LC_ALL=C gives English even when
        // LANG is ru_RU.UTF-8.
        if (!value.isEmpty())
            return value.startsWith("ru");
    }
    return false;
}

QString HelpText::ForEnvironment()
{
    return Wrap(Text(RussianWanted(qgetenv("LC_ALL"), qgetenv("LC_MESSAGES"), qgetenv("LANG"))), 79);
}

QString HelpText::Text(bool russian)
{
    return QString::fromUtf8(russian ? kKorqueryHelpRu : kKorqueryHelpEn);
}

// Fills each source line greedily and repeats its indent on the continuation lines. Source lines
// are never joined, and runs of spaces between words shrink to one.
QString HelpText::Wrap(const QString& text, int width)
{
    QStringList result;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        int indent = 0;
        while (indent < line.size() && line.at(indent) == QLatin1Char(' '))
            ++indent;
        const QString rest = line.mid(indent);
        if (indent > 0
            && (rest.startsWith(QLatin1String("korquery ")) || rest.startsWith(QLatin1String("schtasks ")))) {
            result << line; // a command line stays whole, to be copied
            continue;
        }
        const QString margin(indent, QLatin1Char(' '));
        QString current = margin;
        bool empty = true;
        for (const QString& word : line.mid(indent).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // The 1 is the space before the word: at width 79, a line of 75 still takes a word of
            // 3 but not of 4. A word too long for any line stays whole, and the empty flag stops a
            // blank line from being put before it.
            if (!empty && current.size() + 1 + word.size() > width) {
                result << current;
                current = margin;
                empty = true;
            }
            current += (empty ? QString() : QStringLiteral(" ")) + word;
            empty = false;
        }
        // A line without words stays as an empty line, without its indent, so paragraphs remain
        // apart.
        result << (empty ? QString() : current);
    }
    return result.join(QLatin1Char('\n'));
}
