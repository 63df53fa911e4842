#include "KorMonitor/ui/ClientListCsv.h"

namespace {

QString Field(QString text)
{
    if (!text.isEmpty()) {
        const QChar first = text.at(0);
        // Done before the quoting test, so the apostrophe ends up inside the quotes: =1;2 becomes
        // '=1;2 and then "'=1;2".
        if (first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-')
            || first == QLatin1Char('@') || first.category() == QChar::Other_Control)
            text.prepend(QLatin1Char('\''));
    }
    const bool quoted = text.contains(QLatin1Char(';')) || text.contains(QLatin1Char('"'))
        || text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))
        || (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()));
    if (!quoted)
        return text;
    // Inner quotes are doubled before the outer pair is added, or the outer pair would be doubled
    // too: a"b becomes "a""b".
    text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString Line(const QStringList& fields)
{
    QStringList line;
    line.reserve(fields.size());
    for (const QString& field : fields)
        line << Field(field);
    return line.join(QLatin1Char(';')) + QStringLiteral("\r\n");
}

} // namespace

QByteArray ClientListCsv(const QStringList& headers, const QVector<QStringList>& rows)
{
    QString text = Line(headers);
    for (const QStringList& row : rows)
        text += Line(row);
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}
