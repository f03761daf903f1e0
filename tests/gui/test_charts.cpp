/*
 * Checks the bar chart and the line chart on two levels: the geometry that UpdateData leaves in
 * the chart struct, and the widgets and pixels that come from it. A test makes a chart, hands its
 * container to an owning pointer, feeds it data and then compares with positions worked out by
 * hand. Tests that read pixels, visibility or mapped positions must first show the widget and let
 * its layout settle. Several tests update a chart twice, to prove that nothing of the first data
 * remains.
 */
#include "charts/barChart.h"
#include "charts/lineChart.h"
#include "utils/colors.h"

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace kivora;

namespace {

// Charts are created without a parent; the tests own their roots.
struct WidgetDeleter
{
    // Deleting the root also deletes its child widgets, as Qt parents own their children. Tests
    // declare the root after the chart, so the widgets go before the chart struct does.
    void operator()(QWidget* widget) const { delete widget; }
};
using OwnedWidget = std::unique_ptr<QWidget, WidgetDeleter>;

// Children of a widget that was never shown do not count in its layout yet; show it and let the layouts settle.
void showLaidOut(QWidget* widget)
{
    widget->show();
    QCoreApplication::processEvents();
    // The size hint is only right once the first round of events has laid out the children; the
    // second round then applies the new size to them.
    widget->adjustSize();
    QCoreApplication::processEvents();
}

// Shows the widget first, because the image takes its size from the settled layout. The white fill
// is what the tests find wherever the chart paints nothing.
QImage paint(QWidget* widget)
{
    showLaidOut(widget);
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    // Children only, so the window background does not hide what the chart itself paints.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Looks for an exact match, so a blended pixel at a smoothed edge does not count as the colour.
bool containsColor(const QImage& image, const QColor& color)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == color)
                return true;
    return false;
}

// Picks labels by object name, which keeps a bar's value apart from its name. No match gives an
// empty list.
std::vector<std::string> labelTexts(const QWidget* root, const char* objectName)
{
    std::vector<std::string> texts;
    for (const QLabel* label : root->findChildren<QLabel*>(QString::fromLatin1(objectName)))
        texts.push_back(label->text().toStdString());
    return texts;
}

// --- Bar chart ---

TEST(BarChart, HeightsAreSharesOfTheTotal)
{
    BarChart chart = NewBarChart(200, 70);
    OwnedWidget root(Container(chart));
    // The total is 4, so with a height of 200 the first bar gets 3/4, or 150, and a spacer of 50;
    // the second gets 50 and a spacer of 150.
    UpdateData(chart, {{"Approved", {3, Qt::red}}, {"Pending", {1, Qt::blue}}});

    struct Expected
    {
        const char* label;
        float height;
        float spacer;
        const char* value;
    };
    const Expected expected[] = {{"Approved", 150, 50, "3"}, {"Pending", 50, 150, "1"}};
    // Must stop the test on a mismatch, since the loop below uses the same index for the two
    // expected entries.
    ASSERT_EQ(chart.bars.size(), 2u);
    for (std::size_t i = 0; i < chart.bars.size(); ++i) {
        SCOPED_TRACE(expected[i].label);
        EXPECT_EQ(chart.bars[i].label, expected[i].label);
        EXPECT_FLOAT_EQ(chart.bars[i].height, expected[i].height);
        EXPECT_FLOAT_EQ(chart.bars[i].spacerHeight, expected[i].spacer);
        EXPECT_EQ(chart.bars[i].valueText, expected[i].value);
    }

    // The widgets carry the same heights, so both bars stand on one base line.
    const QList<QWidget*> bars = root->findChildren<QWidget*>(QStringLiteral("bar"));
    const QList<QWidget*> spacers = root->findChildren<QWidget*>(QStringLiteral("barSpacer"));
    ASSERT_EQ(bars.size(), 2);
    ASSERT_EQ(spacers.size(), 2);
    // A multiset compares the heights without relying on the order in which the widgets are found.
    std::multiset<int> barHeights;
    for (const QWidget* bar : bars) {
        barHeights.insert(bar->minimumHeight());
        EXPECT_GE(bar->minimumWidth(), 70);
    }
    EXPECT_EQ(barHeights, (std::multiset<int>{50, 150}));
    std::multiset<int> spacerHeights;
    for (const QWidget* spacer : spacers)
        spacerHeights.insert(spacer->minimumHeight());
    EXPECT_EQ(spacerHeights, (std::multiset<int>{50, 150}));

    showLaidOut(root.get());
    // The bars sit in different parents, so their bottom edges are mapped to the root before they
    // are compared.
    const int bottom0 = bars[0]->mapTo(root.get(), QPoint(0, bars[0]->height())).y();
    const int bottom1 = bars[1]->mapTo(root.get(), QPoint(0, bars[1]->height())).y();
    EXPECT_EQ(bottom0, bottom1);
}

TEST(BarChart, AllZeroCountsGiveFlatBarsReadingZero)
{
    BarChart chart = NewBarChart(200, 70);
    OwnedWidget root(Container(chart));
    // The total is zero, so a plain share would be 0/0. The bars must come out flat with the
    // spacer taking all 200. The empty name is given last but expected first, because the bars
    // follow the order of their names.
    UpdateData(chart, {{"Approved", {0, Qt::red}}, {"Rejected", {0, Qt::green}}, {"", {0, Qt::blue}}});

    ASSERT_EQ(chart.bars.size(), 3u);
    for (const BarGeometry& bar : chart.bars) {
        SCOPED_TRACE(bar.label);
        EXPECT_FLOAT_EQ(bar.height, 0);
        EXPECT_FLOAT_EQ(bar.spacerHeight, 200);
        EXPECT_EQ(bar.valueText, "0");
    }
    EXPECT_EQ(labelTexts(root.get(), "barValue"), (std::vector<std::string>{"0", "0", "0"}));
    // A status saved without text still gets its bar, under an empty name.
    EXPECT_EQ(chart.bars.front().label, "");
}

TEST(BarChart, EmptyMapLeavesAnEmptyRowInTheFrame)
{
    BarChart chart = NewBarChart(200, 70);
    OwnedWidget root(Container(chart));
    // Gives the chart a bar to lose; without it the checks below would pass even if an empty map
    // were ignored.
    UpdateData(chart, {{"Approved", {5, Qt::red}}});
    UpdateData(chart, {});

    EXPECT_TRUE(chart.bars.empty());
    // No events run between the update and this line, so the old widgets must already be out of
    // the tree when UpdateData returns.
    EXPECT_TRUE(root->findChildren<QWidget*>(QStringLiteral("bar")).isEmpty());
    EXPECT_TRUE(root->findChildren<QLabel*>().isEmpty());
    EXPECT_EQ(root->findChildren<QWidget*>(QStringLiteral("chartFrame")).size(), 1);
}

TEST(BarChart, UpdateReplacesEveryBar)
{
    BarChart chart = NewBarChart(100, 40);
    OwnedWidget root(Container(chart));
    UpdateData(chart, {{"A", {1, Qt::red}}, {"B", {1, Qt::red}}, {"C", {2, Qt::red}}});
    // A single bar is the whole total, so it takes the full height of 100 whatever its count. The
    // count of 2500 is shown in whole thousands.
    UpdateData(chart, {{"D", {2500, Qt::red}}});

    ASSERT_EQ(chart.bars.size(), 1u);
    EXPECT_FLOAT_EQ(chart.bars[0].height, 100);
    EXPECT_EQ(labelTexts(root.get(), "barName"), (std::vector<std::string>{"D"}));
    EXPECT_EQ(labelTexts(root.get(), "barValue"), (std::vector<std::string>{"2K"}));
}

TEST(BarChart, PaintsBarsInTheirColoursInsideTheGreyFrame)
{
    const std::vector<Rgba> palette = GenerateDistinctColors(2);
    BarChart chart = NewBarChart(200, 70);
    OwnedWidget root(Container(chart));
    UpdateData(chart, {{"Approved", {3, ToQColor(palette[0])}}, {"Pending", {1, ToQColor(palette[1])}}});

    const QImage image = paint(root.get());
    EXPECT_TRUE(containsColor(image, QColor(242, 84, 84)));
    EXPECT_TRUE(containsColor(image, QColor(84, 242, 242)));
    // The frame's stroke is 2 units wide along every edge.
    EXPECT_EQ(image.pixelColor(0, image.height() / 2), QColor(153, 153, 153));
    EXPECT_EQ(image.pixelColor(1, image.height() / 2), QColor(153, 153, 153));
    EXPECT_EQ(image.pixelColor(image.width() / 2, 0), QColor(153, 153, 153));
    EXPECT_EQ(image.pixelColor(image.width() - 1, image.height() / 2), QColor(153, 153, 153));

    // The taller bar's colour runs exactly 150 rows down its middle.
    const QWidget* tall = nullptr;
    // The taller bar is known by its height: 3 of 4 parts of 200 is 150.
    for (const QWidget* bar : root->findChildren<QWidget*>(QStringLiteral("bar")))
        if (bar->height() == 150)
            tall = bar;
    ASSERT_NE(tall, nullptr);
    // Takes the middle column of the bar, away from its side edges, in the root's coordinates,
    // which are also those of the image.
    const QPoint top = tall->mapTo(root.get(), QPoint(tall->width() / 2, 0));
    int rows = 0;
    // Scans the full height of the image and not just the bar, so the same colour showing above or
    // below it would raise the count.
    for (int y = 0; y < image.height(); ++y)
        if (image.pixelColor(top.x(), y) == QColor(242, 84, 84))
            ++rows;
    EXPECT_EQ(rows, 150);
}

// --- Line chart ---

TEST(LineChart, FewerThanTwoPointsShowOnlyTheFrame)
{
    // No point and one point: a line needs two, and the spacing between points would divide by
    // zero with one.
    for (const std::vector<LinePoint>& data : {std::vector<LinePoint>{}, std::vector<LinePoint>{{5, "Savings"}}}) {
        SCOPED_TRACE(data.size());
        LineChart chart = NewLineChart(500, 300, QColor(0, 150, 255));
        OwnedWidget root(Container(chart));
        // Draws a real line first, so the checks prove that the second update clears it.
        UpdateData(chart, {{1, "a"}, {2, "b"}});
        UpdateData(chart, data);

        EXPECT_TRUE(chart.points.empty());
        EXPECT_TRUE(chart.lines.empty());
        EXPECT_TRUE(chart.circles.empty());
        EXPECT_TRUE(chart.labels.empty());
        EXPECT_TRUE(root->findChildren<QLabel*>().isEmpty());

        const QImage image = paint(root.get());
        EXPECT_EQ(image.size(), QSize(500, 300));
        EXPECT_EQ(image.pixelColor(0, 150), QColor(153, 153, 153));
        // Column 40 and row 260 are where the axes of a 500 by 300 chart run, so white here means
        // that they were not drawn.
        EXPECT_EQ(image.pixelColor(40, 150), QColor(Qt::white));  // no y axis
        EXPECT_EQ(image.pixelColor(250, 260), QColor(Qt::white)); // no x axis
    }
}

TEST(LineChart, AllZerosLieOnTheXAxisUnderATopLabelOfOne)
{
    LineChart chart = NewLineChart(500, 300, QColor(0, 150, 255));
    OwnedWidget root(Container(chart));
    const std::vector<std::string> names = {"Savings", "Salary", "Shares", "Business", "Fixed-Deposit", "Current"};
    std::vector<LinePoint> data;
    for (const std::string& name : names)
        data.push_back({0, name});
    // The highest value is zero and cannot serve as the scale's top, so 1 stands in for it and the
    // points land on the axis at 260.
    UpdateData(chart, data);

    ASSERT_EQ(chart.points.size(), 6u);
    for (std::size_t i = 0; i < chart.points.size(); ++i) {
        SCOPED_TRACE(i);
        // Six points share a width of 420 in five steps of 84, so they run from 40 to 460.
        EXPECT_FLOAT_EQ(chart.points[i].x(), 40 + 84 * static_cast<float>(i));
        EXPECT_FLOAT_EQ(chart.points[i].y(), 260);
    }
    // Two labels for each of the six points come first, then the top and the bottom of the scale
    // at 12 and 13.
    ASSERT_EQ(chart.labels.size(), 14u);
    EXPECT_EQ(chart.labels[12].text, "1");
    EXPECT_EQ(chart.labels[12].pos, QPointF(5, 10));
    EXPECT_EQ(chart.labels[13].text, "0");
    EXPECT_EQ(chart.labels[13].pos, QPointF(10, 250));
}

TEST(LineChart, PositionsLinesAndLabels)
{
    LineChart chart = NewLineChart(500, 300, QColor(0, 150, 255));
    OwnedWidget root(Container(chart));
    // -20 must not lower the scale's floor or raise its top; the top is 100.
    UpdateData(chart, {{100, "Savings"}, {50, "Salary"}, {-20, "Shares"}});

    // chartWidth 420, chartHeight 220, spacing 210.
    const std::vector<QPointF> points = {{40, 40}, {250, 150}, {460, 304}};
    ASSERT_EQ(chart.points.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(chart.points[i].x(), points[i].x());
        // The height is 260 less the value's share of 220: 50 of 100 gives 150, and -20 gives 304.
        // A negative value is not clamped and lands below the x axis, even past the chart's 300
        // rows.
        EXPECT_FLOAT_EQ(chart.points[i].y(), points[i].y());
        EXPECT_EQ(chart.circles[i].rect, QRectF(points[i].x() - 3, points[i].y() - 3, 6, 6));
        EXPECT_EQ(chart.circles[i].color, QColor(0, 150, 255));
    }

    // The two axes come first, then one segment fewer than there are points: 2 + 2.
    ASSERT_EQ(chart.lines.size(), 4u);
    EXPECT_EQ(chart.lines[0].line, QLineF(40, 40, 40, 260));   // y axis
    EXPECT_EQ(chart.lines[1].line, QLineF(40, 260, 460, 260)); // x axis
    EXPECT_EQ(chart.lines[0].color, QColor(Qt::black));
    EXPECT_EQ(chart.lines[2].line, QLineF(points[0], points[1]));
    EXPECT_EQ(chart.lines[3].line, QLineF(points[1], points[2]));
    for (const ChartLine& line : chart.lines)
        EXPECT_FLOAT_EQ(line.width, 2);
    EXPECT_EQ(chart.lines[2].color, QColor(0, 150, 255));

    struct Text
    {
        const char* text;
        QPointF pos;
    };
    // A point's value stands 10 left of it and 30 above, so (250, 150) gives (240, 120). Its name
    // has the same left edge but a fixed row, 265, just under the x axis. The two scale labels
    // close the list.
    const Text texts[] = {
        {"100", {30, 10}},   {"Savings", {30, 265}}, {"50", {240, 120}}, {"Salary", {240, 265}},
        {"-20", {450, 274}}, {"Shares", {450, 265}}, {"100", {5, 10}},   {"0", {10, 250}},
    };
    ASSERT_EQ(chart.labels.size(), std::size(texts));
    for (std::size_t i = 0; i < chart.labels.size(); ++i) {
        SCOPED_TRACE(texts[i].text);
        EXPECT_EQ(chart.labels[i].text, texts[i].text);
        EXPECT_EQ(chart.labels[i].pos, texts[i].pos);
    }

    // Every label is a widget at its position.
    const QList<QLabel*> labels = root->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), static_cast<qsizetype>(std::size(texts)));
    // Compared as multisets of text and position, because "100" occurs twice and the order of the
    // child widgets does not matter.
    std::multiset<std::pair<std::string, std::pair<int, int>>> shown, wanted;
    for (const QLabel* label : labels)
        shown.insert({label->text().toStdString(), {label->x(), label->y()}});
    for (const Text& text : texts)
        wanted.insert({text.text, {static_cast<int>(text.pos.x()), static_cast<int>(text.pos.y())}});
    EXPECT_EQ(shown, wanted);
}

// Twelve months of large amounts on a narrow chart: the labels shown never run into each other, the two
// scale labels are always among them.
TEST(LineChart, LabelsShownNeverRunIntoEachOther)
{
    // With margins of 40 on both sides, twelve points stand about 13 apart at a width of 220 and
    // about 47 apart at 600, so the labels are crowded to different degrees.
    for (const float width : {220.f, 320.f, 600.f}) {
        SCOPED_TRACE(width);
        LineChart chart = NewLineChart(width, 250, QColor(0, 150, 255));
        OwnedWidget root(Container(chart));
        std::vector<LinePoint> data;
        for (int month = 0; month < 12; ++month)
            data.push_back({1'234'567.0 + month * 98'765.0, "Month " + std::to_string(month + 1)});
        UpdateData(chart, data);
        // Needed before the loop: isVisible() is false for the children of a window that has not
        // been shown.
        showLaidOut(root.get());

        std::vector<QRect> shown;
        std::set<std::string> texts;
        for (const QLabel* label : root->findChildren<QLabel*>()) {
            if (!label->isVisible())
                continue;
            const QRect area = label->geometry();
            // Compares a label with those accepted before it, which covers each pair once.
            for (const QRect& other : shown)
                EXPECT_FALSE(area.intersects(other)) << label->text().toStdString();
            shown.push_back(area);
            texts.insert(label->text().toStdString());
        }
        EXPECT_TRUE(texts.count("0"));
        // The scale's top is the last label but one, as the zero comes after it.
        EXPECT_TRUE(texts.count(chart.labels[chart.labels.size() - 2].text)) << "the top of the scale";
        // The two scale labels alone would give 2, so at least two point labels must be left as
        // well.
        EXPECT_GE(shown.size(), 4u) << "some point labels are shown";
    }
}

TEST(LineChart, PaintsAxesAndPoints)
{
    LineChart chart = NewLineChart(500, 300, QColor(0, 150, 255));
    OwnedWidget root(Container(chart));
    // The values put the points at (40, 40) and (460, 260), so the middle of the segment is (250,
    // 150).
    UpdateData(chart, {{10, "A"}, {0, "B"}});

    const QImage image = paint(root.get());
    ASSERT_EQ(image.size(), QSize(500, 300));
    EXPECT_EQ(image.pixelColor(40, 150), QColor(Qt::black));      // y axis
    EXPECT_EQ(image.pixelColor(300, 260), QColor(Qt::black));     // x axis
    // This pixel also lies on the y axis, so finding the chart's colour and not black shows that
    // the points are painted over the axes.
    EXPECT_EQ(image.pixelColor(40, 41), QColor(0, 150, 255));     // first point sits at the top
    EXPECT_EQ(image.pixelColor(250, 150), QColor(0, 150, 255));   // the segment halfway down
    EXPECT_EQ(image.pixelColor(499, 150), QColor(153, 153, 153)); // frame
}

} // namespace
