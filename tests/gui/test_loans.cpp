/*
 * Exercises the loan application and repayment forms, their detail dialogs and the two register
 * screens by typing and clicking in the widgets, then checks both what is shown and what is
 * stored. The seeding helpers write members, loans and repayments before a form is opened; the
 * form helpers find widgets by object name and act on them. A submit is followed by reading and
 * closing its message, since the next one appears only then, and after that by rereading the
 * store, because the structs a test holds do not follow later balance changes. One fixture opens
 * the forms and counts submit callbacks, and a second one adds six members whose share totals
 * decide who can be a guarantor.
 */
#include "gui/gui_support.h"

#include "models/datetime.h"
#include "utils/store.h"
#include "views/loanApplication.h"
#include "views/loanRepayment.h"
#include "views/navigation.h"
#include "views/registers.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QMainWindow>
#include <QPixmap>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace kivora;
using namespace kivora::testing;

namespace {

// The mark is part of the row's text, so a marked row reads as this prefix plus the name. Looking
// up or comparing a row has to allow for both spellings.
const QString kMark = QStringLiteral("\u2714 ");

// ---- seeding -------------------------------------------------------------------------------------

Member SeedMember(const std::string& name, double shares = 0, double savings = 0)
{
    // The ID and account numbers are derived from the name: "Saver" gives "ID-Saver" and
    // "AC-Saver". The tests rely on this when they check the fields a form fills in.
    Member member;
    member.ID = ObjectId::New();
    member.Personal.FullName = name;
    member.Personal.IdNumber = "ID-" + name;
    member.Account.AccountNumber = "AC-" + name;
    member.Account.AccountType = "Shares";
    member.CreatedAt = member.UpdatedAt = NowStamp();
    // EXPECT is used in the helpers that return a value, because the ASSERT macros return void and
    // would not compile here.
    EXPECT_TRUE(AddMember(member).has_value());
    // Zero writes no share record at all. That differs from a member whose share records add up to
    // 0, a case the guarantor fixture builds by hand.
    if (shares != 0) {
        Share share;
        share.ID = ObjectId::New();
        share.MemberId = member.ID;
        share.Member = name;
        share.Amount = shares;
        EXPECT_TRUE(AddShare(share).has_value());
    }
    if (savings != 0) {
        Saving saving;
        saving.ID = ObjectId::New();
        saving.MemberId = member.ID;
        saving.Member = name;
        saving.Amount = savings;
        EXPECT_TRUE(AddSaving(saving).has_value());
    }
    return member;
}

// Writes the loan without going through the form, so the form's rule of two guarantors does not
// apply and the list may stay empty. The default status matters: the repayment form offers active
// loans, and a pending one does not appear there.
LoanApplication SeedLoan(const Member& member, double amount, const std::string& status = "Active",
                         const std::vector<const Member*>& guarantors = {})
{
    LoanApplication loan;
    loan.ID = ObjectId::New();
    loan.MemberId = member.ID;
    loan.Member = member.Personal.FullName;
    loan.IdNumber = member.Personal.IdNumber;
    loan.AccountNumber = member.Account.AccountNumber;
    loan.Status = status;
    loan.Purpose = "Stock";
    // Nothing is repaid yet, so the balance starts at the full amount. Later repayments change the
    // stored balance, not the struct returned here.
    loan.Amount = loan.Balance = amount;
    // The guarantor's name is copied as it is now, next to the ID. Renaming the member later
    // leaves this copy behind, which the details test makes use of.
    for (const Member* g : guarantors)
        loan.Guarantors.push_back({g->ID, g->Personal.FullName});
    loan.CreatedAt = NowStamp();
    EXPECT_TRUE(AddLoanApplication(loan).has_value());
    return loan;
}

// Also lowers the stored balance of the loan: 100 paid on 1000 leaves 900. The caller's loan is
// const and keeps its old balance, so the new one has to be read with Stored.
LoanRepayment SeedRepayment(const LoanApplication& loan, double amount)
{
    LoanRepayment payment;
    payment.ID = ObjectId::New();
    payment.MemberId = loan.MemberId;
    payment.LoanId = loan.ID;
    payment.Member = loan.Member;
    payment.IdNumber = loan.IdNumber;
    payment.AccountNumber = loan.AccountNumber;
    payment.FormOfPayment = "Cash";
    payment.Amount = amount;
    payment.CreatedAt = payment.UpdatedAt = NowStamp();
    EXPECT_TRUE(AddLoanRepayment(payment, nullptr).has_value());
    CloseAllDialogs(); // AddLoanRepayment tells its outcome
    return payment;
}

// Reads the loan afresh from the store. Use it for every check after a repayment or an edit, since
// the structs held by a test are snapshots.
LoanApplication Stored(const ObjectId& id)
{
    auto stored = store::TryFindById<LoanApplication>(id);
    EXPECT_TRUE(stored.has_value());
    // A missing loan is recorded as a failure, and an empty one is returned so that the caller's
    // comparisons can run without touching an empty optional.
    return stored.value_or(LoanApplication{});
}

// Sorted so that the checks do not depend on the order of clicking or storing. The order is by
// byte value, so expected lists must be written that way too: ANNA, Bob, Eve, Joanne.
std::vector<std::string> GuarantorNames(const LoanApplication& loan)
{
    std::vector<std::string> names;
    for (const Guarantors& g : loan.Guarantors)
        names.push_back(g.Name);
    std::ranges::sort(names);
    return names;
}

// ---- driving the forms ---------------------------------------------------------------------------

// The dialog with `title` says `text`; it is closed afterwards.
void ExpectMessage(const QString& title, const QString& text)
{
    // A failed ASSERT leaves this helper but not the calling test, which carries on with its next
    // line.
    QDialog* dialog = FindDialog(title);
    ASSERT_NE(dialog, nullptr) << "no dialog titled " << title.toStdString();
    EXPECT_EQ(DialogText(dialog).toStdString(), text.toStdString());
    // Messages are shown one at a time, so this press, with the events processed after it, is what
    // lets the next message come up. Expected messages must therefore be listed in the order they
    // are raised.
    PressButton(dialog, QStringLiteral("OK"));
    ProcessEvents();
}

int CountDialogs(const QString& title)
{
    return static_cast<int>(FindDialogs(title).size());
}

void Choose(QDialog* form, const char* chooser, const std::string& text)
{
    auto* box = Child<QComboBox>(form, QString::fromLatin1(chooser));
    ASSERT_NE(box, nullptr) << chooser;
    // Stays -1 until an entry matches, which both keeps the loop going and signals "not found"
    // afterwards. The first match wins, so a member listed twice, once for each active loan,
    // cannot be told apart here and needs an index.
    int index = -1;
    for (int i = 0; i < box->count() && index < 0; ++i)
        if (kivora::testing::OptionIsNamed(box->itemText(i), QString::fromStdString(text)))
            index = i;
    ASSERT_GE(index, 0) << text;
    // Setting the index from code emits currentIndexChanged but not activated, and emits nothing
    // if the entry is already the current one.
    box->setCurrentIndex(index);
}

void Type(QDialog* form, const char* field, const QString& text)
{
    auto* entry = Child<QLineEdit>(form, QString::fromLatin1(field));
    ASSERT_NE(entry, nullptr) << field;
    // The amount field opens with "0" in it, which would otherwise mix with the typed digits. With
    // an empty text nothing is typed after this, which is how the cases with an emptied amount are
    // made.
    entry->clear();
    // Sends single key presses instead of setting the text, so the input passes through the
    // field's own key handling as a user's would.
    QTest::keyClicks(entry, text);
}

// A missing field gives a visible placeholder instead of a null access, so the comparison in the
// test fails with a readable value.
QString FieldText(QDialog* form, const char* field)
{
    auto* entry = Child<QLineEdit>(form, QString::fromLatin1(field));
    return entry ? entry->text() : QStringLiteral("<missing>");
}

QStringList GuarantorRows(QDialog* form)
{
    // Returns the rows in the order the model has them, marks included. A missing list gives
    // "<missing>", because an empty result is a valid outcome when a search matches nobody.
    QStringList rows;
    auto* list = Child<QAbstractItemView>(form, QStringLiteral("guarantorList"));
    if (!list)
        return {QStringLiteral("<missing>")};
    for (int r = 0; r < list->model()->rowCount(); ++r)
        rows << list->model()->index(r, 0).data().toString();
    return rows;
}

// Clicks the candidate's row, marked or not, as a user would.
void ClickGuarantor(QDialog* form, const std::string& name)
{
    auto* list = Child<QAbstractItemView>(form, QStringLiteral("guarantorList"));
    ASSERT_NE(list, nullptr);
    // A row is either plain or marked, so one of the two lookups gives -1 and the larger result is
    // the row. For a marked Bob in row 2 they give -1 and 2; if he is filtered out both give -1
    // and the check below fails.
    const QString plain = QString::fromStdString(name);
    const int row =
        static_cast<int>(std::max(GuarantorRows(form).indexOf(plain), GuarantorRows(form).indexOf(kMark + plain)));
    ASSERT_GE(row, 0) << name << " is not offered";
    const QModelIndex index = list->model()->index(row, 0);
    // The click is aimed at the row's rectangle inside the viewport, so the row must be scrolled
    // into view first or the point could lie outside the visible area.
    list->scrollTo(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    ProcessEvents();
}

QStringList Strings(const std::vector<const char*>& texts)
{
    // The texts may hold the check mark, which takes several bytes in a narrow string, so they are
    // decoded as UTF-8 and not as Latin-1.
    QStringList list;
    for (const char* t : texts)
        list << QString::fromUtf8(t);
    return list;
}

class LoanFormTest : public GuiDbTest
{
protected:
    // Without a loan the form adds a new one; with a loan it edits that one. The null check here
    // does not stop the test, so callers assert on the result before using it.
    QDialog* OpenApplicationForm(std::optional<LoanApplication> existing = std::nullopt)
    {
        // The callback captures the fixture, so it may run only while the test is alive.
        showLoanApplicationsForm(window, std::move(existing), [this] { ++submits; });
        ProcessEvents();
        QDialog* form = FindDialog(QStringLiteral("Applications Form"));
        EXPECT_NE(form, nullptr);
        return form;
    }

    QDialog* OpenRepaymentForm(std::optional<LoanRepayment> existing = std::nullopt)
    {
        showLoanRepaymentsForm(window, std::move(existing), [this] { ++submits; });
        ProcessEvents();
        QDialog* form = FindDialog(QStringLiteral("Repayments Form"));
        EXPECT_NE(form, nullptr);
        return form;
    }

    // Presses the button and processes the events, but leaves the resulting message on screen for
    // the caller to check. The form itself stays open after a save, so the same form can be
    // submitted again.
    static void Submit(QDialog* form)
    {
        ASSERT_TRUE(PressButton(form, QStringLiteral("Submit")));
        ProcessEvents();
    }

    // Counts the callbacks of either form. A refused submit must leave it unchanged, and since a
    // fixture object is made for each test it starts at 0 every time.
    int submits = 0;
};

// ---- the guarantor list --------------------------------------------------------------------------

// Joanne, ANNA and Bob hold shares; the others never qualify.
class LoanGuarantorList : public LoanFormTest
{
protected:
    void SetUp() override
    {
        // A fatal failure in the base setup returns only from that call, so it has to be tested
        // for before anything is written below.
        LoanFormTest::SetUp();
        if (HasFatalFailure())
            return;
        // The order of these calls is the order the tests expect in the guarantor list. Members
        // who do not qualify are seeded in between, so the list must skip them and still keep the
        // rest in order.
        joanne = SeedMember("Joanne", 100);
        saver = SeedMember("Saver", 0, 900); // savings only
        anna = SeedMember("ANNA", 20);
        nothing = SeedMember("Nothing"); // no shares at all
        bob = SeedMember("Bob", 300);
        // The first share record is 50 and the one below is -50, a total of 0. A check for the
        // mere existence of a share record would wrongly offer this member.
        evened = SeedMember("Evened", 50); // shares that add up to 0
        Share refund;
        // The record carries no member name, so it can be counted towards the member only through
        // its ID.
        refund.ID = ObjectId::New();
        refund.MemberId = evened.ID;
        refund.Amount = -50;
        ASSERT_TRUE(AddShare(refund).has_value());
    }

    Member joanne, saver, anna, nothing, bob, evened;
};

// Listed are the totals 100, 20 and 300. Saver's 900 in savings counts for nothing here, and
// Evened's two share records cancel out.
TEST_F(LoanGuarantorList, OffersOnlyMembersHoldingSharesInMemberOrder)
{
    QDialog* form = OpenApplicationForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(GuarantorRows(form), Strings({"Joanne", "ANNA", "Bob"}));
    // Every member can apply, shares or not.
    EXPECT_EQ(Child<QComboBox>(form, QStringLiteral("member"))->count(), 6);
}

// Each case supplies its name as the suffix of the generated test, so names must be unique within
// a suite and free of spaces and punctuation. The same holds for the other case structs below.
struct SearchCase
{
    const char* name;
    std::vector<std::string> marks; // marked before searching
    QString search;
    // The rows expected after the search, in list order, with the mark where one is due.
    std::vector<const char*> rows;
};

// Built on the guarantor fixture, so the six members are seeded again for every case and marks
// cannot carry over from one case to the next.
class LoanGuarantorSearch : public LoanGuarantorList, public ::testing::WithParamInterface<SearchCase>
{
};

TEST_P(LoanGuarantorSearch, FiltersByNameIgnoringCaseAndKeepsMarks)
{
    const SearchCase& c = GetParam();
    QDialog* form = OpenApplicationForm();
    ASSERT_NE(form, nullptr);
    // Marks are set before the search is typed, because a row that is filtered out cannot be
    // clicked.
    for (const std::string& name : c.marks)
        ClickGuarantor(form, name);
    Type(form, "guarantorSearch", c.search);
    EXPECT_EQ(GuarantorRows(form), Strings(c.rows));
}

// "ann" is found inside Joanne as well as in ANNA, whatever the case. In NoMatch, Bob's mark does
// not keep his row visible. Saver exists as a member but is no candidate, so searching for the
// exact name still finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoanGuarantorSearch,
    ::testing::Values(SearchCase{"AnywhereAnyCase", {}, "ann", {"Joanne", "ANNA"}},
                      SearchCase{"UpperCaseText", {"Joanne"}, "ANN", {"\u2714 Joanne", "ANNA"}},
                      SearchCase{"NoMatch", {"Bob"}, "zz", {}}, SearchCase{"NotOfferedStaysHidden", {}, "Saver", {}},
                      SearchCase{"EmptyTextShowsAll", {"Bob", "ANNA"}, "", {"Joanne", "\u2714 ANNA", "\u2714 Bob"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoanGuarantorList, MarkSurvivesSearchingForAnotherName)
{
    QDialog* form = OpenApplicationForm();
    ASSERT_NE(form, nullptr);
    // Bob is marked in row 2, then the search leaves Joanne alone in row 0. Both marks must be
    // right once the search is emptied, which would fail if marks were tied to row positions
    // instead of members.
    ClickGuarantor(form, "Bob");
    Type(form, "guarantorSearch", "jo");
    EXPECT_EQ(GuarantorRows(form), Strings({"Joanne"}));
    ClickGuarantor(form, "Joanne");
    Type(form, "guarantorSearch", "");
    EXPECT_EQ(GuarantorRows(form), Strings({"\u2714 Joanne", "ANNA", "\u2714 Bob"}));
    // A second click takes the mark off again.
    ClickGuarantor(form, "Bob");
    EXPECT_EQ(GuarantorRows(form), Strings({"\u2714 Joanne", "ANNA", "Bob"}));
}

TEST_F(LoanGuarantorList, ApplicantsOwnRowIsRefused)
{
    QDialog* form = OpenApplicationForm();
    ASSERT_NE(form, nullptr);
    // Joanne is marked while nobody is applying yet. She becomes the applicant only at the end,
    // which sets up the case of a mark that is older than the choice of member.
    ClickGuarantor(form, "Joanne");
    Choose(form, "member", "Bob");
    ClickGuarantor(form, "Bob");
    ExpectMessage("Guarantors", "Member cannot guarantee their own loan");
    EXPECT_EQ(GuarantorRows(form), Strings({"\u2714 Joanne", "ANNA", "Bob"}));
    // Only the click is checked: an earlier mark on the member now applying stays.
    Choose(form, "member", "Joanne");
    EXPECT_EQ(GuarantorRows(form), Strings({"\u2714 Joanne", "ANNA", "Bob"}));
}

// Both forms refuse a bad amount with this same text, each under its own dialog title.
const QString kAmountRefused = QStringLiteral("Amount must be a number other than 0, such as 1,000 or 1250.50");

// ---- adding an application -----------------------------------------------------------------------

struct AddCase
{
    const char* name;
    // Clicked in this order; a name given twice is marked and then unmarked again.
    std::vector<std::string> clicks;
    QString amount;
    QString title, message;
    // If false, nothing may be stored, the callback may not run, and storedAmount is not looked
    // at.
    bool saved;
    double storedAmount;
};

class LoanApplicationAdd : public LoanGuarantorList, public ::testing::WithParamInterface<AddCase>
{
};

TEST_P(LoanApplicationAdd, NeedsTwoGuarantorsAndAnAmount)
{
    // Accepted and refused submits share this path: the form is filled in, one message is
    // expected, then the store is counted. Checking the store as well matters, since a refusal
    // could be shown after something had already been written.
    const AddCase& c = GetParam();
    QDialog* form = OpenApplicationForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(FieldText(form, "amount"), "0");
    // Saver holds no shares, so this also shows that an applicant need not qualify as a guarantor.
    // Choosing the member is what fills in the two fields checked next.
    Choose(form, "member", "Saver");
    EXPECT_EQ(FieldText(form, "idNumber"), "ID-Saver");
    EXPECT_EQ(FieldText(form, "accountNumber"), "AC-Saver");
    Choose(form, "status", "Pending");
    Type(form, "purpose", "School fees");
    Type(form, "amount", c.amount);
    for (const std::string& name : c.clicks)
        ClickGuarantor(form, name);
    Submit(form);
    ExpectMessage(c.title, c.message);

    const std::vector<LoanApplication> stored = GetAllLoanApplication(nullptr);
    ASSERT_EQ(stored.size(), c.saved ? 1u : 0u);
    EXPECT_EQ(submits, c.saved ? 1 : 0);
    if (!c.saved)
        return;
    const LoanApplication& loan = stored.front();
    EXPECT_EQ(loan.MemberId, saver.ID);
    EXPECT_EQ(loan.Member, "Saver");
    EXPECT_EQ(loan.IdNumber, "ID-Saver");
    EXPECT_EQ(loan.AccountNumber, "AC-Saver");
    EXPECT_EQ(loan.Status, "Pending");
    EXPECT_EQ(loan.Purpose, "School fees");
    // Exact comparison of doubles is fine here, because values such as 2500.5 and 1250000.5 have
    // an exact binary form. New cases should keep to such amounts.
    EXPECT_EQ(loan.Amount, c.storedAmount);
    EXPECT_EQ(loan.Balance, c.storedAmount);
    EXPECT_FALSE(loan.CreatedAt.IsZero());
    // Adding an application stamps only its creation time. A new repayment differs: there both
    // stamps are set and equal.
    EXPECT_TRUE(loan.UpdatedAt.IsZero());
    EXPECT_EQ(GuarantorNames(loan), (std::vector<std::string>{"ANNA", "Bob"}));
    // The form stays open; a second submit is a second application.
    Submit(form);
    ExpectMessage("Applications Registration", "Application is added");
    EXPECT_EQ(GetAllLoanApplication(nullptr).size(), 2u);
}

// In MarkTakenOff three clicks leave one mark, since ANNA is clicked twice. " 1,250,000.50 " is
// stored as 1250000.5, with spaces and commas ignored. An emptied amount is refused as a missing
// detail, not as a bad number.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoanApplicationAdd,
    ::testing::Values(
        AddCase{"OneGuarantor", {"Bob"}, "5000", "Applications Register", "Select at least TWO guarantors", false, 0},
        AddCase{"MarkTakenOff",
                {"Bob", "ANNA", "ANNA"},
                "5000",
                "Applications Register",
                "Select at least TWO guarantors",
                false,
                0},
        AddCase{
            "TwoGuarantors", {"Bob", "ANNA"}, "5000", "Applications Registration", "Application is added", true, 5000},
        AddCase{
            "Decimals", {"Bob", "ANNA"}, "2500.5", "Applications Registration", "Application is added", true, 2500.5},
        AddCase{"LettersAsAmount", {"Bob", "ANNA"}, "abc", "Applications Register", kAmountRefused, false, 0},
        AddCase{"ZeroAmount", {"Bob", "ANNA"}, "0", "Applications Register", kAmountRefused, false, 0},
        // The guarantors are checked first: the amount's refusal comes last, just before the write.
        AddCase{"LettersAndOneGuarantor", {"Bob"}, "abc", "Applications Register", "Select at least TWO guarantors",
                false, 0},
        AddCase{"GroupedWithSpaces", {"Bob", "ANNA"}, " 1,250,000.50 ", "Applications Registration",
                "Application is added", true, 1250000.5},
        AddCase{"EmptiedAmount", {"Bob", "ANNA"}, "", "Applications Register", "All details required", false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoanGuarantorList, NoMemberChosenShowsTheParseErrorThenRefuses)
{
    QDialog* form = OpenApplicationForm();
    ASSERT_NE(form, nullptr);
    // Two valid marks are set, so the refusal expected below cannot be the one about too few
    // guarantors.
    ClickGuarantor(form, "Bob");
    ClickGuarantor(form, "ANNA");
    Submit(form);
    // One message at a time, in the order raised: the parse error, then the refusal.
    ExpectMessage("Error", "the provided hex string is not a valid ObjectID");
    ExpectMessage("Applications Register", "All details required");
    EXPECT_TRUE(GetAllLoanApplication(nullptr).empty());
}

// ---- editing an application ----------------------------------------------------------------------

struct EditCase
{
    const char* name;
    std::vector<std::string> clicks;
    // The names expected after saving, sorted by byte value to match what GuarantorNames returns.
    std::vector<std::string> guarantors;
};

class LoanApplicationEditGuarantors : public LoanGuarantorList, public ::testing::WithParamInterface<EditCase>
{
};

TEST_P(LoanApplicationEditGuarantors, KeepsAttachedOnesAndAddsMarkedOnes)
{
    const EditCase& c = GetParam();
    // Seeded after the fixture's members, so Eve comes last in the list. She is the only candidate
    // not attached to the loan below.
    const Member eve = SeedMember("Eve", 10);
    const LoanApplication loan = SeedLoan(saver, 3000, "Pending", {&joanne, &anna, &bob});
    QDialog* form = OpenApplicationForm(loan);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(FieldText(form, "amount"), "3000");
    EXPECT_EQ(FieldText(form, "idNumber"), "ID-Saver");
    // Marks start empty, also when editing.
    EXPECT_EQ(GuarantorRows(form), Strings({"Joanne", "ANNA", "Bob", "Eve"}));
    for (const std::string& name : c.clicks)
        ClickGuarantor(form, name);
    Choose(form, "status", "Active");
    Submit(form);
    ExpectMessage("Applications Update", "Application is updated");
    EXPECT_EQ(submits, 1);

    const LoanApplication stored = Stored(loan.ID);
    // On an edit a mark means "add this one"; those already attached stay without being marked, so
    // leaving every row unmarked removes nobody and is not refused.
    EXPECT_EQ(GuarantorNames(stored), c.guarantors);
    EXPECT_EQ(stored.Status, "Active");
    EXPECT_EQ(stored.Balance, 3000);
    // An edit must carry over the original creation time instead of stamping a new one.
    EXPECT_EQ(stored.CreatedAt, loan.CreatedAt);
}

// ClickAnAttachedOne marks Bob, who is already on the loan. The result still has three names, so
// he is not attached a second time.
INSTANTIATE_TEST_SUITE_P(Cases, LoanApplicationEditGuarantors,
                         ::testing::Values(EditCase{"MarkNone", {}, {"ANNA", "Bob", "Joanne"}},
                                           EditCase{"MarkAFourth", {"Eve"}, {"ANNA", "Bob", "Eve", "Joanne"}},
                                           EditCase{"ClickAnAttachedOne", {"Bob"}, {"ANNA", "Bob", "Joanne"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the balance ---------------------------------------------------------------------------------

TEST_F(LoanGuarantorList, BalanceFollowsAddRepaymentsAndAmountEdits)
{
    QDialog* form = OpenApplicationForm();
    ASSERT_NE(form, nullptr);
    Choose(form, "member", "Saver");
    Choose(form, "status", "Active");
    Type(form, "amount", "1000");
    ClickGuarantor(form, "Bob");
    ClickGuarantor(form, "Joanne");
    Submit(form);
    ExpectMessage("Applications Registration", "Application is added");
    // The form stays open after a save, so it is closed before the repayment forms are opened.
    PressButton(form, "Cancel");
    ProcessEvents();
    const std::vector<LoanApplication> all = GetAllLoanApplication(nullptr);
    ASSERT_EQ(all.size(), 1u);
    // A snapshot from before the repayments: it keeps a balance of 1000 while the stored one drops
    // to 500. The edit form is later opened from this older copy on purpose.
    const LoanApplication loan = all.front();
    EXPECT_EQ(loan.Balance, 1000);

    for (const char* amount : {"300", "200"}) {
        QDialog* repayment = OpenRepaymentForm();
        ASSERT_NE(repayment, nullptr);
        Choose(repayment, "member", "Saver");
        Choose(repayment, "fop", "Cash");
        Type(repayment, "amount", amount);
        Submit(repayment);
        ExpectMessage("Success", "Payments Added");
        // Both rounds open a dialog with the same title. Closing this one makes sure that the next
        // lookup finds the new form.
        PressButton(repayment, "Cancel");
        ProcessEvents();
    }
    // 1000 less 300 and 200.
    EXPECT_EQ(Stored(loan.ID).Balance, 500);

    // Raising the amount by 500 raises what is owed by 500; the repayments stay taken off.
    QDialog* edit = OpenApplicationForm(loan);
    ASSERT_NE(edit, nullptr);
    Type(edit, "amount", "1500");
    Submit(edit);
    ExpectMessage("Applications Update", "Application is updated");
    EXPECT_EQ(Stored(loan.ID).Amount, 1500);
    // The stored 500 plus the difference of 1500 and 1000 gives 1000. Taking the balance from the
    // copy the form was opened with would give 1500 and lose the repayments.
    EXPECT_EQ(Stored(loan.ID).Balance, 1000);
    // Submitting the same form again changes nothing more: the difference is taken against what is stored.
    Submit(edit);
    ExpectMessage("Applications Update", "Application is updated");
    EXPECT_EQ(Stored(loan.ID).Balance, 1000);
}

// The expected balance is 500, what is left after the repayments, plus the new amount less 1000.
struct AmountEditCase
{
    const char* name;
    QString amount;
    double balance;
};

class LoanApplicationAmountEdit : public LoanGuarantorList, public ::testing::WithParamInterface<AmountEditCase>
{
};

TEST_P(LoanApplicationAmountEdit, MovesBalanceByTheDifference)
{
    const AmountEditCase& c = GetParam();
    const LoanApplication loan = SeedLoan(saver, 1000, "Active", {&bob, &anna});
    SeedRepayment(loan, 300);
    SeedRepayment(loan, 200);
    // Confirms the starting point, so that a fault in posting the repayments is not mistaken for
    // one in the edit.
    ASSERT_EQ(Stored(loan.ID).Balance, 500);

    // The list row the form is opened from predates the repayments.
    QDialog* form = OpenApplicationForm(loan);
    ASSERT_NE(form, nullptr);
    Type(form, "purpose", "Expansion");
    Type(form, "amount", c.amount);
    Submit(form);
    ExpectMessage("Applications Update", "Application is updated");
    const LoanApplication stored = Stored(loan.ID);
    EXPECT_EQ(stored.Purpose, "Expansion");
    EXPECT_EQ(stored.Balance, c.balance);
}

// 1250.5 adds 250.5 and gives 750.5. Lowering to 400 takes off 600 and gives -100: the balance may
// go below zero when more was repaid than the new amount, and the edit is still accepted.
INSTANTIATE_TEST_SUITE_P(Cases, LoanApplicationAmountEdit,
                         ::testing::Values(AmountEditCase{"SameAmount", "1000", 500},
                                           AmountEditCase{"Raised", "1250.5", 750.5},
                                           AmountEditCase{"LoweredBelowRepaid", "400", -100}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- repayments ----------------------------------------------------------------------------------

struct RepaymentCase
{
    const char* name;
    // If false, the chooser is left without a selection and the loan fields are not checked.
    bool chooseLoan;
    QString amount;
    std::vector<std::pair<QString, QString>> messages; // in the order shown, one at a time
    bool recorded;
    // The stored balance expected at the end; in the cases that record nothing it is the untouched
    // 1000.
    double balance;
};

// Uses the plain form fixture and seeds its own members, as guarantors play no part in repayments.
class LoanRepaymentAdd : public LoanFormTest, public ::testing::WithParamInterface<RepaymentCase>
{
};

TEST_P(LoanRepaymentAdd, LowersTheBalanceOfTheChosenLoan)
{
    const RepaymentCase& c = GetParam();
    const Member alice = SeedMember("Alice");
    SeedLoan(SeedMember("Pending Pat"), 700, "Pending"); // not active: never offered
    const LoanApplication loan = SeedLoan(alice, 1000);

    QDialog* form = OpenRepaymentForm();
    ASSERT_NE(form, nullptr);
    // The chooser lists active loans, so the pending loan of the other member leaves a single
    // entry.
    EXPECT_EQ(Child<QComboBox>(form, QStringLiteral("member"))->count(), 1);
    EXPECT_EQ(FieldText(form, "amount"), "0");
    if (c.chooseLoan) {
        Choose(form, "member", "Alice");
        EXPECT_EQ(FieldText(form, "loanBalance"), "1000");
        EXPECT_EQ(FieldText(form, "idNumber"), "ID-Alice");
        EXPECT_EQ(FieldText(form, "accountNumber"), "AC-Alice");
    }
    Choose(form, "fop", "Paybil");
    Type(form, "amount", c.amount);
    Submit(form);
    for (const auto& [title, text] : c.messages) {
        // This dialog is answered with "Yes", while ExpectMessage presses "OK", so it is handled
        // here. The success message comes up only after the answer.
        if (title == QStringLiteral("Overpayment")) { // a question: answered "Yes"
            QDialog* asked = FindDialog(title);
            ASSERT_NE(asked, nullptr);
            EXPECT_EQ(DialogText(asked).toStdString(), text.toStdString());
            ASSERT_TRUE(PressButton(asked, QStringLiteral("Yes")));
            ProcessEvents();
            continue;
        }
        ExpectMessage(title, text);
    }

    const std::vector<LoanRepayment> payments = GetAllLoanRepayment(nullptr);
    ASSERT_EQ(payments.size(), c.recorded ? 1u : 0u);
    EXPECT_EQ(submits, c.recorded ? 1 : 0);
    // Checked before the early return below, so a refused repayment is also proven to leave the
    // balance alone.
    EXPECT_EQ(Stored(loan.ID).Balance, c.balance);
    // The balance shown is read back after a save.
    if (c.chooseLoan)
        EXPECT_EQ(FieldText(form, "loanBalance"), QString::fromStdString(FormatAmount(c.balance)));
    if (!c.recorded)
        return;
    const LoanRepayment& p = payments.front();
    EXPECT_EQ(p.MemberId, alice.ID);
    EXPECT_EQ(p.LoanId, loan.ID);
    EXPECT_EQ(p.Member, "Alice");
    EXPECT_EQ(p.FormOfPayment, "Paybil");
    EXPECT_EQ(p.IdNumber, "ID-Alice");
    EXPECT_EQ(p.AccountNumber, "AC-Alice");
    EXPECT_FALSE(p.CreatedAt.IsZero());
    // A new repayment takes a single time for both stamps, so they must match exactly.
    EXPECT_EQ(p.CreatedAt, p.UpdatedAt);
}

// Paying 1500 on 1000 is allowed after a question and leaves -500, while paying exactly the 1,000
// owed leaves 0 without being asked. With no loan chosen the same parse error comes up twice
// before the refusal, so it has to be listed twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoanRepaymentAdd,
    ::testing::Values(RepaymentCase{"PartOfTheBalance", true, "250", {{"Success", "Payments Added"}}, true, 750},
                      RepaymentCase{"MoreThanTheBalance",
                                    true,
                                    "1500",
                                    {{"Overpayment", "The repayment of 1500 is more than the balance of 1000 on this "
                                                     "loan; the balance would become -500.\n\nPost it anyway?"},
                                     {"Success", "Payments Added"}},
                                    true,
                                    -500},
                      RepaymentCase{"LettersAsAmount", true, "ten", {{"Repayments Register", kAmountRefused}}, false,
                                    1000},
                      RepaymentCase{"ZeroAmount", true, "0", {{"Repayments Register", kAmountRefused}}, false, 1000},
                      RepaymentCase{"GroupedWithSpaces", true, " 1,000 ", {{"Success", "Payments Added"}}, true, 0},
                      RepaymentCase{
                          "EmptiedAmount", true, "", {{"Repayments Register", "All details required"}}, false, 1000},
                      RepaymentCase{"NoLoanChosen",
                                    false,
                                    "250",
                                    {{"Error", "the provided hex string is not a valid ObjectID"},
                                     {"Error", "the provided hex string is not a valid ObjectID"},
                                     {"Repayments Register", "All details required"}},
                                    false,
                                    1000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoanFormTest, RepaymentOfAMemberWithTwoActiveLoansGoesToTheChosenOne)
{
    // The chooser has one entry for each active loan, in the order seeded here: Alice with 1000,
    // Bob with 400, Alice with 2000. Names alone cannot tell the first from the third.
    const Member alice = SeedMember("Alice");
    const LoanApplication first = SeedLoan(alice, 1000);
    const LoanApplication bobs = SeedLoan(SeedMember("Bob"), 400);
    const LoanApplication second = SeedLoan(alice, 2000);

    QDialog* form = OpenRepaymentForm();
    ASSERT_NE(form, nullptr);
    auto* chooser = Child<QComboBox>(form, QStringLiteral("member"));
    ASSERT_NE(chooser, nullptr);
    ASSERT_EQ(chooser->count(), 3);
    EXPECT_TRUE(kivora::testing::OptionIsNamed(chooser->itemText(2), "Alice"));
    chooser->setCurrentIndex(2); // the second "Alice": her second loan
    EXPECT_EQ(FieldText(form, "loanBalance"), "2000");
    // The form shows the ID of the chosen loan, which proves that the entry stands for that loan
    // and not just for the member.
    EXPECT_EQ(FieldText(form, "loanId"), QString::fromStdString(second.ID.Hex()));
    Type(form, "amount", "100");
    Submit(form);
    ExpectMessage("Success", "Payments Added");
    EXPECT_EQ(Stored(first.ID).Balance, 1000);
    EXPECT_EQ(Stored(second.ID).Balance, 1900);
    // All three balances are checked, so a payment posted to the wrong loan shows up wherever it
    // lands.
    EXPECT_EQ(Stored(bobs.ID).Balance, 400);
}

struct RepaymentEditCase
{
    const char* name;
    // The member chosen in the form before saving. Naming Bob moves the repayment from Alice's
    // loan to his.
    std::string borrower;
    QString amount;
    double aliceBalance, bobBalance;
};

class LoanRepaymentEdit : public LoanFormTest, public ::testing::WithParamInterface<RepaymentEditCase>
{
};

TEST_P(LoanRepaymentEdit, KeepsTheLoansBalancesRight)
{
    const RepaymentEditCase& c = GetParam();
    const LoanApplication alices = SeedLoan(SeedMember("Alice"), 1000);
    const Member bob = SeedMember("Bob");
    const LoanApplication bobs = SeedLoan(bob, 2000);
    const LoanRepayment payment = SeedRepayment(alices, 100);
    // 1000 less the 100 already paid; each case starts from here.
    ASSERT_EQ(Stored(alices.ID).Balance, 900);

    QDialog* form = OpenRepaymentForm(payment);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(kivora::testing::OptionIsNamed(Child<QComboBox>(form, QStringLiteral("member"))->currentText(), "Alice"));
    EXPECT_EQ(Child<QComboBox>(form, QStringLiteral("fop"))->currentText(), "Cash");
    EXPECT_EQ(FieldText(form, "amount"), "100");
    Choose(form, "member", c.borrower);
    Type(form, "amount", c.amount);
    Submit(form);
    ExpectMessage("Repayments Update", "Repayment is updated");
    EXPECT_EQ(submits, 1);

    // Saving puts the old amount back on the old loan and takes the new amount off the chosen one.
    // When moved and changed to 300, Alice goes from 900 to 1000 and Bob from 2000 to 1700.
    EXPECT_EQ(Stored(alices.ID).Balance, c.aliceBalance);
    EXPECT_EQ(Stored(bobs.ID).Balance, c.bobBalance);
    const std::vector<LoanRepayment> payments = GetAllLoanRepayment(nullptr);
    ASSERT_EQ(payments.size(), 1u);
    // An edit updates the record in place: the count stays at one, and the ID and creation time
    // are unchanged.
    EXPECT_EQ(payments.front().ID, payment.ID);
    EXPECT_EQ(payments.front().LoanId, c.borrower == "Bob" ? bobs.ID : alices.ID);
    EXPECT_EQ(payments.front().MemberId, c.borrower == "Bob" ? bob.ID : alices.MemberId);
    EXPECT_EQ(payments.front().CreatedAt, payment.CreatedAt);
}

// With the loan unchanged the balance moves by the difference: 900 + 100 - 250 is 750, and 900 +
// 100 - 40 is 960.
INSTANTIATE_TEST_SUITE_P(Cases, LoanRepaymentEdit,
                         ::testing::Values(RepaymentEditCase{"Unchanged", "Alice", "100", 900, 2000},
                                           RepaymentEditCase{"AmountRaised", "Alice", "250", 750, 2000},
                                           RepaymentEditCase{"AmountLowered", "Alice", "40", 960, 2000},
                                           RepaymentEditCase{"MovedToAnotherLoan", "Bob", "100", 1000, 1900},
                                           RepaymentEditCase{"MovedAndChanged", "Bob", "300", 1000, 1700}),
                         [](const auto& info) { return std::string(info.param.name); });

// Correcting only the form of payment of a repayment whose loan is no longer active keeps it on that loan:
// neither its member's other active loan nor any balance moves.
TEST_F(LoanFormTest, EditingARepaymentOfALoanNoLongerActiveKeepsItsLoan)
{
    const Member alice = SeedMember("Alice");
    const LoanApplication loan = SeedLoan(alice, 1000);
    const LoanRepayment payment = SeedRepayment(loan, 100);
    // Starts from the stored loan, which has a balance of 900 after the repayment; the local copy
    // still says 1000.
    LoanApplication cleared = Stored(loan.ID);
    cleared.Status = "Cleared";
    ASSERT_TRUE(UpdateLoanApplication(cleared).has_value());
    // The rounds build on each other in the same store. In the first, the member has no active
    // loan at all; in the second a new active one exists, which the form could wrongly pick for
    // the repayment.
    for (const bool anotherActiveLoan : {false, true}) {
        SCOPED_TRACE(anotherActiveLoan ? "with another active loan" : "without another active loan");
        const std::optional<LoanApplication> other =
            anotherActiveLoan ? std::optional(SeedLoan(alice, 5000)) : std::nullopt;

        QDialog* form = OpenRepaymentForm(payment);
        ASSERT_NE(form, nullptr);
        // The first round saves with the value unchanged, the second with a new one. The payment
        // passed to the form still says "Cash" in both.
        Choose(form, "fop", anotherActiveLoan ? "Paybil" : "Cash");
        Submit(form);
        ExpectMessage("Repayments Update", "Repayment is updated");
        const std::vector<LoanRepayment> payments = GetAllLoanRepayment(nullptr);
        ASSERT_EQ(payments.size(), 1u);
        EXPECT_EQ(payments.front().LoanId, loan.ID);
        EXPECT_EQ(payments.front().FormOfPayment, anotherActiveLoan ? "Paybil" : "Cash");
        EXPECT_EQ(Stored(loan.ID).Balance, 900);
        if (other)
            EXPECT_EQ(Stored(other->ID).Balance, 5000);
        // The form is still open here. Closing it keeps the next round's lookup by title from
        // finding the old one.
        CloseAllDialogs();
    }
}

// ---- details -------------------------------------------------------------------------------------

QStringList TableRow(QTableWidget* table, int row)
{
    // A cell without an item is read as an empty text, so gaps in the table show up in the
    // comparison instead of causing a null access.
    QStringList cells;
    for (int c = 0; c < table->columnCount(); ++c)
        cells << (table->item(row, c) ? table->item(row, c)->text() : QString());
    return cells;
}

TEST_F(LoanFormTest, GuarantorsViewShowsCurrentDetailsAndADeletedMemberAsEmpty)
{
    const Member alice = SeedMember("Alice", 120.5, 20);
    Saving more;
    // A second savings record: 20 and 30 must be shown as 50.00, so the column is a total and not
    // the latest entry.
    more.ID = ObjectId::New();
    more.MemberId = alice.ID;
    more.Amount = 30;
    ASSERT_TRUE(AddSaving(more).has_value());
    const Member ghost = SeedMember("Ghost", 500, 500);
    ASSERT_TRUE(DeleteMember(ghost.ID, nullptr).has_value());
    // Renamed after being attached: the table shows the name as it is now.
    Member bob = SeedMember("Bob Old", 10);
    // Only the name changes. The account number stays "AC-Bob Old", so the row expected below
    // shows the new name beside the old number.
    bob.Personal.FullName = "Bob New";
    ASSERT_TRUE(UpdateMember(bob).has_value());
    LoanApplication loan = SeedLoan(SeedMember("Carol"), 900, "Active", {&alice, &ghost});
    // Added to the local loan only and never stored, so this row can appear only if the view takes
    // the guarantors from the loan it is given. The name kept here is out of date on purpose.
    loan.Guarantors.push_back({bob.ID, "Bob Old"});

    showMoreLoanApplicationDetails(window, loan);
    ProcessEvents();
    QDialog* details = FindDialog("More Details");
    ASSERT_NE(details, nullptr);
    EXPECT_TRUE(DialogText(details).contains("Account Number:\nAC-Carol"));
    EXPECT_TRUE(DialogText(details).contains("Identification No:\nID-Carol"));
    auto* table = Child<QTableWidget>(details, QStringLiteral("guarantorsTable"));
    ASSERT_NE(table, nullptr);
    // The column titles are an ordinary row 0 in bold, so three guarantors make four rows and the
    // numbering matches the row index.
    ASSERT_EQ(table->rowCount(), 4);
    const int widths[] = {40, 200, 100, 100, 100};
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(table->columnWidth(c), widths[c]);
    EXPECT_EQ(TableRow(table, 0), Strings({"#", "Full Name", "Account No", "Savings", "Shares"}));
    EXPECT_TRUE(table->item(0, 1)->font().bold());
    EXPECT_FALSE(table->item(1, 1)->font().bold());
    EXPECT_EQ(TableRow(table, 1), Strings({"1", "Alice", "AC-Alice", "50.00", "120.50"}));
    // The deleted member keeps a numbered row with empty texts and zero totals, so the guarantors
    // after it do not move up.
    EXPECT_EQ(TableRow(table, 2), Strings({"2", "", "", "0.00", "0.00"}));
    EXPECT_EQ(TableRow(table, 3), Strings({"3", "Bob New", "AC-Bob Old", "0.00", "10.00"}));
    // The vanished member's lookup said so.
    ExpectMessage("Error", "no documents in result");
}

TEST_F(LoanFormTest, DetailsWithoutGuarantors)
{
    LoanApplication loan = SeedLoan(SeedMember("Carol"), 900);
    showMoreLoanApplicationDetails(window, loan);
    ProcessEvents();
    QDialog* details = FindDialog("More Details");
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(DialogText(details), "Account Number:\nAC-Carol\nIdentification No:\nID-Carol\nNo guarantors attached");
    // With no guarantors the table is left out altogether rather than shown empty; the sentence in
    // the text takes its place.
    EXPECT_EQ(Child<QTableWidget>(details, QStringLiteral("guarantorsTable")), nullptr);
    PressButton(details, "Cancel");
}

TEST_F(LoanFormTest, RepaymentDetails)
{
    const LoanRepayment payment = SeedRepayment(SeedLoan(SeedMember("Carol"), 900), 10);
    showMoreLoanRepaymentDetails(window, payment);
    ProcessEvents();
    QDialog* details = FindDialog("More Details");
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(DialogText(details), "Account Number:\nAC-Carol\nIdentification No:\nID-Carol");
}

// ---- the register screens ------------------------------------------------------------------------

struct ScreenCase
{
    const char* name;
    // The function that builds the screen. Both register views share this signature, which lets
    // one test cover the two.
    QWidget* (*view)(QWidget*);
    QString loading, formTitle;
};

class LoanScreens : public LoanFormTest, public ::testing::WithParamInterface<ScreenCase>
{
};

TEST_P(LoanScreens, OpenTheFormsAndDetails)
{
    const ScreenCase& c = GetParam();
    const LoanApplication loan = SeedLoan(SeedMember("Alice"), 1000);
    // Both cases seed a loan and a repayment, so whichever screen is opened has exactly one line
    // in its list.
    SeedRepayment(loan, 100);
    window->resize(1000, 700);
    QWidget* screen = c.view(window);
    SetWindowContent(window, screen);
    // The list is filled while the loading dialog is up, so nothing on the screen is looked at
    // before that dialog has gone.
    ASSERT_TRUE(WaitUntil([&] { return FindDialogs(c.loading).isEmpty(); }));
    ProcessEvents();

    auto* add = Child<QAbstractButton>(screen, QStringLiteral("addButton"));
    ASSERT_NE(add, nullptr);
    QTest::mouseClick(add, Qt::LeftButton);
    ProcessEvents();
    QDialog* form = FindDialog(c.formTitle);
    ASSERT_NE(form, nullptr);
    // Nothing is selected when adding, whereas the edit button further down must open the same
    // form with Alice selected. Together the two checks tell the modes apart.
    EXPECT_EQ(Child<QComboBox>(form, QStringLiteral("member"))->currentIndex(), -1);
    // The add and edit forms have the same title, so this one must be gone before the edit form is
    // looked up.
    PressButton(form, "Cancel");
    ProcessEvents();

    auto* list = screen->findChild<QTableView*>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->model()->rowCount(), 1);
    // The line's buttons may come with a zero-delay timer after the page is shown: wait for them.
    QWidget* line = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        // The buttons sit in a widget placed in the last column. It may be absent, or present but
        // still empty, at the first tries, so both are checked; the pointer found is kept for the
        // clicks below.
        line = list->indexWidget(list->model()->index(0, list->model()->columnCount() - 1));
        return line && line->findChild<QAbstractButton*>() != nullptr;
    }));
    QTest::mouseClick(line->findChild<QAbstractButton*>(QStringLiteral("editButton")), Qt::LeftButton);
    ProcessEvents();
    form = FindDialog(c.formTitle);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(kivora::testing::OptionIsNamed(Child<QComboBox>(form, QStringLiteral("member"))->currentText(), "Alice"));
    PressButton(form, "Cancel");
    ProcessEvents();

    QTest::mouseClick(line->findChild<QAbstractButton*>(QStringLiteral("moreButton")), Qt::LeftButton);
    ProcessEvents();
    QDialog* details = FindDialog("More Details");
    ASSERT_NE(details, nullptr);
    // Only the beginning is compared, because the details of an application go on with its
    // guarantors while those of a repayment end here.
    EXPECT_TRUE(DialogText(details).startsWith("Account Number:\nAC-Alice\nIdentification No:\nID-Alice"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoanScreens,
    ::testing::Values(ScreenCase{"Applications", LoanApplicationsView, "Loading Applications", "Applications Form"},
                      ScreenCase{"Repayments", LoanRepaymentsView, "Loading Repayments", "Repayments Form"}),
    [](const auto& info) { return std::string(info.param.name); });

// Writes the screenshot for the docs when KIVORA_SCREENSHOT_DIR names a folder.
TEST_F(LoanGuarantorList, Screenshot)
{
    const QString dir = qEnvironmentVariable("KIVORA_SCREENSHOT_DIR");
    // Skipping leaves the test at once, so normal runs seed nothing more and write no file.
    if (dir.isEmpty())
        GTEST_SKIP() << "set KIVORA_SCREENSHOT_DIR to write docs/screenshots/loan-form.png";
    // Two more members with shares lengthen the guarantor list shown in the picture to five names.
    SeedMember("Wanjiku Kamau", 4000);
    SeedMember("Otieno Ochieng", 2500);
    QDialog* form = OpenApplicationForm();
    ASSERT_NE(form, nullptr);
    Choose(form, "member", "Saver");
    Choose(form, "status", "Pending");
    Type(form, "purpose", "School fees");
    Type(form, "amount", "20000");
    ClickGuarantor(form, "Joanne");
    ClickGuarantor(form, "Wanjiku Kamau");
    form->resize(520, 560);
    ProcessEvents();
    // The condition is never true, so this waits out its full limit to let the form settle before
    // it is grabbed. The result is ignored on purpose.
    WaitUntil([] { return false; }, 300);
    // Saving does not create the folder, so the test fails if the one named does not exist.
    ASSERT_TRUE(form->grab().save(QDir(dir).filePath(QStringLiteral("loan-form.png")), "PNG"));
}

} // namespace
