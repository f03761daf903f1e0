/*
 * Builds the dashboard: three counts, a loan-status bar chart and a line of member accounts by
 * type. DashboardView lays everything out with placeholders, then starts three background reads
 * whose callbacks fill in the widgets and together decide when the "Working" label goes. The
 * charts move into a holder object owned by the screen, where the callbacks and DashboardCharts
 * reach them. updateCharts redraws the same two charts through the same drawing functions, but
 * waits for its reads.
 */
#include "views/dashboard.h"

#include "utils/colors.h"
#include "utils/store.h"
#include "views/async.h"
#include "views/dialogs.h"
#include "views/frame.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivora {

namespace {

using namespace std::chrono_literals;

// Each statistics read gives up after this; they run side by side.
constexpr auto kStatsTimeLimit = 5s;

// DashboardView stores the holder under this name and DashboardCharts looks it up by the same one.
const char* const kChartAppProperty = "kivora.dashboard.chartApp";

// The charts live as long as their screen: the holder is a child of the screen widget.
class ChartAppHolder : public QObject
{
public:
    ChartAppHolder(ChartApp app, QObject* parent) : QObject(parent), app(std::move(app)) {}
    ChartApp app;
};

QLabel* boldCentred(const QString& text)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A titled card around one chart, without subtitle.
QWidget* newCard(const QString& title, QWidget* content)
{
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    card->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(card);
    auto* heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("cardTitle"));
    QFont font = heading->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.5);
    heading->setFont(font);
    layout->addWidget(heading);
    // The alignment keeps the chart at its own size in the top left corner; the stretch after it
    // takes the spare height.
    layout->addWidget(content, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addStretch(1);
    return card;
}

} // namespace

// Creates both charts without data; they are drawn once ShowLoanStatus and ShowMemberAccounts
// receive their statistics.
ChartApp NewChartApp(QWidget* window)
{
    ChartApp app;
    app.window = window;
    app.loanStatusChart = NewBarChart(200, 70);
    app.membersLineChart = NewLineChart(500, 300, QColor(0, 150, 255, 255));
    return app;
}

namespace {

using Stats = Result<std::map<std::string, std::int64_t>>;

// Gives each status its own colour and redraws the bars. After a failed read it reports the error
// and leaves the chart as it was.
void ShowLoanStatus(ChartApp& app, const Stats& loanStatusStats)
{
    if (!loanStatusStats) {
        dialogs::ShowInformation(app.window, QStringLiteral("ERROR getting loan status stats"),
                                 QString::fromStdString(loanStatusStats.error().message));
        return;
    }
    // One colour for each status, handed out in the map's sorted order: with "Approved" and
    // "Pending", two colours are made and "Approved" takes the first. The colours therefore depend
    // on which statuses are present.
    const std::vector<Rgba> categoryColors = GenerateDistinctColors(static_cast<int>(loanStatusStats->size()));
    std::map<std::string, DataPoint> loanStatusData;
    std::size_t i = 0;
    for (const auto& [status, count] : *loanStatusStats)
        loanStatusData[status] = DataPoint{count, ToQColor(categoryColors[i++])};
    UpdateData(app.loanStatusChart, loanStatusData);
}

// `told`: the loan-status read has already shown an error; one message is enough for a server that
// answers neither.
void ShowMemberAccounts(ChartApp& app, const Stats& memberAccountStats, bool told)
{
    if (!memberAccountStats) {
        if (!told)
            dialogs::ShowInformation(app.window, QStringLiteral("ERROR getting loan status stats"),
                                     QString::fromStdString(memberAccountStats.error().message));
        return;
    }
    // A fixed set of account types, always in this order; any other type is left out of the line.
    static const char* const kAccountTypes[] = {"Savings", "Salary", "Shares", "Business", "Fixed-Deposit", "Current"};
    std::vector<LinePoint> memberAccountsData;
    for (const char* type : kAccountTypes) {
        // A type that is missing from the statistics counts as 0 and keeps its place. Savings 12
        // and Shares 3 alone give the points 12, 0, 3, 0, 0, 0.
        const auto found = memberAccountStats->find(type);
        const double value = found == memberAccountStats->end() ? 0 : static_cast<double>(found->second);
        memberAccountsData.push_back(LinePoint{value, type});
    }
    UpdateData(app.membersLineChart, memberAccountsData);
}

} // namespace

// Blocks the calling thread until both reads have ended and then draws on that thread, so it
// belongs on the one that owns the widgets. DashboardView uses callbacks instead.
void updateCharts(ChartApp& app)
{
    // The two statistics are read side by side, each under the one limit: the caller never waits longer than
    // that for both, and one that does not come leaves the other chart drawn.
    auto loanStatusRead = std::async(std::launch::async, [] { return GetLoanApplicationsStats(kStatsTimeLimit); });
    auto memberAccountRead = std::async(std::launch::async, [] { return GetMembersAccountsStats(kStatsTimeLimit); });
    // Both results are collected before anything is drawn, so an error dialog for the first cannot
    // hold up the second read.
    const Stats loanStatusStats = loanStatusRead.get();
    const Stats memberAccountStats = memberAccountRead.get();
    ShowLoanStatus(app, loanStatusStats);
    ShowMemberAccounts(app, memberAccountStats, !loanStatusStats);
}

// Lays the title and value over a chart frame. DashboardView finds the value label by its object
// name "statValue" to replace the placeholder, so that name must stay the same in both places.
QWidget* createStatisticsBox(const QString& title, const QString& value)
{
    auto* text = new QWidget;
    auto* textLayout = new QVBoxLayout(text);
    auto* titleLabel = boldCentred(title);
    titleLabel->setObjectName(QStringLiteral("statTitle"));
    auto* valueLabel = boldCentred(value);
    valueLabel->setObjectName(QStringLiteral("statValue"));
    textLayout->addWidget(titleLabel);
    textLayout->addWidget(valueLabel);

    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("statisticsBox"));
    auto* stack = new QStackedLayout(box);
    // StackAll keeps both layers visible, where the default mode would show only one. Making the
    // text current raises it above the frame.
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->addWidget(NewChartFrame());
    stack->addWidget(text);
    stack->setCurrentWidget(text);
    return box;
}

// The order matters: the widgets and the holder must exist before the reads start, because the
// callbacks use them directly and rely on the view still being there when they run.
QWidget* DashboardView(QWidget* window)
{
    QWidget* header = Header(window, QStringLiteral("Dashboard"));
    QWidget* footer = Footer(window);

    // Local only until it is moved into the holder below. The chart containers have to be taken
    // from it before that, and later code must go through holder->app.
    ChartApp app = NewChartApp(window);

    // The screen opens at once; the counts and each chart are read in the background and fill in as they come,
    // so a server that hangs never stops the window.
    const QString pending = QStringLiteral("\u2026");
    QWidget* members = createStatisticsBox(QStringLiteral("Members"), pending);
    QWidget* applications = createStatisticsBox(QStringLiteral("Applications"), pending);
    QWidget* business = createStatisticsBox(QStringLiteral("Business Accounts"), pending);

    QWidget* loanStatusCard = newCard(QStringLiteral("Loan Status"), Container(app.loanStatusChart));
    QWidget* membersAccountsCard = newCard(QStringLiteral("Members Accounts"), Container(app.membersLineChart));

    auto* chartsContainer = new QWidget;
    auto* chartsGrid = new QGridLayout(chartsContainer);
    chartsGrid->setContentsMargins(0, 0, 0, 0);
    chartsGrid->addWidget(loanStatusCard, 0, 0);
    chartsGrid->addWidget(membersAccountsCard, 0, 1);

    auto* statsContainer = new QWidget;
    auto* statsGrid = new QGridLayout(statsContainer);
    statsGrid->setContentsMargins(0, 0, 0, 0);
    statsGrid->addWidget(members, 0, 0);
    statsGrid->addWidget(applications, 0, 1);
    statsGrid->addWidget(business, 0, 2);

    auto* working = new QLabel(QStringLiteral("Working\u2026"));
    working->setObjectName(QStringLiteral("dashboardWorking"));

    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("dashboard"));
    auto* center = new QWidget;
    auto* centerLayout = new QVBoxLayout(center);
    centerLayout->setContentsMargins(0, 0, 0, 0);
    centerLayout->addWidget(working);
    centerLayout->addWidget(statsContainer);
    centerLayout->addWidget(chartsContainer);
    centerLayout->addStretch(1);

    auto* border = new QVBoxLayout(view);
    border->addWidget(header);
    border->addWidget(center, 1);
    border->addWidget(footer);

    auto* holder = new ChartAppHolder(std::move(app), view);
    // Stored as a plain QObject pointer because DashboardCharts asks the variant for exactly that
    // type.
    view->setProperty(kChartAppProperty, QVariant::fromValue(static_cast<QObject*>(holder)));

    // "Working…" stays until the last of the three reads is in.
    auto outstanding = std::make_shared<int>(3);
    // Each callback holds a copy of this, and all copies share one counter: 3, 2, 1, then 0 hides
    // the label. The starting value must match the number of reads, and each callback must call it
    // on failure too, or the label would stay.
    const auto done = [working, outstanding] {
        if (--*outstanding == 0)
            working->hide();
    };
    // Carries the three counts through one read, so that they share one callback and at most one
    // error dialog.
    struct Counts
    {
        Result<std::int64_t> members, applications, business;
    };
    RunThenCallback(
        view,
        [] {
            const ShortCalls bounded; // as long as the statistics, not a background read's two minutes
            return Counts{store::TryCount<Member>(), store::TryCount<LoanApplication>(), store::TryCount<Business>()};
        },
        [window, members, applications, business, done](const Counts& counts) {
            // Keeps the first failure only. If the members and business counts both fail, both
            // boxes show 0 and the dialog gives the error of the members count.
            std::optional<Error> failed;
            const auto show = [&](QWidget* box, const Result<std::int64_t>& count) {
                box->findChild<QLabel*>(QStringLiteral("statValue"))
                    ->setText(QString::number(count.value_or(0)));
                if (!count && !failed)
                    failed = count.error();
            };
            show(members, counts.members);
            show(applications, counts.applications);
            show(business, counts.business);
            if (failed)
                dialogs::ShowError(window, QString::fromStdString(failed->message));
            done();
        });
    // Written by the loan-status callback and read by the accounts callback, which then leaves out
    // its own dialog if the loan-status error came in before it. It is shared because both run
    // after this function has returned.
    auto loanStatusFailed = std::make_shared<bool>(false);
    RunThenCallback(
        view, [] { return GetLoanApplicationsStats(kStatsTimeLimit); },
        [holder, done, loanStatusFailed](const Stats& stats) {
            *loanStatusFailed = !stats;
            ShowLoanStatus(holder->app, stats);
            done();
        });
    RunThenCallback(
        view, [] { return GetMembersAccountsStats(kStatsTimeLimit); },
        [holder, done, loanStatusFailed](const Stats& stats) {
            ShowMemberAccounts(holder->app, stats, *loanStatusFailed);
            done();
        });
    return view;
}

// Returns a pointer into the holder, valid as long as the view lives. The result is null for a
// null view and for a widget without the property, since the empty variant yields a null object
// and the cast passes that on.
const ChartApp* DashboardCharts(const QWidget* view)
{
    if (!view)
        return nullptr;
    auto* holder = dynamic_cast<ChartAppHolder*>(view->property(kChartAppProperty).value<QObject*>());
    return holder ? &holder->app : nullptr;
}

} // namespace kivora
