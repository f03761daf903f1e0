// Two desks editing one loan's guarantors: each save applies only what its own form added or removed.

#include "support/db_fixture.h"
#include "utils/store.h"

#include <gtest/gtest.h>

namespace kivora {
namespace {

class GuarantorEdits : public testing::DbTest
{
protected:
    static std::vector<ObjectId> StoredGuarantors(const ObjectId& loan)
    {
        std::vector<ObjectId> ids;
        for (const Guarantors& g : store::FindById<LoanApplication>(loan, nullptr).Guarantors)
            ids.push_back(g.MemberId);
        return ids;
    }
};

TEST_F(GuarantorEdits, TwoDesksAddingGuarantorsToOneLoanKeepBoth)
{
    const Guarantors peter{ObjectId::New(), "Peter Kamau"}, mary{ObjectId::New(), "Mary Atieno"};
    const Guarantors grace{ObjectId::New(), "Grace Wanjiku"}, john{ObjectId::New(), "John Otieno"};
    LoanApplication loan{.Status = "Active", .Amount = 5000, .Balance = 5000, .Guarantors = {peter, mary}};
    loan.ID = ObjectId::New();
    ASSERT_TRUE(AddLoanApplication(loan));

    // Both desks open the loan; desk A marks Grace and saves, then desk D marks John and saves.
    LoanApplication deskA = loan, deskD = loan;
    deskA.Guarantors.push_back(grace);
    ASSERT_TRUE(UpdateLoanApplication(loan, deskA));
    deskD.Guarantors.push_back(john);
    deskD.Purpose = "School fees";
    ASSERT_TRUE(UpdateLoanApplication(loan, deskD));

    EXPECT_EQ(StoredGuarantors(loan.ID),
              (std::vector<ObjectId>{peter.MemberId, mary.MemberId, grace.MemberId, john.MemberId}));
    EXPECT_EQ(store::FindById<LoanApplication>(loan.ID, nullptr).Purpose, "School fees");

    // Desk A, still on its copy, takes Mary off: John (added by D meanwhile) stays.
    LoanApplication removal = deskA;
    std::erase(removal.Guarantors, mary);
    ASSERT_TRUE(UpdateLoanApplication(deskA, removal));
    EXPECT_EQ(StoredGuarantors(loan.ID), (std::vector<ObjectId>{peter.MemberId, grace.MemberId, john.MemberId}));

    // Desk D adds Grace too, who is on the loan already: she is listed once.
    LoanApplication again = deskD;
    again.Guarantors.push_back(grace);
    ASSERT_TRUE(UpdateLoanApplication(deskD, again));
    EXPECT_EQ(StoredGuarantors(loan.ID), (std::vector<ObjectId>{peter.MemberId, grace.MemberId, john.MemberId}));
}

TEST_F(GuarantorEdits, AnAmountChangeAndAGuarantorFromAnotherDeskBothHold)
{
    const Guarantors peter{ObjectId::New(), "Peter Kamau"}, mary{ObjectId::New(), "Mary Atieno"};
    const Guarantors grace{ObjectId::New(), "Grace Wanjiku"};
    LoanApplication loan{.Status = "Active", .Amount = 5000, .Balance = 5000, .Guarantors = {peter, mary}};
    loan.ID = ObjectId::New();
    ASSERT_TRUE(AddLoanApplication(loan));

    LoanApplication deskA = loan, deskD = loan;
    deskA.Guarantors.push_back(grace);
    ASSERT_TRUE(UpdateLoanApplication(loan, deskA));
    deskD.Amount = 6000;
    ASSERT_TRUE(UpdateLoanApplication(loan, deskD));

    const LoanApplication stored = store::FindById<LoanApplication>(loan.ID, nullptr);
    EXPECT_EQ(stored.Amount, 6000);
    EXPECT_EQ(stored.Balance, 6000);
    EXPECT_EQ(stored.Guarantors, (std::vector<Guarantors>{peter, mary, grace}));
}

} // namespace
} // namespace kivora
