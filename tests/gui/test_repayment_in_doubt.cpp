// A repayment whose reply is lost between its two writes: the program finishes the posting itself as soon
// as the server answers again, and tells the clerk what it did; its first message never sends the clerk
// away from a half-done posting.

#include "gui/gui_support.h"
#include "gui/reply_proxy.h"

#include "utils/repaymentPosting.h"
#include "utils/store.h"
#include "views/formParts.h"
#include "views/loanRepayment.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>


#include <string>
#include <vector>

namespace kivora::testing {
namespace {

class RepaymentInDoubt : public GuiDbTest
{
protected:
    void SetUp() override
    {
        GuiDbTest::SetUp();
        if (HasFatalFailure())
            return;
        const auto server = TestServerAddress();
        if (!server)
            GTEST_SKIP() << "needs a single host:port server, not " << TestDatabaseUri();

        member.ID = ObjectId::New();
        member.Personal.FullName = "Wanjiru Kamau";
        member.Account.AccountNumber = "000123";
        ASSERT_TRUE(AddMember(member));
        loan = LoanApplication{.Member = "Wanjiru Kamau", .Status = "Active", .Amount = 17000, .Balance = 17000};
        loan.ID = ObjectId::New();
        loan.MemberId = member.ID;
        ASSERT_TRUE(AddLoanApplication(loan));

        // Through the proxy, with a short wait for replies so the lost one is given up quickly.
        proxy = std::make_unique<ReplyDroppingProxy>(server->first, server->second);
        proxy->Connect();
        ASSERT_NE(Client(), nullptr);
    }
    void TearDown() override
    {
        CloseAllDialogs();
        proxy.reset(); // connects the test database again
        GuiDbTest::TearDown();
    }

    // The clerk records a repayment of 700 on the form.
    void RecordRepayment()
    {
        showLoanRepaymentsForm(window, std::nullopt, {});
        ProcessEvents();
        QDialog* form = FindDialog(QStringLiteral("Repayments Form"));
        ASSERT_NE(form, nullptr);
        auto* chooser = Child<QComboBox>(form, QStringLiteral("member"));
        ASSERT_NE(chooser, nullptr);
        ASSERT_EQ(chooser->count(), 1);
        chooser->setCurrentIndex(0);
        auto* amount = Child<QLineEdit>(form, QStringLiteral("amount"));
        ASSERT_NE(amount, nullptr);
        amount->clear();
        QTest::keyClicks(amount, QStringLiteral("700"));
        // The window goes on while the form waits for the server: a timer on the event thread keeps firing.
        int ticks = 0;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] { ++ticks; });
        probe.start(20);
        ASSERT_TRUE(PressButton(form, QStringLiteral("Submit")));
        EXPECT_EQ(form::FormsAtWork(), 1);
        EXPECT_FALSE(amount->isEnabled());
        ProcessEvents(); // until the form is done
        EXPECT_GE(ticks, 10) << "the event loop stood still while the repayment was recorded";
        EXPECT_TRUE(amount->isEnabled());
    }

    Member member;
    LoanApplication loan;
    std::unique_ptr<ReplyDroppingProxy> proxy;
};

TEST_F(RepaymentInDoubt, TheBalanceStepsLostReplyIsCheckedAndTheClerkToldNotToEnterItAgain)
{
    proxy->DropReplyTo("update", "loan_applications");
    RecordRepayment();
    ASSERT_TRUE(proxy->Dropped());
    QDialog* doubt = FindDialog(QStringLiteral("Adding Payments"));
    ASSERT_NE(doubt, nullptr);
    EXPECT_TRUE(DialogText(doubt).contains(QStringLiteral("Do not enter it again"))) << DialogText(doubt).toStdString();
    EXPECT_FALSE(DialogText(doubt).contains(QStringLiteral("look at the register")));
    PressButton(doubt, QStringLiteral("OK")); // messages come one at a time: what follows waits for this one

    // The program looks again by itself as soon as the server answers.
    ASSERT_TRUE(WaitUntil([] { return FindDialog(QStringLiteral("Repayments")) != nullptr; }, 20'000));
    EXPECT_EQ(DialogText(FindDialog(QStringLiteral("Repayments"))).toStdString(),
              "The repayment of 700 by Wanjiru Kamau is stored and the balance lowered (now 16300): do not enter it "
              "again.");
    EXPECT_EQ(store::FindById<LoanApplication>(loan.ID, nullptr).Balance, 16300);
    EXPECT_EQ(CountLoanRepayment(nullptr), 1);
    EXPECT_FALSE(AwaitingRepayments());
}

TEST_F(RepaymentInDoubt, ARepaymentStoredWithoutItsBalanceChangeIsCompletedAndTheClerkTold)
{
    // The repayment is stored but its reply lost: the form stops before the balance step.
    proxy->DropReplyTo("insert", "loan_repayments");
    RecordRepayment();
    ASSERT_TRUE(proxy->Dropped());
    QDialog* doubt = FindDialog(QStringLiteral("Adding Payments"));
    ASSERT_NE(doubt, nullptr);
    EXPECT_TRUE(DialogText(doubt).contains(QStringLiteral("Do not enter it again"))) << DialogText(doubt).toStdString();
    PressButton(doubt, QStringLiteral("OK")); // messages come one at a time: what follows waits for this one

    ASSERT_TRUE(WaitUntil([] { return FindDialog(QStringLiteral("Repayments")) != nullptr; }, 20'000));
    EXPECT_EQ(DialogText(FindDialog(QStringLiteral("Repayments"))).toStdString(),
              "The repayment of 700 by Wanjiru Kamau was stored without its balance change; the balance is lowered "
              "now, to 16300.");
    EXPECT_EQ(store::FindById<LoanApplication>(loan.ID, nullptr).Balance, 16300);
    EXPECT_EQ(CountLoanRepayment(nullptr), 1);
}

} // namespace
} // namespace kivora::testing
