// The Account window opened from a member's details sheet, the consolidated statement written from it
// and checked again through "Verify a statement", and the guarantor figures of the loan screens.

#include "gui/gui_support.h"

#include "helpers/accountStatement.h"
#include "utils/store.h"
#include "views/account.h"
#include "views/dialogs.h"
#include "views/guarantorFigures.h"
#include "views/loanApplication.h"
#include "views/members.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace kivora;
using namespace kivora::testing;

namespace {

DateTime Day(int year, int month, int day)
{
    return DateTime::FromCivil(year, month, day);
}

// Stores a member and, when shares is above zero, one share payment dated 5 March 2025, which
// falls inside the 2025 statement period used below. Failures are reported with EXPECT because
// ASSERT cannot be used in a function that returns a value.
Member Seed(const std::string& name, const std::string& account, double shares)
{
    Member m;
    m.ID = ObjectId::New();
    m.Personal.FullName = name;
    m.Personal.IdNumber = "ID" + account;
    m.Account.AccountNumber = account;
    m.Account.AccountType = "Shares";
    m.CreatedAt = m.UpdatedAt = NowStamp();
    EXPECT_TRUE(AddMember(m));
    if (shares > 0) {
        Share s;
        s.ID = ObjectId::New();
        s.MemberId = m.ID;
        s.Member = name;
        s.Amount = shares;
        s.DateOfPayment = s.CreatedAt = Day(2025, 3, 5);
        EXPECT_TRUE(AddShare(s));
    }
    return m;
}

// Amount and balance are stored as given, and no repayment is made to explain a difference; the
// caller adds one. Each guarantor is kept as an id with a copy of the name, and the pointers are
// needed only during the call.
LoanApplication SeedLoan(const Member& borrower, double amount, double balance, const std::string& status,
                         std::vector<const Member*> guarantors)
{
    LoanApplication l;
    l.ID = ObjectId::New();
    l.MemberId = borrower.ID;
    l.Member = borrower.Personal.FullName;
    l.AccountNumber = borrower.Account.AccountNumber;
    l.Status = status;
    l.Purpose = "School fees";
    l.Amount = amount;
    l.Balance = balance;
    l.CreatedAt = Day(2025, 4, 1);
    for (const Member* g : guarantors)
        l.Guarantors.push_back({g->ID, g->Personal.FullName});
    EXPECT_TRUE(AddLoanApplication(l));
    return l;
}

// A null table or an unset cell reads as an empty string, so a comparison fails instead of the
// test crashing.
QString Cell(QTableWidget* table, int row, int column)
{
    QTableWidgetItem* item = table ? table->item(row, column) : nullptr;
    return item ? item->text() : QString();
}

// Every test starts from the same figures. Amina holds 2500 in shares and 300 in savings, and owes
// 8000 of a 10000 loan backed by Baraka and Chebet. Baraka holds 1000 in shares and has a pending
// loan of 6000 backed by Amina and Chebet. Chebet holds 500 in shares and is then deleted as a
// member.
class AccountWindow : public GuiDbTest
{
protected:
    Member amina, baraka, chebet;

    void SetUp() override
    {
        GuiDbTest::SetUp();
        // The markup in the name shows whether a screen prints stored text literally, and its
        // characters also exercise the naming of the statement file.
        amina = Seed("Amina <b>Wanjiru</b>", "100001", 2500);
        baraka = Seed("Baraka Otieno", "100002", 1000);
        chebet = Seed("Chebet Kiprop", "100003", 500);
        Saving saving;
        saving.ID = ObjectId::New();
        saving.MemberId = amina.ID;
        saving.Amount = 300;
        // Dated before 2025, so a statement for that year carries these 300 in an opening total
        // and not among the year's payments.
        saving.DateOfPayment = saving.CreatedAt = Day(2024, 12, 1);
        ASSERT_TRUE(AddSaving(saving));
        const LoanApplication own = SeedLoan(amina, 10000, 8000, "Active", {&baraka, &chebet});
        LoanRepayment r;
        r.ID = ObjectId::New();
        r.MemberId = amina.ID;
        r.LoanId = own.ID;
        r.FormOfPayment = "Cash";
        // Accounts for the loan's balance: 10000 less 2000 leaves the 8000 passed to SeedLoan.
        r.Amount = 2000;
        r.CreatedAt = r.UpdatedAt = Day(2025, 5, 1);
        ASSERT_TRUE(store::Insert(r));
        SeedLoan(baraka, 6000, 6000, "Pending", {&amina, &chebet});
        // Deleted only after both loans name this member, so the screens meet a guarantor who has
        // left the register. The local object keeps its id and name.
        ASSERT_TRUE(DeleteMember(chebet.ID, nullptr));
    }

    // Opens the details sheet as the members register does and presses "Account" on it.
    QDialog* OpenAccount()
    {
        showMoreMemberDetails(window, amina);
        ProcessEvents();
        QDialog* sheet = FindDialog(QStringLiteral("More Details"));
        EXPECT_NE(sheet, nullptr);
        auto* button = Child<QPushButton>(sheet, QStringLiteral("memberAccountButton"));
        EXPECT_NE(button, nullptr);
        // The caller's ASSERT on the returned pointer ends the test, since this function can only
        // record the failure.
        if (!button)
            return nullptr;
        EXPECT_EQ(button->text(), QStringLiteral("Account"));
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_TRUE(WaitUntil([] { return FindDialog(QStringLiteral("Account")) != nullptr; }));
        QDialog* account = FindDialog(QStringLiteral("Account"));
        auto* totals = Child<QTableWidget>(account, QStringLiteral("accountTotals"));
        // The figures arrive after the window opens. Four rows, one each for shares, savings,
        // salary and business, are the sign that the totals are filled in.
        EXPECT_TRUE(WaitUntil([totals] { return totals && totals->rowCount() == 4; }));
        return account;
    }
};

TEST_F(AccountWindow, OpensFromTheDetailsSheetWithEveryFigure)
{
    QDialog* account = OpenAccount();
    ASSERT_NE(account, nullptr);

    // Stored texts are shown as they are, never as markup.
    QStringList details;
    for (QLabel* label : account->findChildren<QLabel*>(QStringLiteral("accountDetail"))) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        details << label->text();
    }
    EXPECT_TRUE(details.contains(QStringLiteral("Amina <b>Wanjiru</b>")));
    EXPECT_TRUE(details.contains(QStringLiteral("100001")));

    auto* totals = Child<QTableWidget>(account, QStringLiteral("accountTotals"));
    // Each row is a kind of payment with its number of entries and their sum. Kinds without
    // payments still have a row, with 0 and 0.00.
    const QString expected[4][3] = {{"Shares", "1", "2500.00"},
                                    {"Savings", "1", "300.00"},
                                    {"Salary", "0", "0.00"},
                                    {"Business", "0", "0.00"}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(Cell(totals, r, c), expected[r][c]) << r << "," << c;

    auto* loans = Child<QTreeWidget>(account, QStringLiteral("accountLoans"));
    ASSERT_NE(loans, nullptr);
    ASSERT_EQ(loans->topLevelItemCount(), 1);
    // Columns 3, 4 and 5 hold the amount, the sum repaid and the balance: 10000 - 2000 = 8000. The
    // single child row is the repayment itself, with its amount under the repaid column.
    QTreeWidgetItem* loan = loans->topLevelItem(0);
    EXPECT_EQ(loan->text(1), "Active");
    EXPECT_EQ(loan->text(3), "10000.00");
    EXPECT_EQ(loan->text(4), "2000.00");
    EXPECT_EQ(loan->text(5), "8000.00");
    ASSERT_EQ(loan->childCount(), 1);
    EXPECT_EQ(loan->child(0)->text(4), "2000.00");

    auto* guarantors = Child<QTableWidget>(account, QStringLiteral("accountGuarantors"));
    // Rows follow the order in which SeedLoan was given the guarantors. The deleted one is still
    // listed, by name and with a note.
    ASSERT_EQ(guarantors->rowCount(), 2);
    EXPECT_EQ(Cell(guarantors, 0, 1), "Baraka Otieno");
    EXPECT_EQ(Cell(guarantors, 0, 2), "100002");
    EXPECT_EQ(Cell(guarantors, 1, 1), "Chebet Kiprop (no longer a member)");

    auto* guarantees = Child<QTableWidget>(account, QStringLiteral("accountGuarantees"));
    // Only Baraka's loan belongs here, because Amina guarantees it; her own loan is in the tree
    // above.
    ASSERT_EQ(guarantees->rowCount(), 1);
    EXPECT_EQ(Cell(guarantees, 0, 0), "Baraka Otieno");
    EXPECT_EQ(Cell(guarantees, 0, 2), "Pending");
    EXPECT_EQ(Cell(guarantees, 0, 3), "6000.00");

    // The statement range starts as the current year.
    const DateRange year = CurrentYear();
    EXPECT_EQ(Child<QLineEdit>(account, QStringLiteral("statementFrom"))->text().toStdString(), FormatDate(year.from));
    EXPECT_EQ(Child<QLineEdit>(account, QStringLiteral("statementTo"))->text().toStdString(), FormatDate(year.to));
    ASSERT_TRUE(PressButton(account, QStringLiteral("Close")));
}

TEST_F(AccountWindow, TheStatementIsWrittenAndVerifiedAgainstTheLog)
{
    ASSERT_TRUE(EnterWorkingFolder());
    QDialog* account = OpenAccount();
    ASSERT_NE(account, nullptr);

    // A range that cannot be read is refused with a word, nothing written.
    auto* from = Child<QLineEdit>(account, QStringLiteral("statementFrom"));
    auto* to = Child<QLineEdit>(account, QStringLiteral("statementTo"));
    // The field opens with the current year's date and typing would add to it, so it is emptied
    // first.
    from->clear();
    QTest::keyClicks(from, "31-12-2025");
    to->clear();
    // Both dates are well formed; it is their order, with the start after the end, that must be
    // refused.
    QTest::keyClicks(to, "01-01-2025");
    QTest::mouseClick(Child<QPushButton>(account, QStringLiteral("accountStatement")), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([] { return FindDialog(QStringLiteral("Account Statement")) != nullptr; }));
    EXPECT_TRUE(DialogText(FindDialog(QStringLiteral("Account Statement"))).contains("dd-mm-yyyy"));
    // The refusal and the later success message share one window title. This one must be gone
    // before the next wait, or that wait would end on the old dialog.
    PressButton(FindDialog(QStringLiteral("Account Statement")), QStringLiteral("OK"));
    ProcessEvents();

    from->clear();
    QTest::keyClicks(from, "01-01-2025");
    to->clear();
    QTest::keyClicks(to, "31-12-2025");
    QTest::mouseClick(Child<QPushButton>(account, QStringLiteral("accountStatement")), Qt::LeftButton);
    // Allows more than the default five seconds, as the message comes only once the statement has
    // been made.
    ASSERT_TRUE(WaitUntil([] { return FindDialog(QStringLiteral("Account Statement")) != nullptr; }, 20000));
    const QString told = DialogText(FindDialog(QStringLiteral("Account Statement")));
    // The serial is an ObjectId in its printed form, 24 lowercase hexadecimal digits, and it is
    // used below in the file name, the log lookup and the verification.
    const auto serialMatch = QRegularExpression("Serial No. ([0-9a-f]{24})").match(told);
    ASSERT_TRUE(serialMatch.hasMatch()) << told.toStdString();
    const QString serial = serialMatch.captured(1);
    // Characters a file name cannot hold become "_".
    const QString path = "reports/account/Amina _b_Wanjiru__b__account_statement_" + serial + ".pdf";
    // Each "<", ">" and "/" turns into one underscore, so "Amina <b>Wanjiru</b>" becomes "Amina
    // _b_Wanjiru__b_", and the next underscore starts "_account_statement_". The path is relative
    // to the temporary working folder.
    EXPECT_TRUE(told.contains(path)) << told.toStdString();
    ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
    PressButton(FindDialog(QStringLiteral("Account Statement")), QStringLiteral("OK"));

    // PdfText squeezes runs of spaces, so a label and its figure stand one space apart whatever
    // the column layout. The 2500.00 is the share payment of March 2025, and the 300.00 is the
    // saving of December 2024, carried in from before the period.
    const QString text = PdfText(path);
    for (const char* expected : {"MEMBER ACCOUNT STATEMENT", "Period: 01-01-2025 to 31-12-2025",
                                 "Closing total at 31-12-2025 2500.00", "Opening total before 01-01-2025 300.00",
                                 "Chebet Kiprop (no longer a member)", "Page 1 of"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected;
    EXPECT_TRUE(text.contains("Serial No. " + serial));

    // The log holds the serial and the hash of the very file.
    auto entry = store::TryFindById<StatementLogEntry>(*ObjectId::FromHex(serial.toStdString()));
    // The pattern accepted only 24 hexadecimal digits, so FromHex had a value to dereference; what
    // is checked here is that the log has an entry under it.
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Statement.Sha256, *Sha256OfFile(path.toStdString()));

    // "Verify a statement": the serial shows what was issued; the file matches, an altered copy does not.
    QTest::mouseClick(Child<QPushButton>(account, QStringLiteral("verifyStatement")), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([] { return FindDialog(QStringLiteral("Verify a statement")) != nullptr; }));
    QDialog* verify = FindDialog(QStringLiteral("Verify a statement"));
    QTest::keyClicks(Child<QLineEdit>(verify, QStringLiteral("statementSerial")), serial);
    QTest::mouseClick(Child<QPushButton>(verify, QStringLiteral("lookUpSerial")), Qt::LeftButton);
    auto* member = Child<QLabel>(verify, QStringLiteral("verifyMember"));
    // The look-up answers later, and a filled member label marks its arrival; the period and hash
    // are read only after that.
    ASSERT_TRUE(WaitUntil([member] { return !member->text().isEmpty(); }));
    EXPECT_EQ(member->text(), "Amina <b>Wanjiru</b>");
    EXPECT_EQ(Child<QLabel>(verify, QStringLiteral("verifyPeriod"))->text(), "01-01-2025 to 31-12-2025");
    EXPECT_EQ(Child<QLabel>(verify, QStringLiteral("verifyHash"))->text().toStdString(), entry->Statement.Sha256);

    auto* outcome = Child<QLabel>(verify, QStringLiteral("verifyOutcome"));
    // The answer has to be in place before the click, because the click is what asks for a file.
    dialogs::SetNextFileOpenAnswer(path);
    QTest::mouseClick(Child<QPushButton>(verify, QStringLiteral("chooseStatementPdf")), Qt::LeftButton);
    // "does NOT match" does not contain "matches", so this wait cannot be satisfied by the
    // opposite verdict.
    ASSERT_TRUE(WaitUntil([outcome] { return outcome->text().contains("matches"); })) << outcome->text().toStdString();

    const QString altered = QStringLiteral("altered.pdf");
    ASSERT_TRUE(QFile::copy(path, altered));
    QFile file(altered);
    // One added newline is enough to change the file's hash. The file is closed before it is
    // chosen, so the extra byte is on disk when it is read.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("\n");
    file.close();
    dialogs::SetNextFileOpenAnswer(altered);
    QTest::mouseClick(Child<QPushButton>(verify, QStringLiteral("chooseStatementPdf")), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([outcome] { return outcome->text().contains("does NOT match"); }));

    // A serial under which nothing was issued.
    auto* serialField = Child<QLineEdit>(verify, QStringLiteral("statementSerial"));
    // A newly made id has the right form but no log entry, so the look-up itself has to come back
    // empty.
    serialField->clear();
    QTest::keyClicks(serialField, QString::fromStdString(ObjectId::New().Hex()));
    QTest::mouseClick(Child<QPushButton>(verify, QStringLiteral("lookUpSerial")), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([outcome] { return outcome->text() == "No statement was issued under this serial."; }));
    // The details of the earlier successful look-up must be cleared, or they would appear to
    // belong to the unknown serial.
    EXPECT_TRUE(member->text().isEmpty());
}

TEST_F(AccountWindow, GuarantorCandidatesShowTheirSharesAndWhatTheyStandBehind)
{
    showLoanApplicationsForm(window, std::nullopt, {});
    ProcessEvents();
    QDialog* form = FindDialog(QStringLiteral("Applications Form"));
    ASSERT_NE(form, nullptr);
    auto* list = Child<QTableView>(form, QStringLiteral("guarantorList"));
    ASSERT_NE(list, nullptr);
    QAbstractItemModel* model = list->model();
    // Finds a row by the name in column 0, afresh on each call, so no index is kept while the
    // model may still change. An unknown name gives an invalid index, whose data is an invalid
    // value, so the wait below just keeps polling.
    const auto rowOf = [model](const QString& name) {
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->index(r, 0).data().toString() == name)
                return model->index(r, 0);
        return QModelIndex();
    };
    ASSERT_TRUE(rowOf("Baraka Otieno").isValid());
    // Names are listed before their figures are known; the figures' role stays empty until they
    // arrive.
    ASSERT_TRUE(WaitUntil([&] { return rowOf("Amina <b>Wanjiru</b>").data(kGuarantorFiguresRole).isValid(); }));

    // Amina stands behind Baraka's 6000 with 2500 in shares; Baraka behind Amina's 8000 with 1000.
    const QModelIndex a = rowOf("Amina <b>Wanjiru</b>");
    // A pending loan counts too: Baraka's 6000 is set against Amina's 2500 in shares, and since
    // 6000 is more than 2500 the row takes the warning colour.
    EXPECT_EQ(a.data(kGuarantorFiguresRole).toString(), "Shares 2500.00 | 1 loan, 6000.00 outstanding");
    EXPECT_EQ(a.data(Qt::ForegroundRole).value<QColor>(), WarningColour());
    EXPECT_TRUE(a.data(Qt::ToolTipRole).toString().startsWith("Stands behind more than their shares."));
    const QModelIndex b = rowOf("Baraka Otieno");
    // The 8000 is what is still owed on Amina's loan, not the 10000 first lent.
    EXPECT_EQ(b.data(kGuarantorFiguresRole).toString(), "Shares 1000.00 | 1 loan, 8000.00 outstanding");
    EXPECT_EQ(b.data(Qt::ForegroundRole).value<QColor>(), WarningColour());
    PressButton(form, QStringLiteral("Cancel"));
}

TEST_F(AccountWindow, TheApplicationDetailsListWhatEachGuarantorStandsBehind)
{
    const auto loans = GetAllLoanApplication(window);
    // Two loans are stored, so Amina's own is picked by member id and not by its position in the
    // list.
    const auto own = std::find_if(loans.begin(), loans.end(), [&](const auto& l) { return l.MemberId == amina.ID; });
    ASSERT_NE(own, loans.end());
    showMoreLoanApplicationDetails(window, *own);
    ProcessEvents();
    QDialog* details = FindDialog(QStringLiteral("More Details"));
    ASSERT_NE(details, nullptr);
    auto* table = Child<QTableWidget>(details, QStringLiteral("guarantorExposureTable"));
    ASSERT_NE(table, nullptr);
    // Waits for the last cell that is read below, since the table exists before its figures do.
    ASSERT_TRUE(WaitUntil([table] { return table->item(1, 3) != nullptr; }));
    // Both guarantors stand behind both loans; the deleted one keeps their name and their shares.
    const QString expected[2][4] = {{"Baraka Otieno", "1000.00", "1", "8000.00"},
                                    {"Chebet Kiprop", "500.00", "2", "14000.00"}};
    // Baraka backs only Amina's loan, hence 1 and 8000. Chebet backs both, hence 2 and 8000 + 6000
    // = 14000, and still counts with 500 in shares although deleted.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(Cell(table, r, c), expected[r][c]) << r << "," << c;
    // Shares of 1000 against 8000 outstanding put this guarantor past their cover, so the name is
    // coloured.
    EXPECT_EQ(table->item(0, 0)->foreground().color(), WarningColour());
}

// Pictures for the README, written only when KIVORA_SCREENSHOT_DIR names a folder.
TEST_F(AccountWindow, Screenshots)
{
    const QString dir = qEnvironmentVariable("KIVORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "set KIVORA_SCREENSHOT_DIR to write the Account window's screenshots";
    // Made absolute before the working folder changes; a relative path would otherwise point into
    // the temporary folder, which is deleted when the test ends.
    const QString target = QDir(dir).absolutePath();
    ASSERT_TRUE(EnterWorkingFolder());
    Parameters organisation;
    organisation.ID = ObjectId::New();
    organisation.Name = "Kivora Demo Sacco";
    organisation.Address = "P.O. Box 100, Voi";
    organisation.Email = "office@kivora.example";
    organisation.Phone = "+254700111222";
    ASSERT_TRUE(AddParameters(organisation));
    // The condition never holds, so this simply runs the event loop for 300 ms and lets layout and
    // painting finish before a picture is taken.
    const auto settle = [] { WaitUntil([] { return false; }, 300); };

    QDialog* account = OpenAccount();
    ASSERT_NE(account, nullptr);
    account->resize(820, 900);
    settle();
    EXPECT_TRUE(account->grab().save(target + "/account-window.png"));

    auto* from = Child<QLineEdit>(account, QStringLiteral("statementFrom"));
    // setText replaces the preset date in one step, so no clearing is needed here.
    from->setText("01-01-2025");
    Child<QLineEdit>(account, QStringLiteral("statementTo"))->setText("31-12-2025");
    QTest::mouseClick(Child<QPushButton>(account, QStringLiteral("accountStatement")), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([] { return FindDialog(QStringLiteral("Account Statement")) != nullptr; }, 20000));
    const QString told = DialogText(FindDialog(QStringLiteral("Account Statement")));
    const QString serial = QRegularExpression("Serial No. ([0-9a-f]{24})").match(told).captured(1);
    const QString pdf = "reports/account/Amina _b_Wanjiru__b__account_statement_" + serial + ".pdf";
    // The quotes are needed because the file name contains a space. Only page 1 is drawn, and
    // -singlefile leaves out the page number, so the picture is named account-statement.png.
    const std::string command = "pdftoppm -png -r 70 -f 1 -l 1 -singlefile '" + pdf.toStdString() + "' '" +
                                (target + "/account-statement").toStdString() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    PressButton(FindDialog(QStringLiteral("Account Statement")), QStringLiteral("OK"));

    QTest::mouseClick(Child<QPushButton>(account, QStringLiteral("verifyStatement")), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([] { return FindDialog(QStringLiteral("Verify a statement")) != nullptr; }));
    QDialog* verify = FindDialog(QStringLiteral("Verify a statement"));
    QTest::keyClicks(Child<QLineEdit>(verify, QStringLiteral("statementSerial")), serial);
    QTest::mouseClick(Child<QPushButton>(verify, QStringLiteral("lookUpSerial")), Qt::LeftButton);
    auto* outcome = Child<QLabel>(verify, QStringLiteral("verifyOutcome"));
    // Any outcome text means the look-up has answered; only then is the PDF chosen, so the verdict
    // is about this serial.
    ASSERT_TRUE(WaitUntil([outcome] { return !outcome->text().isEmpty(); }));
    dialogs::SetNextFileOpenAnswer(pdf);
    QTest::mouseClick(Child<QPushButton>(verify, QStringLiteral("chooseStatementPdf")), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([outcome] { return outcome->text().contains("matches"); }));
    settle();
    EXPECT_TRUE(verify->grab().save(target + "/verify-statement.png"));
    // Clears the details sheet, the Account window and the verification dialog before the loan
    // form is opened for its own picture.
    CloseAllDialogs();

    showLoanApplicationsForm(window, std::nullopt, {});
    ProcessEvents();
    QDialog* form = FindDialog(QStringLiteral("Applications Form"));
    ASSERT_NE(form, nullptr);
    auto* list = Child<QTableView>(form, QStringLiteral("guarantorList"));
    // The first row's figures stand for the list being filled, and settle then gives the form time
    // to repaint with them.
    ASSERT_TRUE(WaitUntil([list] { return list->model()->index(0, 0).data(kGuarantorFiguresRole).isValid(); }));
    settle();
    EXPECT_TRUE(form->grab().save(target + "/loan-guarantor-figures.png"));
    CloseAllDialogs();
}

} // namespace
