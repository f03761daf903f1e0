#pragma once

// The administrator's first screen: three counts and two charts, read in the background once it is built;
// "Working…" shows until they are in.

#include "charts/barChart.h"
#include "charts/lineChart.h"

#include <QString>

class QWidget;

namespace kivora {

// The dashboard's two charts and the window their error dialogs go to.
struct ChartApp
{
    QWidget* window = nullptr;
    BarChart loanStatusChart;
    LineChart membersLineChart;
};

QWidget* DashboardView(QWidget* window);

ChartApp NewChartApp(QWidget* window);
// Reads the loan-status and account-type statistics side by side (5 seconds each, at once) and feeds the charts.
void updateCharts(ChartApp& app);
// One framed count box: the title above the value, both bold and centred.
QWidget* createStatisticsBox(const QString& title, const QString& value);

// The charts of a dashboard built by DashboardView, for looking at what it drew; null for any other widget.
const ChartApp* DashboardCharts(const QWidget* view);

} // namespace kivora
