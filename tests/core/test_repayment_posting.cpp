// A repayment and its balance change: a posting stopped between its writes is finished by the program
// itself, exactly once, and the clerk is told what was done.

#include "support/db_fixture.h"
#include "utils/repaymentPosting.h"
#include "utils/store.h"

#include <gtest/gtest.h>

#include <future>

namespace kivora {
namespace {

using Outcome = SettledRepayment::Outcome;

class RepaymentPosting : public testing::DbTest
{
protected:
    // Stores a loan on which nothing has been repaid, so the balance starts equal to the amount.
    static LoanApplication AddLoan(double amount)
    {
        LoanApplication loan{.Member = "Wanjiru", .Status = "Active", .Amount = amount, .Balance = amount};
        loan.ID = ObjectId::New();
        EXPECT_TRUE(AddLoanApplication(loan));
        return loan;
    }
    // Only builds the repayment. Each test decides how far its posting gets by choosing which of
    // the store steps to call.
    static LoanRepayment Payment(const ObjectId& loan, double amount)
    {
        LoanRepayment r{.Member = "Wanjiru", .FormOfPayment = "Cash", .Amount = amount};
        r.ID = ObjectId::New();
        r.LoanId = loan;
        r.CreatedAt = r.UpdatedAt = NowStamp();
        return r;
    }
    // Reads the stored loan every time, because the LoanApplication a test holds keeps the balance
    // it was created with.
    static double Balance(const ObjectId& loan) { return store::FindById<LoanApplication>(loan, nullptr).Balance; }
    // Looks for the mark in the raw document, as it is a key beside the fields of LoanRepayment. A
    // repayment that is not stored counts as unmarked.
    static bool Marked(const ObjectId& repayment)
    {
        const BsonPtr doc = testing::RawDocument(CollectionOf<LoanRepayment>::name, repayment);
        bson_iter_t it;
        return doc && bson_iter_init_find(&it, doc.get(), kBalancePendingKey);
    }
    // A failed completion is recorded and yields an empty list, so the calling test runs on to its
    // own checks.
    static std::vector<SettledRepayment> Complete()
    {
        auto settled = CompletePendingRepayments();
        EXPECT_TRUE(settled.has_value()) << settled.error().message;
        return settled.value_or(std::vector<SettledRepayment>{});
    }
};

TEST_F(RepaymentPosting, AddingLeavesNoMarkAndLowersTheBalanceOnce)
{
    const LoanApplication loan = AddLoan(17000);
    const LoanRepayment payment = Payment(loan.ID, 700);
    ASSERT_TRUE(AddLoanRepayment(payment, nullptr));
    EXPECT_EQ(Balance(loan.ID), 16300);
    EXPECT_FALSE(Marked(payment.ID));
    // With no mark left there is nothing to complete, and the balance must not drop a second time
    // to 15600.
    EXPECT_TRUE(Complete().empty());
    EXPECT_EQ(Balance(loan.ID), 16300);
    // The stored repayment keeps its shape.
    EXPECT_EQ(store::FindById<LoanRepayment>(payment.ID, nullptr), payment);
}

TEST_F(RepaymentPosting, StoppedAfterTheRepaymentWasStoredTheBalanceIsLoweredOnCompletion)
{
    const LoanApplication loan = AddLoan(17000);
    const LoanRepayment payment = Payment(loan.ID, 700);
    // This step stores the repayment together with its mark and leaves the loan untouched.
    ASSERT_TRUE(InsertPendingRepayment(payment)); // the program ends here
    EXPECT_EQ(Balance(loan.ID), 17000);

    const auto settled = Complete();
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].outcome, Outcome::Completed);
    // The reported balance is the one after lowering: 17000 - 700 = 16300.
    EXPECT_EQ(settled[0].balance, 16300);
    EXPECT_EQ(Balance(loan.ID), 16300);
    EXPECT_FALSE(Marked(payment.ID));
    EXPECT_EQ(DescribeSettled(settled), "The repayment of 700 by Wanjiru was stored without its balance change; "
                                        "the balance is lowered now, to 16300.");

    // Running it again, or the original posting going on late, changes nothing.
    EXPECT_TRUE(Complete().empty());
    // A second posting of the same repayment answers not found although the loan exists.
    // LoanCarries tells this case from a missing loan, by asking whether the loan already holds
    // the repayment.
    EXPECT_TRUE(PostToBalance(payment.ID, loan.ID, 700).error().IsNotFound());
    EXPECT_EQ(LoanCarries(loan.ID, payment.ID), true);
    EXPECT_EQ(Balance(loan.ID), 16300);
}

TEST_F(RepaymentPosting, StoppedAfterTheBalanceStepOnlyTheMarkIsCleared)
{
    const LoanApplication loan = AddLoan(17000);
    const LoanRepayment payment = Payment(loan.ID, 700);
    ASSERT_TRUE(InsertPendingRepayment(payment));
    // The balance step leaves the mark in place. Clearing it comes last, so a stop at any point
    // leaves a trace to work from.
    ASSERT_TRUE(PostToBalance(payment.ID, loan.ID, 700)); // the program ends here
    EXPECT_TRUE(Marked(payment.ID));

    const auto settled = Complete();
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].outcome, Outcome::WasComplete);
    EXPECT_EQ(Balance(loan.ID), 16300);
    EXPECT_FALSE(Marked(payment.ID));
    EXPECT_EQ(DescribeSettled(settled), ""); // nothing the clerk needs to hear
}

TEST_F(RepaymentPosting, ARepaymentInDoubtIsToldAsSavedOrToBeEnteredAgain)
{
    const LoanApplication loan = AddLoan(17000);
    const LoanRepayment lost = Payment(loan.ID, 500);
    AwaitRepayment(lost); // its insert never reached the server
    const LoanRepayment saved = Payment(loan.ID, 700);
    ASSERT_TRUE(InsertPendingRepayment(saved));
    // This repayment is both marked in the database and awaited by the program, yet it must be
    // settled and told once: two results below, not three.
    ASSERT_TRUE(PostToBalance(saved.ID, loan.ID, 700));
    AwaitRepayment(saved); // the reply to its balance step was lost
    EXPECT_TRUE(AwaitingRepayments());

    const auto settled = Complete();
    ASSERT_EQ(settled.size(), 2u);
    EXPECT_FALSE(AwaitingRepayments());
    EXPECT_EQ(Balance(loan.ID), 16300);
    // The two sentences are searched for separately, so their order in the text is left open.
    const std::string text = DescribeSettled(settled);
    EXPECT_NE(text.find("The repayment of 700 by Wanjiru is stored and the balance lowered (now 16300): do not enter "
                        "it again."),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("The repayment of 500 by Wanjiru was not stored: enter it again."), std::string::npos)
        << text;
    EXPECT_TRUE(Complete().empty());
}

TEST_F(RepaymentPosting, ALoanDeletedMeanwhileIsLeftForCheckingTheBooks)
{
    // The id belongs to no stored loan, which looks the same as a loan deleted after the repayment
    // was stored.
    const LoanRepayment payment = Payment(ObjectId::New(), 700);
    ASSERT_TRUE(InsertPendingRepayment(payment));
    const auto settled = Complete();
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].outcome, Outcome::LoanGone);
    EXPECT_NE(DescribeSettled(settled).find("\"Check the books\" lists it"), std::string::npos);
    EXPECT_EQ(CountLoanRepayment(nullptr), 1); // never guessed away
    // The case is reported once; a later run does not bring it up again.
    EXPECT_TRUE(Complete().empty());
}

TEST_F(RepaymentPosting, DeletingAHalfPostedRepaymentGivesBackOnlyWhatWasTaken)
{
    const LoanApplication loan = AddLoan(17000);
    const LoanRepayment payment = Payment(loan.ID, 700);
    ASSERT_TRUE(InsertPendingRepayment(payment));
    ASSERT_TRUE(DeleteLoanRepayments(payment, nullptr));
    // The 700 was never taken off, so nothing is given back. Adding it regardless would leave
    // 17700.
    EXPECT_EQ(Balance(loan.ID), 17000);
    EXPECT_EQ(CountLoanRepayment(nullptr), 0);
}

TEST_F(RepaymentPosting, TwoDesksCompletingAtOnceLowerEachBalanceOnce)
{
    const LoanApplication loan = AddLoan(10000);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(InsertPendingRepayment(Payment(loan.ID, 100)));
    // The async policy gives each run its own thread, so both can pick up the same ten repayments
    // at the same time.
    auto first = std::async(std::launch::async, [] { return CompletePendingRepayments(); });
    auto second = std::async(std::launch::async, [] { return CompletePendingRepayments(); });
    ASSERT_TRUE(first.get().has_value());
    ASSERT_TRUE(second.get().has_value());
    // Ten repayments of 100 from 10000 leave 9000; if each were posted by both runs, 8000 would
    // remain. Both get calls above have waited for the threads, so the figure is final.
    EXPECT_EQ(Balance(loan.ID), 9000);
    EXPECT_TRUE(Complete().empty());
}

} // namespace
} // namespace kivora
