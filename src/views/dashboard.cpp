#include "views/dashboard.h"

#include "utils/colors.h"
#include "utils/store.h"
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
#include <string>
#include <vector>

namespace kivora {

namespace {

using namespace std::chrono_literals;

// Each statistics read gives up after this; they run side by side.
constexpr auto kStatsTimeLimit = 5s;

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
    layout->addWidget(content, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addStretch(1);
    return card;
}

} // namespace

ChartApp NewChartApp(QWidget* window)
{
    ChartApp app;
    app.window = window;
    app.loanStatusChart = NewBarChart(200, 70);
    app.membersLineChart = NewLineChart(500, 300, QColor(0, 150, 255, 255));
    return app;
}

void updateCharts(ChartApp& app)
{
    // The two statistics are read side by side, each under the one limit: the screen never waits longer than
    // that for both, and one that does not come leaves the other chart drawn.
    auto loanStatusRead = std::async(std::launch::async, [] { return GetLoanApplicationsStats(kStatsTimeLimit); });
    auto memberAccountRead = std::async(std::launch::async, [] { return GetMembersAccountsStats(kStatsTimeLimit); });
    const auto loanStatusStats = loanStatusRead.get();
    const auto memberAccountStats = memberAccountRead.get();

    if (!loanStatusStats) {
        dialogs::ShowInformation(app.window, QStringLiteral("ERROR getting loan status stats"),
                                 QString::fromStdString(loanStatusStats.error().message));
    } else {
        const std::vector<Rgba> categoryColors = GenerateDistinctColors(static_cast<int>(loanStatusStats->size()));
        std::map<std::string, DataPoint> loanStatusData;
        std::size_t i = 0;
        for (const auto& [status, count] : *loanStatusStats)
            loanStatusData[status] = DataPoint{count, ToQColor(categoryColors[i++])};
        UpdateData(app.loanStatusChart, loanStatusData);
    }

    if (!memberAccountStats) {
        // The same title as above, once: a server that answers neither gives one message.
        if (loanStatusStats)
            dialogs::ShowInformation(app.window, QStringLiteral("ERROR getting loan status stats"),
                                     QString::fromStdString(memberAccountStats.error().message));
        return;
    }
    // A fixed set of account types, always in this order; any other type is left out of the line.
    static const char* const kAccountTypes[] = {"Savings", "Salary", "Shares", "Business", "Fixed-Deposit", "Current"};
    std::vector<LinePoint> memberAccountsData;
    for (const char* type : kAccountTypes) {
        const auto found = memberAccountStats->find(type);
        const double value = found == memberAccountStats->end() ? 0 : static_cast<double>(found->second);
        memberAccountsData.push_back(LinePoint{value, type});
    }
    UpdateData(app.membersLineChart, memberAccountsData);
}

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
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->addWidget(NewChartFrame());
    stack->addWidget(text);
    stack->setCurrentWidget(text);
    return box;
}

QWidget* DashboardView(QWidget* window)
{
    QWidget* header = Header(window, QStringLiteral("Dashboard"));
    QWidget* footer = Footer(window);

    ChartApp app = NewChartApp(window);

    const std::int64_t totalMembers = CountMembers(window);
    const std::int64_t totalLoanApplications = CountLoanApplication(window);
    const std::int64_t totalBusinessAccounts = CountBusiness(window);

    QWidget* members = createStatisticsBox(QStringLiteral("Members"), QString::number(totalMembers));
    QWidget* applications = createStatisticsBox(QStringLiteral("Applications"), QString::number(totalLoanApplications));
    QWidget* business =
        createStatisticsBox(QStringLiteral("Business Accounts"), QString::number(totalBusinessAccounts));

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

    updateCharts(app);

    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("dashboard"));
    auto* center = new QWidget;
    auto* centerLayout = new QVBoxLayout(center);
    centerLayout->setContentsMargins(0, 0, 0, 0);
    centerLayout->addWidget(statsContainer);
    centerLayout->addWidget(chartsContainer);
    centerLayout->addStretch(1);

    auto* border = new QVBoxLayout(view);
    border->addWidget(header);
    border->addWidget(center, 1);
    border->addWidget(footer);

    auto* holder = new ChartAppHolder(std::move(app), view);
    view->setProperty(kChartAppProperty, QVariant::fromValue(static_cast<QObject*>(holder)));
    return view;
}

const ChartApp* DashboardCharts(const QWidget* view)
{
    if (!view)
        return nullptr;
    auto* holder = dynamic_cast<ChartAppHolder*>(view->property(kChartAppProperty).value<QObject*>());
    return holder ? &holder->app : nullptr;
}

} // namespace kivora
