// Repayments and the loan balance they move: never one without the other.

#include "support/db_fixture.h"
#include "utils/store.h"

namespace kivora {
namespace {

class Repayments : public testing::DbTest
{
protected:
    static LoanApplication AddLoan(double amount)
    {
        LoanApplication loan{};
        loan.ID = ObjectId::New();
        loan.Status = "Active";
        loan.Amount = loan.Balance = amount;
        EXPECT_TRUE(AddLoanApplication(loan));
        return loan;
    }
    static double Balance(const ObjectId& loan) { return store::FindById<LoanApplication>(loan, nullptr).Balance; }
    static LoanRepayment Payment(const ObjectId& loan, double amount)
    {
        LoanRepayment r{};
        r.ID = ObjectId::New();
        r.LoanId = loan;
        r.Amount = amount;
        r.CreatedAt = r.UpdatedAt = NowStamp();
        return r;
    }
    using Info = std::pair<std::string, std::string>;
};

TEST_F(Repayments, AddLowersAndDeleteRestoresTheBalance)
{
    const LoanApplication loan = AddLoan(10000);
    const LoanRepayment payment = Payment(loan.ID, 2000);
    ASSERT_TRUE(AddLoanRepayment(payment, nullptr));
    EXPECT_EQ(Balance(loan.ID), 8000);
    EXPECT_EQ(testing::TakeShown().informations, (std::vector<Info>{{"Success", "Payments Added"}}));

    ASSERT_TRUE(AddLoanRepayment(Payment(loan.ID, 12000), nullptr)); // more than owed: the balance goes negative
    EXPECT_EQ(Balance(loan.ID), -4000);

    ASSERT_TRUE(DeleteLoanRepayments(payment, nullptr));
    EXPECT_EQ(Balance(loan.ID), -2000);
    EXPECT_EQ(CountLoanRepayment(nullptr), 1);
    const auto shown = testing::TakeShown();
    EXPECT_EQ(shown.informations.back(), (Info{"Success", "Payment deleted successfully!"}));
}

TEST_F(Repayments, NoRepaymentStaysWithoutItsBalanceChange)
{
    // A loan that does not exist: the repayment is taken back out and the error shown.
    const LoanRepayment orphan = Payment(ObjectId::New(), 500);
    EXPECT_FALSE(AddLoanRepayment(orphan, nullptr));
    EXPECT_EQ(CountLoanRepayment(nullptr), 0);
    auto shown = testing::TakeShown();
    EXPECT_EQ(shown.errors.size(), 1u);
    EXPECT_TRUE(shown.informations.empty());

    // A duplicate id: the insert itself fails and only "Adding Payments" is shown.
    const LoanApplication loan = AddLoan(1000);
    const LoanRepayment payment = Payment(loan.ID, 100);
    ASSERT_TRUE(AddLoanRepayment(payment, nullptr));
    testing::TakeShown();
    EXPECT_FALSE(AddLoanRepayment(payment, nullptr));
    shown = testing::TakeShown();
    ASSERT_EQ(shown.informations.size(), 1u);
    EXPECT_EQ(shown.informations[0].first, "Adding Payments");
    EXPECT_TRUE(shown.informations[0].second.starts_with("Error Adding payment: "));
    EXPECT_EQ(Balance(loan.ID), 900);

    // The loan deleted meanwhile: there is no balance to give back, so the repayment goes and the dialog
    // says so (it would otherwise stay on the member's statements for ever).
    ASSERT_TRUE(DeleteLoanApplication(loan.ID, nullptr));
    EXPECT_TRUE(DeleteLoanRepayments(payment, nullptr));
    EXPECT_EQ(CountLoanRepayment(nullptr), 0);
    shown = testing::TakeShown();
    EXPECT_TRUE(shown.errors.empty());
    EXPECT_EQ(shown.informations,
              (std::vector<Info>{{"Success", "Payment deleted successfully! Its loan application no longer exists, so "
                                             "no balance was given back."}}));

    // Already deleted: one error, no success.
    EXPECT_FALSE(DeleteLoanRepayments(payment, nullptr));
    shown = testing::TakeShown();
    EXPECT_EQ(shown.errors.size(), 1u);
    EXPECT_TRUE(shown.informations.empty());
}

TEST_F(Repayments, UpdateMovesTheBalancesByTheDifference)
{
    const LoanApplication first = AddLoan(10000);
    const LoanApplication second = AddLoan(5000);
    LoanRepayment payment = Payment(first.ID, 2000);
    ASSERT_TRUE(AddLoanRepayment(payment, nullptr));

    payment.Amount = 3000;
    ASSERT_TRUE(UpdateLoanRepayment(payment));
    EXPECT_EQ(Balance(first.ID), 7000);

    payment.LoanId = second.ID;
    payment.Amount = 1000;
    ASSERT_TRUE(UpdateLoanRepayment(payment));
    EXPECT_EQ(Balance(first.ID), 10000);
    EXPECT_EQ(Balance(second.ID), 4000);

    // Moving it to a loan that does not exist changes nothing at all.
    LoanRepayment lost = payment;
    lost.LoanId = ObjectId::New();
    lost.Amount = 50;
    EXPECT_FALSE(UpdateLoanRepayment(lost));
    EXPECT_EQ(Balance(second.ID), 4000);
    EXPECT_EQ(store::FindById<LoanRepayment>(payment.ID, nullptr), payment);

    // Deleting after the edits gives back exactly what is left recorded.
    ASSERT_TRUE(DeleteLoanRepayments(payment, nullptr));
    EXPECT_EQ(Balance(second.ID), 5000);
}

} // namespace
} // namespace kivora
