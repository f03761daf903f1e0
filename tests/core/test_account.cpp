// A member's account, the same over a date range, the consolidated statement with its serial, and what
// guarantors already stand behind — on one co-operative whose answers are worked out by hand below.

#include "helpers/accountStatement.h"
#include "support/db_fixture.h"
#include "utils/account.h"
#include "utils/store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>

namespace kivora {
namespace {

DateTime Day(int year, int month, int day)
{
    return DateTime::FromCivil(year, month, day);
}

// Amina (the member looked at) with every kind of record; Baraka and Daudi guarantee her loans and
// borrow with her as guarantor; Chebet guaranteed her first loan and has since been deleted; Esther
// holds nothing. The range looked at is the year 2025.
class Account : public testing::DbTest
{
protected:
    // Copies kept from when the records were added. Chebet's stays usable after her record is
    // deleted, which is how the tests still ask for her id.
    Member amina, baraka, chebet, daudi, esther;
    LoanApplication firstLoan, secondLoan, barakasLoan, daudisLoan;
    // Both days belong to the range as whole days: the savings paid on 1 January and on 31
    // December both count as inside.
    const DateRange year2025{Day(2025, 1, 1), Day(2025, 12, 31)};

    static Member NewMember(std::string name, std::string account)
    {
        Member m;
        m.ID = ObjectId::New();
        m.Personal.FullName = std::move(name);
        // Must come before the next line, which moves the account string away.
        m.Personal.IdNumber = "ID-" + account;
        m.Account.AccountNumber = std::move(account);
        m.Contact.Phone = "+254700000000";
        EXPECT_TRUE(AddMember(m));
        return m;
    }
    // Stores one payment of record type R. Without a creation date the record counts as created on
    // the day it was paid; giving both lets a test tell the two dates apart.
    template <class R> static void Contribution(const Member& m, double amount, DateTime paid, DateTime created = {})
    {
        R r{};
        r.ID = ObjectId::New();
        r.MemberId = m.ID;
        r.Member = m.Personal.FullName;
        r.Amount = amount;
        r.DateOfPayment = paid;
        r.CreatedAt = created.IsZero() ? paid : created;
        // The branch is dropped at compile time for other record types, so they need not have the
        // fields set in it.
        if constexpr (std::is_same_v<R, Salary>)
            r.Month = "Jan";
        if constexpr (std::is_same_v<R, Business>) {
            r.FormOfPayment = "Cash";
            r.BusinessName = "Duka";
        }
        EXPECT_TRUE(store::Insert(r));
    }
    // Status and balance are taken as given, not worked out from the amount or from repayments, so
    // the caller has to keep them in step with the repayments it stores.
    static LoanApplication Loan(const Member& borrower, double amount, double balance, std::string status,
                                DateTime created, std::vector<const Member*> guarantors)
    {
        LoanApplication l;
        l.ID = ObjectId::New();
        l.MemberId = borrower.ID;
        l.Member = borrower.Personal.FullName;
        l.AccountNumber = borrower.Account.AccountNumber;
        l.Status = std::move(status);
        l.Purpose = "Fees";
        l.Amount = amount;
        l.Balance = balance;
        l.CreatedAt = created;
        // Each guarantor is stored by id and by name. The name is what can still be shown once the
        // guarantor's own record is gone.
        for (const Member* g : guarantors)
            l.Guarantors.push_back({g->ID, g->Personal.FullName});
        EXPECT_TRUE(AddLoanApplication(l));
        return l;
    }
    static void Repayment(const LoanApplication& loan, double amount, DateTime created)
    {
        LoanRepayment r;
        r.ID = ObjectId::New();
        r.MemberId = loan.MemberId;
        r.LoanId = loan.ID;
        r.Member = loan.Member;
        r.FormOfPayment = "Cash";
        r.Amount = amount;
        r.CreatedAt = r.UpdatedAt = created;
        EXPECT_TRUE(store::Insert(r)); // the balances below are set as these repayments left them
    }

    // Members come first because every later record copies their ids and names. The figures
    // expected in the tests are sums of the amounts below, so changing one amount changes several
    // tests.
    void SetUp() override
    {
        testing::DbTest::SetUp();
        amina = NewMember("Amina Wanjiru", "100001");
        baraka = NewMember("Baraka Otieno", "100002");
        chebet = NewMember("Chebet Kiprop", "100003");
        daudi = NewMember("Daudi Mwangi", "100004");
        esther = NewMember("Esther Njeri", "100005");

        Contribution<Share>(amina, 1000, Day(2024, 12, 10));      // before
        Contribution<Share>(amina, 2500, Day(2025, 3, 5));        // inside
        Contribution<Share>(amina, 500, Day(2025, 6, 20));        // inside
        Contribution<Share>(amina, 700, Day(2026, 1, 15));        // after
        Contribution<Share>(amina, 250, Day(2024, 12, 31), Day(2025, 2, 1)); // paid before, recorded inside
        Contribution<Saving>(amina, 300, Day(2025, 1, 1));        // the first day
        Contribution<Saving>(amina, 200, Day(2025, 12, 31));      // the last day
        Contribution<Salary>(amina, 45000, Day(2024, 11, 30));
        Contribution<Salary>(amina, 50000, Day(2025, 1, 31));
        Contribution<Business>(amina, 1200.5, Day(2025, 2, 2));
        Contribution<Share>(baraka, 3000, Day(2025, 1, 1));
        Contribution<Share>(chebet, 2000, Day(2025, 1, 1));
        Contribution<Share>(daudi, 1000, Day(2025, 1, 1));
        Contribution<Saving>(baraka, 999, Day(2025, 1, 1)); // someone else's: never in Amina's figures

        // The balance already allows for the two repayments stored further down: 10000 - 2000 -
        // 1500 = 6500.
        firstLoan = Loan(amina, 10000, 6500, "Active", Day(2024, 11, 1), {&baraka, &chebet});
        secondLoan = Loan(amina, 5000, 5000, "Pending", Day(2025, 4, 1), {&baraka, &daudi});
        daudisLoan = Loan(daudi, 4000, 0, "Cleared", Day(2024, 6, 1), {&amina, &baraka});
        barakasLoan = Loan(baraka, 8000, 8000, "Active", Day(2025, 2, 1), {&amina, &daudi});
        Repayment(firstLoan, 2000, Day(2024, 12, 1));
        Repayment(firstLoan, 1500, Day(2025, 5, 1));

        // Deleted last, so that her share and her place as guarantor of the first loan are on
        // record before she goes. If this fails, the test body is not run.
        ASSERT_TRUE(DeleteMember(chebet.ID, nullptr));
    }
};

// These totals have no date limit: the five shares, 1000 + 2500 + 500 + 700 + 250, make 4950, with
// the one paid in 2026 among them. Baraka's saving of 999 would show as 1499 in place of 500 if
// the member were not filtered on.
TEST_F(Account, CountsAndTotalsOfEveryKindAreTheMembersOwn)
{
    auto account = ReadMemberAccount(amina.ID);
    ASSERT_TRUE(account) << account.error().message;
    EXPECT_EQ(account->member, amina);
    EXPECT_EQ(account->shares, (KindTotal{5, 4950}));
    EXPECT_EQ(account->savings, (KindTotal{2, 500}));
    EXPECT_EQ(account->salary, (KindTotal{2, 95000}));
    EXPECT_EQ(account->business, (KindTotal{1, 1200.5}));
}

TEST_F(Account, OwnLoansCarryTheirRepaymentsAndGuarantorsEvenDeletedOnes)
{
    auto account = ReadMemberAccount(amina.ID);
    ASSERT_TRUE(account) << account.error().message;
    ASSERT_EQ(account->loans.size(), 2u);
    const LoanLine& first = account->loans[0]; // oldest first
    EXPECT_EQ(first.loan.ID, firstLoan.ID);
    EXPECT_EQ(first.loan.Status, "Active");
    EXPECT_EQ(first.loan.Balance, 6500);
    ASSERT_EQ(first.repayments.size(), 2u);
    EXPECT_EQ(first.repayments[0].Amount, 2000);
    // The sum of both repayments, 2000 + 1500, whatever year they fall in.
    EXPECT_EQ(first.repaid, 3500);
    ASSERT_EQ(first.guarantors.size(), 2u);
    EXPECT_TRUE(first.guarantors[0].onRecord);
    EXPECT_EQ(first.guarantors[0].name, "Baraka Otieno");
    EXPECT_EQ(first.guarantors[0].accountNumber, "100002");
    // Guarantors keep the order in which the loan names them, so the second is Chebet. Her account
    // number is empty because the loan stores only her id and name.
    EXPECT_FALSE(first.guarantors[1].onRecord);
    EXPECT_EQ(first.guarantors[1].name, "Chebet Kiprop"); // the name stored on the loan
    EXPECT_EQ(first.guarantors[1].accountNumber, "");

    const LoanLine& second = account->loans[1];
    EXPECT_EQ(second.loan.ID, secondLoan.ID);
    EXPECT_TRUE(second.repayments.empty());
    EXPECT_EQ(second.repaid, 0);
    // Both stored repayments belong to a loan listed above, so none is left over.
    EXPECT_TRUE(account->otherRepayments.empty());
}

// Guarantees are other members' loans that name Amina, the oldest first: Daudi's of June 2024,
// then Baraka's of February 2025. A cleared loan is still listed here, although it no longer
// counts towards exposure.
TEST_F(Account, GuaranteesGivenNameTheBorrowerStatusAndBalance)
{
    auto account = ReadMemberAccount(amina.ID);
    ASSERT_TRUE(account) << account.error().message;
    ASSERT_EQ(account->guarantees.size(), 2u);
    EXPECT_EQ(account->guarantees[0].loanId, daudisLoan.ID);
    EXPECT_EQ(account->guarantees[0].status, "Cleared");
    EXPECT_EQ(account->guarantees[0].balance, 0);
    EXPECT_EQ(account->guarantees[1].loanId, barakasLoan.ID);
    EXPECT_EQ(account->guarantees[1].borrower, "Baraka Otieno");
    EXPECT_EQ(account->guarantees[1].accountNumber, "100002");
    EXPECT_EQ(account->guarantees[1].status, "Active");
    EXPECT_EQ(account->guarantees[1].balance, 8000);
}

// Tells two cases apart that both have little to show: a deleted member is an error of the
// not-found kind, even though her share and guarantee were recorded, while a member without
// records is a success with zero totals and empty lists.
TEST_F(Account, AGoneMemberIsNotFoundAndAMemberWithNothingHasAnEmptyAccount)
{
    auto gone = ReadMemberAccount(chebet.ID);
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().IsNotFound());

    auto empty = ReadMemberAccount(esther.ID);
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_EQ(empty->shares, KindTotal{});
    EXPECT_TRUE(empty->loans.empty());
    EXPECT_TRUE(empty->guarantees.empty());
}

// A repayment carries the member's id as well as the loan's. Once the loan is deleted its two
// repayments match no listed loan, but they are still found by member and move to otherRepayments.
TEST_F(Account, RepaymentsOfADeletedLoanStayWithTheMember)
{
    ASSERT_TRUE(DeleteLoanApplication(firstLoan.ID, nullptr));
    auto account = ReadMemberAccount(amina.ID);
    ASSERT_TRUE(account) << account.error().message;
    ASSERT_EQ(account->loans.size(), 1u);
    EXPECT_EQ(account->otherRepayments.size(), 2u);
}

// For each kind the closing figure is the opening one plus the lines. For shares, 1000 + 250 paid
// before 2025 open at 1250, and 2500 + 500 bring them to 4250; the 700 paid in 2026 appears in
// neither. Loans are counted by amount, not by balance: 10000 + 5000 = 15000.
TEST_F(Account, TheRangePlacesEveryKindIntoOpeningLinesAndClosing)
{
    auto statement = ReadAccountStatement(amina.ID, year2025);
    ASSERT_TRUE(statement) << statement.error().message;
    struct Expected
    {
        const char* title;
        double opening;
        std::vector<double> lines;
        double closing;
    };
    const Expected expected[] = {
        {"SHARES", 1250, {2500, 500}, 4250}, // by date of payment: the 250 recorded in 2025 was paid in 2024
        {"SAVINGS", 0, {300, 200}, 500},     // both ends of the range are inside it
        {"SALARY", 45000, {50000}, 95000},
        {"BUSINESS", 0, {1200.5}, 1200.5},
        {"LOANS", 10000, {5000}, 15000}, // by when they were recorded
        {"LOAN REPAYMENTS", 2000, {1500}, 3500},
    };
    // Fatal, since the loop indexes both lists together. The order of the kinds is part of what is
    // checked.
    ASSERT_EQ(statement->kinds.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].title);
        const KindStatement& kind = statement->kinds[i];
        EXPECT_EQ(kind.title, expected[i].title);
        EXPECT_DOUBLE_EQ(kind.opening, expected[i].opening);
        EXPECT_DOUBLE_EQ(kind.closing, expected[i].closing);
        std::vector<double> amounts;
        for (const StatementLine& line : kind.lines)
            amounts.push_back(line.amount);
        // Compares the whole list, so a missing line, an extra one or a different order fails,
        // even where the totals would agree.
        EXPECT_EQ(amounts, expected[i].lines);
    }
    EXPECT_EQ(statement->kinds[2].lines[0].detail, "Jan");
    // The lists of loans and guarantees are not cut to the range: the first loan and Daudi's both
    // date from 2024 and are still counted.
    EXPECT_EQ(statement->loans.size(), 2u);
    EXPECT_EQ(statement->guarantees.size(), 2u);
}

TEST(AccountRange, CurrentYearRunsFromTheFirstToTheLastDayOfTheLocalYear)
{
    const DateRange year = CurrentYear();
    const int now = NowStamp().ToCivil().year;
    EXPECT_EQ(year.from, DateTime::FromCivil(now, 1, 1));
    EXPECT_EQ(year.to, DateTime::FromCivil(now, 12, 31));
    // EndOf gives the first day after the range, not its last day, so a time later on 31 December
    // still lies before it.
    EXPECT_EQ(EndOf(year), DateTime::FromCivil(now + 1, 1, 1));
}

// The three figures are the member's shares, the number of loans guaranteed and the sum of their
// balances. Daudi stands behind Amina's pending loan and Baraka's active one: 5000 + 8000 = 13000
// against shares of 1000, which exceeds them. A balance is not divided among guarantors, so
// Amina's first loan puts 6500 on Baraka and 6500 on Chebet.
TEST_F(Account, ExposureCountsActiveAndPendingLoansWithTheirWholeBalance)
{
    const std::vector<ObjectId> ids{amina.ID, baraka.ID, chebet.ID, daudi.ID, esther.ID};
    auto exposure = ReadGuarantorExposure(ids);
    ASSERT_TRUE(exposure) << exposure.error().message;
    struct Expected
    {
        const Member* member;
        Exposure figures;
        bool exceeds;
    };
    const Expected expected[] = {
        {&amina, {4950, 1, 8000}, true},   // Baraka's loan; Daudi's is cleared
        {&baraka, {3000, 2, 11500}, true}, // both of Amina's loans, each whole
        {&chebet, {2000, 1, 6500}, true},  // still named on Amina's first loan
        {&daudi, {1000, 2, 13000}, true},
        {&esther, {0, 0, 0}, false},
    };
    // Every id asked for gets an entry, including Esther, who guarantees nothing, and Chebet, who
    // is deleted.
    ASSERT_EQ(exposure->size(), std::size(expected));
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.member->Personal.FullName);
        EXPECT_EQ(exposure->at(e.member->ID), e.figures);
        EXPECT_EQ(exposure->at(e.member->ID).Exceeds(), e.exceeds);
    }
    // No ids is a valid question with an empty answer, not an error.
    auto none = ReadGuarantorExposure({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// The reads take a fixed number of round trips, however many records there are.
TEST_F(Account, ReadsTakeAFixedNumberOfRoundTrips)
{
    // Static, so that the observer can reach it without capturing anything, and atomic because
    // index creation reports its commands from another thread.
    static std::atomic<int> commands{0};
    ResetClientForTesting();
    // Index creation runs on its own thread after connecting; it is not part of the reads.
    SetCommandObserver([](const char* name) {
        // The view makes this a comparison of text; two plain char pointers would be compared by
        // address.
        if (std::string_view(name) != "createIndexes")
            ++commands;
    });
    ASSERT_TRUE(testing::ConnectTestDatabase());
    // Also expects the read to succeed. A read that failed early could send few commands and so
    // slip under the limits below.
    const auto count = [](auto&& read) {
        commands = 0;
        EXPECT_TRUE(read());
        return commands.load();
    };
    // Three ids against a limit of two commands: asking the database once for each member would go
    // over it.
    const std::vector<ObjectId> ids{amina.ID, baraka.ID, daudi.ID};
    const int account = count([&] { return ReadMemberAccount(amina.ID).has_value(); });
    const int statement = count([&] { return ReadAccountStatement(amina.ID, year2025).has_value(); });
    const int exposure = count([&] { return ReadGuarantorExposure(ids).has_value(); });
    // Takes the observer away and connects anew before the limits are checked, so that tests run
    // later in this process are not counted.
    SetCommandObserver({});
    ResetClientForTesting();
    ASSERT_TRUE(testing::ConnectTestDatabase());
    EXPECT_LE(account, 7);
    EXPECT_LE(statement, 7);
    EXPECT_LE(exposure, 2);
}

// Issues real statements in a temporary folder. Their path is relative, starting at
// reports/account, so the current directory decides where they land. The directory belongs to the
// whole process and has to be put back after each test.
class IssuedStatements : public Account
{
protected:
    QTemporaryDir folder;
    QString previous;
    void SetUp() override
    {
        Account::SetUp();
        ASSERT_TRUE(folder.isValid());
        // Has to be read before the directory changes, as TearDown goes back to it.
        previous = QDir::currentPath();
        QDir::setCurrent(folder.path());
        Parameters p;
        p.ID = ObjectId::New();
        p.Name = "Kivora Test Sacco";
        p.Address = "P.O. Box 1, Voi";
        // The name stored here is the one the printed statement is expected to show at its head.
        ASSERT_TRUE(AddParameters(p));
    }
    void TearDown() override
    {
        // Leaves the folder before it is removed, which happens only when the fixture object is
        // destroyed, after TearDown.
        QDir::setCurrent(previous);
        Account::TearDown();
    }
    // Needs the pdftotext program. If it is missing or fails, the text is empty and the tests that
    // search it fail.
    static QString PdfText(const std::string& path)
    {
        std::string out;
        // The quotes keep a path with a space together, and the issued file has one in the
        // member's name.
        const std::string command = "pdftotext -layout '" + path + "' - 2>/dev/null";
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buf[4096];
            while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe))
                out.append(buf, n);
            ::pclose(pipe);
        }
        // Turns every run of spaces and line breaks into one space, so a table row can be looked
        // for as one phrase however wide its columns are.
        return QString::fromStdString(out).simplified();
    }
};

TEST_F(IssuedStatements, TheStatementPrintsTheTotalsAndItsSerialAndTheLogKeepsItsHash)
{
    auto issued = IssueAccountStatement(amina.ID, year2025, "Clerk One");
    ASSERT_TRUE(issued) << issued.error().message;
    EXPECT_EQ(issued->path, "reports/account/Amina Wanjiru_account_statement_" + issued->serial.Hex() + ".pdf");
    ASSERT_TRUE(QFile::exists(QString::fromStdString(issued->path)));

    const QString text = PdfText(issued->path);
    // The closing totals are those of the range, worked out as in the range test: 4250 for shares,
    // 95000 for salary. They are searched for in the whole text, so this does not show under which
    // heading each one stands.
    for (const char* expected :
         {"Kivora Test Sacco", "MEMBER ACCOUNT STATEMENT", "Member Name: Amina Wanjiru", "Period: 01-01-2025 to 31-12-2025",
          "Opening total before 01-01-2025 1250.00", "Closing total at 31-12-2025 4250.00",
          "Closing total at 31-12-2025 95000.00", "Closing total at 31-12-2025 1200.50",
          "Closing total at 31-12-2025 15000.00", "Closing total at 31-12-2025 3500.00", "Chebet Kiprop (no longer a member)",
          "Baraka Otieno 100002 Active 8000.00", "Page 1 of"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString("Serial No. " + issued->serial.Hex())));

    // Hashes the file again from disk, so the hash returned at issue must be that of the finished
    // file. 64 is the length of a SHA-256 in hex, two digits for each of its 32 bytes.
    auto hash = Sha256OfFile(issued->path);
    ASSERT_TRUE(hash);
    EXPECT_EQ(*hash, issued->sha256);
    EXPECT_EQ(hash->size(), 64u);

    // The log entry under the serial: the usual fields for the logs screen, the statement's beside them.
    auto entry = FindIssuedStatement("  " + issued->serial.Hex() + " ");
    // The spaces put round the serial must not keep it from being found.
    ASSERT_TRUE(entry) << entry.error().message;
    EXPECT_EQ(entry->Title, "Member Statement");
    EXPECT_EQ(entry->User, "Clerk One");
    EXPECT_EQ(entry->Status, "SUCCESS");
    EXPECT_EQ(entry->Action, "Account statement issued for Amina Wanjiru, 01-01-2025 to 31-12-2025");
    EXPECT_EQ(entry->Statement.MemberId, amina.ID);
    EXPECT_EQ(entry->Statement.From, year2025.from);
    EXPECT_EQ(entry->Statement.To, year2025.to);
    EXPECT_EQ(entry->Statement.Sha256, *hash);

    // The logs screen still reads every entry as a plain log record.
    auto logs = store::TryReadAll<Log>();
    ASSERT_TRUE(logs);
    // Issuing writes exactly one entry, and setting up the fixture writes none. The statement's
    // serial is the id of this entry, which is how the lookup gets from one to the other.
    ASSERT_EQ(logs->size(), 1u);
    EXPECT_EQ(logs->front().ID, issued->serial);
    EXPECT_EQ(logs->front().Title, "Member Statement");
}

// Text that cannot be an id is invalid. A well-formed id is not found both when no entry has it
// and when its entry is of another sort, so a caller cannot tell these two apart by the code.
TEST_F(IssuedStatements, ASerialThatIsNoneOrNamesAnotherEntryIsNotAStatement)
{
    ASSERT_TRUE(AddLog("Clerk One", "User Login", "Login Successfull", "SUCCESS", nullptr));
    auto logs = store::TryReadAll<Log>();
    // The size is checked first because the cases below take the front entry.
    ASSERT_TRUE(logs && logs->size() == 1);
    struct Case
    {
        std::string serial;
        int code;
    };
    const Case cases[] = {
        {"not a serial", Error::kInvalid},
        {"", Error::kInvalid},
        {ObjectId::New().Hex(), Error::kNotFound},
        {logs->front().ID.Hex(), Error::kNotFound}, // a login is no statement
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        auto found = FindIssuedStatement(c.serial);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().code, c.code);
    }
}

// Appending one space leaves the rest of the file as it was, so this shows that the hash covers
// the file to its last byte.
TEST_F(IssuedStatements, AnAlteredFileNoLongerMatchesItsHash)
{
    auto issued = IssueAccountStatement(amina.ID, year2025, "Clerk One");
    ASSERT_TRUE(issued) << issued.error().message;
    QFile file(QString::fromStdString(issued->path));
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(" ");
    // Closing writes out what is still buffered; without it the hash might be taken of the
    // unchanged file.
    file.close();
    auto hash = Sha256OfFile(issued->path);
    ASSERT_TRUE(hash);
    EXPECT_NE(*hash, issued->sha256);
}


// However many lines the first section has, no page ends with a section's heading: a heading goes to
// the next page with its title row and first line.
TEST(AccountStatementLayout, NoHeadingIsLeftAloneAtAPageFoot)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QStringList headings{"SHARES", "SAVINGS", "LOANS ON RECORD", "GUARANTORS OF OWN LOANS",
                               "LOANS GUARANTEED BY THE MEMBER"};
    // One more line each time pushes the headings that follow down by one row, so that over the 41
    // layouts they come to stand at different heights, the page foot included.
    for (int lines = 20; lines <= 60; ++lines) {
        SCOPED_TRACE(lines);
        AccountStatement s;
        s.member.Personal.FullName = "Amina Wanjiru";
        s.range = {DateTime::FromCivil(2025, 1, 1, 0, 0, 0), DateTime::FromCivil(2025, 12, 31, 0, 0, 0)};
        // Opening and closing stay 0 and do not add up with the lines, which is enough here: only
        // the layout is looked at.
        KindStatement shares{"SHARES", 0, {}, 0};
        for (int i = 0; i < lines; ++i)
            shares.lines.push_back({DateTime::FromCivil(2025, 1, 2, 0, 0, 0), "Share", 100});
        s.kinds = {shares, KindStatement{"SAVINGS", 0, {}, 0}};
        auto pdf = RenderAccountStatement(s, statement::Letterhead{"Kivora Test Sacco", "Voi", "", ""}, ObjectId::New(),
                                          "01-01-2026");
        ASSERT_TRUE(pdf) << pdf.error().message;
        const QString path = folder.filePath(QStringLiteral("s.pdf"));
        QFile file(path);
        // Opening for writing empties the file, so a shorter PDF keeps no tail of the one before
        // it. It is closed again before pdftotext reads it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*pdf);
        file.close();
        std::string out;
        const std::string command = "pdftotext -layout '" + path.toStdString() + "' - 2>/dev/null";
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buf[4096];
            while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe))
                out.append(buf, n);
            ::pclose(pipe);
        }
        const QStringList pages = QString::fromStdString(out).split(QChar('\f'));
        // pdftotext ends each page with a form feed, so a single page already splits into two
        // pieces, the last one empty. Fewer than two means that no text came out at all.
        ASSERT_GE(pages.size(), 2);
        for (const QString& page : pages) {
            // Blank lines and the page number are left out, so the last entry is the last line of
            // real content on the page.
            QStringList body;
            for (const QString& line : page.split('\n'))
                if (!line.trimmed().isEmpty() && !line.trimmed().startsWith("Page "))
                    body << line.trimmed();
            for (qsizetype i = 0; i < body.size(); ++i) {
                // Only a line that consists of the heading and nothing else counts as one.
                if (!headings.contains(body[i]))
                    continue;
                // Below the heading on the same page: its title row and at least one line.
                EXPECT_GE(body.size() - i, 3) << body[i].toStdString() << " at the foot of a page";
            }
        }
    }
}

} // namespace
} // namespace kivora
