/*
 * Builds a bar chart out of ordinary Qt widgets instead of painting it. NewBarChart makes the
 * lasting skeleton, a grey frame with a row for the bars stacked over it, and UpdateData empties
 * and refills that row, so it needs a chart that NewBarChart made. Each bar is a column of spacer,
 * value label and coloured rectangle with its name below, and the figures behind it are kept in
 * chart.bars. The frame and the colour conversion are also used by the other charts.
 */
#include "charts/barChart.h"

#include "helpers/formatValue.h"
#include "utils/colors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kivora {

namespace {

// Gap between boxed children and the inset of padded containers.
constexpr int kPadding = 4;
const QColor kFrameColor(153, 153, 153);

// Adding the child to the layout makes the returned widget its parent, so deleting the result
// deletes the child too.
QWidget* newPadded(QWidget* child)
{
    auto* padded = new QWidget;
    auto* layout = new QVBoxLayout(padded);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(0);
    layout->addWidget(child);
    return padded;
}

// A rectangle of a minimum width and an exact height; the width may grow with a wider name under it.
QWidget* newRectangle(int width, int height, const QColor& fill)
{
    auto* rect = new QWidget;
    rect->setMinimumWidth(width);
    rect->setFixedHeight(height);
    // A fully transparent fill sets no background, so whatever lies behind the spacer stays
    // visible.
    if (fill.alpha() > 0) {
        QPalette palette = rect->palette();
        palette.setColor(QPalette::Window, fill);
        rect->setPalette(palette);
        rect->setAutoFillBackground(true);
    }
    return rect;
}

// Taking an item out of a layout does not delete its widget, which would stay behind as a child of
// the row, so both are deleted. For a stretch widget() is null, and deleting null does nothing.
void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

QWidget* newBar(const std::string& label, const DataPoint& point, const BarGeometry& geometry, float maxHeight,
                float barWidth)
{
    // Round the total once and give the spacer the rest, so bases line up to the pixel.
    const int totalPx = static_cast<int>(std::lround(maxHeight));
    // With maxHeight 100, a share of 33.33 gives a bar of 33 pixels and a spacer of 67, while
    // 66.67 gives 67 and 33: both come to 100. The inner max keeps the upper bound from dropping
    // below the lower one, which std::clamp does not allow.
    const int barPx = std::clamp(static_cast<int>(std::lround(geometry.height)), 0, std::max(totalPx, 0));
    const int widthPx = static_cast<int>(std::lround(barWidth));

    auto* spacer = newRectangle(widthPx, std::max(totalPx - barPx, 0), Qt::transparent);
    spacer->setObjectName(QStringLiteral("barSpacer"));
    auto* bar = newRectangle(widthPx, barPx, point.color);
    bar->setObjectName(QStringLiteral("bar"));

    auto* value = new QLabel(QString::fromStdString(geometry.valueText));
    value->setTextFormat(Qt::PlainText);
    value->setObjectName(QStringLiteral("barValue"));
    value->setAlignment(Qt::AlignCenter);

    auto* column = new QWidget;
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(kPadding);
    columnLayout->addWidget(spacer);
    columnLayout->addWidget(value);
    columnLayout->addWidget(bar);

    auto* name = new QLabel(QString::fromStdString(label));
    // Left to itself, QLabel would treat a name that looks like markup as rich text; this shows it
    // as typed.
    name->setTextFormat(Qt::PlainText);
    name->setObjectName(QStringLiteral("barName"));
    auto* nameRow = new QWidget;
    auto* nameLayout = new QHBoxLayout(nameRow);
    nameLayout->setContentsMargins(0, 0, 0, 0);
    nameLayout->setSpacing(kPadding);
    nameLayout->addStretch(1);
    nameLayout->addWidget(name);
    nameLayout->addStretch(1);

    auto* stack = new QWidget;
    auto* stackLayout = new QVBoxLayout(stack);
    stackLayout->setContentsMargins(0, 0, 0, 0);
    stackLayout->setSpacing(kPadding);
    stackLayout->addWidget(column);
    stackLayout->addWidget(nameRow);
    // Takes up spare height below the name, so a taller row does not pull the parts of a bar
    // apart.
    stackLayout->addStretch(1);

    return newPadded(stack);
}

} // namespace

QWidget* NewChartFrame(QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("chartFrame"));
    frame->setFrameStyle(QFrame::Box | QFrame::Plain);
    frame->setLineWidth(2);
    QPalette palette = frame->palette();
    palette.setColor(QPalette::WindowText, kFrameColor);
    frame->setPalette(palette);
    return frame;
}

QColor ToQColor(const Rgba& color)
{
    return QColor(color.r, color.g, color.b, color.a);
}

BarChart NewBarChart(float maxHeight, float barWidth)
{
    BarChart chart;
    chart.maxHeight = maxHeight;
    chart.barWidth = barWidth;

    chart.barRow = new QWidget;
    chart.barRow->setObjectName(QStringLiteral("barRow"));
    auto* rowLayout = new QHBoxLayout(chart.barRow);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(kPadding);
    // Only holds the row until the first UpdateData, which clears it along with everything else in
    // the layout.
    rowLayout->addStretch(1);

    chart.container = new QWidget;
    chart.container->setObjectName(QStringLiteral("barChart"));
    auto* stack = new QStackedLayout(chart.container);
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->addWidget(NewChartFrame());
    QWidget* content = newPadded(chart.barRow);
    stack->addWidget(content);
    // StackAll shows both layers at once and raises the current one. The frame was added first and
    // would otherwise stay on top of the bars.
    stack->setCurrentWidget(content);
    return chart;
}

void UpdateData(BarChart& chart, const std::map<std::string, DataPoint>& data)
{
    // The cast holds because NewBarChart gives barRow a QHBoxLayout.
    auto* rowLayout = static_cast<QHBoxLayout*>(chart.barRow->layout());
    clearLayout(rowLayout);
    chart.bars.clear();

    std::int64_t totalCount = 0;
    for (const auto& [label, point] : data)
        totalCount += point.count;
    // Keeps the division below defined when every count is zero: each bar then gets height 0 and a
    // spacer of the full maxHeight.
    if (totalCount == 0)
        totalCount = 1;

    // Counts of 1 and 3 with maxHeight 200 give heights of 50 and 150, and spacers of 150 and 50.
    for (const auto& [label, point] : data) {
        BarGeometry geometry;
        geometry.label = label;
        geometry.count = point.count;
        // Heights are shares of the total, so one update's bars always add up to maxHeight.
        geometry.height = static_cast<float>(point.count) / static_cast<float>(totalCount) * chart.maxHeight;
        geometry.spacerHeight = chart.maxHeight - geometry.height;
        geometry.valueText = FormatValue(point.count);
        geometry.color = point.color;
        rowLayout->addWidget(newBar(label, point, geometry, chart.maxHeight, chart.barWidth));
        // The move comes last because newBar still reads the height and value text from geometry.
        chart.bars.push_back(std::move(geometry));
    }
    // Bars pack to the left, as a box of their natural widths.
    rowLayout->addStretch(1);
    chart.container->update();
}

QWidget* Container(const BarChart& chart)
{
    return chart.container;
}

} // namespace kivora
