// The "Import Payments" screen: a clerk (no administrator) opens it from the sidebar, chooses a statement,
// reads the preview and posts it.

#include "gui/gui_support.h"
#include "helpers/session.h"
#include "utils/importCheckoff.h"
#include "utils/importPosting.h"
#include "utils/store.h"
#include "views/dialogs.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace kivora {
namespace {

using testing::Child;

// Takes payment files from the file chooser to stored records against a test database. SetUp gives
// each test the same clerk, three members and a five-payment statement. Choose loads that
// statement into the preview, Row reads a table line back as text, and the tests then export, fix,
// leave out, post or undo payments and compare screen, messages and store. Choose and Row work on
// the screen currently shown, so a test has to open the import screen first. CurrentUserID is
// shared with the screens, and changing it is how a test switches from clerk to administrator.
class ImportScreen : public testing::GuiDbTest
{
protected:
    void SetUp() override
    {
        GuiDbTest::SetUp();
        // A fatal assertion in the base set-up returns only from that function, so without this
        // check the inserts below would run against a fixture that is not ready.
        if (HasFatalFailure())
            return;
        User clerk;
        clerk.ID = ObjectId::New();
        clerk.Username = "clerk";
        clerk.FullName = "Clerk One";
        clerk.Role = "User";
        ASSERT_TRUE(store::Insert(clerk));
        // Signs the clerk in without the login screen. The log entry checked after posting has to
        // carry this user's full name.
        CurrentUserID = clerk.ID;

        // The columns are full name, account number, account type and phone. The account type
        // matters later: it decides whether a matched payment is previewed as shares or savings.
        const char* names[][4] = {{"Wanjiku Kamau", "000101", "Shares", "0722100100"},
                                  {"Brian Otieno", "000102", "Savings", "0722100200"},
                                  {"Achieng Odhiambo", "000103", "Shares", "0722100300"}};
        for (const auto& n : names) {
            Member m;
            m.ID = ObjectId::New();
            m.Personal.FullName = n[0];
            // The ID number is the account number with a 2 in front, so 000101 gives 2000101. The
            // two therefore differ in the member text of the preview, where both appear.
            m.Personal.IdNumber = std::string("2") + n[1];
            m.Account.AccountNumber = n[1];
            m.Account.AccountType = n[2];
            m.Contact.Phone = n[3];
            ASSERT_TRUE(store::Insert(m));
        }
        ASSERT_TRUE(folder.isValid());
        // The file name is checked later: the exceptions export builds its own name from it, and
        // the import history and the undo question show it.
        path = folder.filePath("statement.csv");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Organization Name:,Kivora SACCO\n"
                   "Receipt No.,Completion Time,Details,Transaction Status,Paid In,Withdrawn,Other Party Info,"
                   "Linked Transaction ID,A/C No.\n"
                   "RC11,2026-03-02 08:15:00,Pay Bill,Completed,\"1,500.00\",,0722 100 100 - WANJIKU KAMAU,,101\n"
                   "RC12,2026-03-02 09:40:00,Pay Bill,Completed,750.00,,0722 100 200 - BRIAN OTIENO,,000102\n"
                   "RC13,2026-03-02 10:05:00,Pay Bill,Failed,300.00,,0722 100 300 - ACHIENG O,,103\n"
                   "RC14,2026-03-02 11:30:00,Pay Bill,Completed,2000.00,,0722 999 999 - PETER N,,000999\n"
                   "RC15,2026-03-02 12:00:00,Pay Bill,Completed,400.00,,0722100300 - MARY ODHIAMBO,,\n");
    }

    // Looks the table up on each call instead of keeping a pointer, because navigation replaces
    // the content. The result is null while no import screen is shown.
    QTableWidget* Rows() const { return Child<QTableWidget>(Content(), "importRows"); }
    // Needs an existing row with an item in each cell, since item() returns null for an empty one.
    // Callers therefore wait for the row count first.
    QStringList Row(int row) const
    {
        QStringList cells;
        for (int c = 0; c < Rows()->columnCount(); ++c)
            cells << Rows()->item(row, c)->text();
        return cells;
    }
    void Choose()
    {
        // The answer has to be in place before the click, because the click is what asks for a
        // file.
        dialogs::SetNextFileOpenAnswer(path);
        QTest::mouseClick(Child<QPushButton>(Content(), "chooseFileButton"), Qt::LeftButton);
        // The table fills some time after the click. Five rows are expected, because skipped and
        // unmatched payments are listed too.
        ASSERT_TRUE(testing::WaitUntil([&] { return Rows()->rowCount() == 5; }));
    }

    // Lives as long as the fixture, so the statement is still on disk when the preview is read
    // again after posting.
    QTemporaryDir folder;
    QString path;
};

// Follows one statement from the sidebar through preview, export and posting to the preview read
// again, so each stage starts from what the one before it left.
TEST_F(ImportScreen, AClerkPreviewsAndPostsAStatement)
{
    // In the sidebar under Contributions, for every role that records contributions.
    navigation.showMembers();
    ASSERT_TRUE(testing::WaitForLoads());
    auto* entry = Child<QPushButton>(window, "Import Payments");
    ASSERT_NE(entry, nullptr);
    entry->click(); // the Contributions section may be folded
    ASSERT_TRUE(testing::WaitUntil([&] { return Child<QTableWidget>(Content(), "importRows") != nullptr; }));
    auto* post = Child<QPushButton>(Content(), "postButton");
    // Nothing has been chosen yet, so there is nothing to post.
    EXPECT_FALSE(post->isEnabled());

    Choose();
    // Account 101 in the file finds member 000101, and "1,500.00" is read as 1500.00. The cells
    // are file line, state, member, product, amount and note.
    EXPECT_EQ(Row(0), (QStringList{"3", "ready", QString::fromUtf8("Wanjiku Kamau \u00b7 000101 \u00b7 2000101"),
                                   "Shares", "1500.00", ""}));
    EXPECT_EQ(Row(1), (QStringList{"4", "ready", QString::fromUtf8("Brian Otieno \u00b7 000102 \u00b7 2000102"),
                                   "Savings", "750.00", ""}));
    // A payment that did not complete counts for nothing: its 300.00 is shown as 0.00, and it is
    // neither ready nor an exception.
    EXPECT_EQ(Row(2), (QStringList{"5", "skipped", "", "", "0.00", "status Failed"}));
    // Only line and state are compared here; the reason is checked word for word in the exported
    // file below.
    EXPECT_EQ(Row(3).mid(0, 2), (QStringList{"6", "exception"}));
    // RC15 names no account, so its phone 0722100300 leads to Achieng. The row is ready, but the
    // note tells the clerk how the member was found.
    EXPECT_EQ(Row(4)[1], "ready");
    EXPECT_TRUE(Row(4)[5].contains("matched by the paying phone")) << Row(4)[5].toStdString();
    const QString summary = Child<QLabel>(Content(), "importSummary")->text();
    // Shares are 1500 + 400 = 1900 from RC11 and RC15, savings the 750 of RC12.
    EXPECT_TRUE(summary.contains("To post: Shares: 2 (1900.00), Savings: 1 (750.00)")) << summary.toStdString();

    // The exceptions go to a CSV file for follow-up.
    ASSERT_TRUE(EnterWorkingFolder());
    // The export goes to the current directory, which is why the test moved to a working folder
    // before this click.
    auto* exportButton = Child<QPushButton>(Content(), "exportExceptionsButton");
    ASSERT_TRUE(exportButton->isEnabled());
    exportButton->click();
    // The file is opened only after this message, when writing has ended.
    ASSERT_TRUE(testing::WaitUntil([] { return testing::FindDialog("Export Successful") != nullptr; }));
    testing::CloseAllDialogs();
    QFile exported(QDir::current().filePath("import-exceptions-statement.csv"));
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    // Compared whole, so an extra line would fail too: the skipped RC13 must not appear among the
    // exceptions. The member column is empty because nobody was matched.
    EXPECT_EQ(exported.readAll(),
              "Line,Receipt No.,Completion Time,Other Party Info,A/C No.,Amount,Member,Reason\n"
              "6,RC14,2026-03-02 11:30:00,0722 999 999 - PETER N,000999,2000.00,,no member with account number "
              "000999 and no member with the paying phone\n");

    ASSERT_TRUE(post->isEnabled());
    QTest::mouseClick(post, Qt::LeftButton);
    ASSERT_TRUE(testing::WaitUntil([] { return testing::FindDialog("Import Payments") != nullptr; }));
    // 1500 + 750 + 400 = 2650. The skipped payment is counted nowhere in this message.
    EXPECT_EQ(testing::DialogText(testing::FindDialog("Import Payments")),
              "Posted 3 payment(s) (2650.00); 0 already posted, 1 exception(s).");
    testing::CloseAllDialogs();
    // The preview is read again: what was posted is now "already posted".
    ASSERT_TRUE(testing::WaitUntil([&] { return Rows()->rowCount() == 5 && Row(0)[1] == "already posted"; }));
    // Three rows are now already posted, one is skipped and one is an exception, so nothing is
    // left for the button.
    EXPECT_FALSE(Child<QPushButton>(Content(), "postButton")->isEnabled());
    // A failed read becomes an empty list, which fails the size check instead of ending the test
    // program.
    EXPECT_EQ(store::TryReadAll<Share>().value_or(std::vector<Share>{}).size(), 2u);
    EXPECT_EQ(store::TryReadAll<Saving>().value_or(std::vector<Saving>{}).size(), 1u);
    auto logs = store::TryReadAll<Log>();
    ASSERT_TRUE(logs);
    // One entry stands for the whole posting, not one for each payment.
    ASSERT_EQ(logs->size(), 1u);
    EXPECT_EQ(logs->front().User, "Clerk One");
}

// An exception is put right in the preview: the member chosen through the member chooser, the row checked
// again, posted to that member; another row is left out and stays unposted.
TEST_F(ImportScreen, AnExceptionIsFixedInThePreviewWithTheMemberChooser)
{
    navigation.showImportPayments();
    ASSERT_TRUE(testing::WaitUntil([&] { return Rows() != nullptr; }));
    Choose();
    ASSERT_EQ(Row(3).mid(0, 2), (QStringList{"6", "exception"}));
    auto* fix = Child<QPushButton>(Content(), "fixRowButton");
    auto* leaveOut = Child<QPushButton>(Content(), "leaveOutButton");
    // The buttons follow the current row, and row 2 is RC13, the failed payment.
    Rows()->setCurrentCell(2, 0); // skipped: nothing to choose
    EXPECT_FALSE(fix->isEnabled());
    EXPECT_FALSE(leaveOut->isEnabled());

    // F2 on the exception opens the chooser, as on any list's line.
    Rows()->setFocus();
    Rows()->setCurrentCell(3, 0);
    EXPECT_TRUE(fix->isEnabled());
    QTest::keyClick(Rows(), Qt::Key_F2);
    QDialog* dialog = testing::WaitForActiveDialog("Fix Line 6");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(Child<QLabel>(dialog, "fixPayment")->text().contains("RC14"));
    auto* chooser = Child<QComboBox>(dialog, "member");
    ASSERT_NE(chooser, nullptr);
    // The three seeded members and no blank entry.
    EXPECT_EQ(chooser->count(), 3);
    // The typing helpers below name no widget, so their keys go to whatever has the focus. Typing
    // before the chooser has it would lose them.
    ASSERT_TRUE(testing::WaitForFocusIn(chooser));
    testing::TypeKeys("achieng");
    // Down picks the suggestion and Return accepts it. Return must not close the dialog as well,
    // since its other boxes are read next.
    testing::PressKey(Qt::Key_Down);
    testing::PressKey(Qt::Key_Return);
    ASSERT_EQ(chooser->currentText(), QString::fromUtf8("Achieng Odhiambo \u00b7 000103 \u00b7 2000103"));
    // A "Shares" account without a loan takes shares only, so they are chosen.
    auto* product = Child<QComboBox>(dialog, "product");
    EXPECT_EQ(testing::Options(product), (QStringList{"Shares"}));
    EXPECT_EQ(product->currentText(), "Shares");
    // This member has no loan that a payment could go to.
    EXPECT_FALSE(Child<QComboBox>(dialog, "loan")->isEnabled());
    ASSERT_TRUE(testing::PressButton(dialog, "Apply"));

    // Checked again: the payer's name shares nothing with hers, which is shown, not refused.
    ASSERT_TRUE(testing::WaitUntil([&] { return Row(3)[1] == "warning"; }));
    EXPECT_EQ(Row(3)[2], QString::fromUtf8("Achieng Odhiambo \u00b7 000103 \u00b7 2000103"));
    EXPECT_EQ(Row(3)[3], "Shares");
    // The payer's name alone does not block a posting: the row is a warning, and the totals below
    // include it.
    EXPECT_EQ(Row(3)[5], "chosen in the preview; the payer PETER N shares no name with the member");
    // The new check refills the row but must not move the clerk away from it.
    EXPECT_EQ(Rows()->currentRow(), 3);
    QLabel* summary = Child<QLabel>(Content(), "importSummary");
    // The 2000 of RC14 joins the shares: 1900 + 2000 = 3900 in three payments.
    EXPECT_TRUE(summary->text().contains("To post: Shares: 3 (3900.00), Savings: 1 (750.00)"))
        << summary->text().toStdString();

    // The payment matched by phone is left out.
    Rows()->setCurrentCell(4, 0);
    ASSERT_TRUE(leaveOut->isEnabled());
    leaveOut->click();
    // Read straight after the click, so leaving a row out has to change the table and the summary
    // within the click itself.
    EXPECT_EQ(Row(4)[1], "exception");
    EXPECT_TRUE(Row(4)[5].startsWith("left out in the preview")) << Row(4)[5].toStdString();
    // Without the 400 of RC15 the shares fall from 3900 to 3500.
    EXPECT_TRUE(summary->text().contains("To post: Shares: 2 (3500.00), Savings: 1 (750.00)"))
        << summary->text().toStdString();

    auto* post = Child<QPushButton>(Content(), "postButton");
    ASSERT_TRUE(post->isEnabled());
    post->click();
    ASSERT_TRUE(testing::WaitUntil([] { return testing::FindDialog("Import Payments") != nullptr; }));
    // 1500 + 750 + 2000 = 4250. The one exception is now the row left out, no longer RC14.
    EXPECT_EQ(testing::DialogText(testing::FindDialog("Import Payments")),
              "Posted 3 payment(s) (4250.00); 0 already posted, 1 exception(s).");
    testing::CloseAllDialogs();
    // RC14 is recognised as posted although its account number still belongs to nobody, so the new
    // reading goes by the payment and not by the member match.
    ASSERT_TRUE(testing::WaitUntil([&] { return Rows()->rowCount() == 5 && Row(3)[1] == "already posted"; }));
    EXPECT_EQ(Row(4)[1], "ready"); // left out, so still to post
    Member achieng;
    for (const Member& m : store::TryReadAll<Member>().value_or(std::vector<Member>{}))
        if (m.Account.AccountNumber == "000103")
            achieng = m;
    // Searched by the chosen member's ID: the share must belong to Achieng, not to the number
    // 000999 in the file. The 400 left out must not be there either.
    auto shares = store::TryFindByMember<Share>(achieng.ID);
    ASSERT_TRUE(shares);
    ASSERT_EQ(shares->size(), 1u);
    EXPECT_EQ(shares->front().Amount, 2000);
    EXPECT_EQ(shares->front().Member, "Achieng Odhiambo");
}

// The history lists each batch; only an administrator may undo one, after a confirmation.
TEST_F(ImportScreen, AnAdministratorUndoesABatchFromTheHistory)
{
    // The batch is posted through the import functions directly, so this test depends on the
    // history screen and not on the preview screen.
    auto file = imports::PreviewFile(path.toStdString());
    ASSERT_TRUE(file) << file.error().message;
    imports::PostOptions options;
    options.fileName = file->fileName;
    options.sha256 = file->sha256;
    options.user = "Clerk One";
    ASSERT_TRUE(imports::PostPreview(file->preview, options));

    // Opens the history afresh and waits for its single batch. It is called again after the user
    // changes, and widgets fetched before that call must not be used after it.
    const auto open = [&] {
        navigation.showImportHistory();
        return testing::WaitUntil([&] {
            auto* table = Child<QTableWidget>(Content(), "importBatches");
            return table && table->rowCount() == 1;
        });
    };
    ASSERT_TRUE(open());
    auto* table = Child<QTableWidget>(Content(), "importBatches");
    QStringList cells;
    // Starts at column 1, so column 0 is not compared. The state "posted" is therefore table
    // column 4, the one read again after the undo.
    for (int c = 1; c < 8; ++c)
        cells << table->item(0, c)->text();
    EXPECT_EQ(cells,
              (QStringList{"statement.csv", "M-Pesa paybill statement", "Clerk One", "posted", "3", "2650.00", "1"}));
    // For a clerk the button is not created at all, rather than shown disabled.
    EXPECT_EQ(Child<QPushButton>(Content(), "undoButton"), nullptr) << "a clerk cannot undo";

    User admin;
    admin.ID = ObjectId::New();
    admin.Username = "admin";
    admin.FullName = "Admin One";
    admin.Role = "Admin";
    ASSERT_TRUE(store::Insert(admin));
    // The role takes effect on the screen opened next, hence the second open() below.
    CurrentUserID = admin.ID;
    ASSERT_TRUE(open());
    // The payment nobody could be matched to waits, until an administrator dismisses it with a reason.
    auto* unposted = Child<QTableWidget>(Content(), "receivedNotPosted");
    ASSERT_TRUE(testing::WaitUntil([&] { return unposted->rowCount() == 1; }));
    EXPECT_EQ(unposted->item(0, 2)->text(), "RC14");
    EXPECT_EQ(unposted->item(0, 3)->text(), "2000.00");
    Child<QPushButton>(Content(), "dismissButton")->click();
    QDialog* dismiss = nullptr;
    // The lambda keeps the dialog it finds, so the pointer is ready once the wait succeeds.
    ASSERT_TRUE(testing::WaitUntil([&] { return (dismiss = testing::FindDialog("Dismiss Payment")) != nullptr; }));
    Child<QLineEdit>(dismiss, "dismissReason")->setText("paid to the wrong paybill, refunded");
    ASSERT_TRUE(testing::PressButton(dismiss, "Dismiss"));
    ASSERT_TRUE(testing::WaitUntil([&] {
        // Fetched again in each round and checked for null, because the refresh may rebuild the
        // screen.
        auto* t = Child<QTableWidget>(Content(), "receivedNotPosted");
        return t && t->rowCount() == 0;
    }));
    auto* undo = Child<QPushButton>(Content(), "undoButton");
    ASSERT_NE(undo, nullptr);
    undo->click();
    QDialog* confirm = nullptr;
    ASSERT_TRUE(testing::WaitUntil([&] { return (confirm = testing::FindDialog("Undo Import")) != nullptr; }));
    EXPECT_TRUE(testing::DialogText(confirm).contains("Remove the 3 record(s) of statement.csv (2650.00)"));
    ASSERT_TRUE(testing::PressButton(confirm, "Yes"));
    ASSERT_TRUE(testing::WaitUntil([] {
        // The question and the result share the title "Undo Import", so the title alone could
        // still mean the question; the text tells them apart.
        QDialog* done = testing::FindDialog("Undo Import");
        return done && testing::DialogText(done) == "3 record(s) removed (2650.00).";
    }));
    testing::CloseAllDialogs();
    // An undone batch stays in the history with a new state; only its records go.
    ASSERT_TRUE(testing::WaitUntil([&] {
        auto* t = Child<QTableWidget>(Content(), "importBatches");
        return t && t->rowCount() == 1 && t->item(0, 4) && t->item(0, 4)->text() == "undone";
    }));
    // A failed count becomes -1, so it cannot pass for an empty collection.
    EXPECT_EQ(store::TryCount<Share>().value_or(-1), 0);
    EXPECT_EQ(store::TryCount<Saving>().value_or(-1), 0);
}

// A check-off schedule: the columns mapped once for the employer, nothing posted until the schedule adds up to
// the remittance.
TEST_F(ImportScreen, ACheckoffScheduleIsMappedOnceAndPostsOnlyWhenItAddsUp)
{
    // A title line precedes the headers, and each person pays into a different column: 1000 shares
    // and 2000 deposits, 3000 in all.
    const QString schedule = folder.filePath("acme-2026-03.csv");
    QFile file(schedule);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("ACME LTD - CHECK-OFF MARCH 2026\n"
               "Payroll No,Staff Name,Member A/C,Shares,Deposits\n"
               "P1,Wanjiku Kamau,000101,1000.00,\n"
               "P2,Brian Otieno,000102,,2000.00\n");
    // Closed here because the screen reads the file within this same function, and text still
    // buffered would be missing from it.
    file.close();

    navigation.showImportPayments();
    ASSERT_TRUE(testing::WaitUntil([&] { return Child<QComboBox>(Content(), "importKind") != nullptr; }));
    Child<QComboBox>(Content(), "importKind")->setCurrentIndex(1);
    Child<QComboBox>(Content(), "employer")->setEditText("Acme Ltd");
    Child<QLineEdit>(Content(), "period")->setText("2026-03");
    Child<QLineEdit>(Content(), "received")->setText("28-03-2026");
    // Deliberately 500 below the schedule's total, and typed with a thousands comma.
    Child<QLineEdit>(Content(), "remitted")->setText("2,500");
    dialogs::SetNextFileOpenAnswer(schedule);
    Child<QPushButton>(Content(), "chooseFileButton")->click();
    auto* summary = Child<QLabel>(Content(), "importSummary");
    ASSERT_TRUE(testing::WaitUntil(
        [&] { return summary->text() == "No column mapping is saved for Acme Ltd: press Map Columns."; }));

    Child<QPushButton>(Content(), "mapColumnsButton")->click();
    QDialog* map = nullptr;
    ASSERT_TRUE(testing::WaitUntil([&] { return (map = testing::FindDialog("Map Columns")) != nullptr; }));
    // findText gives -1 for a header that is not offered, and setting that index would silently
    // clear the box, so it is checked first.
    const auto choose = [&](const char* box, const char* header) {
        auto* combo = Child<QComboBox>(map, box);
        ASSERT_NE(combo, nullptr) << box;
        const int at = combo->findText(header);
        ASSERT_GE(at, 0) << header;
        combo->setCurrentIndex(at);
    };
    choose("memberColumn", "Member A/C");
    choose("nameColumn", "Staff Name");
    choose("sharesColumn", "Shares");
    choose("savingsColumn", "Deposits");
    EXPECT_TRUE(Child<QLabel>(map, "mappingNotice")->text().contains("yields one exception"));
    ASSERT_TRUE(testing::PressButton(map, "Save"));

    // Saving the mapping loads the preview by itself, without choosing the file again.
    ASSERT_TRUE(testing::WaitUntil([&] { return Rows()->rowCount() == 2; }));
    EXPECT_TRUE(summary->text().contains("Schedule total 3000.00, remitted 2500.00: they differ by 500.00"))
        << summary->text().toStdString();
    auto* post = Child<QPushButton>(Content(), "postButton");
    EXPECT_FALSE(post->isEnabled());
    Child<QLineEdit>(Content(), "remitted")->setText("3000");
    // No wait: correcting the amount to 3000 has to enable the button at once.
    ASSERT_TRUE(post->isEnabled());
    post->click();
    ASSERT_TRUE(testing::WaitUntil([] { return testing::FindDialog("Import Payments") != nullptr; }));
    EXPECT_EQ(testing::DialogText(testing::FindDialog("Import Payments")),
              "Posted 2 payment(s) (3000.00); 0 already posted, 0 exception(s).");
    auto shares = store::TryReadAll<Share>();
    ASSERT_TRUE(shares);
    ASSERT_EQ(shares->size(), 1u);
    // The payment date comes from the received field, read day first, and not from the period.
    EXPECT_EQ(shares->front().DateOfPayment, DateTime::FromCivil(2026, 3, 28));
    // Found in lower case although saved as "Acme Ltd". A failed read and a missing mapping both
    // end as an empty value here.
    EXPECT_TRUE(imports::LoadMapping("acme ltd").value_or(std::nullopt).has_value());
}

// Makes a picture for people to look at and runs only when a target folder is set.
TEST_F(ImportScreen, ScreenshotOfThePreview)
{
    const QString target = qEnvironmentVariable("KIVORA_SCREENSHOT_DIR");
    if (target.isEmpty())
        GTEST_SKIP() << "KIVORA_SCREENSHOT_DIR not set";
    window->resize(1100, 600);
    navigation.showImportPayments();
    Choose();
    testing::ProcessEvents();
    // Gives the window time to finish painting before it is grabbed.
    QTest::qWait(100);
    ASSERT_TRUE(window->grab().save(QDir(target).filePath("import-preview.png")));
}

} // namespace
} // namespace kivora
