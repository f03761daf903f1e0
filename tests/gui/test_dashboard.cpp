/*
 * Checks the dashboard from stored records to what appears on screen. Tests add rows through the
 * store's own Add functions, build the dashboard, wait for its background reads to finish, then
 * compare two outputs: label texts found by object name, and the chart data reached through
 * DashboardCharts. Records must be added before the build, because an open dashboard keeps the
 * figures it loaded. The database, window and navigation come from the shared fixture, so helpers
 * that need the window take it as a parameter.
 */
#include "gui/gui_support.h"

#include "auth/auth.h"
#include "helpers/session.h"
#include "utils/store.h"
#include "views/dashboard.h"

#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace kivora;
using namespace kivora::testing;

namespace {

using DashboardTest = GuiDbTest;

// A failed ASSERT in a helper returns from the helper only, so the calling test carries on and its
// later count checks fail too. The type is stored as given, which lets a test use one the chart
// doesn't know.
void AddMemberOfType(const std::string& name, const std::string& accountType)
{
    Member member;
    member.ID = ObjectId::New();
    member.Personal.FullName = name;
    member.Account.AccountType = accountType;
    member.CreatedAt = member.UpdatedAt = NowStamp();
    ASSERT_TRUE(AddMember(member).has_value());
}

// Every application gets a fresh ID, so repeated calls with the same status add separate rows.
// Amount and Balance start equal.
void AddApplicationWithStatus(const std::string& status, double amount = 1000)
{
    LoanApplication application;
    application.ID = ObjectId::New();
    application.Member = "Amina Wanjiru";
    application.Status = status;
    application.Amount = application.Balance = amount;
    application.CreatedAt = application.UpdatedAt = NowStamp();
    ASSERT_TRUE(AddLoanApplication(application).has_value());
}

void AddBusinessRecord(const std::string& name)
{
    Business business;
    business.ID = ObjectId::New();
    business.BusinessName = name;
    business.Amount = 500;
    business.CreatedAt = NowStamp();
    ASSERT_TRUE(AddBusiness(business).has_value());
}

// The sidebar beside the dashboard asks who is logged in.
void LogInAsAdmin()
{
    // Registration has to come first, since Login uses the same name and password. Each result is
    // asserted before going on, so user->ID is read only after a successful login.
    ASSERT_TRUE(Register("admin", "Office Admin", "Admin", "0700000000", "secret").has_value());
    const Result<User> user = Login("admin", "secret");
    ASSERT_TRUE(user.has_value());
    CurrentUserID = user->ID;
}

// The three boxes, title to value, in screen order.
std::vector<std::pair<std::string, std::string>> StatisticsBoxes(QWidget* view)
{
    std::vector<std::pair<std::string, std::string>> boxes;
    // Each box is searched on its own, because the title and value labels have the same object
    // names in all the boxes.
    for (QWidget* box : view->findChildren<QWidget*>(QStringLiteral("statisticsBox"))) {
        boxes.emplace_back(Child<QLabel>(box, QStringLiteral("statTitle"))->text().toStdString(),
                           Child<QLabel>(box, QStringLiteral("statValue"))->text().toStdString());
    }
    return boxes;
}

// The map sorts by status, so comparisons don't depend on the order in which bars are drawn. Two
// bars with the same label would collapse into one entry, the later count winning.
std::map<std::string, std::int64_t> Bars(const ChartApp& app)
{
    std::map<std::string, std::int64_t> bars;
    for (const BarGeometry& bar : app.loanStatusChart.bars)
        bars[bar.label] = bar.count;
    return bars;
}

// The line chart's values, by the names under the x axis.
std::vector<std::pair<std::string, std::string>> LineValues(const ChartApp& app)
{
    std::vector<std::pair<std::string, std::string>> values;
    const std::vector<ChartText>& labels = app.membersLineChart.labels;
    // Labels come in pairs, the value at i and the type name at i + 1. The loop stops after one
    // pair per point: with six points it reads labels 0 to 11 and leaves the scale labels that
    // follow.
    for (std::size_t i = 0; i + 1 < labels.size() && values.size() < app.membersLineChart.points.size(); i += 2)
        values.emplace_back(labels[i + 1].text, labels[i].text);
    return values;
}

// The view is owned here and goes away when the test body ends, before the fixture is torn down.
// The charts pointer is obtained from that widget and isn't deleted here, so keep the two
// together.
struct OwnedView
{
    std::unique_ptr<QWidget> widget;
    const ChartApp* charts = nullptr;
};

OwnedView Build(QWidget* window)
{
    OwnedView view{std::unique_ptr<QWidget>(DashboardView(window)), nullptr};
    view.charts = DashboardCharts(view.widget.get());
    // The counts and charts are read in the background; "Working…" goes when the last is in.
    auto* working = view.widget->findChild<QLabel*>(QStringLiteral("dashboardWorking"));
    // EXPECT is needed because an ASSERT can't be used in a function that returns a value. If the
    // label is missing, the lambda returns true at once, so the test fails here without waiting
    // out the time limit.
    EXPECT_NE(working, nullptr);
    EXPECT_TRUE(WaitUntil([working] { return !working || working->isHidden(); }, 15'000));
    return view;
}

TEST_F(DashboardTest, ShowsTheStoredCountsAndStatistics)
{
    AddMemberOfType("Amina Wanjiru", "Savings");
    AddMemberOfType("Otieno Ochieng", "Savings");
    AddMemberOfType("Wanjiku Kamau", "Shares");
    AddMemberOfType("Kiprono Cheruiyot", "Gold"); // not one of the six types
    AddApplicationWithStatus("Pending");
    AddApplicationWithStatus("Pending");
    AddApplicationWithStatus("Active");
    AddApplicationWithStatus(""); // saved without a status
    AddBusinessRecord("Mama Mboga");
    AddBusinessRecord("Boda Repairs");

    OwnedView view = Build(window);
    ASSERT_NE(view.charts, nullptr);
    // The totals count every record: Gold is among the 4 members, and the application without a
    // status is among the 4 applications.
    EXPECT_EQ(StatisticsBoxes(view.widget.get()),
              (std::vector<std::pair<std::string, std::string>>{
                  {"Members", "4"}, {"Applications", "4"}, {"Business Accounts", "2"}}));

    EXPECT_EQ(Bars(*view.charts), (std::map<std::string, std::int64_t>{{"", 1}, {"Active", 1}, {"Pending", 2}}));
    // The empty status still gets its bar, with an empty name under it.
    std::vector<std::string> barNames;
    for (const QLabel* name : view.widget->findChildren<QLabel*>(QStringLiteral("barName")))
        barNames.push_back(name->text().toStdString());
    EXPECT_EQ(barNames.size(), 3u);
    EXPECT_EQ(std::count(barNames.begin(), barNames.end(), ""), 1);
    // Each status has its own colour.
    EXPECT_NE(view.charts->loanStatusChart.bars[0].color, view.charts->loanStatusChart.bars[1].color);

    // The line chart has a fixed set of types in a fixed order, with zeros kept. Its values add up
    // to 3, not 4, because the Gold member has no point.
    EXPECT_EQ(LineValues(*view.charts), (std::vector<std::pair<std::string, std::string>>{{"Savings", "2"},
                                                                                          {"Salary", "0"},
                                                                                          {"Shares", "1"},
                                                                                          {"Business", "0"},
                                                                                          {"Fixed-Deposit", "0"},
                                                                                          {"Current", "0"}}));
    for (const ChartText& label : view.charts->membersLineChart.labels)
        EXPECT_NE(label.text, "Gold");
    // Six types with two labels each fill indexes 0 to 11, so 12 is the first scale label. Its
    // value matches the largest count, 2 for Savings.
    EXPECT_EQ(view.charts->membersLineChart.labels.at(12).text, "2"); // top of the scale

    // Sizes the dashboard asks of its charts.
    EXPECT_FLOAT_EQ(view.charts->loanStatusChart.maxHeight, 200);
    EXPECT_FLOAT_EQ(view.charts->loanStatusChart.barWidth, 70);
    EXPECT_FLOAT_EQ(view.charts->membersLineChart.width, 500);
    EXPECT_FLOAT_EQ(view.charts->membersLineChart.height, 300);
    EXPECT_EQ(view.charts->membersLineChart.lineColor, QColor(0, 150, 255, 255));
    EXPECT_EQ(FindDialog(QStringLiteral("ERROR getting loan status stats")), nullptr);
    EXPECT_EQ(FindDialog(QStringLiteral("Error")), nullptr);
}

TEST_F(DashboardTest, EmptyDatabase)
{
    OwnedView view = Build(window);
    ASSERT_NE(view.charts, nullptr);
    EXPECT_EQ(StatisticsBoxes(view.widget.get()),
              (std::vector<std::pair<std::string, std::string>>{
                  {"Members", "0"}, {"Applications", "0"}, {"Business Accounts", "0"}}));
    EXPECT_TRUE(view.charts->loanStatusChart.bars.empty());
    // This must be an ASSERT: with no points the loop below would check nothing and still pass.
    ASSERT_EQ(view.charts->membersLineChart.points.size(), 6u);
    for (const QPointF& point : view.charts->membersLineChart.points)
        EXPECT_FLOAT_EQ(point.y(), 260); // on the x axis
    // With every count at zero the scale still tops out at 1, not 0.
    EXPECT_EQ(view.charts->membersLineChart.labels.at(12).text, "1");
}

TEST_F(DashboardTest, CountsAreReadAgainOnTheNextBuildOnly)
{
    AddApplicationWithStatus("Pending");
    OwnedView first = Build(window);
    // Index 1 is the Applications box.
    EXPECT_EQ(StatisticsBoxes(first.widget.get())[1].second, "1");

    AddApplicationWithStatus("Cleared");
    AddMemberOfType("Amina Wanjiru", "Current");
    // Nothing changes on a dashboard that stays open.
    ProcessEvents();
    EXPECT_EQ(StatisticsBoxes(first.widget.get())[1].second, "1");
    EXPECT_EQ(Bars(*first.charts), (std::map<std::string, std::int64_t>{{"Pending", 1}}));

    // The first dashboard is still alive here, so each view has to hold its own counts and charts.
    OwnedView second = Build(window);
    EXPECT_EQ(StatisticsBoxes(second.widget.get()),
              (std::vector<std::pair<std::string, std::string>>{
                  {"Members", "1"}, {"Applications", "2"}, {"Business Accounts", "0"}}));
    EXPECT_EQ(Bars(*second.charts), (std::map<std::string, std::int64_t>{{"Cleared", 1}, {"Pending", 1}}));
    // Current is the last of the six types, so back() picks its pair.
    EXPECT_EQ(LineValues(*second.charts).back(), (std::pair<std::string, std::string>{"Current", "1"}));
}

TEST_F(DashboardTest, ShownThroughNavigation)
{
    // The login must come before navigation, which builds the sidebar along with the dashboard.
    LogInAsAdmin();
    navigation.showDashboard();
    ProcessEvents();
    QWidget* content = Content();
    ASSERT_NE(content, nullptr);
    auto* view = content->findChild<QWidget*>(QStringLiteral("dashboard"));
    ASSERT_NE(view, nullptr);
    EXPECT_NE(DashboardCharts(view), nullptr);
}

// Writes the screenshot for the docs when KIVORA_SCREENSHOT_DIR names a folder.
TEST_F(DashboardTest, Screenshot)
{
    const QString dir = qEnvironmentVariable("KIVORA_SCREENSHOT_DIR");
    // An unset variable and an empty one both give an empty string, so either skips the test.
    if (dir.isEmpty())
        GTEST_SKIP() << "set KIVORA_SCREENSHOT_DIR to write docs/screenshots/dashboard.png";

    const char* types[] = {"Savings", "Savings", "Savings", "Savings",  "Salary",        "Salary",  "Shares", "Shares",
                           "Shares",  "Shares",  "Shares",  "Business", "Fixed-Deposit", "Current", "Current"};
    int n = 0;
    for (const char* type : types)
        AddMemberOfType("Member " + std::to_string(++n), type);
    const std::pair<const char*, int> statuses[] = {{"Pending", 4}, {"Active", 7}, {"Cleared", 3}, {"Written-Off", 1}};
    for (const auto& [status, count] : statuses)
        for (int i = 0; i < count; ++i)
            AddApplicationWithStatus(status);
    for (int i = 0; i < 6; ++i)
        AddBusinessRecord("Business " + std::to_string(i));

    LogInAsAdmin();
    navigation.showDashboard();
    // Resizing before events are processed lets the layout settle at the size of the picture.
    window->resize(1200, 720);
    ProcessEvents();
    // Here a missing label means not ready yet, the opposite of Build, so polling goes on until
    // the label exists and is hidden.
    WaitUntil([this] {
        auto* working = Content()->findChild<QLabel*>(QStringLiteral("dashboardWorking"));
        return working && working->isHidden();
    });
    // The condition never holds, so this is a plain pause for the full 300 before the window is
    // grabbed.
    WaitUntil([] { return false; }, 300);
    const QPixmap shot = window->grab();
    // Saving doesn't create folders, so the named one must already exist or this assertion fails.
    ASSERT_TRUE(shot.save(QDir(dir).filePath(QStringLiteral("dashboard.png")), "PNG"));
}

} // namespace
