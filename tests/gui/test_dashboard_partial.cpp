// When only the loan-status statistics never come, the members chart is still drawn: each chart loads on
// its own.

#include "gui/gui_support.h"
#include "gui/reply_proxy.h"

#include "utils/store.h"
#include "views/dashboard.h"

#include <QDialog>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace kivora::testing {
namespace {

class DashboardPartial : public GuiDbTest
{
};

TEST_F(DashboardPartial, TheMembersChartIsDrawnWhenOnlyTheLoanStatusStatisticsHang)
{
    const auto server = TestServerAddress();
    if (!server)
        GTEST_SKIP() << "needs a single host:port server, not " << TestDatabaseUri();
    for (const char* type : {"Savings", "Savings", "Shares"}) {
        Member m;
        m.ID = ObjectId::New();
        m.Personal.FullName = "Member";
        m.Account.AccountType = type;
        ASSERT_TRUE(AddMember(m));
    }
    LoanApplication loan{.Status = "Active", .Amount = 100, .Balance = 100};
    loan.ID = ObjectId::New();
    ASSERT_TRUE(AddLoanApplication(loan));

    auto proxy = std::make_unique<ReplyDroppingProxy>(server->first, server->second);
    proxy->Connect();
    ASSERT_NE(Client(), nullptr);
    proxy->DropReplyTo("aggregate", "loan_applications", "$status"); // the statistics, not the count

    std::unique_ptr<QWidget> view(DashboardView(window));
    auto* working = view->findChild<QLabel*>(QStringLiteral("dashboardWorking"));
    ASSERT_NE(working, nullptr);
    ASSERT_TRUE(WaitUntil([working] { return working->isHidden(); }, 15'000));
    ASSERT_TRUE(proxy->Dropped());
    const ChartApp* charts = DashboardCharts(view.get());
    ASSERT_NE(charts, nullptr);
    EXPECT_TRUE(charts->loanStatusChart.bars.empty());
    ASSERT_FALSE(charts->membersLineChart.points.empty()) << "the members chart stayed blank";
    // Savings 2, Shares 1: the line's labels name the values.
    bool sawSavings = false;
    const auto& labels = charts->membersLineChart.labels;
    for (std::size_t i = 0; i + 1 < labels.size(); i += 2)
        if (labels[i + 1].text == "Savings")
            sawSavings = labels[i].text == "2";
    EXPECT_TRUE(sawSavings);
    EXPECT_NE(FindDialog(QStringLiteral("ERROR getting loan status stats")), nullptr);
    CloseAllDialogs();
    view.reset();
    proxy.reset();
}

// While the server keeps the dashboard waiting, the event loop goes on: the screen is there at once with
// "Working…", a timer on the event thread keeps firing, and the figures fill in when they come.
TEST_F(DashboardPartial, TheWindowKeepsWorkingWhileTheServerKeepsTheDashboardWaiting)
{
    const auto server = TestServerAddress();
    if (!server)
        GTEST_SKIP() << "needs a single host:port server, not " << TestDatabaseUri();
    auto proxy = std::make_unique<ReplyDroppingProxy>(server->first, server->second);
    proxy->Connect();
    ASSERT_NE(Client(), nullptr);
    proxy->DropReplyTo("aggregate", "loan_applications", "$status");

    int ticks = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { ++ticks; });
    probe.start(20);
    const auto began = std::chrono::steady_clock::now();
    std::unique_ptr<QWidget> view(DashboardView(window));
    const auto built = std::chrono::steady_clock::now() - began;
    EXPECT_LT(built, std::chrono::milliseconds(1000)) << "the screen waited for the server";
    auto* working = view->findChild<QLabel*>(QStringLiteral("dashboardWorking"));
    ASSERT_NE(working, nullptr);
    EXPECT_FALSE(working->isHidden());
    EXPECT_EQ(working->text(), QStringLiteral("Working\u2026"));

    ASSERT_TRUE(WaitUntil([working] { return working->isHidden(); }, 15'000));
    const auto waited = std::chrono::steady_clock::now() - began;
    ASSERT_TRUE(proxy->Dropped());
    EXPECT_GE(waited, std::chrono::milliseconds(1000)); // the lost reply was waited for...
    EXPECT_GE(ticks, 10) << "the event loop stood still while the dashboard waited"; // ...while the loop ran
    const auto* counts = view->findChildren<QLabel*>(QStringLiteral("statValue")).value(0);
    ASSERT_NE(counts, nullptr);
    EXPECT_EQ(counts->text(), QStringLiteral("0"));
    CloseAllDialogs();
    view.reset();
    proxy.reset();
}

} // namespace
} // namespace kivora::testing
