#include "KorMonitor/ui/UsageChart.h"

#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMargin = 8;
constexpr int kSwatch = 18;
constexpr int kLegendGap = 14;

/// A step of 1, 2 or 5 times a power of ten that gives at most about five grid lines.
int GridStep(int maxValue)
{
    if (maxValue <= 5)
        return 1;
    // For 37, raw is 7.4 and power is 1: the factors 1, 2 and 5 fall short, so the step is 10. For
    // 230, raw is 46 and power is 10, and factor 5 gives 50.
    const double raw = maxValue / 5.0;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (factor * power >= raw)
            return std::max(1, int(factor * power));
    }
    return int(10 * power);
}

} // namespace

UsageChart::UsageChart(QWidget* parent)
    : QWidget(parent)
{
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

void UsageChart::SetData(const UsageChartData& data)
{
    m_data = data;
    update();
}

QColor UsageChart::SeriesColor(int index)
{
    // Twelve colours that stay apart from each other and from the grid; more applications
    // repeat them (the legend names every line).
    static const QRgb colors[] = {0x1f77b4, 0xd62728, 0x2ca02c, 0xff7f0e, 0x9467bd, 0x8c564b, 0xe377c2, 0x17becf,
        0xbcbd22, 0x7f7f7f, 0x393b79, 0xad494a};
    return QColor(colors[index % int(sizeof(colors) / sizeof(colors[0]))]);
}

QString UsageChart::PeriodLabel(ReportQuery::Period unit, const QDateTime& start)
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    switch (unit) {
    case ReportQuery::Hour:
        return start.toString(QStringLiteral("HH:mm"));
    case ReportQuery::Day:
        return start.toString(QStringLiteral("dd.MM"));
    case ReportQuery::Month:
        // The standalone form is the one for a month name without a day number. The locale is
        // fixed to Russian, so the label does not follow the system language.
        return russian.standaloneMonthName(start.date().month(), QLocale::ShortFormat) + QLatin1Char(' ')
            + QString::number(start.date().year());
    }
    return QString();
}

QSize UsageChart::sizeHint() const
{
    return QSize(640, 260);
}

QSize UsageChart::minimumSizeHint() const
{
    return QSize(320, 160);
}

int UsageChart::LegendHeight(int width) const
{
    const QFontMetrics metrics(font());
    int rows = 1;
    int x = kMargin;
    for (const UsageChartData::Series& series : m_data.series) {
        const int itemWidth = kSwatch + 4 + metrics.horizontalAdvance(series.application) + kLegendGap;
        // The second condition lets an item wider than a whole row stay at the start of its row;
        // without it such an item would leave an empty row before it.
        if (x + itemWidth > width - kMargin && x > kMargin) {
            ++rows;
            x = kMargin;
        }
        x += itemWidth;
    }
    return m_data.series.isEmpty() ? 0 : rows * (metrics.height() + 4) + 4;
}

void UsageChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QFontMetrics metrics(font());
    const QColor text = palette().color(QPalette::Text);
    const QColor grid = palette().color(QPalette::Mid);

    const int count = m_data.periods.size();
    if (count == 0)
        return;
    // At least 1, so that a chart of zeros still has a positive top for yOf to divide by.
    const int maxValue = std::max(m_data.MaxValue(), 1);
    const int step = GridStep(maxValue);
    // Rounds the maximum up to a whole number of steps, so that the last grid line lies on or
    // above it: 37 with step 10 gives 40.
    const int top = ((maxValue + step - 1) / step) * step;

    const int legendHeight = LegendHeight(width());
    const int left = kMargin + metrics.horizontalAdvance(QString::number(top)) + 6;
    // Half a text height is kept above the plot because the top value label is centred on the top
    // grid line. Below it there is room for one row of period labels, then the legend.
    const QRect plot(left, kMargin + metrics.height() / 2, width() - left - kMargin,
        height() - legendHeight - 2 * kMargin - metrics.height() - 6 - metrics.height() / 2);
    if (plot.width() < 20 || plot.height() < 20)
        return;
    // Each period owns one slot and its point sits in the middle: 30 periods on 600 pixels give
    // slots of 20, with the first point 10 pixels from the left edge.
    const double slot = double(plot.width()) / count;
    auto xOf = [&](int i) { return plot.left() + slot * (i + 0.5); };
    auto yOf = [&](int value) { return plot.bottom() - double(plot.height()) * value / top; };

    // Periods without samples: shaded and hatched, so that a gap never reads as zero.
    for (int i = 0; i < count; ++i) {
        if (m_data.recorded.value(i))
            continue;
        const QRectF band(plot.left() + slot * i, plot.top(), slot, plot.height());
        painter.fillRect(band, QColor(0, 0, 0, 14));
        painter.fillRect(band, QBrush(QColor(0, 0, 0, 40), Qt::BDiagPattern));
    }

    // The value grid and its labels.
    painter.setPen(QPen(grid, 0, Qt::DotLine));
    for (int value = 0; value <= top; value += step) {
        const double y = yOf(value);
        painter.setPen(QPen(grid, 0, value == 0 ? Qt::SolidLine : Qt::DotLine));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(text);
        const QString label = QString::number(value);
        painter.drawText(QRectF(kMargin, y - metrics.height() / 2.0, left - kMargin - 4, metrics.height()),
            Qt::AlignRight | Qt::AlignVCenter, label);
    }
    painter.setPen(QPen(grid, 0));
    painter.drawLine(plot.topLeft(), plot.bottomLeft());

    // Period labels: as many as fit without touching.
    int widest = 0;
    for (const QDateTime& start : m_data.periods)
        widest = std::max(widest, metrics.horizontalAdvance(PeriodLabel(m_data.unit, start)));
    // With a widest label of 35 pixels and slots of 20, ceil(45 / 20) = 3, so every third period
    // is labelled.
    const int every = std::max(1, int(std::ceil((widest + 10) / slot)));
    painter.setPen(text);
    // Counts back from the end so that the last period keeps its label whatever the spacing; the
    // periods left without one are at the start.
    for (int i = count - 1; i >= 0; i -= every) {
        const double x = xOf(i);
        painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + 3));
        painter.drawText(QRectF(x - widest, plot.bottom() + 4, 2.0 * widest, metrics.height()), Qt::AlignHCenter,
            PeriodLabel(m_data.unit, m_data.periods[i]));
    }

    // The lines: broken at every gap; a value with gaps on both sides is a dot.
    for (int s = 0; s < m_data.series.size(); ++s) {
        const QVector<int>& values = m_data.series[s].values;
        const QColor color = SeriesColor(s);
        // From index 12 SeriesColor starts over, so the dashes are what tells series 12 from
        // series 0. The legend uses the same test and must change together with this one.
        painter.setPen(QPen(color, 2, s < 12 ? Qt::SolidLine : Qt::DashLine));
        painter.setBrush(color);
        QPainterPath path;
        bool open = false;
        for (int i = 0; i < count && i < values.size(); ++i) {
            // Closing the run makes the next value start with moveTo, so no line crosses the gap:
            // 3, gap, 5, 6 gives a lone point and then one segment.
            if (values[i] == UsageChartData::kGap) {
                open = false;
                continue;
            }
            const QPointF point(xOf(i), yOf(values[i]));
            if (open)
                path.lineTo(point);
            else
                path.moveTo(point);
            open = true;
        }
        // drawPath also fills with the current brush, which would colour the area under a bent
        // line.
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        const double radius = slot > 12 ? 2.5 : 1.5;
        // A path of a single moveTo draws nothing, so this second pass is what makes a value
        // between two gaps visible. It marks the other values too, with smaller dots where slots
        // are narrow.
        for (int i = 0; i < count && i < values.size(); ++i) {
            if (values[i] != UsageChartData::kGap)
                painter.drawEllipse(QPointF(xOf(i), yOf(values[i])), radius, radius);
        }
    }

    // The legend, in rows under the period labels.
    int x = kMargin;
    int y = height() - legendHeight;
    for (int s = 0; s < m_data.series.size(); ++s) {
        const QString& name = m_data.series[s].application;
        const int itemWidth = kSwatch + 4 + metrics.horizontalAdvance(name) + kLegendGap;
        if (x + itemWidth > width() - kMargin && x > kMargin) {
            x = kMargin;
            y += metrics.height() + 4;
        }
        const double middle = y + metrics.height() / 2.0;
        painter.setPen(QPen(SeriesColor(s), 2, s < 12 ? Qt::SolidLine : Qt::DashLine));
        painter.drawLine(QPointF(x, middle), QPointF(x + kSwatch, middle));
        painter.setPen(text);
        painter.drawText(
            QRect(x + kSwatch + 4, y, itemWidth, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
        x += itemWidth;
    }

    // Drawn over the grid and the shading when there are periods but no series. With no periods at
    // all the early return above leaves just the background.
    if (m_data.series.isEmpty()) {
        painter.setPen(text);
        painter.drawText(plot, Qt::AlignCenter, QStringLiteral("Нет записей за выбранный период"));
    }
}
