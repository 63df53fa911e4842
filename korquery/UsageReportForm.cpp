#include "korquery/UsageReportForm.h"

#include "KorMonitor/history/ReportCsv.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

QString Identity(const ReportRow& row)
{
    return QString::fromLatin1(row.manager.identity.toHex());
}

// The start is cut to the precision of the period: 5 March 2024 14:00 becomes "2024-03-05 14:00"
// by hour, "2024-03-05" by day and "2024-03" by month.
QString PeriodText(const QDateTime& start, ReportQuery::Period period)
{
    switch (period) {
    case ReportQuery::Hour:
        return start.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    case ReportQuery::Day:
        return start.toString(QStringLiteral("yyyy-MM-dd"));
    // Month leaves the switch and shares the final return, so the function has a result for any
    // value of the enumeration.
    case ReportQuery::Month:
        break;
    }
    return start.toString(QStringLiteral("yyyy-MM"));
}

QString PeriodWords(ReportQuery::Period period)
{
    switch (period) {
    case ReportQuery::Hour:
        return QStringLiteral("по часам");
    case ReportQuery::Day:
        return QStringLiteral("по дням");
    case ReportQuery::Month:
        break;
    }
    return QStringLiteral("по месяцам");
}

// As in the listing's table: control characters a Manager sent are shown as "?".
QString Printable(QString cell)
{
    // A line feed or tab inside a cell would break the table's lines and columns. Each such
    // character is replaced by exactly one other, so the cell's length does not change.
    for (QChar& c : cell) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char('?');
    }
    return cell;
}

} // namespace

QStringList UsageReportForm::ColumnNames()
{
    return ReportCsv::ColumnNames();
}

QString UsageReportForm::PeriodToken(ReportQuery::Period period)
{
    switch (period) {
    case ReportQuery::Hour:
        return QStringLiteral("hour");
    case ReportQuery::Day:
        return QStringLiteral("day");
    case ReportQuery::Month:
        break;
    }
    return QStringLiteral("month");
}

QString UsageReportForm::Table(const QVector<ReportRow>& rows, ReportQuery::Period period, const QString& historyPath)
{
    QString text = QStringLiteral("Использование лицензий %1, история %2\n")
                       .arg(PeriodWords(period), QDir::toNativeSeparators(historyPath));
    if (rows.isEmpty())
        return text + QStringLiteral("За этот период записей нет.\n");
    const QStringList headers = {QStringLiteral("Менеджер"), QStringLiteral("Идентификатор Менеджера"),
        QStringLiteral("Приложение"), QStringLiteral("Период"), QStringLiteral("Пик клиентов"),
        QStringLiteral("Время пика"), QStringLiteral("Пользователей"), QStringLiteral("Замеров")};
    QVector<QStringList> cells;
    for (const ReportRow& row : rows) {
        cells.append({row.manager.address + QLatin1Char(':') + QString::number(row.manager.port),
            row.manager.identity.isEmpty() ? QStringLiteral("-") : Identity(row), Printable(row.application),
            PeriodText(row.periodStart, period), QString::number(row.peakClients),
            row.peakTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), QString::number(row.distinctUsers),
            QString::number(row.samples)});
    }
    QVector<int> widths;
    for (int column = 0; column < headers.size(); ++column) {
        int width = headers.at(column).size();
        for (const QStringList& row : cells)
            width = std::max(width, row.at(column).size());
        widths.append(width);
    }
    auto line = [&](const QStringList& row) -> QString {
        QStringList padded;
        for (int column = 0; column < row.size(); ++column)
            padded << (column + 1 < row.size() ? row.at(column).leftJustified(widths.at(column)) : row.at(column));
        return padded.join(QStringLiteral("  ")) + QLatin1Char('\n');
    };
    text += line(headers);
    for (const QStringList& row : cells)
        text += line(row);
    return text;
}

QByteArray UsageReportForm::Csv(const QVector<ReportRow>& rows)
{
    return ReportCsv::Render(rows);
}

QByteArray UsageReportForm::Json(const QVector<ReportRow>& rows, const ReportQuery& query)
{
    QJsonArray list;
    for (const ReportRow& row : rows) {
        list.append(QJsonObject {
            {QStringLiteral("managerIdentity"),
                row.manager.identity.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Identity(row))},
            {QStringLiteral("managerAddress"), row.manager.address},
            {QStringLiteral("managerPort"), int(row.manager.port)},
            {QStringLiteral("application"), row.application},
            {QStringLiteral("periodStart"), ReportTimeText(row.periodStart)},
            {QStringLiteral("peakClients"), row.peakClients},
            {QStringLiteral("peakTime"), ReportTimeText(row.peakTime)},
            {QStringLiteral("distinctUsers"), row.distinctUsers},
            {QStringLiteral("samples"), row.samples},
        });
    }
    auto date = [](const QDate& day) {
        return day.isValid() ? QJsonValue(day.toString(Qt::ISODate)) : QJsonValue(QJsonValue::Null);
    };
    const QJsonObject report {{QStringLiteral("by"), PeriodToken(query.period)},
        {QStringLiteral("from"), date(query.from)}, {QStringLiteral("to"), date(query.to)},
        {QStringLiteral("rows"), list}};
    return QJsonDocument(report).toJson(QJsonDocument::Indented);
}
