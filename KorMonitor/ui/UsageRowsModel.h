#pragma once

#include "KorMonitor/history/ReportRow.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QVector>

#include <functional>

/// The usage window's table: the report's rows, newest period first, as a model (a report of
/// all Managers over 30 days may hold hundreds of thousands of rows; a view of a model shows
/// them without an item per cell).
class UsageRowsModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UsageRowsModel)

public:
    enum Columns {
        ManagerColumn,
        ApplicationColumn,
        PeriodColumn,
        PeakColumn,
        PeakTimeColumn,
        UsersColumn,
        SamplesColumn,
        ColumnCount
    };
    using ManagerNamer = std::function<QString(const ManagerRef& manager)>;

    explicit UsageRowsModel(QObject* parent = nullptr);

    /// The rows of a report over periods of `unit`; `namer` names their Managers.
    void SetRows(const QVector<ReportRow>& rows, ReportQuery::Period unit, ManagerNamer namer);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QVector<ReportRow> m_rows; // in the order shown
    QVector<QString> m_managerNames; // per row, shared between the rows of one Manager
    ReportQuery::Period m_unit = ReportQuery::Day;
};
