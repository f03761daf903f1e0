/*
 * Runs a report in the background and shows its result as tabs of tables with an optional chart,
 * which can then be exported as CSV or printed as PDF. Start asks prepare_ for a task, runs it
 * with a cancel flag, and Show receives the outcome on completion. The last finished report is
 * kept in shown_, and both exports work from it, not from the widgets. running_ allows one run at
 * a time.
 */
#include "views/reportScreen.h"

#include "helpers/pdf.h"
#include "utils/store.h"
#include "views/async.h"
#include "views/dialogs.h"
#include "views/exports.h"
#include "views/frame.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kivora {
namespace {

// Treats the text as UTF-8, which is what QString::fromStdString expects.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// The last totalRows rows are set in bold: with 10 rows and totalRows 2, row 8 gives 8 + 2 >= 10
// and is bold, while row 7 gives 9 and is not. Adding instead of subtracting avoids unsigned
// wrap-around when there are fewer rows than totals.
QTableWidget* SectionTable(const reports::Section& section, int index)
{
    auto* table = new QTableWidget(static_cast<int>(section.rows.size()), static_cast<int>(section.columns.size()));
    table->setObjectName(QStringLiteral("reportTable%1").arg(index));
    QStringList titles;
    for (const std::string& title : section.columns)
        titles << Q(title);
    table->setHorizontalHeaderLabels(titles);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (std::size_t r = 0; r < section.rows.size(); ++r) {
        const bool total = r + section.totalRows >= section.rows.size();
        // Both limits are needed: a short row leaves its remaining cells empty, and cells beyond
        // the last column are ignored.
        for (std::size_t c = 0; c < section.columns.size() && c < section.rows[r].size(); ++c) {
            auto* item = new QTableWidgetItem(Q(section.rows[r][c])); // plain text, never markup
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            // The first textColumns columns are aligned left, the rest right. With a value of 2,
            // columns 0 and 1 are left-aligned and figures start at column 2.
            item->setTextAlignment(c < section.textColumns ? Qt::AlignLeft | Qt::AlignVCenter
                                                           : Qt::AlignRight | Qt::AlignVCenter);
            if (total) {
                QFont font = item->font();
                font.setBold(true);
                item->setFont(font);
            }
            table->setItem(static_cast<int>(r), static_cast<int>(c), item);
        }
    }
    // Comes after filling, since the widths are measured from the cell contents.
    table->resizeColumnsToContents();
    return table;
}

} // namespace

// Builds the widgets only; no report runs until the button is pressed. Stop, export and print
// start disabled because there is nothing yet to stop or write.
ReportScreen::ReportScreen(QWidget* window, const QString& title, const QString& objectName, std::string kind)
    : window_(window), kind_(std::move(kind))
{
    setObjectName(objectName);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(Header(window, title));

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    inputs_ = new QHBoxLayout;
    column->addLayout(inputs_);

    auto* buttons = new QHBoxLayout;
    const auto button = [&](const QString& text, const QString& name) {
        auto* b = new QPushButton(text);
        b->setObjectName(name);
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    runButton_ = button(QStringLiteral("Show report"), QStringLiteral("runReport"));
    stopButton_ = button(QStringLiteral("Stop"), QStringLiteral("stopReport"));
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("reportProgress"));
    progress_->setRange(0, 100);
    progress_->setValue(0);
    buttons->addWidget(progress_, 1);
    exportButton_ = button(QStringLiteral("Export CSV"), QStringLiteral("exportCsv"));
    printButton_ = button(QStringLiteral("Print PDF"), QStringLiteral("printPdf"));
    stopButton_->setEnabled(false);
    exportButton_->setEnabled(false);
    printButton_->setEnabled(false);
    column->addLayout(buttons);

    summary_ = new QLabel;
    summary_->setObjectName(QStringLiteral("reportSummary"));
    summary_->setTextFormat(Qt::PlainText);
    summary_->setWordWrap(true);
    column->addWidget(summary_);
    belowSummary_ = new QWidget;
    auto* below = new QHBoxLayout(belowSummary_);
    below->setContentsMargins(0, 0, 0, 0);
    // The stretch stays last, because AddBelowSummary inserts in front of it, and so keeps added
    // widgets to the left.
    below->addStretch(1);
    belowSummary_->hide();
    column->addWidget(belowSummary_);

    tables_ = new QTabWidget;
    tables_->setObjectName(QStringLiteral("reportTables"));
    column->addWidget(tables_, 1);
    chart_ = new StackedBarChart;
    chart_->hide();
    column->addWidget(chart_);
    outer->addWidget(body, 1);
    outer->addWidget(Footer(window));

    connect(runButton_, &QPushButton::clicked, this, [this] { Start(); });
    // Only raises the flag; the task sees it at its next progress call, so the run may go on for a
    // moment. Before the first run there is no flag, hence the check.
    connect(stopButton_, &QPushButton::clicked, this, [this] {
        if (cancel_)
            cancel_->store(true);
    });
    connect(exportButton_, &QPushButton::clicked, this, [this] { ExportCsv(); });
    connect(printButton_, &QPushButton::clicked, this, [this] { PrintPdf(); });
}

// Inserting at position 0 puts the newest widget leftmost. The cast relies on the constructor
// having given belowSummary_ a QHBoxLayout.
void ReportScreen::AddBelowSummary(QWidget* widget)
{
    static_cast<QHBoxLayout*>(belowSummary_->layout())->insertWidget(0, widget);
    belowSummary_->show();
}

void ReportScreen::Start()
{
    // Without prepare_ there is nothing to run, and a second start during a run is ignored.
    if (running_ || !prepare_)
        return;
    // Runs before any state changes, so when it declines by returning no task, the screen stays
    // exactly as it was.
    std::optional<ReportTask> task = prepare_();
    if (!task)
        return;
    running_ = true;
    // Each run gets a new flag, so an earlier stop cannot cancel it. Sharing ownership with the
    // task keeps the flag alive even if the screen goes first.
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    runButton_->setEnabled(false);
    stopButton_->setEnabled(true);
    progress_->setValue(0);
    summary_->setText(QStringLiteral("Computing the report..."));

    // Becomes null when the bar is destroyed, which the queued update checks before touching it.
    const QPointer<QProgressBar> bar(progress_);
    auto work = [task = std::move(*task), cancel = cancel_, bar] {
        return task([&](int percent) {
            // The task runs off the GUI thread and must not touch widgets, so the update is queued
            // to the application object.
            QMetaObject::invokeMethod(
                qApp,
                [bar, percent] {
                    if (bar)
                        bar->setValue(percent);
                },
                Qt::QueuedConnection);
            // False tells the task to stop.
            return !cancel->load();
        });
    };
    RunThenCallback(this, std::move(work), [this](Result<ReportOutput> output) { Show(std::move(output)); });
}

void ReportScreen::Show(Result<ReportOutput> output)
{
    running_ = false;
    runButton_->setEnabled(true);
    stopButton_->setEnabled(false);
    if (!output) {
        // A stop by the user arrives as an error with a fixed message. It is shown in the summary
        // only, while a real failure also opens a dialog.
        const bool cancelled = output.error().message == reports::kCancelled;
        summary_->setText(cancelled ? QStringLiteral("The report was stopped before the end.")
                                    : QStringLiteral("The report could not be computed: ") + Q(output.error().message));
        if (!cancelled)
            dialogs::ShowError(window_, Q(output.error().message));
        // Tables and shown_ are left alone, so an earlier report remains visible and can still be
        // exported.
        return;
    }
    progress_->setValue(100);
    summary_->setText(Q(output->summary));
    // removeTab does not delete the page, so each one is deleted separately.
    while (tables_->count() > 0) {
        QWidget* old = tables_->widget(0);
        tables_->removeTab(0);
        old->deleteLater();
    }
    // Refers into output->printable, which is why that is moved to shown_ only after the tabs are
    // built.
    const auto& sections = output->printable.sections;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        QWidget* page = SectionTable(sections[i], static_cast<int>(i));
        if (!sections[i].notes.empty()) {
            auto* holder = new QWidget;
            auto* layout = new QVBoxLayout(holder);
            layout->setContentsMargins(0, 0, 0, 0);
            std::string text;
            // Joins notes with line breaks and none at the ends: "a" and "b" become "a\nb".
            for (const std::string& note : sections[i].notes)
                text += (text.empty() ? "" : "\n") + note;
            auto* notes = new QLabel(Q(text));
            notes->setTextFormat(Qt::PlainText);
            notes->setWordWrap(true);
            layout->addWidget(notes);
            layout->addWidget(page, 1);
            page = holder;
        }
        const std::string& heading = sections[i].heading;
        tables_->addTab(page, heading.empty() ? QStringLiteral("Report") : Q(heading));
    }
    if (output->chart) {
        chart_->SetData(std::move(*output->chart));
        chart_->show();
    } else {
        chart_->hide();
    }
    shown_ = std::move(output->printable);
    exportButton_->setEnabled(true);
    printButton_->setEnabled(true);
}

void ReportScreen::ExportCsv()
{
    if (!shown_)
        return;
    // A kind of "loans" gives "loans_report.csv".
    const std::string file = kind_ + "_report.csv";
    ExportLinesToCSV(window_, file, "Exporting the report", "The report was exported to " + file + ".",
                     reports::CsvLines(*shown_));
}

void ReportScreen::PrintPdf()
{
    if (!shown_)
        return;
    // Prevents a second print while one is running; the callback enables the button again on
    // success and on failure.
    printButton_->setEnabled(false);
    // The report and kind are copied because a new run may replace shown_ while the PDF is being
    // made.
    auto task = [printable = *shown_, kind = kind_]() -> Result<std::string> {
        // A letterhead that cannot be read (no server) ends it: a report without its header is not printed.
        auto organisation = store::TryReadAll<Parameters>();
        if (!organisation)
            return std::unexpected(organisation.error());
        // Each step hands its error on, so the file is written only when rendering succeeded.
        auto bytes = reports::Render(printable, statement::LetterheadOf(*organisation), FormatTimestamp(NowStamp()));
        if (!bytes)
            return std::unexpected(bytes.error());
        const std::string path = reports::PdfPath(kind);
        if (auto saved = pdf::WriteFile(path, *bytes); !saved)
            return std::unexpected(saved.error());
        return path;
    };
    RunThenCallback(this, std::move(task), [this](Result<std::string> path) {
        printButton_->setEnabled(true);
        if (!path) {
            dialogs::ShowError(window_, Q(path.error().message));
            return;
        }
        dialogs::ShowFileWritten(window_, QStringLiteral("Success"), QStringLiteral("Report Generated!"), Q(*path));
    });
}

} // namespace kivora
