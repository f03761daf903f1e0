// Long texts, other scripts, emoji, quotes and line breaks as the screens show them: every register
// lists them unchanged, and the edit forms show them and save them back unchanged.

#include "gui/gui_support.h"

#include "helpers/session.h"
#include "utils/store.h"
#include "views/business.h"
#include "views/dialogs.h"
#include "views/parameters.h"
#include "views/profile.h"
#include "views/registers.h"
#include "views/salary.h"
#include "views/shares.h"
#include "views/users.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTemporaryDir>

namespace kivora::testing {
namespace {

// Appends the unit the given number of times; zero gives an empty text. kOddTexts calls it while
// the program starts, so it must not depend on anything a fixture sets up.
std::string Repeat(const std::string& unit, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}

struct OddText
{
    // Goes into SCOPED_TRACE in place of the text itself, so a failure is named in a few words
    // even when the text runs to thousands of characters.
    const char* what;
    std::string text;
};

// The repeated unit of the last text ends in a space, so a form that trims what it saves would
// fail the comparison with the stored record.
const OddText kOddTexts[] = {
    {"swahili", "Wanjikũ Ng'ang'a"},
    {"arabic", "فاطمة الزهراء"},
    {"chinese", "王小明"},
    {"emoji", "Amani 🌍👩🏾‍🌾"},
    {"quotes and commas", "Otieno, \"Brian\" O'Neil"},
    {"10,000 characters", Repeat("Kamau ũ王 ", 1'000)},
};

// Every text field of a record, nested ones included, in order; or all of them set to one text.
struct Strings
{
    // Borrowed, like fill below: what it points to must outlive the visit. Null means that nothing
    // is collected.
    std::vector<std::string>* out = nullptr;
    // Null leaves the record's texts alone, while a pointer to an empty string would blank them
    // all.
    const std::string* fill = nullptr;
    void operator()(const char*, std::string& s)
    {
        // Filling comes before collecting, so with both pointers set the list would hold the new
        // text and not the old one.
        if (fill)
            s = *fill;
        if (out)
            out->push_back(s);
    }
    // Numbers, IDs and dates are passed over. The references are not const, so no conversion takes
    // place: an int field would match none of these and stop the build until it gets an overload
    // of its own.
    void operator()(const char*, double&) {}
    void operator()(const char*, ObjectId&) {}
    void operator()(const char*, DateTime&) {}
    template <class T> void operator()(const char*, std::vector<T>& items)
    {
        // Goes back through the overloads, so the items may be plain strings or nested records. An
        // empty vector stays empty, since filling changes the items already there and adds none.
        for (T& item : items)
            (*this)("", item);
    }
    // Takes only types that have a Fields function, and visits their fields with the same out and
    // fill. This is how the texts of nested records land in the list at the place where the nested
    // record stands.
    template <class T>
        requires requires(Strings& s, T& t) { Fields(s, t); }
    void operator()(const char*, T& nested)
    {
        Fields(*this, nested);
    }
};

// The record is taken by value because Fields hands out references that can be written to; the
// copy lets callers pass const records. Two records compare equal here when their texts match in
// order, whatever their numbers, dates and IDs.
template <class R> std::vector<std::string> TextsOf(R record)
{
    std::vector<std::string> texts;
    Strings visit{&texts, nullptr};
    Fields(visit, record);
    return texts;
}

// Makes a record with a fresh ID and the given text in all its text fields. That includes fields
// meant to hold one of a few choices, such as a role or an account type, so callers overwrite
// those before saving.
template <class R> R Filled(const std::string& text)
{
    R record{};
    record.ID = ObjectId::New();
    Strings visit{nullptr, &text};
    Fields(visit, record);
    // The requires test drops the assignment for record types without the field, so one template
    // serves them all.
    if constexpr (requires { record.CreatedAt; })
        record.CreatedAt = DateTime::FromCivil(2024, 3, 5, 8, 0, 0);
    // A contribution that can be saved again as it is: a real date and an amount (zero is refused).
    if constexpr (requires { record.DateOfPayment; })
        record.DateOfPayment = DateTime::FromCivil(2024, 3, 5);
    if constexpr (requires { record.Amount; })
        record.Amount = 500;
    return record;
}

class BadInputScreens : public GuiDbTest
{
protected:
    void SetUp() override
    {
        GuiDbTest::SetUp();
        if (HasFatalFailure())
            return;
        window->resize(1000, 700);
        ASSERT_TRUE(EnterWorkingFolder());
    }

    // Polls until no visible dialog has a title starting with "Loading". Hidden dialogs are passed
    // over because a closed one can stay among the top-level widgets until it is deleted.
    static bool WaitQuiet()
    {
        return WaitUntil(
            [] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->windowTitle().startsWith("Loading"))
                        return false;
                return true;
            },
            20000);
    }

    // How many cells of the first line show exactly `text`.
    int CellsShowing(QWidget* (*build)(QWidget*), const std::string& text)
    {
        QWidget* screen = build(window);
        SetWindowContent(window, screen);
        EXPECT_TRUE(WaitQuiet());
        // Reads the model and not the painted cells, so a text shortened on screen for lack of
        // room still counts as shown. The screen must hold a table view.
        const QAbstractItemModel* model = screen->findChild<QTableView*>()->model();
        // The caller stores one record for each register, so a second row means that something
        // else was written or listed twice.
        EXPECT_EQ(model->rowCount(), 1);
        int showing = 0;
        for (int column = 0; column < model->columnCount(); ++column)
            if (model->data(model->index(0, column)).toString() == QString::fromStdString(text))
                ++showing;
        return showing;
    }

};

TEST_F(BadInputScreens, EveryRegisterListsTheTextsUnchanged)
{
    for (const OddText& odd : kOddTexts) {
        SCOPED_TRACE(odd.what);
        // Each text starts from an empty database; otherwise the registers would also list the
        // records of the text before and the one-row check would fail.
        EmptyTestDatabase();
        User clerk = Filled<User>(odd.text);
        // Replaces the odd text in the role, which is why the users register shows the text in
        // three cells and not in the role's as well.
        clerk.Role = "Admin";
        ASSERT_TRUE(store::Insert(clerk).has_value());
        CurrentUserID = clerk.ID;
        ASSERT_TRUE(AddMember(Filled<Member>(odd.text)).has_value());
        ASSERT_TRUE(AddShare(Filled<Share>(odd.text)).has_value());
        ASSERT_TRUE(AddSaving(Filled<Saving>(odd.text)).has_value());
        ASSERT_TRUE(AddSalary(Filled<Salary>(odd.text)).has_value());
        ASSERT_TRUE(AddBusiness(Filled<Business>(odd.text)).has_value());
        ASSERT_TRUE(AddLoanApplication(Filled<LoanApplication>(odd.text)).has_value());
        ASSERT_TRUE(store::Insert(Filled<LoanRepayment>(odd.text)).has_value());
        ASSERT_TRUE(AddLog(odd.text, odd.text, odd.text, odd.text, nullptr).has_value());
        ASSERT_TRUE(AddParameters(Filled<ParametersRecord>(odd.text)).has_value());

        // Each screen's builder with the number of cells that must equal the text. The match is
        // exact in both directions: a cell that loses the text fails, and so does a new column
        // that shows it.
        const std::pair<QWidget* (*)(QWidget*), int> screens[] = {
            {MembersView, 3},          // name, account, occupation
            {SharesView, 3},           // member, ID number, account
            {SavingsView, 3},          //
            {SalaryView, 3},           // member, account, employer
            {BusinessView, 3},         // member, business, form of payment
            {LoanApplicationsView, 3}, // member, purpose, status
            {LoanRepaymentsView, 2},   // member, form of payment
            {UsersView, 3},            // name, username, phone (the role is Admin)
            {LogsView, 4},             // title, status, user, action
            {Parameters, 5},           // name, email, phone, motto, address
        };
        for (const auto& [build, texts] : screens) {
            SCOPED_TRACE(texts);
            EXPECT_EQ(CellsShowing(build, odd.text), texts);
            // Clears away whatever dialogs the screen left open before the next one is built.
            CloseAllDialogs();
        }
    }
}

// The edit forms open with the stored texts and save them back as they were.
TEST_F(BadInputScreens, EditFormsShowAndSaveTheTextsUnchanged)
{
    QImage logo(8, 8, QImage::Format_RGB32);
    logo.fill(Qt::green);
    ASSERT_TRUE(logo.save("logo.png"));
    // canonicalPath() is empty for a folder that does not exist, so the folder is made before the
    // logo's place is compared with it.
    ASSERT_TRUE(QDir().mkpath("uploads/details"));

    for (const OddText& odd : kOddTexts) {
        SCOPED_TRACE(odd.what);
        const QString text = QString::fromStdString(odd.text);
        // Stores a member of the given account type and returns it, so that the record under test
        // can point to a real member through its ID.
        const auto member = [&](const char* accountType) {
            Member m = Filled<Member>(odd.text);
            m.Account.AccountType = accountType;
            EXPECT_TRUE(AddMember(m).has_value());
            return m;
        };
        // Opens the form, checks that it shows the text, presses its button and compares what is stored.
        const auto check = [&](const char* title, const char* button, const std::vector<std::string>& before,
                               const std::function<std::vector<std::string>()>& after, int showing) {
            SCOPED_TRACE(title);
            QDialog* form = FindDialog(title);
            // A failed ASSERT leaves only this lambda, so the forms after this one are still
            // tried.
            ASSERT_NE(form, nullptr);
            int found = 0;
            // An editable combo box has a line edit of its own as a child. It is left out here, or
            // the same entry could be counted again in the next loop.
            for (QLineEdit* entry : form->findChildren<QLineEdit*>())
                found += entry->text() == text && !qobject_cast<QComboBox*>(entry->parentWidget());
            for (QComboBox* chooser : form->findChildren<QComboBox*>())
                found += testing::OptionIsNamed(chooser->currentText(), text);
            for (QPlainTextEdit* box : form->findChildren<QPlainTextEdit*>())
                found += box->toPlainText() == text;
            EXPECT_EQ(found, showing);
            ASSERT_TRUE(PressButton(form, button));
            ProcessEvents();
            EXPECT_EQ(FindDialog("Error"), nullptr);
            // The texts in before were taken when check was called; after reads the database only
            // now, once the form has saved.
            EXPECT_EQ(after(), before);
            CloseAllDialogs();
        };

        // Emptied once for each text and not for each form: every block below stores a single
        // record of its kind, so at(0) finds it.
        EmptyTestDatabase();
        {
            const Member m = member("Shares");
            Share s = Filled<Share>(odd.text);
            s.MemberId = m.ID;
            // Set over the odd text to the same type as the member's, since this field is a choice
            // and not free text.
            s.AccountType = "Shares";
            ASSERT_TRUE(AddShare(s).has_value());
            showSharesForm(window, s, {});
            // member, phone, ID number, account number
            check("Shares Form", "Submit", TextsOf(s), [] { return TextsOf(GetAllShares(nullptr).at(0)); }, 4);
        }
        {
            const Member m = member("Savings");
            Saving s = Filled<Saving>(odd.text);
            s.MemberId = m.ID;
            s.AccountType = "Savings";
            ASSERT_TRUE(AddSaving(s).has_value());
            showSavingsForm(window, s, {});
            check("Savings Form", "Submit", TextsOf(s), [] { return TextsOf(GetAllSavings(nullptr).at(0)); }, 4);
        }
        {
            const Member m = member("Salary");
            Salary s = Filled<Salary>(odd.text);
            s.MemberId = m.ID;
            s.AccountType = "Salary";
            s.Month = "Jan";
            ASSERT_TRUE(AddSalary(s).has_value());
            showSalariesForm(window, s, {});
            check("Salaries Form", "Submit", TextsOf(s), [] { return TextsOf(GetAllSalary(nullptr).at(0)); }, 7);
        }
        {
            const Member m = member("Business");
            Business b = Filled<Business>(odd.text);
            b.MemberId = m.ID;
            b.AccountType = "Business";
            b.FormOfPayment = "Cash";
            ASSERT_TRUE(AddBusiness(b).has_value());
            showBusinessRecordsForm(window, b, {});
            check("Records Form", "Submit", TextsOf(b), [] { return TextsOf(GetAllBusiness(nullptr).at(0)); }, 8);
        }
        {
            User u = Filled<User>(odd.text);
            u.Role = "User";
            ASSERT_TRUE(store::Insert(u).has_value());
            showEditUserForm(window, u, {});
            // Looks the user up by ID, captured by value, and serves both dialogs below.
            const auto stored = [id = u.ID] { return TextsOf(GetUserByID(id, nullptr)); };
            check("User Update Form", "Submit", TextsOf(u), stored, 2); // full name, phone
            // The details dialog is opened as the user being edited. Its expected texts are still
            // those of u, because the form before it must have saved them unchanged.
            CurrentUserID = u.ID;
            showUpdateUserDetailsDialog(window, u, [] {});
            check("Update User Details", "Save", TextsOf(u), stored, 2);
        }
        {
            ParametersRecord p = Filled<ParametersRecord>(odd.text);
            // Saving stores the path of the logo's copy, which cannot equal the path before. The
            // logo is blanked on both sides so that the other texts can be compared.
            p.Logo.clear();
            ASSERT_TRUE(AddParameters(p).has_value());
            showParametersForm(window, p, {});
            // The answer must be set before the button is pressed, as the press is what asks for a
            // file.
            dialogs::SetNextFileOpenAnswer(QDir::current().absoluteFilePath("logo.png"));
            ASSERT_TRUE(PressButton(FindDialog("Details Form"), "Select Logo"));
            const auto stored = [] {
                ParametersRecord s = GetParameters(nullptr).at(0);
                // The logo copy is named after the organisation, in its folder whatever the name.
                EXPECT_EQ(QFileInfo(QString::fromStdString(s.Logo)).canonicalPath(),
                          QDir("uploads/details").canonicalPath());
                s.Logo.clear();
                return TextsOf(s);
            };
            check("Details Form", "Submit", TextsOf(p), stored, 6);
        }
    }
}

} // namespace
} // namespace kivora::testing
