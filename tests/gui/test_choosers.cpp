// Member choosers with members of one name: every chooser binds its choice to the member's id (the
// repayment form's to the loan's id), tells the members apart by account and ID number, and filters by
// any part of that as the clerk types.

#include "gui/gui_support.h"
#include "utils/store.h"
#include "views/business.h"
#include "views/loanApplication.h"
#include "views/loanRepayment.h"
#include "views/salary.h"
#include "views/shares.h"
#include "views/statements.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QTest>

namespace kivora {
namespace {
using testing::FindDialog;
using testing::Options;
using testing::PdfText;
using testing::PressButton;
using testing::PressKey;
using testing::TypeKeys;
using testing::WaitUntil;

// The separator between the parts of an option, with a space on both sides of the dot. Expected
// texts built with it must match exactly: name, account and ID number of the second member give
// "Grace Mwangi · 000212 · 23456782".
const QString kDot = QStringLiteral(" \u00b7 ");

// Three members called "Grace Mwangi", as in the demo data; the second is the one the clerk wants.
struct Graces
{
    // The order is the seeding order, and the tests below rely on it: first, second and third are
    // expected at index 0, 1 and 2 of each chooser.
    Member first, second, third;
};

// Stores a member and returns the copy that was stored. It uses EXPECT_TRUE because the ASSERT
// macros return without a value and so do not compile in a function that returns one. The account
// must not be empty, since substr(1) throws on an empty string.
Member SeedMember(const std::string& name, const std::string& account, const std::string& idNumber,
                  const std::string& accountType)
{
    Member m;
    // The id is made here, before saving, so the returned copy carries the id that shares, loans
    // and expectations refer to.
    m.ID = ObjectId::New();
    m.Personal.FullName = name;
    m.Personal.IdNumber = idNumber;
    m.Personal.Employer = "Employer of " + account;
    // The first digit of the account is dropped, so account "000212" gives the phone number
    // "0700000212".
    m.Contact.Phone = "07000" + account.substr(1);
    m.Account.AccountNumber = account;
    m.Account.AccountType = accountType;
    EXPECT_TRUE(AddMember(m));
    return m;
}

Graces SeedGraces(const std::string& accountType)
{
    // The elements of a braced list are evaluated from left to right, so the three members are
    // stored in the order of their account numbers. As arguments of an ordinary function call
    // their order would not be fixed.
    return {SeedMember("Grace Mwangi", "000211", "23456781", accountType),
            SeedMember("Grace Mwangi", "000212", "23456782", accountType),
            SeedMember("Grace Mwangi", "000213", "23456783", accountType)};
}

void GiveShares(const Member& m, double amount)
{
    Share share;
    share.ID = ObjectId::New();
    share.MemberId = m.ID;
    share.Member = m.Personal.FullName;
    share.Amount = amount;
    share.CreatedAt = NowStamp();
    EXPECT_TRUE(AddShare(share));
}

// Stores a loan on which nothing has been repaid: the balance equals the amount. A repayment of
// 500 on a loan of 3000 must therefore leave 2500.
LoanApplication SeedLoan(const Member& m, double amount)
{
    LoanApplication loan;
    loan.ID = ObjectId::New();
    loan.MemberId = m.ID;
    loan.Member = m.Personal.FullName;
    loan.AccountNumber = m.Account.AccountNumber;
    loan.IdNumber = m.Personal.IdNumber;
    loan.Status = "Active";
    loan.Amount = amount;
    loan.Balance = amount;
    loan.CreatedAt = NowStamp();
    EXPECT_TRUE(AddLoanApplication(loan));
    return loan;
}

// What a form stored: the member's id and name on each record (and the loan's id for a repayment).
struct Stored
{
    ObjectId memberId;
    std::string member;
    ObjectId loanId;
};

// Reduces the records of one type to the fields the tests compare. It fits record types that have
// MemberId and Member, and keeps the order in which ReadAll returns them.
template <class R> std::vector<Stored> StoredOf()
{
    std::vector<Stored> rows;
    for (const R& r : store::ReadAll<R>(nullptr)) {
        Stored s{r.MemberId, r.Member, {}};
        // Record types without a LoanId drop this branch at compile time, which works because R is
        // a template parameter. Their loanId keeps its default value.
        if constexpr (requires { r.LoanId; })
            s.loanId = r.LoanId;
        rows.push_back(s);
    }
    return rows;
}

// One form and how to drive it. The actions are plain function pointers, so the lambdas in the
// table cannot capture: fill gets the members as an argument and looks the form up by its title.
struct ChooserCase
{
    const char* name;
    const char* accountType; // of the Graces
    QString formTitle;
    void (*open)(QWidget* window);
    // Types what the form needs beside the member, from the keyboard, starting in the chooser.
    void (*fill)(const Graces& graces);
    std::vector<Stored> (*stored)();
    // The title of the message shown after a save. The test waits for this message before it reads
    // the records back.
    QString addedTitle;
};

void FillAmountAndDate(QDialog* form)
{
    // The amount and date are typed into their fields directly: the tab order is the form's business.
    auto* amount = testing::Child<QLineEdit>(form, "amount");
    auto* date = testing::Child<QLineEdit>(form, "dateOfPayment");
    // A failed assertion returns from this helper alone. The calling test is marked as failed but
    // goes on to press Submit.
    ASSERT_TRUE(amount && date);
    amount->setFocus();
    // TypeKeys names no widget, so the field must have the focus before typing starts, or the keys
    // land in another field.
    ASSERT_TRUE(testing::WaitForFocusIn(amount));
    // Typing replaces the selected text, so the number does not end up attached to what the field
    // already holds.
    amount->selectAll();
    TypeKeys("250");
    date->setFocus();
    ASSERT_TRUE(testing::WaitForFocusIn(date));
    date->selectAll();
    TypeKeys("05-03-2024");
}

// Each row becomes a test of its own. Four forms need just an amount and a date beside the member,
// while the loan application needs an amount and guarantors.
const ChooserCase kCases[] = {
    {"Shares", "Shares", "Shares Form", [](QWidget* w) { showSharesForm(w, std::nullopt, {}); },
     [](const Graces&) { FillAmountAndDate(FindDialog("Shares Form")); }, &StoredOf<Share>, "Shares Registration"},
    {"Savings", "Savings", "Savings Form", [](QWidget* w) { showSavingsForm(w, std::nullopt, {}); },
     [](const Graces&) { FillAmountAndDate(FindDialog("Savings Form")); }, &StoredOf<Saving>, "Savings Registration"},
    {"Salary", "Salary", "Salaries Form", [](QWidget* w) { showSalariesForm(w, std::nullopt, {}); },
     [](const Graces&) { FillAmountAndDate(FindDialog("Salaries Form")); }, &StoredOf<Salary>,
     "Salaries Registration"},
    {"Business", "Business", "Records Form", [](QWidget* w) { showBusinessRecordsForm(w, std::nullopt, {}); },
     [](const Graces&) { FillAmountAndDate(FindDialog("Records Form")); }, &StoredOf<Business>,
     "Records Registration"},
    {"LoanApplication", "Shares", "Applications Form",
     [](QWidget* w) { showLoanApplicationsForm(w, std::nullopt, {}); },
     [](const Graces&) {
         QDialog* form = FindDialog("Applications Form");
         auto* amount = testing::Child<QLineEdit>(form, "amount");
         amount->setFocus();
         amount->selectAll();
         TypeKeys("5000");
         // The other two Graces guarantor the second one's loan: same name, other members.
         auto* search = testing::Child<QLineEdit>(form, "guarantorSearch");
         search->setFocus();
         TypeKeys("grace");
         auto* list = testing::Child<QAbstractItemView>(form, "guarantorList");
         list->setFocus();
         // The key presses that follow act on the current row. Row 0 is the first Grace and two
         // steps down lead to row 2, the third, provided the search leaves all three in seeding
         // order.
         list->setCurrentIndex(list->model()->index(0, 0));
         PressKey(Qt::Key_Space); // the first Grace
         PressKey(Qt::Key_Down);
         PressKey(Qt::Key_Down); // past the applicant herself
         PressKey(Qt::Key_Space); // the third
     },
     &StoredOf<LoanApplication>, "Applications Registration"},
};

class MemberChooserTest : public testing::GuiDbTest, public ::testing::WithParamInterface<ChooserCase>
{
};

// Follows one choice from the keyboard to the database: open the form, filter, pick the second
// member, fill in the rest, submit, and read the new record back. With three equal names, only the
// stored id shows who was chosen.
TEST_P(MemberChooserTest, SameNamedMembersAreToldApartAndTheChosenOneIsStored)
{
    const ChooserCase& c = GetParam();
    const Graces graces = SeedGraces(c.accountType);
    for (const Member* m : {&graces.first, &graces.second, &graces.third})
        GiveShares(*m, 100); // guarantors need shares; the contribution forms do not mind
    // Counted after the shares were given, because in the Shares case those three records are of
    // the very type the form adds. There the count must go from 3 to 4.
    const std::size_t before = c.stored().size();

    c.open(window);
    QDialog* form = testing::WaitForActiveDialog(c.formTitle);
    ASSERT_NE(form, nullptr);
    auto* chooser = testing::Child<QComboBox>(form, "member");
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(Options(chooser), (QStringList{"Grace Mwangi" + kDot + "000211" + kDot + "23456781",
                                             "Grace Mwangi" + kDot + "000212" + kDot + "23456782",
                                             "Grace Mwangi" + kDot + "000213" + kDot + "23456783"}));
    ASSERT_TRUE(testing::WaitForFocusIn(chooser)) << "the form opens in its member chooser";

    // A name typed in full, spaces and all, in any case, offers all three; an account number narrows it.
    TypeKeys("grace mwangi");
    EXPECT_EQ(chooser->completer()->completionModel()->rowCount(), 3);
    chooser->lineEdit()->selectAll();
    // "0212" stands in the middle of "000212" and in neither of the other options, so one match
    // shows that the filter looks inside the text and not just at its start.
    TypeKeys("0212");
    EXPECT_EQ(chooser->completer()->completionModel()->rowCount(), 1);
    // Down moves into the list of matches and Return picks the entry there.
    PressKey(Qt::Key_Down);
    PressKey(Qt::Key_Return);
    // The index counts in the full list, not in the filtered one: the only match is row 0 of the
    // completion model but entry 1 of the chooser.
    ASSERT_EQ(chooser->currentIndex(), 1);
    // The form keeps the chosen member's id as hex text in this field. Of the values checked here,
    // it is the one the shared name cannot blur.
    EXPECT_EQ(testing::Child<QLineEdit>(form, "memberId")->text().toStdString(), graces.second.ID.Hex());
    // A form without an account number field skips this check.
    if (auto* account = testing::Child<QLineEdit>(form, "accountNumber"))
        EXPECT_EQ(account->text(), "000212");

    c.fill(graces);
    ASSERT_TRUE(PressButton(form, "Submit"));
    ASSERT_TRUE(WaitUntil([&] { return FindDialog(c.addedTitle) != nullptr; })) << "not saved";
    const std::vector<Stored> rows = c.stored();
    // This must stop the test on a mismatch, since back() on an empty vector is undefined. Taking
    // the last row as the new one relies on ReadAll returning records in the order they were
    // added.
    ASSERT_EQ(rows.size(), before + 1);
    const Stored& saved = rows.back();
    EXPECT_EQ(saved.memberId, graces.second.ID);
    EXPECT_EQ(saved.member, "Grace Mwangi"); // the name from the member record, not the chooser's text
}

// The name of the case ends the test's name, as in "Forms/MemberChooserTest.<test>/Shares". Names
// must be unique and may hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Forms, MemberChooserTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ChooserDetailsTest : public testing::GuiDbTest
{
};

// Marks and refusals must go by member id. All three rows read "Grace Mwangi", so a comparison by
// name would mark all of them at once, or refuse the other two along with the applicant.
TEST_F(ChooserDetailsTest, GuarantorsOfOneNameAreMarkedApartAndTheApplicantIsRefusedById)
{
    const Graces graces = SeedGraces("Shares");
    for (const Member* m : {&graces.first, &graces.second, &graces.third})
        GiveShares(*m, 100);
    showLoanApplicationsForm(window, std::nullopt, {});
    QDialog* form = testing::WaitForActiveDialog("Applications Form");
    ASSERT_NE(form, nullptr);
    auto* chooser = testing::Child<QComboBox>(form, "member");
    chooser->setCurrentIndex(1); // the second Grace applies
    auto* list = testing::Child<QAbstractItemView>(form, "guarantorList");
    ASSERT_NE(list, nullptr);
    // The account number stands beside each name.
    ASSERT_EQ(list->model()->rowCount(), 3);
    // Row r must show account 00021 followed by r + 1: row 0 has 000211 and row 2 has 000213.
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(list->model()->index(r, 0).data().toString(), "Grace Mwangi");
        EXPECT_EQ(list->model()->index(r, 1).data().toString(), QString("00021%1").arg(r + 1));
    }
    list->setFocus();
    list->setCurrentIndex(list->model()->index(0, 0));
    PressKey(Qt::Key_Space);
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), "\u2714 Grace Mwangi");
    EXPECT_EQ(list->model()->index(2, 0).data().toString(), "Grace Mwangi"); // marked apart

    // The current row goes from 0 to 1, the member chosen as applicant. Return on her row must
    // raise the "Guarantors" message instead of a mark, and the next Return answers that message.
    PressKey(Qt::Key_Down);
    PressKey(Qt::Key_Return); // the applicant herself
    ASSERT_NE(FindDialog("Guarantors"), nullptr);
    PressKey(Qt::Key_Return);
    EXPECT_EQ(list->model()->index(1, 0).data().toString(), "Grace Mwangi");

    // Space again takes a mark off.
    list->setCurrentIndex(list->model()->index(0, 0));
    PressKey(Qt::Key_Space);
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), "Grace Mwangi");
}

// The chooser lists loans, not members: two members with three loans give three entries. The
// repayment must reach the picked loan and leave the same member's other loan alone.
TEST_F(ChooserDetailsTest, RepaymentChooserReachesEachActiveLoan)
{
    const Graces graces = SeedGraces("Shares");
    const LoanApplication first = SeedLoan(graces.first, 1000);
    const LoanApplication second = SeedLoan(graces.second, 2000);
    const LoanApplication again = SeedLoan(graces.second, 3000); // a second loan of the same member

    showLoanRepaymentsForm(window, std::nullopt, {});
    QDialog* form = testing::WaitForActiveDialog("Repayments Form");
    ASSERT_NE(form, nullptr);
    auto* chooser = testing::Child<QComboBox>(form, "member");
    ASSERT_EQ(chooser->count(), 3);
    // The fourth part tells loans of one member apart. Entries 1 and 2 agree up to the ID number
    // and then end in 2000 and 3000.
    EXPECT_EQ(chooser->itemText(2), "Grace Mwangi" + kDot + "000212" + kDot + "23456782" + kDot + "3000");
    ASSERT_TRUE(testing::WaitForFocusIn(chooser));
    TypeKeys("3000");
    PressKey(Qt::Key_Down);
    PressKey(Qt::Key_Return);
    ASSERT_EQ(chooser->currentIndex(), 2);
    // An open list would take the key presses meant for the amount field.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the list closes once an entry is picked";
    EXPECT_EQ(testing::Child<QLineEdit>(form, "loanBalance")->text(), "3000");
    auto* amount = testing::Child<QLineEdit>(form, "amount");
    amount->setFocus();
    ASSERT_TRUE(testing::WaitForFocusIn(amount)) << testing::FocusedWidget()->objectName().toStdString();
    amount->selectAll();
    TypeKeys("500");
    ASSERT_TRUE(PressButton(form, "Submit"));
    ASSERT_TRUE(WaitUntil([] { return FindDialog("Success") != nullptr; }));

    const std::vector<Stored> rows = StoredOf<LoanRepayment>();
    ASSERT_EQ(rows.size(), 1u);
    // The member id is the same for both of her loans, so the loan id alone proves which one was
    // picked. The balances confirm it: 3000 - 500 = 2500, with 2000 and 1000 unchanged.
    EXPECT_EQ(rows[0].loanId, again.ID);
    EXPECT_EQ(rows[0].memberId, graces.second.ID);
    EXPECT_EQ(store::FindById<LoanApplication>(again.ID, nullptr).Balance, 2500);
    EXPECT_EQ(store::FindById<LoanApplication>(second.ID, nullptr).Balance, 2000);
    EXPECT_EQ(store::FindById<LoanApplication>(first.ID, nullptr).Balance, 1000);
}

// The share belongs to the third member, so a lookup by name would stop at index 0 instead of 2.
// The share has no account number of its own, so "000213" must come from the member record.
TEST_F(ChooserDetailsTest, EditingSelectsTheStoredMemberById)
{
    const Graces graces = SeedGraces("Shares");
    Share share;
    share.ID = ObjectId::New();
    share.MemberId = graces.third.ID;
    share.Member = "Grace Mwangi";
    share.Amount = 40;
    share.CreatedAt = NowStamp();
    ASSERT_TRUE(AddShare(share));
    showSharesForm(window, share, {});
    QDialog* form = testing::WaitForActiveDialog("Shares Form");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(testing::Child<QComboBox>(form, "member")->currentIndex(), 2);
    EXPECT_EQ(testing::Child<QLineEdit>(form, "accountNumber")->text(), "000213");
}

// ---- statements ---------------------------------------------------------------------------------

struct StatementCase
{
    const char* name;
    void (*open)(QWidget*);
    QString title, directory;
    void (*add)(const Member&, double amount);
};

// The function that stores the record is a template argument, so each instantiation is a plain
// function that fits the add pointer of StatementCase.
template <class R, Status (*Add)(const R&)> void AddRecordOf(const Member& m, double amount)
{
    R record;
    record.ID = ObjectId::New();
    record.MemberId = m.ID;
    record.Member = m.Personal.FullName;
    record.AccountNumber = m.Account.AccountNumber;
    record.Amount = amount;
    record.CreatedAt = NowStamp();
    EXPECT_TRUE(Add(record));
}

const StatementCase kStatements[] = {
    {"Shares", &showStatementDialog, "Generate Shares Statement", "reports/shares", &AddRecordOf<Share, &AddShare>},
    {"Savings", &showSavingsStatementDialog, "Generate Savings Statement", "reports/savings",
     &AddRecordOf<Saving, &AddSaving>},
    {"Salary", &showSalaryStatementDialog, "Generate Salary Statement", "reports/salary",
     &AddRecordOf<Salary, &AddSalary>},
    {"Business", &showBusinessStatementDialog, "Generate Business Statement", "reports/business",
     &AddRecordOf<Business, &AddBusiness>},
};

class StatementChooserTest : public testing::GuiDbTest, public ::testing::WithParamInterface<StatementCase>
{
protected:
    void SetUp() override
    {
        GuiDbTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // checked before going on.
        if (HasFatalFailure())
            return;
        // The report directories in the table are relative paths, so the working folder must be in
        // place before a statement is written.
        ASSERT_TRUE(EnterWorkingFolder());
    }
};

TEST_P(StatementChooserTest, EachMemberOnceAndTheChosenMembersRecordsPrinted)
{
    const StatementCase& c = GetParam();
    const Graces graces = SeedGraces("Shares");
    // Two records each, with amounts that tell whose they are.
    c.add(graces.first, 111);
    c.add(graces.second, 222);
    c.add(graces.third, 333);
    // The second round leaves other members' records between the two of each member. The chooser
    // must still offer three entries for the six records.
    c.add(graces.first, 111);
    c.add(graces.second, 222);
    c.add(graces.third, 333);

    c.open(window);
    QDialog* dialog = testing::WaitForActiveDialog(c.title, 10000);
    ASSERT_NE(dialog, nullptr);
    auto* chooser = testing::Child<QComboBox>(dialog, "member");
    ASSERT_EQ(chooser->count(), 3) << Options(chooser).join(", ").toStdString();
    EXPECT_EQ(chooser->itemText(1), "Grace Mwangi" + kDot + "000212" + kDot + "23456782");
    ASSERT_TRUE(testing::WaitForFocusIn(chooser));
    TypeKeys("23456782");
    PressKey(Qt::Key_Down);
    PressKey(Qt::Key_Return);
    ASSERT_EQ(chooser->currentIndex(), 1);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the list closes once an entry is picked";
    // The focus must be back in the chooser, with its list closed, so that this Return reaches the
    // dialog's default button instead of picking an entry again.
    ASSERT_TRUE(testing::WaitForFocusIn(chooser));
    PressKey(Qt::Key_Return); // "Generate" is the default button
    EXPECT_EQ(FindDialog(c.title), nullptr) << "Generate was not pressed";

    ASSERT_TRUE(WaitUntil([] { return FindDialog("Success") != nullptr; }, 15000));
    const QStringList files = QDir(c.directory).entryList(QDir::Files);
    // Exactly one file is expected, so the directory must hold no report from an earlier run.
    ASSERT_EQ(files.size(), 1);
    const QString text = PdfText(c.directory + "/" + files.first());
    // Amounts are printed with two decimals, so 222 is looked for as "222.00". Finding 111.00 or
    // 333.00 would mean that records of a member with the same name slipped in.
    EXPECT_TRUE(text.contains("222.00")) << text.toStdString();
    EXPECT_FALSE(text.contains("111.00")) << text.toStdString();
    EXPECT_FALSE(text.contains("333.00")) << text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Dialogs, StatementChooserTest, ::testing::ValuesIn(kStatements),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- pictures for the docs ---------------------------------------------------------------------

// The dialog with its open pop-up list drawn where it stands on screen.
QImage GrabWithPopup(QWidget* dialog)
{
    QImage picture = dialog->grab().toImage();
    // A pop-up is a window of its own, so grabbing the dialog does not include it. Without an open
    // pop-up the plain picture is returned.
    if (QWidget* popup = QApplication::activePopupWidget()) {
        // The two windows share only screen coordinates, so the pop-up's corner goes through them
        // to become a position inside the dialog.
        const QPoint at = dialog->mapFromGlobal(popup->mapToGlobal(QPoint(0, 0)));
        const QImage list = popup->grab().toImage();
        // The list may reach below the dialog. With a dialog 400 high and a list 120 high starting
        // at 350, the canvas becomes 470 high; its width stays the dialog's.
        QImage canvas(picture.width(), std::max(picture.height(), at.y() + list.height()), QImage::Format_ARGB32);
        // A new QImage holds uninitialized pixels, so the area beside the list has to be cleared.
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        painter.drawImage(0, 0, picture);
        painter.drawImage(at, list);
        picture = canvas;
    }
    return picture;
}

// Writes docs/screenshots/member-chooser.png when KIVORA_SCREENSHOT_DIR names a folder.
TEST_F(ChooserDetailsTest, Screenshot)
{
    const QString dir = qEnvironmentVariable("KIVORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "set KIVORA_SCREENSHOT_DIR to write docs/screenshots/member-chooser.png";
    SeedGraces("Shares");
    // A member who does not match "grace mw", so the picture shows the list filtered.
    SeedMember("Mary Otieno", "000214", "23456789", "Shares");
    showSharesForm(window, std::nullopt, {});
    QDialog* form = testing::WaitForActiveDialog("Shares Form");
    ASSERT_NE(form, nullptr);
    form->resize(520, form->sizeHint().height());
    auto* chooser = testing::Child<QComboBox>(form, "member");
    ASSERT_TRUE(testing::WaitForFocusIn(chooser));
    TypeKeys("grace mw");
    // The condition is never true, so this simply waits out the timeout before the picture is
    // taken. The result is ignored for that reason.
    WaitUntil([] { return false; }, 300);
    // Saving does not create folders, so the named folder must exist or the test fails here.
    ASSERT_TRUE(GrabWithPopup(form).save(QDir(dir).filePath(QStringLiteral("member-chooser.png")), "PNG"));
}

} // namespace
} // namespace kivora
