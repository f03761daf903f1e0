/*
 * Builds three report screens on the shared ReportScreen frame. A view fills the input row, then
 * gives SetTask a function that runs on the event thread and returns the background task. Whatever
 * the task needs from the widgets is copied into it there, because the task may not touch them.
 * The task computes the report, passes an error through unchanged, or fills a ReportOutput with
 * the printed tables, a summary and, for two of the views, a chart. Those two start as soon as
 * they are built; the dividends view waits for the user, since its rates arrive from storage by
 * callback.
 */
#include "views/reports.h"

#include "models/options.h"
#include "utils/reports/collections.h"
#include "utils/reports/dividends.h"
#include "utils/reports/loansAtRisk.h"
#include "views/async.h"
#include "views/dialogs.h"
#include "views/navigation.h"
#include "views/reportScreen.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace kivora {
namespace {

// The bytes are read as UTF-8, which is what fromStdString expects.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Nothing is validated here: the placeholder only hints at the format, and the text is parsed when
// the report is started.
QLineEdit* DateField(const QString& name, const std::string& text)
{
    auto* field = new QLineEdit(Q(text));
    field->setObjectName(name);
    field->setPlaceholderText(QStringLiteral("dd-mm-yyyy"));
    field->setMaximumWidth(110);
    return field;
}

// Only the day can be replaced; the month and year are today's, and 0 keeps today's day. On 7
// March 2025, 1 gives "01-03-2025" and 0 gives "07-03-2025". The zero padding keeps the text in
// the dd-mm-yyyy form that the date fields show.
QString TodayOffsetText(int dayOfMonth)
{
    const auto c = NowStamp().ToCivil();
    return QStringLiteral("%1-%2-%3")
        .arg(dayOfMonth ? dayOfMonth : c.day, 2, 10, QLatin1Char('0'))
        .arg(c.month, 2, 10, QLatin1Char('0'))
        .arg(c.year, 4, 10, QLatin1Char('0'));
}

} // namespace

// Opens on the current month so far and computes it at once. The chart is built from the same
// report as the tables, with one stack per row and one series per product.
QWidget* CollectionsReportView(QWidget* window)
{
    auto* screen = new ReportScreen(window, QStringLiteral("Collections"), QStringLiteral("collectionsReport"),
                                    "collections");
    auto* from = DateField(QStringLiteral("reportFrom"), TodayOffsetText(1).toStdString());
    auto* to = DateField(QStringLiteral("reportTo"), TodayOffsetText(0).toStdString());
    screen->Inputs()->addWidget(new QLabel(QStringLiteral("From")));
    screen->Inputs()->addWidget(from);
    screen->Inputs()->addWidget(new QLabel(QStringLiteral("To")));
    screen->Inputs()->addWidget(to);
    screen->Inputs()->addWidget(new QLabel(QStringLiteral("(both days included; per month over more than two months)")));
    screen->Inputs()->addStretch(1);
    // The captured pointers are read when a run starts, so the run uses the dates as they stand
    // then. Returning nullopt means no run, and the user has already been told why.
    screen->SetTask([window, from, to]() -> std::optional<ReportTask> {
        const auto first = ParsePaymentDate(from->text().trimmed().toStdString());
        const auto last = ParsePaymentDate(to->text().trimmed().toStdString());
        if (!first || !last) {
            // One message at a time: when both dates are wrong, the error of the first one is
            // shown.
            dialogs::ShowError(window, Q(!first ? first.error() : last.error()));
            return std::nullopt;
        }
        // Equal dates pass, giving a report of a single day.
        if (*last < *first) {
            dialogs::ShowError(window, QStringLiteral("The range ends before it starts."));
            return std::nullopt;
        }
        // The two dates are copied into the task, so later edits of the fields cannot change a run
        // under way.
        return [f = *first, l = *last](const reports::Progress& progress) -> Result<ReportOutput> {
            auto report = reports::Collections(f, l, progress);
            if (!report)
                return std::unexpected(report.error());
            // The empty StackedBars makes the optional hold a value; the out.chart-> accesses
            // below depend on that.
            ReportOutput out{reports::Print(*report), StackedBars{}, {}};
            // Labels are taken from the first cell of the printed rows, so the first section must
            // list the report's rows in the same order. The loop stops at report->rows.size(),
            // which keeps any printed row after those out of the chart.
            for (std::size_t r = 0; r < report->rows.size(); ++r)
                out.chart->categories.push_back(out.printable.sections[0].rows[r][0]); // the day or the month
            std::vector<std::size_t> totals; // the products' total columns, in product order
            // Only columns with an empty form are charted. Stacking the others as well would count
            // the same money twice. With columns A-cash, A-total, B-cash, B-total, totals becomes
            // {1, 3} and the series are A and B.
            for (std::size_t c = 0; c < report->columns.size(); ++c)
                if (report->columns[c].form.empty()) {
                    totals.push_back(c);
                    out.chart->series.push_back(reports::ProductName(report->columns[c].product));
                }
            // Each row yields one value per series, picked through totals so that position n
            // belongs to series n. The amounts stay whole cents.
            for (const auto& row : report->rows) {
                std::vector<std::int64_t> values;
                for (std::size_t c : totals)
                    values.push_back(row.cents[c]);
                out.chart->values.push_back(std::move(values));
            }
            out.summary = "Received " + reports::FormatCentsGrouped(report->grandTotal) + " in " +
                          std::to_string(report->records) + " records from " + FormatDate(report->from) + " to " +
                          FormatDate(report->to) + ".";
            return out;
        };
    });
    // Must come after SetTask, which supplies the work that is started here.
    screen->Start();
    return screen;
}

// Has no inputs to read: the label in the input row only states the date and the note on days. The
// chart has a single series, the outstanding balance by age group.
QWidget* LoansAtRiskView(QWidget* window)
{
    auto* screen =
        new ReportScreen(window, QStringLiteral("Loans at risk"), QStringLiteral("loansAtRiskReport"), "loans_at_risk");
    auto* asAt = new QLabel(QStringLiteral("As at today, %1. %2").arg(TodayOffsetText(0), Q(reports::kDaysNote)));
    asAt->setObjectName(QStringLiteral("asAt"));
    asAt->setWordWrap(true);
    screen->Inputs()->addWidget(asAt, 1);
    // The button exists only when the navigation callback is set. The lambda keeps its own copy of
    // the callback, so it does not depend on this local reference.
    if (const auto& showCheckBooks = AppNavigation().showCheckBooks) {
        auto* check = new QPushButton(QStringLiteral("Check the books"));
        check->setObjectName(QStringLiteral("openCheckBooks"));
        // Keeps Enter from pressing the button when the screen sits inside a dialog.
        check->setAutoDefault(false);
        QObject::connect(check, &QPushButton::clicked, check, [showCheckBooks] { showCheckBooks(); });
        screen->AddBelowSummary(check);
    }
    // With nothing to validate, the preparation hands back a task on every run.
    screen->SetTask([]() -> std::optional<ReportTask> {
        return [](const reports::Progress& progress) -> Result<ReportOutput> {
            // The time is taken inside the task, so a rerun is computed as at the moment it runs.
            auto report = reports::LoansAtRisk(NowStamp(), progress);
            if (!report)
                return std::unexpected(report.error());
            ReportOutput out{reports::Print(*report), StackedBars{}, {}};
            out.chart->series = {"Outstanding balance"};
            // One index serves both kAgeGroups and report->groups, so the two must keep the same
            // order. Each value list has one element because there is one series.
            for (std::size_t g = 0; g < reports::kAgeGroups.size(); ++g) {
                out.chart->categories.push_back(std::string(reports::kAgeGroups[g].label) + " days");
                out.chart->values.push_back({report->groups[g].outstanding});
            }
            // The closing pointer to "Check the books" is added only when there are anomalies;
            // otherwise the sentence just ends.
            out.summary = std::string(reports::kPar30Label) + ": " + reports::FormatPercent(report->Par30()) + "   " +
                          reports::kPar90Label + ": " + reports::FormatPercent(report->Par90()) + "   Portfolio: " +
                          reports::FormatCentsGrouped(report->portfolio) + " in " +
                          std::to_string(report->loans.size()) + " Active loans.   Anomalies: " +
                          std::to_string(report->anomalies.size()) +
                          (report->anomalies.empty() ? "." : " (see \"Check the books\").");
            return out;
        };
    });
    screen->Start();
    return screen;
}

// Loads the stored rates of the chosen year into the fields, saves them on request and computes
// from whatever the fields hold, saved or not. Start is not called here, because the first load
// may still be under way when the view returns.
QWidget* DividendsView(QWidget* window)
{
    auto* screen = new ReportScreen(window, QStringLiteral("Dividends and interest"),
                                    QStringLiteral("dividendsReport"), "dividends_interest");
    auto* inputs = screen->Inputs();
    auto* year = new QSpinBox;
    year->setObjectName(QStringLiteral("financialYear"));
    // The range has to come before the value: a QSpinBox starts with a maximum of 99 and would
    // clamp a year to it.
    year->setRange(kFirstYear, kLastYear);
    year->setValue(NowStamp().ToCivil().year - 1); // the year the members' meeting declares for
    auto* startMonth = new QComboBox;
    startMonth->setObjectName(QStringLiteral("startMonth"));
    // Items must stay in calendar order from the first month, since the month number is read as
    // the item's index plus one.
    for (std::string_view month : options::Months)
        startMonth->addItem(Q(std::string(month)));
    auto* method = new QComboBox;
    method->setObjectName(QStringLiteral("method"));
    // The order matters: the task takes index 1 as the closing balance and anything else as the
    // weighted method.
    method->addItem(QStringLiteral("Weighted monthly balance"));
    method->addItem(QStringLiteral("Closing balance"));
    // Two decimals match the hundredths of a percent in which rates are stored, so the box can
    // show a stored rate exactly.
    const auto rate = [](const QString& name) {
        auto* box = new QDoubleSpinBox;
        box->setObjectName(name);
        box->setDecimals(2);
        box->setRange(0, 100);
        box->setSuffix(QStringLiteral(" %"));
        return box;
    };
    auto* dividend = rate(QStringLiteral("dividendRate"));
    auto* dividendTax = rate(QStringLiteral("dividendWithholding"));
    auto* interest = rate(QStringLiteral("interestRate"));
    auto* interestTax = rate(QStringLiteral("interestWithholding"));
    auto* save = new QPushButton(QStringLiteral("Save rates"));
    save->setObjectName(QStringLiteral("saveRates"));
    save->setAutoDefault(false);
    // The year and the method on one line, the rates on the next: one line would not fit a small window.
    auto* lines = new QWidget;
    auto* column = new QVBoxLayout(lines);
    column->setContentsMargins(0, 0, 0, 0);
    auto* first = new QHBoxLayout;
    auto* second = new QHBoxLayout;
    column->addLayout(first);
    column->addLayout(second);
    inputs->addWidget(lines, 1);
    const auto labelled = [](QHBoxLayout* line, const QString& text, QWidget* field) {
        line->addWidget(new QLabel(text));
        line->addWidget(field);
    };
    labelled(first, QStringLiteral("Financial year"), year);
    labelled(first, QStringLiteral("from"), startMonth);
    labelled(first, QStringLiteral("Method"), method);
    first->addStretch(1);
    labelled(second, QStringLiteral("Dividend on shares"), dividend);
    labelled(second, QStringLiteral("tax"), dividendTax);
    labelled(second, QStringLiteral("Interest on savings"), interest);
    labelled(second, QStringLiteral("tax"), interestTax);
    second->addWidget(save);
    second->addStretch(1);

    // Rounds instead of truncating, because a decimal rate may have no exact binary form: 0.29 *
    // 100 comes out just under 29, and a plain cast would give 28.
    const auto hundredths = [](const QDoubleSpinBox* box) { return std::llround(box->value() * 100); };
    // Copies the widget pointers, not their values, so each call reads the fields as they are
    // then. It must therefore be called on the event thread.
    const auto rates = [=] {
        return reports::Rates{year->value(), startMonth->currentIndex() + 1, hundredths(dividend), hundredths(interest),
                              hundredths(dividendTax), hundredths(interestTax)};
    };
    // The stored rates of the year chosen fill the fields (the defaults when none are stored yet).
    const auto load = [=](int chosen) {
        // The year is passed to the work by value, so the read does not touch the spin box.
        RunThenCallback(
            screen, [chosen] { return reports::ReadRates(chosen); },
            [=](Result<reports::Rates> stored) {
                // After a failed read the fields keep what they showed before.
                if (!stored) {
                    dialogs::ShowError(window, Q(stored.error().message));
                    return;
                }
                // Replies can arrive after the year has moved on. Going quickly from 2023 to 2024,
                // a late answer for 2023 would otherwise put its rates under 2024.
                if (year->value() != stored->year)
                    return; // another year was chosen meanwhile
                // Reverses what rates() does: month 1 becomes index 0, and a stored 1250 becomes
                // 12.50 %. The year is left alone, so filling the fields does not trigger another
                // load.
                startMonth->setCurrentIndex(stored->startMonth - 1);
                dividend->setValue(static_cast<double>(stored->dividend) / 100);
                interest->setValue(static_cast<double>(stored->interest) / 100);
                dividendTax->setValue(static_cast<double>(stored->dividendWithholding) / 100);
                interestTax->setValue(static_cast<double>(stored->interestWithholding) / 100);
            });
    };
    // Connected after the initial setValue, which therefore triggers nothing; the first load is
    // the explicit call that follows.
    QObject::connect(year, &QSpinBox::valueChanged, screen, load);
    load(year->value());
    QObject::connect(save, &QPushButton::clicked, screen, [=] {
        // Stays disabled until the callback, so a second click cannot start another save
        // meanwhile.
        save->setEnabled(false);
        // rates() runs here, while the capture is made on the event thread; the work then saves
        // that copy even if the fields are edited.
        RunThenCallback(
            screen, [chosen = rates()] { return reports::SaveRates(chosen); },
            [=](const Status& saved) {
                save->setEnabled(true);
                if (!saved)
                    dialogs::ShowError(window, Q(saved.error().message));
                else
                    dialogs::ShowInformation(window, QStringLiteral("Success"),
                                             QStringLiteral("The rates of %1 were saved.").arg(year->value()));
            });
    });

    // No input can be refused here, as the spin boxes and lists already limit what can be chosen.
    screen->SetTask([=]() -> std::optional<ReportTask> {
        const reports::Method chosen =
            method->currentIndex() == 1 ? reports::Method::ClosingBalance : reports::Method::WeightedMonthly;
        return [r = rates(), chosen](const reports::Progress& progress) -> Result<ReportOutput> {
            auto report = reports::Dividends(r, chosen, progress);
            if (!report)
                return std::unexpected(report.error());
            // No chart for this report, so the optional is left empty.
            ReportOutput out{reports::Print(*report), std::nullopt, {}};
            out.summary = std::to_string(report->lines.size()) + " members to pay: dividends " +
                          reports::FormatCentsGrouped(report->dividendTotal.net) + " and interest " +
                          reports::FormatCentsGrouped(report->interestTotal.net) +
                          " net of withholding tax. A computation only: nothing in the books changes.";
            return out;
        };
    });
    return screen;
}

} // namespace kivora
