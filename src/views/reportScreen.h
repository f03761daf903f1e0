#pragma once

// The frame every report screen shares: its inputs in a row, "Show report" with a progress bar and "Stop",
// the computed report in tables (one tab per section) with a chart under them where one helps, and "Export
// CSV" and "Print PDF" of what is shown. The report is computed on a background task; the window stays free.

#include "charts/stackedBarChart.h"
#include "utils/error.h"
#include "utils/reports/money.h"
#include "utils/reports/table.h"

#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace kivora {

// What a report computed, ready to show: the text of its tables, a chart when it has one, a summary line.
struct ReportOutput
{
    reports::Printable printable;
    std::optional<StackedBars> chart;
    std::string summary;
};

// Runs off the event thread; reads nothing from the widgets.
using ReportTask = std::function<Result<ReportOutput>(const reports::Progress& progress)>;

class ReportScreen : public QWidget
{
public:
    // `kind` names the files: "collections" -> collections_report.csv, reports/collections/...pdf.
    ReportScreen(QWidget* window, const QString& title, const QString& objectName, std::string kind);

    // The row the report's inputs go into, before the buttons.
    QHBoxLayout* Inputs() const { return inputs_; }
    // Reads the inputs (on the event thread) and hands back the work, or nothing when an input is wrong
    // (having said so).
    void SetTask(std::function<std::optional<ReportTask>()> prepare) { prepare_ = std::move(prepare); }
    // Places a widget under the summary line (a pointer to another screen).
    void AddBelowSummary(QWidget* widget);
    void Start();
    bool Running() const { return running_; }

private:
    void Show(Result<ReportOutput> output);
    void ExportCsv();
    void PrintPdf();

    QWidget* window_;
    std::string kind_;
    std::function<std::optional<ReportTask>()> prepare_;
    QHBoxLayout* inputs_ = nullptr;
    QPushButton* runButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QPushButton* printButton_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* summary_ = nullptr;
    QWidget* belowSummary_ = nullptr;
    QTabWidget* tables_ = nullptr;
    StackedBarChart* chart_ = nullptr;
    bool running_ = false;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::optional<reports::Printable> shown_;
};

} // namespace kivora
