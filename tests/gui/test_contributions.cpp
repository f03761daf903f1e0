/*
 * Drives the shares, savings, salary and business forms through their widgets and checks both the
 * messages shown and the records that reach the database. A FormKind holds one form's wording, its
 * order of checks and functions for its record type, so one set of parameterized tests can run
 * over all four. A typical test seeds a member, opens the form, types, submits, collects the
 * messages and then reads the records back. The database and a counter of completed saves are the
 * state these steps share. Members are seeded before a form opens, and messages are collected
 * before the dialogs are closed. Separate tests cover the detail dialogs, the fields only some
 * forms have and the register screens.
 */
#include "gui/gui_support.h"

#include "models/datetime.h"
#include "utils/store.h"
#include "views/business.h"
#include "views/registers.h"
#include "views/salary.h"
#include "views/shares.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace kivora;
using namespace kivora::testing;

namespace {

// Message texts are compared in full, so this constant and the next must match the forms' wording
// to the letter.
const QString kMissing = QStringLiteral("All details required");
const QString kIdError = QStringLiteral("the provided hex string is not a valid ObjectID");

// ---- the four forms, seen through what they have in common --------------------------------------

// The fields every contribution record has, read back from the database.
struct Stored
{
    // The id shows whether an edit kept its record, and memberId whom the record belongs to. The
    // name and account fields are the record's own copies, which can differ from the member's
    // current data.
    ObjectId id, memberId;
    std::string member, accountNumber, accountType;
    double amount = 0;
    DateTime date, createdAt;
};

// Hides the record type of a form behind std::function members, so the tests can treat Share,
// Saving, Salary and Business alike. The texts and flags are written in the tables below; MakeKind
// adds the functions.
struct FormKind
{
    // Ends the name of each parameterized test, so it must be unique and hold just letters, digits
    // and underscores.
    const char* name;
    // The account type a member needs to be offered in this form. It is also the type expected on
    // the saved record.
    const char* accountType;
    // The form title also separates the form from its messages, which are the other visible
    // dialogs on the window. No message may therefore carry the same title as the form.
    QString formTitle, missingTitle, addedTitle, addedText, updateTitle, updatedText, updateFailed;
    // Salary: a missing member is reported as an id error before "All details required".
    bool idErrorFirst = false;
    // Business: the date is read before the member.
    bool dateFirst = false;

    // The last argument is the callback the form runs after a successful save; the tests use it to
    // count saves.
    std::function<void(QWidget*, std::function<void()>)> openNew;
    std::function<void(QWidget*, const ObjectId&, std::function<void()>)> openEdit;
    std::function<std::vector<Stored>()> stored;
    // Stores a record for `member` with a stale account number and a fixed creation time.
    std::function<ObjectId(const Member&)> seed;
    // Deletes a record behind an open form's back, which is how a failing update is provoked.
    std::function<void(const ObjectId&)> remove;
};

// A fixed moment in the past, so an edit that stamped the record with the current time would show
// up as a difference.
const DateTime kSeededCreatedAt = DateTime::FromCivil(2023, 7, 1, 9, 30, 0);

// Works for each record type that has these fields, and keeps the order of ReadAll. Tests that
// take back() as the newest record rely on that being the order of insertion.
template <class R> std::vector<Stored> ReadStored()
{
    std::vector<Stored> rows;
    for (const R& r : store::ReadAll<R>(nullptr))
        rows.push_back(
            {r.ID, r.MemberId, r.Member, r.AccountNumber, r.AccountType, r.Amount, r.DateOfPayment, r.CreatedAt});
    return rows;
}

// Without a match it records a failure and returns a default record, so the test goes on and its
// later checks run on empty data.
template <class R> R FindStored(const ObjectId& id)
{
    for (const R& r : store::ReadAll<R>(nullptr))
        if (r.ID == id)
            return r;
    ADD_FAILURE() << "no stored record " << id.Hex();
    return R{};
}

// The account fields differ from the member's on purpose: after an edit "STALE-AC" must have given
// way to the member's number, and after a refused edit it must still be there. Amount 120 and 15
// January 2024 are what the edit form must show at first.
template <class R> ObjectId SeedRecord(const Member& member)
{
    R r;
    r.ID = ObjectId::New();
    r.MemberId = member.ID;
    r.Member = member.Personal.FullName;
    r.AccountNumber = "STALE-AC";
    r.AccountType = "Stale";
    r.Amount = 120;
    r.DateOfPayment = DateTime::FromCivil(2024, 1, 15);
    r.CreatedAt = kSeededCreatedAt;
    EXPECT_TRUE(store::Insert(r).has_value());
    return r.ID;
}

// Takes the description by value, adds the functions for record type R and returns it. The lambdas
// copy the function pointer, so they stay valid after this call has returned.
template <class R> FormKind MakeKind(FormKind kind, void (*open)(QWidget*, std::optional<R>, std::function<void()>))
{
    // An empty optional tells the form to start a new record.
    kind.openNew = [open](QWidget* w, std::function<void()> done) { open(w, std::nullopt, std::move(done)); };
    // The record is read when the form is opened, not when the kind is built, so the form gets
    // what is stored at that moment.
    kind.openEdit = [open](QWidget* w, const ObjectId& id, std::function<void()> done) {
        open(w, FindStored<R>(id), std::move(done));
    };
    kind.stored = &ReadStored<R>;
    kind.seed = &SeedRecord<R>;
    kind.remove = [](const ObjectId& id) { EXPECT_TRUE(store::Remove<R>(id, nullptr).has_value()); };
    return kind;
}

// Designated initializers must follow the order in which the fields are declared. Flags left out
// keep their default of false, so this form reports a missing member before it looks at the date.
// The leading space in the texts is part of the expected message.
const FormKind kShares = MakeKind<Share>({.name = "shares",
                                          .accountType = "Shares",
                                          .formTitle = "Shares Form",
                                          .missingTitle = "Shares Register",
                                          .addedTitle = "Shares Registration",
                                          .addedText = " Share is added",
                                          .updateTitle = "Shares Update",
                                          .updatedText = " Share is updated",
                                          .updateFailed = "Cannot Update Share: "},
                                         &showSharesForm);
const FormKind kSavings = MakeKind<Saving>({.name = "savings",
                                            .accountType = "Savings",
                                            .formTitle = "Savings Form",
                                            .missingTitle = "Savings Register",
                                            .addedTitle = "Savings Registration",
                                            .addedText = " Saving is added",
                                            .updateTitle = "Savings Update",
                                            .updatedText = " Saving is updated",
                                            .updateFailed = "Cannot Update Saving: "},
                                           &showSavingsForm);
// With idErrorFirst, a submit without a member yields two messages: the id error, then a second
// one about the missing details or the date.
const FormKind kSalary = MakeKind<Salary>({.name = "salary",
                                           .accountType = "Salary",
                                           .formTitle = "Salaries Form",
                                           .missingTitle = "Salaries Register",
                                           .addedTitle = "Salaries Registration",
                                           .addedText = " Salary is added",
                                           .updateTitle = "Salaries Update",
                                           .updatedText = " Salary is updated",
                                           .updateFailed = "Cannot Update Salary: ",
                                           .idErrorFirst = true},
                                          &showSalariesForm);
// With dateFirst, a malformed date hides a missing member: only the date error appears.
const FormKind kBusiness = MakeKind<Business>({.name = "business",
                                               .accountType = "Business",
                                               .formTitle = "Records Form",
                                               .missingTitle = "Business Register",
                                               .addedTitle = "Records Registration",
                                               .addedText = " Business is added",
                                               .updateTitle = "Records Update",
                                               .updatedText = " Business is updated",
                                               .updateFailed = "Cannot Update record: ",
                                               .dateFirst = true},
                                              &showBusinessRecordsForm);

// ---- seeding and driving ------------------------------------------------------------------------

Member SeedMember(const std::string& name, const std::string& accountType, const std::string& accountNumber)
{
    Member m;
    m.ID = ObjectId::New();
    m.Personal.FullName = name;
    // ID number, employer and phone are derived from the account number, so members of one name
    // still differ. Account "2001" gives "ID-2001", "Employer of 2001" and "+2547002001".
    m.Personal.IdNumber = "ID-" + accountNumber;
    m.Personal.Employer = "Employer of " + accountNumber;
    m.Personal.EmploymentType = "Salaried";
    m.Personal.Occupation = "Teacher";
    m.Contact.Phone = "+254700" + accountNumber;
    m.Account.AccountNumber = accountNumber;
    m.Account.AccountType = accountType;
    m.CreatedAt = m.UpdatedAt = NowStamp();
    EXPECT_TRUE(AddMember(m).has_value());
    return m;
}

// Returns null after recording a failure, because an ASSERT cannot be used in a function that
// returns a value. A caller has to check the pointer if it wants to stop cleanly.
template <class T> T* Field(QWidget* form, const char* name)
{
    T* field = Child<T>(form, QString::fromLatin1(name));
    EXPECT_NE(field, nullptr) << "no field " << name;
    return field;
}

// Replaces the text of a line edit the way a user would: select all, delete, type.
void Type(QWidget* form, const char* name, const QString& text)
{
    auto* field = Field<QLineEdit>(form, name);
    if (!field)
        return;
    // The keys are sent straight to the widget, so the field does not need the focus first. Unlike
    // setText, key presses pass through validators and raise the signals of user editing.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    // An empty text types nothing and leaves the field cleared, which is how the empty amount and
    // empty date cases arise.
    QTest::keyClicks(field, text);
}

// Steps through the drop-down with the arrow keys to the `occurrence`-th option with this text.
void Choose(QWidget* form, const char* name, const QString& text, int occurrence = 0)
{
    auto* box = Field<QComboBox>(form, name);
    if (!box)
        return;
    int target = -1;
    // The counter goes up on matching names alone, since && skips it otherwise. For occurrence 1
    // the first match compares 0 with 1 and is passed over; the second compares 1 with 1 and is
    // taken.
    for (int i = 0, seen = 0; i < box->count(); ++i)
        if (kivora::testing::OptionIsNamed(box->itemText(i), text) && seen++ == occurrence) {
            target = i;
            break;
        }
    // Leaves this helper but not the test, which is marked as failed and carries on with the old
    // selection.
    ASSERT_GE(target, 0) << "no option " << text.toStdString();
    box->setFocus();
    // A box with nothing chosen stands at -1, so the first Down selects entry 0. One of the two
    // loops runs at most, and each relies on a key press moving the index by a step.
    while (box->currentIndex() < target)
        QTest::keyClick(box, Qt::Key_Down);
    while (box->currentIndex() > target)
        QTest::keyClick(box, Qt::Key_Up);
}

// Clicks the box itself: the form stretches the check box far beyond its text.
void Tick(QWidget* form)
{
    auto* today = Field<QCheckBox>(form, "today");
    // Clicks 6 pixels from the left edge at half the height, where the box is drawn in a
    // left-to-right layout. Without a position, mouseClick would aim at the middle of the widget.
    if (today)
        QTest::mouseClick(today, Qt::LeftButton, {}, QPoint(6, today->height() / 2));
}

// Events are processed after the press so that the messages raised by the submit are on screen
// when the caller looks for them.
void Submit(QWidget* form)
{
    ASSERT_TRUE(PressButton(form, "Submit"));
    ProcessEvents();
}

// The message dialogs open on the main window, in the order they were opened (title, text).
std::vector<std::pair<QString, QString>> Messages(QMainWindow* window, const QString& formTitle)
{
    std::vector<std::pair<QString, QString>> shown;
    for (QObject* child : window->children()) {
        auto* dialog = qobject_cast<QDialog*>(child);
        // Skips children that are not dialogs, dialogs that are hidden, and the form itself, which
        // is a child of the same window and is recognized by its title.
        if (!dialog || !dialog->isVisible() || dialog->windowTitle() == formTitle)
            continue;
        // A dialog without this label is still listed, with an empty text, so an unexpected dialog
        // makes the comparison fail instead of going unnoticed.
        auto* text = dialog->findChild<QLabel*>(QStringLiteral("dialogText"));
        shown.emplace_back(dialog->windowTitle(), text ? text->text() : QString());
    }
    return shown;
}

using MessageList = std::vector<std::pair<QString, QString>>;

// Turns messages into readable text for failure output, for example "[Error: some text] ". An
// empty list gives an empty string.
std::string Describe(const MessageList& messages)
{
    std::string out;
    for (const auto& [title, text] : messages)
        out += "[" + title.toStdString() + ": " + text.toStdString() + "] ";
    return out;
}

// Closes the messages, leaving the form open.
void CloseMessages(QMainWindow* window, const QString& formTitle)
{
    for (QObject* child : window->children())
        if (auto* dialog = qobject_cast<QDialog*>(child);
            dialog && dialog->isVisible() && dialog->windowTitle() != formTitle)
            dialog->close(); // a message still waiting its turn is left to show next
    // Lets a waiting message appear once the one before it is gone, so that the next round of
    // TakeMessages can find it.
    ProcessEvents();
}

// The parameter is a pointer to one of the constants above, which live as long as the program, so
// nothing has to be copied for each test.
class ContributionFormTest : public GuiDbTest, public ::testing::WithParamInterface<const FormKind*>
{
protected:
    const FormKind& kind() const { return *GetParam(); }

    // Returns null if no dialog with the form's title appeared; callers assert on that before
    // touching the fields. The callback adds one to the counter for each completed save.
    QDialog* OpenNew()
    {
        kind().openNew(window, [this] { ++submitted; });
        ProcessEvents();
        return FindDialog(kind().formTitle);
    }
    QDialog* OpenEdit(const ObjectId& id)
    {
        kind().openEdit(window, id, [this] { ++submitted; });
        ProcessEvents();
        return FindDialog(kind().formTitle);
    }
    // The messages the submit raised, in order: they come one at a time, each once the one before is
    // closed.
    MessageList TakeMessages()
    {
        MessageList all;
        // Ends as soon as no message is visible. The limit of ten rounds keeps a message that will
        // not close from holding up the test forever.
        for (int round = 0; round < 10; ++round) {
            const MessageList shown = Messages(window, kind().formTitle);
            if (shown.empty())
                break;
            // Appended before closing, so the result keeps the order in which the messages were
            // shown to the user.
            all.insert(all.end(), shown.begin(), shown.end());
            CloseMessages(window, kind().formTitle);
        }
        return all;
    }
    // A list of exactly one message: comparing against it also fails when a second message follows
    // the expected one.
    MessageList Added() const { return {{kind().addedTitle, kind().addedText}}; }
    MessageList Missing() const { return {{kind().missingTitle, kMissing}}; }

    // Starts at 0 in each test, because the test framework builds a new fixture object for every
    // one.
    int submitted = 0;
};

// ---- opening ------------------------------------------------------------------------------------

TEST_P(ContributionFormTest, NewFormStartsWithZeroAmountAndZeroDate)
{
    SeedMember("Achieng Otieno", kind().accountType, "1001");
    // "Current" is the account type of none of the four forms, so this member must be left out and
    // the chooser must hold one entry.
    SeedMember("Not Offered", "Current", "1002");
    QDialog* form = OpenNew();
    ASSERT_NE(form, nullptr);

    auto* member = Field<QComboBox>(form, "member");
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->count(), 1);
    EXPECT_EQ(member->itemText(0), QStringLiteral("Achieng Otieno \u00b7 1001 \u00b7 ID-1001"));
    // Nothing is preselected, so the clerk must choose a member; until then the placeholder stands
    // in the box.
    EXPECT_EQ(member->currentIndex(), -1);
    EXPECT_EQ(member->placeholderText(), "(Select one)");

    auto* amount = Field<QLineEdit>(form, "amount");
    auto* date = Field<QLineEdit>(form, "dateOfPayment");
    ASSERT_TRUE(amount && date);
    EXPECT_EQ(amount->text(), "0");
    EXPECT_EQ(amount->placeholderText(), "100.00");
    // The zero date written out as day, month and year. Submitting it unchanged is refused, as the
    // submit cases below show.
    EXPECT_EQ(date->text(), "01-01-0001");
    EXPECT_EQ(date->placeholderText(), "dd-mm-yy");
    EXPECT_FALSE(Field<QCheckBox>(form, "today")->isChecked());
    EXPECT_FALSE(Field<QLineEdit>(form, "accountNumber")->isEnabled());
    // The chosen member's id travels in a field the user does not see. The account number beside
    // it is visible but disabled, as it is taken from the member.
    EXPECT_TRUE(Field<QLineEdit>(form, "memberId")->isHidden());
    EXPECT_TRUE(PressButton(form, "Cancel"));
    ProcessEvents();
    EXPECT_EQ(FindDialog(kind().formTitle), nullptr);
}

// ---- submitting a new record --------------------------------------------------------------------

enum class Outcome { Added, Missing, DateError, AmountRefused };

const QString kAmountRefused = QStringLiteral("Amount must be a number other than 0, such as 1,000 or 1250.50");

// One submission and what must come of it. The stored amount matters for Added alone, so the other
// rows leave it at 0.
struct SubmitCase
{
    const char* what;
    QString amount, date;
    Outcome outcome;
    double storedAmount = 0;
};

// A comma counts only as a separator of three-digit groups: "1,000" is stored as 1000, while
// "1,00" is refused. An empty amount is a missing detail, but a single space is a refused amount.
// Negative amounts are accepted, and dates need two-digit days and months and a four-digit year.
const SubmitCase kSubmitCases[] = {
    {"plain amount", "250.5", "05-03-2024", Outcome::Added, 250.5},
    {"letters as amount", "abc", "05-03-2024", Outcome::AmountRefused},
    {"thousands comma", "1,000", "05-03-2024", Outcome::Added, 1000},
    {"space before", " 500", "05-03-2024", Outcome::Added, 500},
    {"space after", "500 ", "05-03-2024", Outcome::Added, 500},
    {"groups and decimals", "1,250,000.50", "05-03-2024", Outcome::Added, 1250000.5},
    {"comma not before three digits", "1,00", "05-03-2024", Outcome::AmountRefused},
    {"zero", "0", "05-03-2024", Outcome::AmountRefused},
    {"only a space", " ", "05-03-2024", Outcome::AmountRefused},
    {"negative (a reversal)", "-500", "05-03-2024", Outcome::Added, -500},
    {"the zero date a new form starts with", "10", "01-01-0001", Outcome::DateError},
    {"empty amount", "", "05-03-2024", Outcome::Missing},
    {"two-digit year", "10", "05-03-24", Outcome::DateError},
    {"day and month without zeros", "10", "5-3-2024", Outcome::DateError},
    {"no such day", "10", "31-02-2024", Outcome::DateError},
    {"empty date", "10", "", Outcome::DateError},
};

// All rows run in one test against one database, so saved records pile up. Each row therefore
// compares record and save counts with those taken just before its submit.
TEST_P(ContributionFormTest, SubmitScenarios)
{
    const Member member = SeedMember("Wanjiru Njoroge", kind().accountType, "2001");
    for (const SubmitCase& c : kSubmitCases) {
        SCOPED_TRACE(c.what);
        QDialog* form = OpenNew();
        ASSERT_NE(form, nullptr);
        Choose(form, "member", "Wanjiru Njoroge");
        Type(form, "amount", c.amount);
        Type(form, "dateOfPayment", c.date);
        const std::size_t before = kind().stored().size();
        const int submittedBefore = submitted;
        Submit(form);

        // Read before the dialogs are closed, since only visible messages are collected.
        const MessageList shown = TakeMessages();
        const std::vector<Stored> after = kind().stored();
        switch (c.outcome) {
        case Outcome::Added: {
            EXPECT_EQ(shown, Added()) << Describe(shown);
            // Must end the test on a mismatch: the next line takes the last record, which is
            // undefined for an empty list.
            ASSERT_EQ(after.size(), before + 1);
            const Stored& s = after.back();
            // Exact comparison of doubles works here because the expected amounts, such as 250.5
            // and 1250000.5, have exact binary forms.
            EXPECT_EQ(s.amount, c.storedAmount);
            // The fixed date holds for each row that expects Added, since those rows all type
            // 05-03-2024.
            EXPECT_EQ(s.date, DateTime::FromCivil(2024, 3, 5)); // midnight UTC
            EXPECT_EQ(s.memberId, member.ID);
            EXPECT_EQ(s.member, "Wanjiru Njoroge");
            EXPECT_EQ(s.accountNumber, "2001");
            EXPECT_EQ(s.accountType, kind().accountType);
            EXPECT_FALSE(s.id.IsZero());
            EXPECT_FALSE(s.createdAt.IsZero());
            EXPECT_EQ(submitted, submittedBefore + 1);
            break;
        }
        case Outcome::Missing:
            EXPECT_EQ(shown, Missing()) << Describe(shown);
            EXPECT_EQ(after.size(), before);
            EXPECT_EQ(submitted, submittedBefore);
            break;
        case Outcome::AmountRefused:
            EXPECT_EQ(shown, (MessageList{{kind().missingTitle, kAmountRefused}})) << Describe(shown);
            EXPECT_EQ(after.size(), before);
            EXPECT_EQ(submitted, submittedBefore);
            break;
        case Outcome::DateError: {
            // The zero date reads as an empty date: the date reader's own message for that.
            const auto expected = ParsePaymentDate(c.date == "01-01-0001" ? std::string() : c.date.toStdString());
            // The expected text comes from the date reader itself, so it must fail on this input
            // too. Asking for error() on a result that holds a value would be undefined.
            ASSERT_FALSE(expected.has_value());
            EXPECT_EQ(shown, (MessageList{{"Error", QString::fromStdString(expected.error())}})) << Describe(shown);
            EXPECT_EQ(after.size(), before);
            EXPECT_EQ(submitted, submittedBefore);
            break;
        }
        }
        // A submission leaves the form open with what was typed.
        EXPECT_TRUE(form->isVisible());
        // The typed text is kept as it was and not rewritten from the parsed number: after a save
        // "1,000" is still "1,000".
        EXPECT_EQ(Field<QLineEdit>(form, "amount")->text(), c.amount);
        // Closes the form too. The next row looks its form up by title and must find the new one,
        // not this one.
        CloseAllDialogs();
    }
}

// Without a member the forms differ: the salary form reports the id first and goes on; the
// business form reads the date before the member.
TEST_P(ContributionFormTest, SubmitWithoutMember)
{
    SeedMember("Kiprono Langat", kind().accountType, "3001");
    const QString badDate = "5-3-2024";
    // This date must be malformed, with day and month lacking their zeros, because error() may be
    // called only on a failed result.
    const QString dateError = QString::fromStdString(ParsePaymentDate("5-3-2024").error());

    struct Case
    {
        const char* what;
        QString date;
        MessageList expected;
    };
    MessageList goodDate, wrongDate;
    // The order of the checks decides which messages appear. Salary reports the id and goes on, so
    // a bad date is its second message. Business stops at a bad date. Shares and savings stop at
    // the missing member and never get to the date.
    if (kind().idErrorFirst) {
        goodDate = {{"Error", kIdError}, {kind().missingTitle, kMissing}};
        wrongDate = {{"Error", kIdError}, {"Error", dateError}};
    } else if (kind().dateFirst) {
        goodDate = Missing();
        wrongDate = {{"Error", dateError}};
    } else {
        goodDate = Missing();
        wrongDate = Missing();
    }
    const Case cases[] = {{"valid date", "05-03-2024", goodDate}, {"malformed date", badDate, wrongDate}};

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDialog* form = OpenNew();
        ASSERT_NE(form, nullptr);
        Type(form, "amount", "50");
        Type(form, "dateOfPayment", c.date);
        Submit(form);
        const MessageList shown = TakeMessages();
        EXPECT_EQ(shown, c.expected) << Describe(shown);
        // No case here may save anything, so plain zero counts can be used instead of a count from
        // before.
        EXPECT_TRUE(kind().stored().empty());
        EXPECT_EQ(submitted, 0);
        CloseAllDialogs();
    }
}

// Ticking the box writes today's date into the field, and unticking clears it. The cleared field
// is truly empty, not back at the zero date, so a submit then gets the date reader's error for
// empty text.
TEST_P(ContributionFormTest, TodayFillsAndEmptiesTheDate)
{
    SeedMember("Mwangi Kariuki", kind().accountType, "4001");
    QDialog* form = OpenNew();
    ASSERT_NE(form, nullptr);
    auto* today = Field<QCheckBox>(form, "today");
    auto* date = Field<QLineEdit>(form, "dateOfPayment");
    ASSERT_TRUE(today && date);

    Tick(form);
    EXPECT_EQ(date->text().toStdString(), TodayText());
    Tick(form);
    EXPECT_EQ(date->text(), "");

    Choose(form, "member", "Mwangi Kariuki");
    Type(form, "amount", "75");
    Submit(form);
    const MessageList shown = TakeMessages();
    EXPECT_EQ(shown, (MessageList{{"Error", QString::fromStdString(ParsePaymentDate("").error())}})) << Describe(shown);
    EXPECT_TRUE(kind().stored().empty());

    // Ticked again, the form saves with today's date.
    Tick(form);
    // Member and amount are still there from the refused submit, so the date is all that had to be
    // supplied.
    Submit(form);
    EXPECT_EQ(TakeMessages(), Added());
    ASSERT_EQ(kind().stored().size(), 1u);
    EXPECT_EQ(FormatDate(kind().stored().front().date), TodayText());
}

// Two members share name and account type, so only the account and ID number in the option text
// separate them. Picking the second must fill in and store her id and not the first one's.
TEST_P(ContributionFormTest, EachMemberOfANameIsAChoiceOfItsOwn)
{
    const Member first = SeedMember("Jane Mutua", kind().accountType, "5001");
    const Member second = SeedMember("Jane Mutua", kind().accountType, "5002");
    QDialog* form = OpenNew();
    ASSERT_NE(form, nullptr);
    auto* member = Field<QComboBox>(form, "member");
    ASSERT_EQ(member->count(), 2); // duplicates kept, told apart by account and ID number

    // Occurrence 1 means the second option with this name, as counting starts at 0.
    Choose(form, "member", "Jane Mutua", 1);
    EXPECT_EQ(member->currentIndex(), 1);
    EXPECT_EQ(Field<QLineEdit>(form, "accountNumber")->text(), "5002");
    EXPECT_EQ(Field<QLineEdit>(form, "memberId")->text().toStdString(), second.ID.Hex());

    Type(form, "amount", "10");
    Type(form, "dateOfPayment", "05-03-2024");
    Submit(form);
    EXPECT_EQ(TakeMessages(), Added());
    ASSERT_EQ(kind().stored().size(), 1u);
    EXPECT_EQ(kind().stored().front().memberId, second.ID);
    EXPECT_NE(kind().stored().front().memberId, first.ID);
}

// A form opened for a new record stays one after saving: a second submit adds another record with
// its own id and does not update the first. Nothing is retyped in between, so the fields must
// survive the save.
TEST_P(ContributionFormTest, TwoSubmitsOfANewFormStoreTwoRecords)
{
    SeedMember("Otieno Ouma", kind().accountType, "6001");
    QDialog* form = OpenNew();
    ASSERT_NE(form, nullptr);
    Choose(form, "member", "Otieno Ouma");
    Type(form, "amount", "100");
    Type(form, "dateOfPayment", "05-03-2024");
    Submit(form);
    EXPECT_EQ(TakeMessages(), Added());
    Submit(form);
    EXPECT_EQ(TakeMessages(), Added());

    const std::vector<Stored> rows = kind().stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].id, rows[1].id);
    EXPECT_EQ(submitted, 2);
}

// ---- editing ------------------------------------------------------------------------------------

TEST_P(ContributionFormTest, EditKeepsIdAndCreationAndRefreshesMemberFields)
{
    const Member member = SeedMember("Halima Abdi", kind().accountType, "7001");
    // The seeded record has amount 120, date 15-01-2024 and account "STALE-AC", which are the
    // starting values for the checks that follow.
    const ObjectId id = kind().seed(member);
    QDialog* form = OpenEdit(id);
    ASSERT_NE(form, nullptr);

    // Compared by name alone, because the option text also holds the account and ID number.
    EXPECT_TRUE(kivora::testing::OptionIsNamed(Field<QComboBox>(form, "member")->currentText(), "Halima Abdi"));
    // Not the record's "STALE-AC": opening the form already replaces the account shown, and saving
    // then writes the new one to the record.
    EXPECT_EQ(Field<QLineEdit>(form, "accountNumber")->text(), "7001"); // the member's current account
    EXPECT_EQ(Field<QLineEdit>(form, "amount")->text(), "120");
    EXPECT_EQ(Field<QLineEdit>(form, "dateOfPayment")->text(), "15-01-2024");

    Type(form, "amount", "480.25");
    Type(form, "dateOfPayment", "05-03-2024");
    Submit(form);
    EXPECT_EQ(TakeMessages(), (MessageList{{kind().updateTitle, kind().updatedText}}));

    const std::vector<Stored> rows = kind().stored();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, id);
    // An edit must carry over the creation time it was given. The id checked above shows that it
    // replaced the record and did not add one.
    EXPECT_EQ(rows[0].createdAt, kSeededCreatedAt);
    EXPECT_EQ(rows[0].amount, 480.25);
    EXPECT_EQ(rows[0].date, DateTime::FromCivil(2024, 3, 5));
    EXPECT_EQ(rows[0].accountNumber, "7001");
    EXPECT_EQ(rows[0].accountType, kind().accountType);
    EXPECT_EQ(submitted, 1);

    // Editing again updates the same record.
    Type(form, "amount", "500");
    Submit(form);
    EXPECT_EQ(TakeMessages(), (MessageList{{kind().updateTitle, kind().updatedText}}));
    // The form is still open from the first save, and a second save must again update. A count of
    // 2 would mean it had turned into a new-record form.
    ASSERT_EQ(kind().stored().size(), 1u);
    EXPECT_EQ(kind().stored().front().amount, 500);
}

TEST_P(ContributionFormTest, EditWhenTheMemberChangedAccountType)
{
    Member member = SeedMember("Baraka Mwita", kind().accountType, "8001");
    const ObjectId id = kind().seed(member);
    // Changes the local copy; the stored member follows with UpdateMember. None of the four forms
    // uses this type, so the record's owner is no longer among the choices.
    member.Account.AccountType = "Fixed-Deposit";
    ASSERT_TRUE(UpdateMember(member).has_value());

    QDialog* form = OpenEdit(id);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Field<QComboBox>(form, "member")->currentIndex(), -1);
    EXPECT_EQ(Field<QLineEdit>(form, "accountNumber")->text(), "");
    EXPECT_EQ(Field<QLineEdit>(form, "accountType")->text(), "");
    EXPECT_EQ(Field<QLineEdit>(form, "memberId")->text(), "");

    // Amount and date are still filled in from the record, so the missing member alone causes the
    // refusal. The date is valid, so the business form also gets as far as the member check.
    Submit(form);
    const MessageList shown = TakeMessages();
    if (kind().idErrorFirst)
        EXPECT_EQ(shown, (MessageList{{"Error", kIdError}, {kind().missingTitle, kMissing}})) << Describe(shown);
    else
        EXPECT_EQ(shown, Missing()) << Describe(shown);
    ASSERT_EQ(kind().stored().size(), 1u);
    EXPECT_EQ(kind().stored().front().accountNumber, "STALE-AC"); // untouched
    EXPECT_EQ(submitted, 0);
}

// A failed save reports the error's text after the form's own words, and does not call onSubmit.
TEST_P(ContributionFormTest, UpdateOfAVanishedRecordFails)
{
    const Member member = SeedMember("Zawadi Kilonzo", kind().accountType, "9001");
    const ObjectId id = kind().seed(member);
    QDialog* form = OpenEdit(id);
    ASSERT_NE(form, nullptr);
    // Removed after the form has loaded the record, so the form looks normal and the failure shows
    // up only when it saves.
    kind().remove(id);
    Submit(form);
    const MessageList shown = TakeMessages();
    // The expected text is the form's own words followed directly by the message of the NotFound
    // error. The form's title for updates is used for failures as well as for success.
    EXPECT_EQ(shown, (MessageList{{kind().updateTitle,
                                   kind().updateFailed + QString::fromStdString(Error::NotFound().message)}}))
        << Describe(shown);
    EXPECT_TRUE(kind().stored().empty());
    EXPECT_EQ(submitted, 0);
}

// Passes the four kinds by address, so each parameterized test above runs once for each form, with
// the kind's name at the end of its own.
INSTANTIATE_TEST_SUITE_P(Forms, ContributionFormTest, ::testing::Values(&kShares, &kSavings, &kSalary, &kBusiness),
                         [](const auto& info) { return std::string(info.param->name); });

// ---- what only some forms have ------------------------------------------------------------------

class ContributionDetailsTest : public GuiDbTest
{
protected:
    // Reads the dialog's text and then closes it with Cancel, so a test can open a second details
    // dialog and call this again without finding the first. A missing dialog is recorded as a
    // failure without stopping the test.
    QString DetailsText()
    {
        ProcessEvents();
        QDialog* details = FindDialog("More Details");
        EXPECT_NE(details, nullptr);
        const QString text = DialogText(details);
        EXPECT_TRUE(PressButton(details, "Cancel"));
        ProcessEvents();
        return text;
    }
};

// The records are passed straight to the dialogs and never stored. The share has an amount of 900,
// yet the expected text holds the date alone, so an added line would fail the comparison.
TEST_F(ContributionDetailsTest, ShareAndSavingShowThePaymentDate)
{
    Share share;
    share.DateOfPayment = DateTime::FromCivil(2024, 3, 5);
    share.Amount = 900;
    showMoreShareDetails(window, share);
    EXPECT_EQ(DetailsText(), "Date Of Payment:\n05-03-2024");

    Saving saving;
    saving.DateOfPayment = DateTime::FromCivil(2023, 12, 31);
    showMoreSavingDetails(window, saving);
    EXPECT_EQ(DetailsText(), "Date Of Payment:\n31-12-2023");
}

// Expects each label on a line of its own with the value below it. The month is shown as the
// record has it: "June" appears unchanged.
TEST_F(ContributionDetailsTest, SalaryShowsTheStoredEmploymentDetails)
{
    Salary salary;
    salary.Phone = "+254711000111";
    salary.IdNumber = "28765432";
    salary.AccountType = "Salary";
    salary.Occupation = "Nurse";
    salary.EmploymentType = "Salaried";
    salary.Month = "June";
    showMoreSalaryDetails(window, salary);
    EXPECT_EQ(DetailsText(), "Phone:\n+254711000111\nIdentification No:\n28765432\nAccount Type:\nSalary\n"
                             "Occupation:\nNurse\nEmployment Type:\nSalaried\nMonth Paying for:\nJune");
}

TEST_F(ContributionDetailsTest, BusinessShowsTheBusinessDetails)
{
    Business record;
    record.KraPin = "A123456789B";
    record.BusinessLocation = "Voi";
    record.BusinessEmail = "mail@crafts.example";
    record.BusinessPhone = "0711222333";
    record.Description = "Payment for stock";
    showMoreBusinessDetails(window, record);
    EXPECT_EQ(DetailsText(), "KRA Pin:\nA123456789B\nBusiness Location:\nVoi\nBusiness Email:\nmail@crafts.example\n"
                             "Business Contact:\n0711222333\nTransaction Description:\nPayment for stock");
}

class SalaryFormTest : public GuiDbTest
{
};

// Follows the employment details through three stages: copied from the member when the salary is
// saved, untouched by later changes to the member, and taken afresh from the member when the
// salary is edited and saved again.
TEST_F(SalaryFormTest, MonthAndEmploymentDetails)
{
    Member member = SeedMember("Njeri Wambui", "Salary", "S100");
    // The empty callback means there is nobody to notify; the form must still save.
    showSalariesForm(window, std::nullopt, {});
    ProcessEvents();
    QDialog* form = FindDialog("Salaries Form");
    ASSERT_NE(form, nullptr);
    auto* month = Field<QComboBox>(form, "month");
    // Unlike the member, the month has a default, so a salary can be saved without choosing one.
    EXPECT_EQ(month->currentText(), "Jan");
    EXPECT_EQ(month->count(), 12);

    Choose(form, "member", "Njeri Wambui");
    EXPECT_EQ(Field<QLineEdit>(form, "employer")->text(), "Employer of S100");
    EXPECT_EQ(Field<QLineEdit>(form, "employmentType")->text(), "Salaried");
    EXPECT_EQ(Field<QLineEdit>(form, "occupation")->text(), "Teacher");
    EXPECT_EQ(Field<QLineEdit>(form, "phone")->text(), "+254700S100");
    EXPECT_EQ(Field<QLineEdit>(form, "idNumber")->text(), "ID-S100");
    Choose(form, "month", "Mar");
    Type(form, "amount", "42000");
    Type(form, "dateOfPayment", "28-03-2024");
    Submit(form);
    CloseAllDialogs();

    std::vector<Salary> stored = GetAllSalary(nullptr);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].Month, "Mar");
    EXPECT_EQ(stored[0].Employer, "Employer of S100");
    EXPECT_EQ(stored[0].Occupation, "Teacher");

    // A later change to the member leaves the stored salary alone.
    member.Personal.Occupation = "Headteacher";
    ASSERT_TRUE(UpdateMember(member).has_value());
    // The stored salary holds a copy of the occupation, not a link to the member, so it still says
    // "Teacher" while the member is already "Headteacher".
    EXPECT_EQ(GetAllSalary(nullptr).front().Occupation, "Teacher");

    // Editing shows the stored month and keeps it when untouched.
    showSalariesForm(window, stored[0], {});
    ProcessEvents();
    form = FindDialog("Salaries Form");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Field<QComboBox>(form, "month")->currentText(), "Mar");
    // The form shows the member's present occupation even though the record passed in says
    // "Teacher". The submit below then stores it, while the month comes from the record and stays
    // "Mar".
    EXPECT_EQ(Field<QLineEdit>(form, "occupation")->text(), "Headteacher");
    Submit(form);
    EXPECT_NE(FindDialog("Salaries Update"), nullptr);
    CloseAllDialogs();
    stored = GetAllSalary(nullptr);
    EXPECT_EQ(stored[0].Month, "Mar");
    EXPECT_EQ(stored[0].Occupation, "Headteacher");

    // A stored month that is not an option falls back to "Jan".
    stored[0].Month = "March";
    // The altered month exists only in this copy, which is handed to the form without being saved.
    showSalariesForm(window, stored[0], {});
    ProcessEvents();
    EXPECT_EQ(Field<QComboBox>(FindDialog("Salaries Form"), "month")->currentText(), "Jan");
}

class BusinessFormTest : public GuiDbTest
{
};

// Covers what a business record has beyond the shared fields: typed details that choosing a member
// must not overwrite, a description of several lines, and a form of payment that may be left open.
TEST_F(BusinessFormTest, BusinessFieldsAndFormOfPayment)
{
    SeedMember("Kamau Traders", "Business", "B200");
    showBusinessRecordsForm(window, std::nullopt, {});
    ProcessEvents();
    QDialog* form = FindDialog("Records Form");
    ASSERT_NE(form, nullptr);

    const std::pair<const char*, const char*> placeholders[] = {
        {"businessName", "Kivora Crafts"}, {"businessLocation", "Voi"}, {"businessPhone", "0700000000"}};
    for (const auto& [name, placeholder] : placeholders) {
        EXPECT_EQ(Field<QLineEdit>(form, name)->text(), "") << name;
        EXPECT_EQ(Field<QLineEdit>(form, name)->placeholderText(), placeholder) << name;
    }
    // Checks the form of the example and not its value: a capital letter, nine digits and another
    // capital letter, as in "A123456789B".
    EXPECT_TRUE(QRegularExpression("^[A-Z][0-9]{9}[A-Z]$")
                    .match(Field<QLineEdit>(form, "kraPin")->placeholderText())
                    .hasMatch());
    EXPECT_TRUE(Field<QLineEdit>(form, "businessEmail")->placeholderText().contains('@'));
    EXPECT_EQ(Field<QPlainTextEdit>(form, "description")->placeholderText(), "Payment for Lunch");
    auto* fop = Field<QComboBox>(form, "formOfPayment");
    EXPECT_EQ(fop->currentIndex(), -1);
    EXPECT_EQ(fop->placeholderText(), "(Select one)");

    // Choosing the member fills only the account fields; what was typed stays.
    Type(form, "businessName", "Mama Mboga");
    Type(form, "kraPin", "A000111222Z");
    Choose(form, "member", "Kamau Traders");
    EXPECT_EQ(Field<QLineEdit>(form, "businessName")->text(), "Mama Mboga");
    EXPECT_EQ(Field<QLineEdit>(form, "accountNumber")->text(), "B200");
    EXPECT_EQ(Field<QLineEdit>(form, "accountType")->text(), "Business");
    auto* description = Field<QPlainTextEdit>(form, "description");
    QTest::keyClicks(description, "Vegetables");
    // In a multi-line field Return inserts a line break and does not submit, so the stored text
    // becomes "Vegetables\nand fruit".
    QTest::keyClick(description, Qt::Key_Return);
    QTest::keyClicks(description, "and fruit");
    Type(form, "amount", "1500");
    Type(form, "dateOfPayment", "05-03-2024");
    Submit(form);
    CloseAllDialogs();

    std::vector<Business> stored = GetAllBusiness(nullptr);
    ASSERT_EQ(stored.size(), 1u);
    // Form of payment and location were never filled in. The record is saved all the same, with
    // empty strings, so neither counts as a required detail.
    EXPECT_EQ(stored[0].FormOfPayment, "");
    EXPECT_EQ(stored[0].BusinessName, "Mama Mboga");
    EXPECT_EQ(stored[0].KraPin, "A000111222Z");
    EXPECT_EQ(stored[0].BusinessLocation, "");
    EXPECT_EQ(stored[0].Description, "Vegetables\nand fruit");

    // Editing shows the stored form of payment; choosing another stores it.
    stored[0].FormOfPayment = "Paybil";
    // Stores the change directly and passes the same copy to the form, so the database and the
    // form start from the same state.
    ASSERT_TRUE(UpdateBusiness(stored[0]).has_value());
    showBusinessRecordsForm(window, stored[0], {});
    ProcessEvents();
    form = FindDialog("Records Form");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Field<QComboBox>(form, "formOfPayment")->currentText(), "Paybil");
    EXPECT_EQ(Field<QPlainTextEdit>(form, "description")->toPlainText(), "Vegetables\nand fruit");
    // Starts from "Paybil", so Choose steps up or down from there, whichever way the wanted option
    // lies.
    Choose(form, "formOfPayment", "Bank Transfer");
    Submit(form);
    CloseAllDialogs();
    EXPECT_EQ(GetAllBusiness(nullptr).front().FormOfPayment, "Bank Transfer");
}

class ShareFormTest : public GuiDbTest
{
};

// Writes the screenshot for the docs when KIVORA_SCREENSHOT_DIR names a folder.
TEST_F(ShareFormTest, Screenshot)
{
    const QString dir = qEnvironmentVariable("KIVORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "set KIVORA_SCREENSHOT_DIR to write docs/screenshots/share-form.png";
    SeedMember("Achieng Otieno", "Shares", "104512");
    SeedMember("Wanjiru Njoroge", "Shares", "104513");
    showSharesForm(window, std::nullopt, {});
    ProcessEvents();
    QDialog* form = FindDialog("Shares Form");
    ASSERT_NE(form, nullptr);
    Choose(form, "member", "Wanjiru Njoroge");
    Type(form, "amount", "2500");
    // Fills in the current date, so the date in the picture depends on the day it is taken.
    Tick(form);
    form->resize(480, form->sizeHint().height());
    ProcessEvents();
    // Waits out the timeout on a condition that never holds, which gives the form time to finish
    // drawing before it is grabbed.
    WaitUntil([] { return false; }, 300);
    ASSERT_TRUE(form->grab().save(QDir(dir).filePath(QStringLiteral("share-form.png")), "PNG"));
}

// ---- opened from the register screens -----------------------------------------------------------

class ContributionScreensTest : public GuiDbTest
{
};

// Runs each register screen through its buttons: details, edit and add. This checks the link
// between a line and its record, and that a save makes the list load again.
TEST_F(ContributionScreensTest, ButtonsOpenTheFormsAndTheDetails)
{
    // Pairs a form with the function that builds its register screen and the title of the dialog
    // shown while the list loads.
    struct Case
    {
        const FormKind* kind;
        QWidget* (*view)(QWidget*);
        QString loadingTitle;
    };
    const Case cases[] = {{&kShares, SharesView, "Loading Shares"},
                          {&kSavings, SavingsView, "Loading Savings"},
                          {&kSalary, SalaryView, "Loading Salaries"},
                          {&kBusiness, BusinessView, "Loading Records"}};
    window->resize(1000, 700);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind->name);
        // The four screens share one test and one database, so it is emptied for each; otherwise
        // the member and records of the screen before would still be there.
        EmptyTestDatabase();
        const Member member = SeedMember("Akinyi Odhiambo", c.kind->accountType, "A300");
        c.kind->seed(member);
        QWidget* screen = c.view(window);
        SetWindowContent(window, screen);
        // The rows are counted once the loading dialog has gone, because the list may be
        // incomplete until then.
        ASSERT_TRUE(WaitUntil([&] { return FindDialogs(c.loadingTitle).isEmpty(); }));
        auto* list = screen->findChild<QTableView*>();
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->model()->rowCount(), 1);
        // The line's buttons may come with a zero-delay timer after the page is shown: wait for them.
        QWidget* line = nullptr;
        ASSERT_TRUE(WaitUntil([&] {
            // The buttons sit in a widget in the last column. It is looked up again on each try
            // and accepted only once it contains a button, so the clicks below never use a null or
            // empty line.
            line = list->indexWidget(list->model()->index(0, list->model()->columnCount() - 1));
            return line && line->findChild<QAbstractButton*>() != nullptr;
        }));

        // Details of the line's record.
        QTest::mouseClick(line->findChild<QAbstractButton*>("moreButton"), Qt::LeftButton);
        ProcessEvents();
        QDialog* details = FindDialog("More Details");
        ASSERT_NE(details, nullptr);
        PressButton(details, "Cancel");
        ProcessEvents();

        // Edit opens the form on the line's record.
        QTest::mouseClick(line->findChild<QAbstractButton*>("editButton"), Qt::LeftButton);
        ProcessEvents();
        QDialog* form = FindDialog(c.kind->formTitle);
        ASSERT_NE(form, nullptr);
        // 120 is the amount given by SeedRecord, which shows that the button opened this line's
        // record and not a blank form.
        EXPECT_EQ(Field<QLineEdit>(form, "amount")->text(), "120");
        EXPECT_TRUE(kivora::testing::OptionIsNamed(Field<QComboBox>(form, "member")->currentText(), "Akinyi Odhiambo"));
        // The edit form must be closed before Add is clicked: both forms have the same title, and
        // the lookup by title could return the old one.
        PressButton(form, "Cancel");
        ProcessEvents();

        // Add opens an empty form; a save reloads the list.
        QTest::mouseClick(Child<QAbstractButton>(screen, "addButton"), Qt::LeftButton);
        ProcessEvents();
        form = FindDialog(c.kind->formTitle);
        ASSERT_NE(form, nullptr);
        Choose(form, "member", "Akinyi Odhiambo");
        Type(form, "amount", "60");
        Type(form, "dateOfPayment", "05-03-2024");
        Submit(form);
        EXPECT_NE(FindDialog(c.kind->addedTitle), nullptr);
        // The reload may finish after the save message appears, so the count is polled. It must
        // reach 2: the seeded record and the one just added.
        EXPECT_TRUE(WaitUntil([&] { return list->model()->rowCount() == 2; }));
        CloseAllDialogs();
    }
}

} // namespace
