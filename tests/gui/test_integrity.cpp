// The books stay right in a real office, seen through the screens: a profile saved after a password
// change, stored text that looks like markup, lines of records another desk deleted, a full disk, and
// the administrator's "Check the books".

#include "gui/gui_support.h"

#include "auth/auth.h"
#include "helpers/accountSequence.h"
#include "helpers/passportPhoto.h"
#include "helpers/pdf.h"
#include "helpers/session.h"
#include "utils/books.h"
#include "utils/store.h"
#include "views/checkBooks.h"
#include "views/dialogs.h"
#include "views/exports.h"
#include "views/frame.h"
#include "views/loanRepayment.h"
#include "views/parameters.h"
#include "views/registers.h"
#include "views/salary.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kivora::testing {
namespace {

// ---- the profile: a save after a password change --------------------------------------------------

class IntegrityTest : public GuiDbTest
{
protected:
    // Each test here starts in its own working folder, because exports, uploads, reports and the
    // account sequence are written to relative paths.
    void SetUp() override
    {
        GuiDbTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(EnterWorkingFolder());
    }

    // Clears the field and then types key by key, so the text passes through the field's own input
    // handling as a user's would. The name is printed when the field is missing.
    static void Fill(QDialog* dialog, const char* name, const QString& text)
    {
        auto* field = Child<QLineEdit>(dialog, QString::fromLatin1(name));
        ASSERT_NE(field, nullptr) << name;
        field->clear();
        QTest::keyClicks(field, text);
    }
};

// Change the password, then "Update Details" and Save in the same profile: the new password stays, and
// so does a role an administrator changed meanwhile.
TEST_F(IntegrityTest, ProfileDetailsSavedAfterAPasswordChangeKeepTheNewPasswordAndRole)
{
    ASSERT_TRUE(Register("njeri", "Lucy Njeri", "User", "+254700111222", "secret").has_value());
    const User user = Login("njeri", "secret").value_or(User{});
    // The profile dialog opened from the header shows whoever this ID names.
    CurrentUserID = user.ID;

    QWidget* header = Header(window, "Members");
    SetWindowContent(window, header);
    QTest::mouseClick(Child<QToolButton>(header, "profileButton"), Qt::LeftButton);
    QDialog* profile = FindDialog("Settings");
    ASSERT_NE(profile, nullptr);

    ASSERT_TRUE(PressButton(profile, "Change Password"));
    QDialog* change = FindDialog("Change Password");
    ASSERT_NE(change, nullptr);
    Fill(change, "currentPassword", "secret");
    Fill(change, "newPassword", "n3w-secret");
    Fill(change, "confirmPassword", "n3w-secret");
    ASSERT_TRUE(PressButton(change, "Save"));
    // Proves the new password is stored before the test goes on; otherwise the final checks could
    // not tell a lost password from one never saved.
    ASSERT_TRUE(Login("njeri", "n3w-secret").has_value());

    // Meanwhile an administrator makes the user an administrator.
    User promoted = GetUserByID(user.ID, nullptr);
    // Written straight to the store while the profile dialog is still open, so that dialog knows
    // nothing of the new role.
    promoted.Role = "Admin";
    ASSERT_TRUE(UpdateUser(promoted).has_value());

    // Pressed in the dialog opened before both changes. A save that wrote back the whole user as
    // first read would restore the old password and the role "User".
    ASSERT_TRUE(PressButton(profile, "Update Details"));
    QDialog* edit = FindDialog("Update User Details");
    ASSERT_NE(edit, nullptr);
    Fill(edit, "phone", "+254711222333");
    ASSERT_TRUE(PressButton(edit, "Save"));
    ASSERT_NE(FindDialog("Success"), nullptr);

    // Read from the database again: the edited phone must have arrived and the role must have
    // survived the same save.
    const User stored = GetUserByID(user.ID, nullptr);
    EXPECT_EQ(stored.Phone, "+254711222333");
    EXPECT_EQ(stored.Role, "Admin");
    EXPECT_TRUE(Login("njeri", "n3w-secret").has_value()) << "the old password came back";
    EXPECT_FALSE(Login("njeri", "secret").has_value());
    // The ID outlives the test, so it is cleared to keep the next one from starting signed in.
    CurrentUserID = ObjectId{};
}

// ---- stored text is shown as it is stored -----------------------------------------------------------

// Every label of every open dialog that shows text looking like markup shows it as plain text.
void ExpectNoMarkup(const char* where)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // The top-level widgets include the main window and hidden dialogs, which are passed over.
        auto* dialog = qobject_cast<QDialog*>(top);
        if (!dialog || !dialog->isVisible())
            continue;
        // A QLabel left on its default format guesses from the text and would draw the tags as
        // bold. An expectation rather than an assertion lets one run report each such label.
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (label->text().contains(QStringLiteral("<b>")))
                EXPECT_EQ(label->textFormat(), Qt::PlainText)
                    << where << ": " << label->text().toStdString() << " shown as markup";
    }
}

// Sends one marked-up string through the places that show stored text: detail dialogs, message
// dialogs and a list with its tool tips.
TEST_F(IntegrityTest, StoredMarkupIsShownAsPlainText)
{
    const std::string bold = "<b>Bold</b>";
    Salary salary;
    // The same text goes into several fields, because each may reach the dialog through a label of
    // its own.
    salary.Phone = salary.IdNumber = salary.AccountType = salary.Occupation = salary.EmploymentType = bold;
    salary.Month = bold;
    showMoreSalaryDetails(window, salary);
    ProcessEvents();
    ExpectNoMarkup("salary details");
    // Closed before the next group, so a failure names the dialogs it really came from.
    CloseAllDialogs();

    LoanRepayment repayment;
    repayment.AccountNumber = repayment.IdNumber = bold;
    showMoreLoanRepaymentDetails(window, repayment);
    ProcessEvents();
    ExpectNoMarkup("repayment details");
    CloseAllDialogs();

    dialogs::ShowInformation(window, "Success", QString::fromStdString(bold + " is added"));
    // Both messages are open together and one check covers them.
    dialogs::ShowError(window, QString::fromStdString(bold));
    ProcessEvents();
    ExpectNoMarkup("message dialogs");
    CloseAllDialogs();

    // A list's tool tip shows the stored text escaped, so Qt does not read it as markup.
    Share share;
    share.ID = ObjectId::New();
    share.Member = bold;
    share.Amount = 10;
    share.CreatedAt = NowStamp();
    ASSERT_TRUE(AddShare(share).has_value());
    QWidget* screen = SharesView(window);
    SetWindowContent(window, screen);
    // The list loads in the background; the row count is waited for separately below, since the
    // loading message may vanish before the row is there.
    ASSERT_TRUE(WaitUntil([] { return FindDialogs("Loading Shares").isEmpty(); }));
    auto* list = screen->findChild<QTableView*>();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return list->model()->rowCount() == 1; }));
    // The cell keeps the raw text, while the tool tip has to be escaped, because Qt tool tips
    // detect markup by themselves.
    EXPECT_EQ(list->model()->data(list->model()->index(0, 0), Qt::DisplayRole).toString(), "<b>Bold</b>");
    EXPECT_EQ(list->model()->data(list->model()->index(0, 0), Qt::ToolTipRole).toString(),
              "&lt;b&gt;Bold&lt;/b&gt;");
}

// ---- deleted lines leave the screen ------------------------------------------------------------------

class DeletedLines : public IntegrityTest
{
protected:
    // Returns only after the list has loaded. It uses an expectation because a fatal assertion
    // needs a function that returns nothing.
    QWidget* ShowShares()
    {
        QWidget* screen = SharesView(window);
        SetWindowContent(window, screen);
        EXPECT_TRUE(Loaded());
        return screen;
    }
    static bool Loaded()
    {
        return WaitUntil([] { return FindDialogs("Loading Shares").isEmpty(); });
    }
    static QTableView* List(QWidget* screen) { return screen->findChild<QTableView*>(); }
    static int Rows(QWidget* screen) { return List(screen)->model()->rowCount(); }
    // Presses the delete button of one line, confirms, and waits until any reload is over, so
    // callers can look at the list at once. An error message the deletion raises stays open for
    // the caller to find.
    static void Delete(QWidget* screen, int row)
    {
        QTableView* list = List(screen);
        QAbstractButton* remove = nullptr;
        // The buttons sit in widgets laid over the last column and may appear later than the rows,
        // so the button is looked for repeatedly.
        ASSERT_TRUE(WaitUntil([&] {
            QWidget* line = list->indexWidget(list->model()->index(row, list->model()->columnCount() - 1));
            remove = line ? line->findChild<QAbstractButton*>("deleteButton") : nullptr;
            return remove != nullptr;
        }));
        QTest::mouseClick(remove, Qt::LeftButton);
        QDialog* confirm = FindDialog("Delete Share");
        ASSERT_NE(confirm, nullptr);
        ASSERT_TRUE(PressButton(confirm, "Yes"));
        ProcessEvents();
        ASSERT_TRUE(Loaded());
    }
    // Returns the new ID so that a test can delete the record behind the screen's back.
    static ObjectId Seed(const std::string& member)
    {
        Share share;
        share.ID = ObjectId::New();
        share.Member = member;
        share.Amount = 10;
        share.CreatedAt = NowStamp();
        EXPECT_TRUE(AddShare(share).has_value());
        return share.ID;
    }
};

// The record is removed after the list was read, so the screen still offers a line whose record is
// gone.
TEST_F(DeletedLines, ARecordAnotherDeskDeletedLeavesTheListAfterItsError)
{
    const ObjectId gone = Seed("Gone Already");
    Seed("Still Here");
    QWidget* screen = ShowShares();
    ASSERT_EQ(Rows(screen), 2);
    ASSERT_TRUE(store::RemoveById<Share>(gone).has_value()); // another desk
    // The list's order is not assumed: with only two rows, the name in row 0 tells which one to
    // delete.
    const int row = List(screen)->model()->data(List(screen)->model()->index(0, 0)).toString() == "Gone Already" ? 0 : 1;
    Delete(screen, row);
    // The user is told that the deletion failed, yet the line must still go, because the record no
    // longer exists.
    EXPECT_NE(FindDialog("Error"), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Rows(screen) == 1; }));
    EXPECT_EQ(List(screen)->model()->data(List(screen)->model()->index(0, 0)).toString(), "Still Here");
}

// Deletes from a filtered list, where the line has to leave the results held for the search as
// well as the database.
TEST_F(DeletedLines, ADeletedRecordLeavesTheHeldSearchResults)
{
    Seed("Wanjiku Kamau");
    Seed("Wanjiku Otieno");
    Seed("Baraka Mwita");
    QWidget* screen = ShowShares();
    auto* entry = Child<QLineEdit>(screen, "searchEntry");
    ASSERT_NE(entry, nullptr);
    QTest::keyClicks(entry, "Wanjiku");
    QTest::mouseClick(Child<QAbstractButton>(screen, "searchButton"), Qt::LeftButton);
    ASSERT_TRUE(Loaded());
    // Two of the three records match "Wanjiku"; after one deletion the search shows one.
    ASSERT_EQ(Rows(screen), 2);
    Delete(screen, 0);
    ASSERT_TRUE(WaitUntil([&] { return Rows(screen) == 1; }));
    // Three were stored and one deleted. Baraka's record, outside the search, has to be among the
    // two left.
    EXPECT_EQ(CountShares(nullptr), 2);
}

// ---- a full disk: every writer checks write, flush and close --------------------------------------

// Runs `write` with files limited to `bytes` (SIGXFSZ ignored, so writes fail with EFBIG instead of
// killing the process), then puts the limit and the signal back.
template <class F> auto WithFileSizeLimit(rlim_t bytes, F write)
{
    // The limit applies to the whole process, background threads included, so `write` must wait
    // for any work it starts before it returns.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Ignored before the limit is lowered and put back only after it is raised again; in any other
    // order a write in between could kill the process.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered. The hard limit stays, since an ordinary process could not
    // raise that one again.
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
    // Kept in a variable so that limit and signal are restored before the result is handed back.
    auto result = write();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    return result;
}

// Gives the names in one folder without entering its subfolders. QDir sorts them by name, so two
// listings can be compared directly.
QStringList FilesUnder(const QString& folder)
{
    QStringList files;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot))
        files << info.fileName();
    return files;
}

// Puts four unrelated writers through the same trial: list the folder, write under the limit,
// expect an error, and find the folder unchanged.
TEST_F(IntegrityTest, EveryWriterReportsAFullDiskAndLeavesNothingHalfWritten)
{
    // An uneven pattern compresses badly, so the saved pictures stay far above the limit used
    // below.
    QImage noise(400, 400, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb((x * 7 + y * 13) % 256, (x * y) % 256, (x + y * 3) % 256));
    ASSERT_TRUE(noise.save("source.png", "PNG"));
    // The folders exist beforehand, so a writer cannot fail merely because its folder is missing.
    ASSERT_TRUE(QDir().mkpath("uploads/details"));
    ASSERT_TRUE(QDir().mkpath("reports"));

    struct Writer
    {
        const char* name;
        QString folder; // where nothing may be left behind
        std::function<std::string()> write; // the error's text, empty when it said success
    };
    // Each lambda turns its writer's own result type into plain text, which lets the loop below
    // treat them alike.
    const Writer writers[] = {
        {"passport photograph", "uploads",
         [] {
             auto saved = saveImageToUploads("source.png", "Jane Doe");
             return saved ? std::string() : saved.error().message;
         }},
        {"organisation logo", "uploads/details",
         [] {
             auto saved = saveLogoToUploads("source.png", "Sacco");
             return saved ? std::string() : saved.error().message;
         }},
        {"statement PDF", "reports",
         [] {
             // 65536 bytes, far more than the 16 allowed, so this write cannot fit.
             auto saved = pdf::WriteFile("reports/statement.pdf", QByteArray(64 * 1024, 'x'));
             return saved ? std::string() : saved.error().message;
         }},
        {"account sequence", ".",
         [] {
             auto issued = NextAccountNumberFromJSON(AccountSequenceFile);
             return issued ? std::string() : issued.error().message;
         }},
    };
    for (const Writer& w : writers) {
        // Adds the writer's name to failures, which the shared loop would otherwise hide.
        SCOPED_TRACE(w.name);
        // Listed before the limit applies and compared by name afterwards, so a leftover temporary
        // file counts as well as a partial target.
        const QStringList before = FilesUnder(w.folder);
        const std::string error = WithFileSizeLimit(16, w.write);
        EXPECT_FALSE(error.empty()) << "a failed write was reported as success";
        EXPECT_EQ(FilesUnder(w.folder), before) << "something was left half-written";
    }
    // The first number failed to be issued, so not even an empty sequence file may remain for the
    // next call to read.
    EXPECT_FALSE(QFile::exists(AccountSequenceFile));
}

// The export writes on a background task: the limit holds until the outcome is on the screen.
TEST_F(IntegrityTest, ACsvExportOnAFullDiskSaysSoAndLeavesNoFile)
{
    // Gives the export a user to write.
    ASSERT_TRUE(Register("njeri", "Lucy Njeri", "User", "+254700111222", "secret").has_value());
    const QStringList before = FilesUnder(".");
    const bool saidError = WithFileSizeLimit(16, [this] {
        ExportUsersToCSV(window);
        // Waits for either outcome, so a wrong success ends the wait at once; the second test then
        // accepts only the error.
        return WaitUntil([] { return FindDialog("Error") || FindDialog("Export Successful"); }, 15'000) &&
               FindDialog("Error") != nullptr;
    });
    EXPECT_TRUE(saidError) << "a failed export was not reported as an error";
    EXPECT_EQ(FindDialog("Export Successful"), nullptr);
    // Covers temporary files as well as the export itself, since any new name in the folder fails
    // the comparison.
    EXPECT_EQ(FilesUnder("."), before) << "something was left half-written";
}

// ---- Check the books ------------------------------------------------------------------------------

class CheckBooksTest : public IntegrityTest
{
protected:
    // Takes the balance as given and does not derive it from repayments, which is how a test
    // creates a loan whose figures disagree.
    static LoanApplication Loan(const std::string& member, double amount, double balance)
    {
        LoanApplication loan{.Member = member, .Status = "Active", .Amount = amount, .Balance = balance};
        loan.ID = ObjectId::New();
        loan.CreatedAt = NowStamp();
        EXPECT_TRUE(AddLoanApplication(loan).has_value());
        return loan;
    }
    // The loan's balance is left alone, so a test that wants a correct loan has to give it the
    // reduced balance itself.
    static void Repayment(const ObjectId& loan, const std::string& member, double amount)
    {
        LoanRepayment payment{.Member = member, .Amount = amount};
        payment.ID = ObjectId::New();
        payment.LoanId = loan;
        payment.CreatedAt = NowStamp();
        EXPECT_TRUE(store::Insert(payment).has_value()); // without its balance change, as a dying server leaves it
    }
    // Takes a number that another member already holds, which the duplicate finding depends on.
    static void SeedMember(const std::string& name, const std::string& number)
    {
        Member m;
        m.ID = ObjectId::New();
        m.Personal.FullName = name;
        m.Account.AccountNumber = number;
        EXPECT_TRUE(AddMember(m).has_value());
    }
};

// Plants each fault once beside a sound record of the same kind, so the exact counts below also
// show that sound records are not reported.
TEST_F(CheckBooksTest, FindsEveryKindOfFaultWithItsFigures)
{
    // Sound: 1000 lent less 100 repaid is the stored 900.
    const LoanApplication right = Loan("Right Rita", 1000, 900);
    Repayment(right.ID, "Right Rita", 100);
    // Faulty: 1000 less 250.5 should leave 749.5, but the stored balance is still 1000.
    const LoanApplication wrong = Loan("Wrong Wanjiru", 1000, 1000);
    Repayment(wrong.ID, "Wrong Wanjiru", 250.5);
    Loan("Cent Chebet", 100, 100.004); // the same to the cent
    // Names a loan ID that was never stored, so the repayment belongs to no loan.
    Repayment(ObjectId::New(), "Orphan Otieno", 75);
    SeedMember("Twin One", "000007");
    SeedMember("Twin Two", "000007");
    SeedMember("Single Sam", "000008");
    Saving saving{.Member = "Gone Gitau", .Amount = 40};
    saving.ID = ObjectId::New();
    // A fresh ID that no stored member has, so the saving belongs to nobody.
    saving.MemberId = ObjectId::New();
    ASSERT_TRUE(AddSaving(saving).has_value());

    std::vector<int> steps;
    // The callback receives the progress and answers whether to go on; true lets the check run to
    // its end.
    const auto report = books::Check([&](int percent) {
        steps.push_back(percent);
        return true;
    });
    ASSERT_TRUE(report) << report.error().message;
    // Only the wrong loan: Rita's figures agree, and Chebet's 100.004 rounds to 100.00.
    ASSERT_EQ(report->loans.size(), 1u);
    EXPECT_EQ(report->loans[0].loanId, wrong.ID);
    EXPECT_EQ(report->loans[0].member, "Wrong Wanjiru");
    EXPECT_EQ(report->loans[0].amount, 1000);
    EXPECT_EQ(report->loans[0].repaid, 250.5);
    EXPECT_EQ(report->loans[0].balance, 1000);
    EXPECT_EQ(report->loans[0].expected, 749.5);
    ASSERT_EQ(report->orphanRepayments.size(), 1u);
    EXPECT_EQ(report->orphanRepayments[0].member, "Orphan Otieno");
    EXPECT_EQ(report->orphanRepayments[0].amount, 75);
    ASSERT_EQ(report->orphanContributions.size(), 1u);
    EXPECT_EQ(report->orphanContributions[0].collection, "savings");
    EXPECT_EQ(report->orphanContributions[0].member, "Gone Gitau");
    ASSERT_EQ(report->duplicateAccounts.size(), 1u);
    EXPECT_EQ(report->duplicateAccounts[0].accountNumber, "000007");
    // One finding lists both holders of 000007; the single holder of 000008 is not reported.
    EXPECT_EQ(report->duplicateAccounts[0].names, (std::vector<std::string>{"Twin One", "Twin Two"}));
    EXPECT_FALSE(report->clean());
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), 0);
    EXPECT_EQ(steps.back(), 100);
    // Progress may repeat a value but must not go back.
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));

    // A cancelled check ends with the cancellation.
    const auto cancelled = books::Check([](int percent) { return percent < 30; });
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message, books::kCancelled);

    // Correct: only while the balance is still the one found.
    books::LoanMismatch stale = report->loans[0];
    // Claims a found balance of 999 while the loan holds 1000, as if it had changed since the
    // check. The correction is refused and the next line finds the loan untouched.
    stale.balance = 999;
    EXPECT_FALSE(books::CorrectBalance(stale));
    EXPECT_EQ(store::FindById<LoanApplication>(wrong.ID, nullptr).Balance, 1000);
    ASSERT_TRUE(books::CorrectBalance(report->loans[0]));
    // The stored balance becomes the expected figure, 1000 - 250.5 = 749.5.
    EXPECT_EQ(store::FindById<LoanApplication>(wrong.ID, nullptr).Balance, 749.5);
    // An empty callback is accepted. The second check confirms the corrected loan is no longer a
    // finding.
    EXPECT_TRUE(books::Check({})->loans.empty());
}

TEST_F(CheckBooksTest, TheScreenListsTheFindingsAndCorrectsAfterAConfirmation)
{
    ASSERT_TRUE(Register("admin", "Ada Admin", "Admin", "+254700000000", "secret").has_value());
    // Signed in as the administrator because the correction is logged under the current user's
    // name.
    CurrentUserID = Login("admin", "secret").value_or(User{}).ID;
    // With the repayment below, 1000 - 200 = 800 is what the balance should be.
    const LoanApplication wrong = Loan("Wrong Wanjiru", 1000, 1000);
    Repayment(wrong.ID, "Wrong Wanjiru", 200);
    SeedMember("Twin One", "000007");
    SeedMember("Twin Two", "000007");

    QWidget* screen = CheckBooksView(window);
    SetWindowContent(window, screen);
    auto* findings = screen->findChild<QTableWidget*>("findings");
    ASSERT_NE(findings, nullptr);
    auto* again = Child<QPushButton>(screen, "checkButton");
    // The check starts with the screen, without a click. The button becoming usable again marks
    // its end.
    ASSERT_TRUE(WaitUntil([&] { return again->isEnabled(); }, 30000));
    EXPECT_EQ(Child<QProgressBar>(screen, "checkProgress")->value(), 100);
    // One loan and one shared account number; the two members holding it make a single row.
    ASSERT_EQ(findings->rowCount(), 2);
    EXPECT_EQ(findings->item(0, 0)->text(), "Loan balance differs");
    EXPECT_EQ(findings->item(0, 1)->text(), "Wrong Wanjiru");
    EXPECT_EQ(findings->item(0, 2)->text(), "Amount 1000, repaid 200, balance 1000, should be 800");
    EXPECT_EQ(findings->item(1, 0)->text(), "Account number held twice");
    EXPECT_EQ(findings->item(1, 1)->text(), "Twin One, Twin Two");

    // Only saves a picture when a folder is set; the checks before and after run either way.
    if (const char* dir = std::getenv("KIVORA_SCREENSHOT_DIR")) {
        window->resize(1000, 600);
        window->show();
        ProcessEvents();
        window->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath("check-books.png"));
    }

    // The fix is a button placed in column 3 of the loan's row. The cast gives null if the cell
    // holds anything else.
    auto* correct = qobject_cast<QPushButton*>(findings->cellWidget(0, 3));
    ASSERT_NE(correct, nullptr);
    QTest::mouseClick(correct, Qt::LeftButton);
    QDialog* confirm = FindDialog("Correct Balance");
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(DialogText(confirm).contains("from 1000 to 800"));
    // Enter presses the button that changes nothing.
    QTest::keyClick(confirm, Qt::Key_Return);
    ProcessEvents();
    // Enter declined the correction, so the stored balance has not moved.
    EXPECT_EQ(store::FindById<LoanApplication>(wrong.ID, nullptr).Balance, 1000);

    // The same button still works, because declining left the row in place.
    QTest::mouseClick(correct, Qt::LeftButton);
    confirm = FindDialog("Correct Balance");
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(PressButton(confirm, "Yes"));
    ProcessEvents();
    EXPECT_EQ(store::FindById<LoanApplication>(wrong.ID, nullptr).Balance, 800);
    EXPECT_NE(FindDialog("Success"), nullptr);
    // Only the corrected loan leaves the list; the shared account number is still to be settled.
    EXPECT_EQ(findings->rowCount(), 1);
    const std::vector<Log> logs = GetAllLogs(nullptr);
    // A single entry although the dialog was opened twice: declining writes nothing to the log.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].User, "Ada Admin");
    EXPECT_EQ(logs[0].Title, "Check the books");
    EXPECT_EQ(logs[0].Status, "SUCCESS");
    EXPECT_NE(logs[0].Action.find("from 1000 to 800"), std::string::npos) << logs[0].Action;
    CurrentUserID = ObjectId{};
}

// ---- a server that accepts connections but never answers ---------------------------------------------

// A tiny TCP proxy in front of the test server. While `hold` is set it still accepts connections but
// forwards nothing either way: to the program, a server that has stopped answering.
class HoldingProxy
{
public:
    // Listens on the loopback address only. The port is left at 0, so the system picks a free one.
    // The thread starts last, because Run needs the listening socket to be ready.
    HoldingProxy(const std::string& upstreamHost, int upstreamPort) : host_(upstreamHost), upstreamPort_(upstreamPort)
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_, 64);
        // getsockname needs the buffer's size on the way in; it then fills in the port the system
        // chose.
        socklen_t len = sizeof addr;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    // The thread has to end before anything is closed, since it polls these descriptors until
    // then. It looks at stop_ again after a wait of at most 50 ms.
    ~HoldingProxy()
    {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            ::close(fd);
        ::close(listen_);
    }
    int Port() const { return port_; }
    // Set by the test while the proxy's thread reads it, hence atomic.
    std::atomic<bool> hold{false};

private:
    // Opens a new connection to the real server, or returns -1 with the socket closed. inet_pton
    // understands only numeric addresses, so a host name has to be translated before it gets here.
    int Upstream() const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(upstreamPort_));
        ::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // One thread accepts connections and copies bytes both ways for all of them, so the list of
    // pairs needs no lock.
    void Run()
    {
        std::vector<std::pair<int, int>> pairs; // client, upstream
        while (!stop_) {
            // Rebuilt each round: entry 0 is the listening socket, then come two entries for each
            // pair, client before upstream. While `hold` is set the pairs are left out, so their
            // bytes wait unread in the system's buffers and flow on once it is cleared.
            std::vector<pollfd> polled{{listen_, POLLIN, 0}};
            if (!hold)
                for (const auto& [client, upstream] : pairs) {
                    polled.push_back({client, POLLIN, 0});
                    polled.push_back({upstream, POLLIN, 0});
                }
            // The short timeout brings the loop back to read stop_ and hold again even when no
            // traffic arrives.
            if (::poll(polled.data(), polled.size(), 50) <= 0)
                continue;
            if (polled[0].revents & POLLIN) {
                const int client = ::accept(listen_, nullptr, nullptr);
                if (client >= 0) {
                    fds_.push_back(client);
                    // If the server cannot be reached, the client's connection stays open without
                    // a partner and nothing is forwarded for it. The destructor closes it.
                    if (const int upstream = Upstream(); upstream >= 0) {
                        fds_.push_back(upstream);
                        pairs.emplace_back(client, upstream);
                    }
                }
            }
            for (std::size_t i = 1; i < polled.size(); ++i) {
                if (!(polled[i].revents & (POLLIN | POLLHUP)))
                    continue;
                // Entries 1 and 2 belong to pair 0, entries 3 and 4 to pair 1. A pair accepted in
                // this round was appended at the end, so the older positions still fit and the new
                // one is polled from the next round.
                const auto& pair = pairs[(i - 1) / 2];
                const int from = polled[i].fd;
                const int to = from == pair.first ? pair.second : pair.first;
                char buffer[65536];
                const ssize_t n = ::read(from, buffer, sizeof buffer);
                // A closed connection reads as 0 and an error as -1; neither has anything to pass
                // on.
                if (n > 0)
                    (void)!::write(to, buffer, static_cast<std::size_t>(n));
            }
        }
    }

    std::string host_;
    int upstreamPort_ = 0;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    // Belongs to the proxy's thread while it runs; the destructor reads it only after the join.
    std::vector<int> fds_;
    std::thread thread_;
};

class HungServerTest : public IntegrityTest
{
protected:
    // The order matters: the proxy is released first, then the client that uses it is dropped,
    // then the proxy itself. The direct connection is restored before the base class clears up.
    void TearDown() override
    {
        if (proxy)
            proxy->hold = false; // the pools say goodbye to the server as they go
        ResetClientForTesting();
        proxy.reset();
        ConnectTestDatabase();
        IntegrityTest::TearDown();
    }
    // Stays null when the test is skipped before building it, which is why TearDown checks.
    std::unique_ptr<HoldingProxy> proxy;
};

// Puts the program behind the proxy, shows that calls get through, then stops the answers and
// measures how long a read and a write take to give up.
TEST_F(HungServerTest, CallsFromTheWindowGiveUpInTimeAndAWriteSaysWhatBecameOfIt)
{
    // The test server's address, from its connection string (mongodb://host:port/...).
    const std::string uri = TestDatabaseUri();
    const std::size_t start = uri.find("//") + 2;
    const std::string hostPort = uri.substr(start, uri.find_first_of("/?", start) - start);
    const std::size_t colon = hostPort.rfind(':');
    // A comma means several servers, and the proxy can stand in front of only one.
    if (colon == std::string::npos || hostPort.find(',') != std::string::npos)
        GTEST_SKIP() << "needs a single host:port server, not " << uri;
    // The proxy needs a numeric address, so localhost is replaced by the loopback address.
    proxy = std::make_unique<HoldingProxy>(hostPort.substr(0, colon) == "localhost" ? "127.0.0.1"
                                                                                     : hostPort.substr(0, colon),
                                           std::stoi(hostPort.substr(colon + 1)));
    // Drops the client connected directly to the server, so that the next connection goes through
    // the proxy.
    ResetClientForTesting();
    ConnectDB("mongodb://127.0.0.1:" + std::to_string(proxy->Port()), nullptr);
    ASSERT_NE(Client(), nullptr);
    // Shows the proxy works before it is held; without this, the failures below could come from a
    // connection that never existed.
    ASSERT_TRUE(GetLoanApplicationsStats(std::chrono::seconds(5)).has_value()); // answered through the proxy

    proxy->hold = true;
    using Clock = std::chrono::steady_clock;

    // The dashboard's statistics give up after their 5 seconds.
    auto began = Clock::now();
    const auto stats = GetLoanApplicationsStats(std::chrono::seconds(5));
    auto took = Clock::now() - began;
    EXPECT_FALSE(stats.has_value());
    // Four seconds more than the limit given to the call, which leaves room for a slow machine but
    // still catches a call that hangs.
    EXPECT_LT(took, std::chrono::seconds(9));

    // A write made on the event thread gives up after about 10 seconds and says what became of it: its check
    // for a restore went unanswered, so the write itself was never sent and nothing was saved.
    Share share;
    share.ID = ObjectId::New();
    share.Member = "Held";
    share.Amount = 10;
    began = Clock::now();
    const Status added = AddShare(share);
    took = Clock::now() - began;
    ASSERT_FALSE(added.has_value());
    // Allows about six seconds beyond the expected ten.
    EXPECT_LT(took, std::chrono::seconds(16));
    EXPECT_TRUE(added.error().message.starts_with("the database server did not answer in time, so nothing was "
                                                  "saved"))
        << added.error().message;
    // The failure is certain, not open: the user may enter the share again without fear of a
    // duplicate.
    EXPECT_FALSE(OutcomeUnknown(added.error()));
}

} // namespace
} // namespace kivora::testing
