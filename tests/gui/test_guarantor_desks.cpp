// Two desks with the Edit form of one loan open: each marks a guarantor and saves, and both stay.

#include "gui/gui_support.h"

#include "utils/store.h"
#include "views/loanApplication.h"

#include <QAbstractItemView>
#include <QDialog>
#include <QTest>

#include <gtest/gtest.h>

namespace kivora::testing {
namespace {

// Opens two edit forms on the same copy of a loan, marks a different guarantor in each and saves
// them one after the other. The helpers store the members with their shares, open a form, click a
// name in its list and submit. The forms share a title, so they are told apart by comparing the
// open dialogs before and after opening. Both must be open before the first save, since the case
// rests on the second form not knowing what the first one stored.
class GuarantorDesks : public GuiDbTest
{
protected:
    static Member SeedShareholder(const std::string& name)
    {
        // The share points to the member by name and by ID, so the member is made first. Failures
        // are noted with EXPECT because ASSERT cannot be used in a function that returns a value.
        Member member;
        member.ID = ObjectId::New();
        member.Personal.FullName = name;
        member.Account.AccountNumber = "AC-" + name;
        EXPECT_TRUE(AddMember(member));
        Share share{.Member = name, .Amount = 1000};
        share.ID = ObjectId::New();
        share.MemberId = member.ID;
        EXPECT_TRUE(AddShare(share));
        return member;
    }

    // A desk's Edit form on the loan as it was read when the desk opened it.
    QDialog* OpenEdit(const LoanApplication& loan)
    {
        const QList<QDialog*> before = FindDialogs(QStringLiteral("Applications Form"));
        showLoanApplicationsForm(window, loan, {});
        ProcessEvents();
        for (QDialog* d : FindDialogs(QStringLiteral("Applications Form")))
            if (!before.contains(d))
                return d;
        // Null means that no new form appeared; the test checks for it before using the form.
        return nullptr;
    }

    static void Mark(QDialog* form, const QString& name)
    {
        auto* list = Child<QAbstractItemView>(form, QStringLiteral("guarantorList"));
        ASSERT_NE(list, nullptr);
        for (int r = 0; r < list->model()->rowCount(); ++r) {
            const QModelIndex index = list->model()->index(r, 0);
            if (index.data().toString() != name)
                continue;
            // A row outside the visible part has no place to click, so it is scrolled into view
            // before its rectangle is asked for.
            list->scrollTo(index);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
            ProcessEvents();
            return;
        }
        FAIL() << name.toStdString() << " is not offered";
    }

    static void SubmitAndExpectSaved(QDialog* form)
    {
        ASSERT_TRUE(PressButton(form, QStringLiteral("Submit")));
        ProcessEvents();
        QDialog* told = FindDialog(QStringLiteral("Applications Update"));
        ASSERT_NE(told, nullptr);
        EXPECT_EQ(DialogText(told), QStringLiteral("Application is updated"));
        // The message is closed so that the next call cannot find this one and take it for its
        // own.
        PressButton(told, QStringLiteral("OK"));
        ProcessEvents();
    }
};

TEST_F(GuarantorDesks, AGuarantorMarkedOnOneDeskStaysWhenTheOtherDeskSaves)
{
    const Member borrower = SeedShareholder("Otieno Ochieng");
    const Member peter = SeedShareholder("Peter Kamau"), mary = SeedShareholder("Mary Atieno");
    const Member grace = SeedShareholder("Grace Wanjiku"), john = SeedShareholder("John Mwangi");
    LoanApplication loan{.Member = "Otieno Ochieng", .AccountNumber = "AC-Otieno Ochieng", .Status = "Active",
                         .Purpose = "Stock", .Amount = 17000, .Balance = 17000};
    loan.ID = ObjectId::New();
    loan.MemberId = borrower.ID;
    loan.Guarantors = {{peter.ID, "Peter Kamau"}, {mary.ID, "Mary Atieno"}};
    ASSERT_TRUE(AddLoanApplication(loan));

    QDialog* deskA = OpenEdit(loan);
    // Opened from the same loan as the first desk's form, so its list starts with Peter and Mary
    // and will not have Grace marked when it saves.
    QDialog* deskD = OpenEdit(loan);
    ASSERT_NE(deskA, nullptr);
    ASSERT_NE(deskD, nullptr);
    Mark(deskA, QStringLiteral("Grace Wanjiku"));
    SubmitAndExpectSaved(deskA);
    Mark(deskD, QStringLiteral("John Mwangi"));
    SubmitAndExpectSaved(deskD);

    std::vector<std::string> names;
    for (const Guarantors& g : store::FindById<LoanApplication>(loan.ID, nullptr).Guarantors)
        names.push_back(g.Name);
    // The order counts too: the two stored at the start, then each addition in the order of
    // saving. Had the second save written its own list over the first, Grace Wanjiku would be
    // gone.
    EXPECT_EQ(names, (std::vector<std::string>{"Peter Kamau", "Mary Atieno", "Grace Wanjiku", "John Mwangi"}));
}

} // namespace
} // namespace kivora::testing
