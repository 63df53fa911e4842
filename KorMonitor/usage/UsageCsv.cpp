#include "usage/UsageCsv.h"

#include <QStringList>

namespace {

QString Field(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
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

} // namespace

namespace UsageCsv {

QString Time(const QDateTime& time)
{
    // In local time with the offset that held at that moment, as korquery writes it, so that
    // the reader can tell the two 02:30 of a night when the clocks go back.
    return ReportTimeText(time.toLocalTime());
}

QByteArray Render(const QVector<ReportRow>& rows)
{
    QString text
        = Record({QStringLiteral("managerIdentity"), QStringLiteral("managerAddress"), QStringLiteral("managerPort"),
            QStringLiteral("application"), QStringLiteral("periodStart"), QStringLiteral("peakClients"),
            QStringLiteral("peakTime"), QStringLiteral("distinctUsers"), QStringLiteral("samples")});
    for (const ReportRow& row : rows) {
        text += Record({QString::fromLatin1(row.managerIdentity.toHex()), row.managerAddress,
            QString::number(row.managerPort), row.application, Time(row.periodStart), QString::number(row.peakClients),
            Time(row.peakTime), QString::number(row.distinctUsers), QString::number(row.samples)});
    }
    return text.toUtf8();
}

} // namespace UsageCsv
