#pragma once

#include <QColor>
#include <QLineF>
#include <QPointF>
#include <QRectF>

#include <string>
#include <vector>

class QWidget;

namespace kivora {

// One point of the line: a value over a label on the x axis.
struct LinePoint
{
    double value = 0;
    std::string label;
};

struct ChartLine
{
    QLineF line;
    QColor color;
    float width = 0;
};

struct ChartCircle
{
    QRectF rect; // bounding square, centred on its point
    QColor color;
};

// A plain, left-aligned label of natural size; pos is its top-left corner.
struct ChartText
{
    std::string text;
    QPointF pos;
};

class LinePlotCanvas;

// A line of labelled values over a fixed drawing area with two axes. Coordinates are from the chart's
// top-left corner, y growing downwards.
struct LineChart
{
    QWidget* container = nullptr; // root; has no parent until placed on a screen
    LinePlotCanvas* plot = nullptr;
    float width = 0;
    float height = 0;
    QColor lineColor;
    float pointSize = 6;
    float padding = 40;

    // What the last update drew; all empty when it had fewer than two points.
    std::vector<QPointF> points;      // one per value, in list order
    std::vector<ChartLine> lines;     // y axis, x axis, then one segment per pair of neighbours
    std::vector<ChartCircle> circles; // one per point
    std::vector<ChartText> labels;    // per point its value then its name; then the top ("max") and "0" labels
};

LineChart NewLineChart(float width, float height, QColor lineColor);

// Replaces the plot. Fewer than two points leave only the frame.
void UpdateData(LineChart& chart, const std::vector<LinePoint>& data);

QWidget* Container(const LineChart& chart);

} // namespace kivora
