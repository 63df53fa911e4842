#include "KorMonitor/ui/UsageRowsModel.h"

#include "KorMonitor/ui/UsageChart.h"

#include <algorithm>

namespace {

QString PeriodText(ReportQuery::Period unit, const QDateTime& start)
{
    // Converted before the switch because UsageChart::PeriodLabel formats the time as it is given.
    // Sharing that function for months keeps the table and the chart axis worded alike.
    const QDateTime local = start.toLocalTime();
    switch (unit) {
    case ReportQuery::Hour:
        return local.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    case ReportQuery::Day:
        return local.toString(QStringLiteral("dd.MM.yyyy"));
    case ReportQuery::Month:
        return UsageChart::PeriodLabel(unit, local);
    }
    return QString();
}

} // namespace

UsageRowsModel::UsageRowsModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void UsageRowsModel::SetRows(const QVector<ReportRow>& rows, ReportQuery::Period unit, ManagerNamer namer)
{
    beginResetModel();
    m_unit = unit;
    m_rows = rows;
    // Newest period first (what happened lately is looked for most), then by Manager and
    // application as the report orders them.
    std::stable_sort(m_rows.begin(), m_rows.end(),
        [](const ReportRow& a, const ReportRow& b) { return a.periodStart > b.periodStart; });
    m_managerNames.clear();
    m_managerNames.reserve(m_rows.size());
    QHash<QString, QString> names; // each Manager named once
    for (const ReportRow& row : m_rows) {
        const QString key = QString::fromLatin1(row.manager.identity.toHex()) + QLatin1Char('/') + row.manager.address
            + QLatin1Char(':') + QString::number(row.manager.port);
        auto name = names.find(key);
        if (name == names.end())
            name = names.insert(key, namer(row.manager));
        m_managerNames.append(*name);
    }
    endResetModel();
}

int UsageRowsModel::rowCount(const QModelIndex& parent) const
{
    // A table's cells have no children, so a valid parent must report no rows; the column count
    // follows the same rule.
    return parent.isValid() ? 0 : m_rows.size();
}

int UsageRowsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant UsageRowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const ReportRow& row = m_rows[index.row()];
    const bool number
        = index.column() == PeakColumn || index.column() == UsersColumn || index.column() == SamplesColumn;
    if (role == Qt::TextAlignmentRole)
        return int((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (index.column()) {
    case ManagerColumn:
        return m_managerNames.value(index.row());
    case ApplicationColumn:
        return row.application;
    case PeriodColumn:
        return PeriodText(m_unit, row.periodStart);
    case PeakColumn:
        return row.peakClients;
    case PeakTimeColumn:
        return row.peakTime.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    case UsersColumn:
        return row.distinctUsers;
    case SamplesColumn:
        return row.samples;
    default:
        return QVariant();
    }
}

QVariant UsageRowsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers and other roles go to the base class, which numbers the rows from 1.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case ManagerColumn:
        return QStringLiteral("Менеджер");
    case ApplicationColumn:
        return QStringLiteral("Приложение");
    case PeriodColumn:
        return QStringLiteral("Период");
    case PeakColumn:
        return QStringLiteral("Пик клиентов");
    case PeakTimeColumn:
        return QStringLiteral("Время пика");
    case UsersColumn:
        return QStringLiteral("Пользователей");
    case SamplesColumn:
        return QStringLiteral("Замеров");
    default:
        return QVariant();
    }
}
