/*
 * Builds the report as one string in memory, header first, each line going through Record and each
 * value through Field, and encodes it as UTF-8 once at the end.
 */
#include "KorMonitor/history/ReportCsv.h"

namespace ReportCsv {

QStringList ColumnNames()
{
    // Render lists its values in this same order, so a column added or moved here must change
    // there too.
    return {QStringLiteral("managerIdentity"), QStringLiteral("managerAddress"), QStringLiteral("managerPort"),
        QStringLiteral("application"), QStringLiteral("periodStart"), QStringLiteral("peakClients"),
        QStringLiteral("peakTime"), QStringLiteral("distinctUsers"), QStringLiteral("samples")};
}

QByteArray Render(const QVector<ReportRow>& rows)
{
    QString text = Record(ColumnNames());
    for (const ReportRow& row : rows) {
        // An invalid time gives an empty field, which keeps the later columns in place.
        text += Record(
            {QString::fromLatin1(row.manager.identity.toHex()), row.manager.address, QString::number(row.manager.port),
                row.application, ReportTimeText(row.periodStart), QString::number(row.peakClients),
                ReportTimeText(row.peakTime), QString::number(row.distinctUsers), QString::number(row.samples)});
    }
    return text.toUtf8();
}

QString Field(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    // Doubling comes before the outer quotes are added, which must stay single: a"b becomes
    // "a""b".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString Record(const QStringList& fields)
{
    QStringList quoted;
    for (const QString& field : fields)
        quoted << Field(field);
    return quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

} // namespace ReportCsv
