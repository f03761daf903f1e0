#pragma once

#include <QColor>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class QWidget;

namespace kivora {

struct Rgba;

// One bar: a count and the colour it is drawn in.
struct DataPoint
{
    std::int64_t count = 0;
    QColor color;
};

// What an update laid out for one bar, kept so the layout can be checked without measuring pixels.
struct BarGeometry
{
    std::string label;
    std::int64_t count = 0;
    float height = 0;       // the bar's share of maxHeight
    float spacerHeight = 0; // maxHeight - height, keeps every bar on one base line
    std::string valueText;  // FormatValue(count)
    QColor color;
};

// Bars of labelled counts, each as tall as its share of the total.
struct BarChart
{
    QWidget* container = nullptr; // root; has no parent until placed on a screen
    QWidget* barRow = nullptr;    // horizontal box the bars go into
    float maxHeight = 0;          // height given to the whole total
    float barWidth = 0;
    std::vector<BarGeometry> bars; // from the last update, in drawing order (left to right)
};

BarChart NewBarChart(float maxHeight, float barWidth);

// Replaces all bars. std::map keeps the bars in label order, so the chart looks the same on every visit.
void UpdateData(BarChart& chart, const std::map<std::string, DataPoint>& data);

QWidget* Container(const BarChart& chart);

// The grey outline around both charts and the dashboard's count boxes: transparent inside, 2 units wide.
QWidget* NewChartFrame(QWidget* parent = nullptr);

// Chart colours come from the core as plain bytes.
QColor ToQColor(const Rgba& color);

} // namespace kivora
