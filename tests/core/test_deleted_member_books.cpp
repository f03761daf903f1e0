// A deleted member's records in "Check the books": their loans with what is still owed, their repayments
// and contributions, and the loans they stood guarantor for.

#include "support/db_fixture.h"
#include "utils/account.h"
#include "utils/books.h"
#include "utils/store.h"

#include <gtest/gtest.h>

namespace kivora {
namespace {

// The helpers save each record and hand back the local copy with its ID, so a test can link
// records and later recognise them in the report.
class DeletedMemberBooks : public testing::DbTest
{
protected:
    static Member AddNamed(const std::string& name)
    {
        Member m;
        m.ID = ObjectId::New();
        m.Personal.FullName = name;
        EXPECT_TRUE(AddMember(m));
        return m;
    }
    static LoanApplication AddLoan(const Member& borrower, double amount, std::vector<Guarantors> guarantors)
    {
        // A new loan owes its full amount. The ID and MemberId are set separately below; MemberId
        // is the link to the borrower, while Member is only a copy of the name.
        LoanApplication loan{.Member = borrower.Personal.FullName, .Status = "Active", .Amount = amount,
                             .Balance = amount, .Guarantors = std::move(guarantors)};
        loan.ID = ObjectId::New();
        loan.MemberId = borrower.ID;
        EXPECT_TRUE(AddLoanApplication(loan));
        return loan;
    }
    // Recording a repayment also lowers the stored balance of the loan. The caller's copy is const
    // and keeps its old balance, so expectations must use the reduced figure: 8000 - 1000 = 7000.
    static void Repay(const LoanApplication& loan, double amount)
    {
        LoanRepayment r{.Member = loan.Member, .FormOfPayment = "Cash", .Amount = amount};
        r.ID = ObjectId::New();
        r.LoanId = loan.ID;
        r.MemberId = loan.MemberId;
        EXPECT_TRUE(AddLoanRepayment(r, nullptr));
    }
};

TEST_F(DeletedMemberBooks, EveryRecordOfADeletedMemberAndEveryGuarantorGoneIsListed)
{
    const Member njeri = AddNamed("Njeri Wambui"), peter = AddNamed("Peter Kamau"), mary = AddNamed("Mary Atieno");
    // Njeri takes both roles: borrower of two loans, and guarantor of one that Peter borrows.
    // Deleting her must bring up both sides.
    const Guarantors asGuarantor{njeri.ID, "Njeri Wambui"};
    const LoanApplication first = AddLoan(njeri, 8000, {{peter.ID, "Peter Kamau"}, {mary.ID, "Mary Atieno"}});
    const LoanApplication second = AddLoan(njeri, 5000, {{peter.ID, "Peter Kamau"}, {mary.ID, "Mary Atieno"}});
    Repay(first, 1000);
    Repay(second, 1000);
    const LoanApplication guaranteed = AddLoan(peter, 3000, {asGuarantor, {mary.ID, "Mary Atieno"}});
    Share share{.Member = "Njeri Wambui", .Amount = 200};
    share.ID = ObjectId::New();
    share.MemberId = njeri.ID;
    ASSERT_TRUE(AddShare(share));

    // What the delete confirmation tells before the delete.
    const auto standing = ReadMemberStanding(njeri.ID);
    // The standing may be dereferenced only after this check, which prints the error message if
    // the read failed.
    ASSERT_TRUE(standing) << standing.error().message;
    EXPECT_EQ(standing->loans, 2);
    // What is left after the repayments: 7000 + 4000. The 3000 she guarantees is Peter's debt and
    // is not added.
    EXPECT_EQ(standing->owed, 11000);
    EXPECT_EQ(standing->guaranteed, 1);
    EXPECT_EQ(DescribeStanding("Njeri Wambui", *standing),
              "Njeri Wambui still owes 11000 on 2 loans and is guarantor of 1 loan with 3000 outstanding.");
    // A member with nothing owed and nothing guaranteed gets an empty text, so there is no
    // sentence to show.
    EXPECT_EQ(DescribeStanding("Mary Atieno", MemberStanding{}), "");

    // Loans still owed do not block the delete, and her loans, repayments and share stay behind;
    // the report below depends on those leftovers.
    ASSERT_TRUE(DeleteMember(njeri.ID, nullptr));
    const auto report = books::Check({});
    ASSERT_TRUE(report) << report.error().message;

    // The size is asserted before indexing, since reading past the end of a shorter list would be
    // undefined.
    ASSERT_EQ(report->orphanLoans.size(), 2u);
    EXPECT_EQ(report->orphanLoans[0].loanId, first.ID);
    EXPECT_EQ(report->orphanLoans[0].balance, 7000);
    EXPECT_EQ(report->orphanLoans[1].loanId, second.ID);
    EXPECT_EQ(report->orphanLoans[1].balance, 4000);
    ASSERT_EQ(report->memberGoneRepayments.size(), 2u);
    EXPECT_EQ(report->memberGoneRepayments[0].amount, 1000);
    ASSERT_EQ(report->orphanContributions.size(), 1u);
    EXPECT_EQ(report->orphanContributions[0].id, share.ID);
    // Only Peter's loan is listed. Her own two loans have lost their borrower, but their
    // guarantors, Peter and Mary, still exist.
    ASSERT_EQ(report->goneGuarantors.size(), 1u);
    EXPECT_EQ(report->goneGuarantors[0].loanId, guaranteed.ID);
    EXPECT_EQ(report->goneGuarantors[0].guarantor, "Njeri Wambui");
    EXPECT_EQ(report->goneGuarantors[0].borrower, "Peter Kamau");
    EXPECT_TRUE(report->loans.empty()); // the balances themselves are right
    // Two loans, two repayments, one contribution and one missing guarantor make 6.
    EXPECT_EQ(report->count(), 6u);
}

} // namespace
} // namespace kivora
