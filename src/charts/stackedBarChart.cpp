/*
 * Paints bars stacked from several series, with a legend above and category names below. SetData
 * only stores the figures and asks for a repaint; paintEvent works out the whole layout from them
 * and the current widget size each time, so resizing needs no extra step. Maximum sets the scale,
 * and a series has the same index in the legend, the colours and each row of values.
 */
#include "charts/stackedBarChart.h"

#include "charts/barChart.h"
#include "utils/colors.h"

#include <QPainter>

#include <algorithm>

namespace kivora {

StackedBarChart::StackedBarChart(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("stackedBarChart"));
    setMinimumHeight(220);
}

void StackedBarChart::SetData(StackedBars data)
{
    data_ = std::move(data);
    update();
}

// Negative values count as 0, matching the painting, which skips them: 300, -50 and 200 give 500.
// Without data the result is 0.
std::int64_t StackedBarChart::Maximum() const
{
    std::int64_t top = 0;
    for (const auto& bar : data_.values) {
        std::int64_t sum = 0;
        for (std::int64_t v : bar)
            sum += std::max<std::int64_t>(0, v);
        top = std::max(top, sum);
    }
    return top;
}

void StackedBarChart::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics = painter.fontMetrics();
    const int line = metrics.height();
    const std::vector<Rgba> colours = GenerateDistinctColors(static_cast<int>(data_.series.size()));

    // The legend along the top.
    int x = 8;
    for (std::size_t s = 0; s < data_.series.size(); ++s) {
        const QString name = QString::fromStdString(data_.series[s]);
        painter.fillRect(QRect(x, 6, line - 4, line - 4), ToQColor(colours[s]));
        painter.drawText(x + line, 4 + metrics.ascent(), name);
        x += line + metrics.horizontalAdvance(name) + 14;
    }

    const std::int64_t top = Maximum();
    // Leaves one text line for the legend above and one for the names below. With a line height of
    // 16 and a widget height of 220, the plot starts at 28 and is 164 high.
    const QRect plot(8, 12 + line, width() - 16, height() - 24 - 2 * line);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());
    // Without categories the slot width would divide by zero; the base line is already drawn by
    // then.
    if (data_.categories.empty() || plot.height() <= 0)
        return;
    const double slot = static_cast<double>(plot.width()) / static_cast<double>(data_.categories.size());
    const double barWidth = std::max(2.0, slot * 0.7);
    // Label every category when they fit, otherwise every n-th.
    const int widest = metrics.horizontalAdvance(QString::fromStdString(data_.categories.front())) + 8;
    // If the first name plus its margin takes 60 pixels and a slot is 50, this gives 2, so every
    // second category is labelled.
    const std::size_t labelEvery = std::max<std::size_t>(1, static_cast<std::size_t>(widest / std::max(1.0, slot)) + 1);
    for (std::size_t c = 0; c < data_.categories.size(); ++c) {
        const double left = plot.left() + slot * static_cast<double>(c) + (slot - barWidth) / 2;
        double bottom = plot.bottom();
        // A category without a row of values gets an empty bar but keeps its slot and label.
        const auto& values = c < data_.values.size() ? data_.values[c] : std::vector<std::int64_t>{};
        for (std::size_t s = 0; s < values.size() && s < colours.size(); ++s) {
            if (values[s] <= 0 || top <= 0)
                continue;
            const double h = static_cast<double>(values[s]) / static_cast<double>(top) * plot.height();
            painter.fillRect(QRectF(left, bottom - h, barWidth, h), ToQColor(colours[s]));
            // The next series starts where this one ended.
            bottom -= h;
        }
        if (c % labelEvery == 0) {
            painter.setPen(palette().color(QPalette::WindowText));
            const QString label = QString::fromStdString(data_.categories[c]);
            // The box spans three slots with the category's own in the middle, so a name wider
            // than its slot stays centred under the bar.
            painter.drawText(QRectF(plot.left() + slot * static_cast<double>(c) - slot, plot.bottom() + 2, 3 * slot,
                                    line),
                             Qt::AlignHCenter | Qt::AlignTop, label);
        }
    }
}

} // namespace kivora
