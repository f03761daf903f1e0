#pragma once

// Bars of money per category (a day, a month, an arrears group), each bar stacked from its series (the
// products), with the series' colours in a legend. What it lays out is kept in plain figures, so a test can
// check it without measuring pixels.

#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

namespace kivora {

struct StackedBars
{
    std::vector<std::string> categories;           // along the bottom, left to right
    std::vector<std::string> series;               // stacked from the bottom up
    std::vector<std::vector<std::int64_t>> values; // [category][series], in cents; negative values are not drawn
};

class StackedBarChart : public QWidget
{
    Q_OBJECT // so tests and screens find it by its type

public:
    explicit StackedBarChart(QWidget* parent = nullptr);
    void SetData(StackedBars data);
    const StackedBars& Data() const { return data_; }
    // The tallest bar's total, the top of the scale.
    std::int64_t Maximum() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StackedBars data_;
};

} // namespace kivora
