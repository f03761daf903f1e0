// The member delete confirmation says what the member still has on the books before anything is deleted.

#include "gui/gui_support.h"

#include "utils/store.h"
#include "views/registers.h"

#include <QDialog>

#include <gtest/gtest.h>

namespace kivora::testing {
namespace {

// The test here seeds members and loans straight into the database, opens the confirmation through
// the members table's remove call, compares the dialog's text and then counts what is left in the
// store.
class MemberDelete : public GuiDbTest
{
protected:
    static Member Seed(const std::string& name)
    {
        Member m;
        m.ID = ObjectId::New();
        m.Personal.FullName = name;
        EXPECT_TRUE(AddMember(m));
        return m;
    }
    // Amount and balance are the same number, so the loan counts as wholly unpaid. The borrower is
    // linked by ID as well as by name, and the guarantors travel inside the loan.
    static void Loan(const Member& borrower, double balance, std::vector<Guarantors> guarantors)
    {
        LoanApplication loan{.Member = borrower.Personal.FullName, .Status = "Active", .Amount = balance,
                             .Balance = balance, .Guarantors = std::move(guarantors)};
        loan.ID = ObjectId::New();
        loan.MemberId = borrower.ID;
        EXPECT_TRUE(AddLoanApplication(loan));
    }
};

TEST_F(MemberDelete, TheConfirmationSaysWhatTheMemberOwesAndGuaranteesAndTheDeleteStaysTheSame)
{
    const Member njeri = Seed("Njeri Wambui"), peter = Seed("Peter Kamau"), mary = Seed("Mary Atieno");
    // With the next line this makes 6000 + 5000 = 11000 on 2 loans; the third loan makes Njeri
    // guarantor of 1 loan with 3000 outstanding.
    Loan(njeri, 6000, {{peter.ID, "Peter Kamau"}, {mary.ID, "Mary Atieno"}});
    Loan(njeri, 5000, {{peter.ID, "Peter Kamau"}, {mary.ID, "Mary Atieno"}});
    Loan(peter, 3000, {{njeri.ID, "Njeri Wambui"}, {mary.ID, "Mary Atieno"}});

    int reloads = 0;
    MembersTable().remove(window, MemberLine{njeri, {}, {}}, [&] { ++reloads; });
    QDialog* confirm = FindDialog(QStringLiteral("Delete Member"));
    ASSERT_NE(confirm, nullptr);
    const QString expected = QStringLiteral("Njeri Wambui still owes 11000 on 2 loans and is guarantor of 1 loan with "
                                            "3000 outstanding. Are you sure you want to delete this member?");
    // The text is polled because the figures may reach the dialog after it has opened.
    EXPECT_TRUE(WaitUntil([&] { return DialogText(confirm) == expected; }, 10'000)) << DialogText(confirm).toStdString();
    ASSERT_TRUE(PressButton(confirm, QStringLiteral("Yes")));
    ProcessEvents();
    EXPECT_EQ(CountMembers(nullptr), 2);
    EXPECT_TRUE(store::TryFindById<Member>(njeri.ID).error().IsNotFound());
    EXPECT_EQ(CountLoanApplication(nullptr), 3); // the delete takes the member only, as before
    EXPECT_EQ(reloads, 1);

    // A member with nothing on the books gets the plain question.
    const Member lucy = Seed("Lucy Njeri");
    CloseAllDialogs();
    MembersTable().remove(window, MemberLine{lucy, {}, {}}, [] {});
    confirm = FindDialog(QStringLiteral("Delete Member"));
    ASSERT_NE(confirm, nullptr);
    // The condition never holds, so this only lets time pass for a late change of the text to show
    // up.
    WaitUntil([] { return false; }, 300);
    EXPECT_EQ(DialogText(confirm), QStringLiteral("Are you sure you want to delete this member?"));
    PressButton(confirm, QStringLiteral("No"));
}

} // namespace
} // namespace kivora::testing
