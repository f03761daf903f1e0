/*
 * Draws a line chart on a canvas whose coordinates are worked out in advance. UpdateData turns the
 * values into points, lines, circles and label texts stored in the LineChart, then passes the
 * shapes to LinePlotCanvas, which paints them whenever Qt asks. Labels are not painted: they are
 * child QLabel widgets of the canvas, deleted and rebuilt on each update. NewLineChart must come
 * first, since it creates the canvas and the frame behind it.
 */
#include "charts/lineChart.h"

#include "charts/barChart.h"

#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kivora {

// Free-positioned plot: lines and circles are painted, labels are child widgets at explicit positions.
class LinePlotCanvas : public QWidget
{
public:
    using QWidget::QWidget;

    // Replaces both lists and schedules a repaint. The canvas keeps its own lists, so painting
    // does not depend on the LineChart staying alive.
    void setShapes(std::vector<ChartLine> lines, std::vector<ChartCircle> circles)
    {
        m_lines = std::move(lines);
        m_circles = std::move(circles);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        for (const ChartLine& line : m_lines) {
            painter.setPen(QPen(line.color, line.width, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(line.line);
        }
        // Circles come after all the lines so that they cover the joints, and without a pen they
        // are filled discs of exactly the given size.
        painter.setPen(Qt::NoPen);
        for (const ChartCircle& circle : m_circles) {
            painter.setBrush(circle.color);
            painter.drawEllipse(circle.rect);
        }
    }

private:
    std::vector<ChartLine> m_lines;
    std::vector<ChartCircle> m_circles;
};

namespace {

constexpr float kStrokeWidth = 2;

// Rounds to a whole number for display only, so 12.6 reads "13" while the point is still placed by
// 12.6.
std::string formatWhole(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return buffer;
}

} // namespace

LineChart NewLineChart(float width, float height, QColor lineColor)
{
    LineChart chart;
    chart.width = width;
    chart.height = height;
    chart.lineColor = lineColor;

    chart.plot = new LinePlotCanvas;
    chart.plot->setObjectName(QStringLiteral("linePlot"));
    // Rounded up so that a fractional size does not cut off the last pixel. The plot is laid out
    // from chart.width and chart.height, so a larger canvas does not stretch it.
    chart.plot->setMinimumSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));

    chart.container = new QWidget;
    chart.container->setObjectName(QStringLiteral("lineChart"));
    auto* stack = new QStackedLayout(chart.container);
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->addWidget(NewChartFrame());
    stack->addWidget(chart.plot);
    stack->setCurrentWidget(chart.plot);
    return chart;
}

void UpdateData(LineChart& chart, const std::vector<LinePoint>& data)
{
    // Labels left out of the last plot are hidden but still children, so they are found and
    // deleted here as well.
    for (QLabel* label : chart.plot->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        delete label;
    chart.points.clear();
    chart.lines.clear();
    chart.circles.clear();
    chart.labels.clear();

    // One point would make the spacing below divide by zero. Passing empty shapes also wipes the
    // previous drawing from the canvas.
    if (data.size() < 2) {
        chart.plot->setShapes({}, {});
        return;
    }

    // Starting from 0 keeps negative values from raising the scale; an all-zero line sits on the x axis.
    double maxVal = 0;
    for (const LinePoint& point : data)
        maxVal = std::max(maxVal, point.value);
    if (maxVal == 0)
        maxVal = 1;

    // For example, width 480, height 280 and padding 40 leave an area of 400 by 200 with the
    // baseline at y 240. Three points are then 200 apart, at x 40, 240 and 440, and a value of 50
    // under a maximum of 100 lands at y 140.
    const float padding = chart.padding;
    const float chartWidth = chart.width - 2 * padding;
    const float chartHeight = chart.height - 2 * padding;
    const float spacing = chartWidth / static_cast<float>(data.size() - 1);
    const float baseline = chart.height - padding;

    // The axes go in first, so the data line is painted over them.
    chart.lines.push_back({QLineF(padding, padding, padding, baseline), Qt::black, kStrokeWidth});
    chart.lines.push_back({QLineF(padding, baseline, chart.width - padding, baseline), Qt::black, kStrokeWidth});

    for (std::size_t i = 0; i < data.size(); ++i) {
        const LinePoint& point = data[i];
        const float x = padding + static_cast<float>(i) * spacing;
        const float y = baseline - static_cast<float>(point.value / maxVal * static_cast<double>(chartHeight));
        const QPointF position(x, y);

        const float half = chart.pointSize / 2;
        chart.circles.push_back({QRectF(x - half, y - half, chart.pointSize, chart.pointSize), chart.lineColor});
        // points.back() is still the previous point here, because the current one is added only
        // afterwards.
        if (i > 0)
            chart.lines.push_back({QLineF(chart.points.back(), position), chart.lineColor, kStrokeWidth});
        chart.points.push_back(position);

        chart.labels.push_back({formatWhole(point.value), QPointF(x - 10, y - 30)});
        chart.labels.push_back({point.label, QPointF(x - 10, baseline + 5)});
    }
    chart.labels.push_back({formatWhole(maxVal), QPointF(5, padding - 30)});
    chart.labels.push_back({"0", QPointF(10, baseline - 10)});

    // Where points stand closer than their labels are wide, a label that would run into one already
    // placed is left out (its text stays its tool tip), so what is shown stays readable.
    // The two scale labels (the last ones) come first: they are never the ones left out.
    std::vector<QRect> placed;
    // Holds pointers into chart.labels, so nothing may be added to that vector from here on. The
    // two scale labels were pushed last, which is why end() - 2 finds them.
    std::vector<const ChartText*> order;
    for (auto it = chart.labels.end() - 2; it != chart.labels.end(); ++it)
        order.push_back(&*it);
    for (auto it = chart.labels.begin(); it != chart.labels.end() - 2; ++it)
        order.push_back(&*it);
    for (const ChartText* text : order) {
        auto* label = new QLabel(QString::fromStdString(text->text), chart.plot);
        label->setTextFormat(Qt::PlainText);
        label->adjustSize();
        label->move(static_cast<int>(std::lround(text->pos.x())), static_cast<int>(std::lround(text->pos.y())));
        label->setToolTip(label->text().toHtmlEscaped());
        // One extra pixel on each side makes labels that merely touch count as running into each
        // other.
        const QRect area = label->geometry().adjusted(-1, 0, 1, 0);
        if (std::any_of(placed.begin(), placed.end(), [&area](const QRect& other) { return other.intersects(area); })) {
            // An explicit hide keeps the label hidden when the canvas itself is shown later.
            label->hide();
            continue;
        }
        placed.push_back(area);
        // A child added to a parent that is already visible stays hidden until it is shown.
        label->show();
    }
    chart.plot->setShapes(chart.lines, chart.circles);
}

QWidget* Container(const LineChart& chart)
{
    return chart.container;
}

} // namespace kivora
