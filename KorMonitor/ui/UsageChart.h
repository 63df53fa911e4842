#pragma once

#include "KorMonitor/ui/UsageChartData.h"

#include <QColor>
#include <QWidget>

/// The chart of the usage window: one line per application over the periods of the span,
/// its peak clients in each period. A period without samples breaks the lines and is shaded:
/// a gap is shown as a gap, never as zero. Painted with QPainter.
class UsageChart final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UsageChart)

public:
    explicit UsageChart(QWidget* parent = nullptr);

    void SetData(const UsageChartData& data);
    const UsageChartData& Data() const { return m_data; }

    /// The colour of the n-th application's line.
    static QColor SeriesColor(int index);
    /// A period's label under the axis ("14:00", "05.12", "дек 2026").
    static QString PeriodLabel(ReportQuery::Period unit, const QDateTime& start);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    /// The legend's height for the width given, laid out in rows.
    int LegendHeight(int width) const;

    UsageChartData m_data;
};
