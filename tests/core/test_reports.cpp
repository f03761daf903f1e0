// The office's and the board's reports over small books whose answers are worked out by hand here:
// dividends and interest on the weighted and the closing balance, the loans at risk by days without a
// payment, and the collections against an independent sum over the stored records.

#include "support/db_fixture.h"
#include "models/options.h"
#include "utils/reports/collections.h"
#include "utils/reports/dividends.h"
#include "utils/reports/loansAtRisk.h"
#include "helpers/pdf.h"
#include "utils/backup.h"
#include "utils/store.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

namespace kivora {
namespace {

using namespace reports;

// Standard output of a shell command.
std::string Shell(const std::string& command)
{
    // Error output is discarded and a command that cannot run gives an empty string, so callers
    // must check that the text they look for is there before they parse it.
    std::string out;
    if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        // A read may return less than the buffer; only zero ends the loop, at end of output or on
        // an error.
        while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe))
            out.append(buf, n);
        ::pclose(pipe);
    }
    return out;
}

DateTime Day(int year, int month, int day)
{
    return DateTime::FromCivil(year, month, day);
}

class Reports : public testing::DbTest
{
protected:
    // The member goes straight into the store, with just the name and account number the reports
    // print.
    static Member AddNamed(const std::string& name, const std::string& account)
    {
        Member m;
        m.ID = ObjectId::New();
        m.Personal.FullName = name;
        m.Account.AccountNumber = account;
        EXPECT_TRUE(store::Insert(m));
        return m;
    }
    // Works for record types that have all these fields. Loan repayments do not fit: they have no
    // date of payment and are dated by their creation time.
    template <class R> static void Pay(const Member& m, double amount, DateTime date)
    {
        R r;
        r.ID = ObjectId::New();
        r.MemberId = m.ID;
        // The name is copied into the payment, which is how a report can still name a member whose
        // own record has been deleted.
        r.Member = m.Personal.FullName;
        r.AccountNumber = m.Account.AccountNumber;
        r.Amount = amount;
        r.DateOfPayment = date;
        r.CreatedAt = date;
        EXPECT_TRUE(store::Insert(r));
    }
};

// ---- dividends and interest -----------------------------------------------------------------------

TEST(ReportMoney, RoundsHalfAwayFromZeroAndFormatsExactly)
{
    struct Case
    {
        // The quotients are taken in 128 bits, which leaves room for products of cents and rates
        // beyond 64 bits. For 15/10 the exact 1.5 becomes 2 and for -15/10 it becomes -2, where
        // plain integer division would give 1 and -1.
        __int128 numerator, denominator;
        std::int64_t rounded;
    } cases[] = {{5, 10, 1}, {4, 10, 0}, {15, 10, 2}, {-5, 10, -1}, {-4, 10, 0}, {-15, 10, -2}, {25, 100, 0}, {0, 7, 0}};
    for (const Case& c : cases) {
        // The cast is needed because a 128-bit integer cannot be written to a stream.
        SCOPED_TRACE(static_cast<long long>(c.numerator));
        EXPECT_EQ(DivideRounded(c.numerator, c.denominator), c.rounded);
    }
    EXPECT_EQ(FormatCents(123456), "1234.56");
    // The whole part of -5 cents is 0, which has no sign of its own, so the minus must be added
    // separately.
    EXPECT_EQ(FormatCents(-5), "-0.05");
    EXPECT_EQ(FormatCentsGrouped(123456789), "1,234,567.89");
    // In doubles 0.1 + 0.2 is slightly more than 0.3; turning it into cents must still give
    // exactly 30.
    EXPECT_EQ(Cents(0.1 + 0.2), 30);
}

// The figures of one member's balance history, by hand.
TEST(ReportMoney, PayoutOfOneBalanceHistory)
{
    // Rates are in hundredths of a percent, so cents times rate divided by 10,000 gives the
    // payout.
    const std::int64_t r = 1000; // 10 %
    // Amounts are in cents and index 0 is the first month of the financial year.
    std::array<std::int64_t, 12> janJul{};
    janJul[0] = 120000;
    janJul[6] = 120000;
    std::array<std::int64_t, 12> december{};
    december[11] = 120000;
    const std::array<std::int64_t, 12> none{};
    struct Case
    {
        const char* what;
        std::int64_t broughtForward;
        std::array<std::int64_t, 12> months;
        Method method;
        // A deposit counts from its own month on. January and July weigh 120,000 x 12/12 + 120,000
        // x 6/12 = 180,000 qualifying; 10 % of that is 18,000 gross, and 5 % of the gross is 900
        // tax.
        std::int64_t qualifying, gross, tax;
    } cases[] = {
        // 1,200 x r + 1,200 x r x 6/12 = 120 + 60
        {"1,200 in January and 1,200 in July, weighted", 0, janJul, Method::WeightedMonthly, 180000,
         120000 * r / 10000 + 120000 * r / 10000 * 6 / 12, 900},
        {"the same on the closing balance", 0, janJul, Method::ClosingBalance, 240000, 24000, 1200},
        {"a December deposit earns one month", 0, december, Method::WeightedMonthly, 10000, 1000, 50},
        {"a balance brought forward earns the whole year", 100000, none, Method::WeightedMonthly, 100000, 10000, 500},
        {"brought forward, closing", 100000, none, Method::ClosingBalance, 100000, 10000, 500},
        // 5 cents x 10 % = 0.5 cent: rounded away from zero to 1 cent; tax 0.05 cent: 0
        {"half a cent rounds up", 5, none, Method::ClosingBalance, 5, 1, 0},
        {"a balance of nothing earns nothing", 0, none, Method::WeightedMonthly, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The last argument is the withholding rate, 500 for 5 %.
        const Payout p = Compute(c.broughtForward, c.months, c.method, r, 500);
        EXPECT_EQ(p.qualifying, c.qualifying);
        EXPECT_EQ(p.gross, c.gross);
        EXPECT_EQ(p.tax, c.tax);
        // The net is the rounded gross less the rounded tax, not a figure rounded by itself, so
        // the three always add up on paper.
        EXPECT_EQ(p.net, c.gross - c.tax);
    }
}

TEST_F(Reports, RatesAreKeptPerFinancialYearWithFivePercentWithholdingByDefault)
{
    const auto none = ReadRates(2025);
    ASSERT_TRUE(none) << none.error().message;
    // A year without saved rates is not an error: it starts in January, pays nothing and withholds
    // 5 % on both kinds.
    EXPECT_EQ(*none, (Rates{2025, 1, 0, 0, 500, 500}));

    // The values are the year, its first month, the dividend and interest rates, then the
    // withholding on dividends and on interest. All six differ from one another, so a swap of two
    // fields would show.
    const Rates rates{2025, 7, 1250, 600, 500, 1500};
    ASSERT_TRUE(SaveRates(rates));
    ASSERT_TRUE(SaveRates(Rates{2024, 1, 1000, 500, 500, 500}));
    EXPECT_EQ(*ReadRates(2025), rates);
    Rates changed = rates;
    changed.dividend = 1300;
    ASSERT_TRUE(SaveRates(changed));
    EXPECT_EQ(*ReadRates(2025), changed);
    // Three saves for two years leave two documents, because saving a year again replaces its
    // rates. The empty filter counts the whole collection.
    EXPECT_EQ(*CountDocuments(kRatesCollection, NewBson().get()), 2);
}

// The rates are part of the books: a backup carries them and a restore brings them back.
TEST_F(Reports, TheRatesGoIntoBackupsAndComeBackWithARestore)
{
    const Rates resolved{2025, 1, 1100, 650, 500, 1000};
    ASSERT_TRUE(SaveRates(resolved));
    QTemporaryDir folder;
    backup::BackupOptions options;
    // All folders lie inside the temporary one, so they disappear with it at the end of the test.
    options.folder = folder.filePath("backups").toStdString();
    options.workingFolder = folder.path().toStdString();
    const auto made = backup::Backup(options);
    ASSERT_TRUE(made) << made.error().message;
    const auto& collections = made->manifest.collections;
    // Being named in the manifest is not enough; the entry must also count the one stored
    // document.
    EXPECT_TRUE(std::any_of(collections.begin(), collections.end(), [](const backup::CollectionEntry& c) {
        return c.name == kRatesCollection && c.count == 1;
    }));

    // Without this change the last check would pass even if the restore did nothing.
    ASSERT_TRUE(SaveRates(Rates{2025, 1, 0, 0, 500, 500})); // changed after the backup
    backup::RestoreOptions restore;
    // The rates collection already holds a document for 2025, so the restore has to be allowed to
    // replace it.
    restore.replaceExisting = true;
    restore.safetyFolder = folder.filePath("safety").toStdString();
    restore.workingFolder = folder.path().toStdString();
    const auto restored = backup::Restore(made->path, restore);
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(*ReadRates(2025), resolved);
}

TEST_F(Reports, DividendsAndInterestPerMemberWithTheirOwnWithholding)
{
    const Member wanjiru = AddNamed("Wanjiru Kamau", "1001"), otieno = AddNamed("Otieno Ouma", "1002"),
                 idle = AddNamed("Idle Member", "1003"), gone = AddNamed("Gone Member", "1004");
    // Wanjiru: shares 1,200 in January and July; savings 1,000 brought forward from the year before.
    Pay<Share>(wanjiru, 1200, Day(2025, 1, 15));
    // Paid on the last day of July, yet it counts for all of July: weighting goes by month, not by
    // day.
    Pay<Share>(wanjiru, 1200, Day(2025, 7, 31));
    Pay<Saving>(wanjiru, 1000, Day(2024, 3, 1));
    // Otieno: savings saved on the last day of the year; a share after the year is not counted.
    Pay<Saving>(otieno, 1200, Day(2025, 12, 31));
    Pay<Share>(otieno, 5000, Day(2026, 1, 1));
    // Gone: a share, then the member record is deleted.
    Pay<Share>(gone, 600, Day(2025, 1, 1));
    // Only the member record goes. The share stays in the books and must still be paid out.
    ASSERT_TRUE(store::RemoveById<Member>(gone.ID));
    (void)idle; // nothing to pay: left out

    const Rates rates{2025, 1, 1000, 600, 500, 1500}; // dividend 10 % less 5 %, interest 6 % less 15 %
    const auto report = Dividends(rates, Method::WeightedMonthly);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(FormatDate(report->from), "01-01-2025");
    EXPECT_EQ(FormatDate(report->to), "31-12-2025");
    // The idle member has no line. The others come sorted by name, although Wanjiru was added
    // first and Gone last.
    ASSERT_EQ(report->lines.size(), 3u);

    const PayoutLine& g = report->lines[0];
    EXPECT_EQ(g.name, "Gone Member");
    EXPECT_TRUE(g.deleted);
    EXPECT_EQ(g.dividend.gross, 6000); // 600 all year x 10 %
    const PayoutLine& o = report->lines[1];
    EXPECT_EQ(o.name, "Otieno Ouma");
    EXPECT_FALSE(o.deleted);
    // His only share is dated one day after the year ends, so it earns no dividend even though he
    // has a line for his savings.
    EXPECT_EQ(o.dividend.gross, 0);
    EXPECT_EQ(o.interest.qualifying, 10000);           // 1,200 / 12
    EXPECT_EQ(o.interest.gross, 600);                  // 1,200 x 6 % / 12
    EXPECT_EQ(o.interest.tax, 90);                     // 15 %
    EXPECT_EQ(o.interest.net, 510);
    const PayoutLine& w = report->lines[2];
    EXPECT_EQ(w.name, "Wanjiru Kamau");
    EXPECT_EQ(w.accountNumber, "1001");
    EXPECT_EQ(w.dividend.gross, 18000); // 1,200 x r + 1,200 x r x 6/12
    EXPECT_EQ(w.dividend.tax, 900);
    EXPECT_EQ(w.dividend.net, 17100);
    EXPECT_EQ(w.interest.gross, 6000); // 1,000 brought forward x 6 %
    EXPECT_EQ(w.interest.tax, 900);
    // Dividend and interest are taxed at their own rates first and then added: 17,100 + 5,100 =
    // 22,200 cents.
    EXPECT_EQ(w.Net(), 17100 + 5100);

    // The totals are the sums of the rounded figures.
    EXPECT_EQ(report->dividendTotal.gross, 6000 + 18000);
    // 5 % of the 6,000 for Gone is 300, and 5 % of the 18,000 for Wanjiru is 900.
    EXPECT_EQ(report->dividendTotal.tax, 300 + 900);
    EXPECT_EQ(report->interestTotal.net, 510 + 5100);

    // On the closing balance the July share earns the whole year.
    const auto closing = Dividends(rates, Method::ClosingBalance);
    ASSERT_TRUE(closing);
    ASSERT_EQ(closing->lines.size(), 3u);
    EXPECT_EQ(closing->lines[2].dividend.gross, 24000);
    // The December savings now count in full: 120,000 cents x 6 % = 7,200, twelve times the
    // weighted 600.
    EXPECT_EQ(closing->lines[1].interest.gross, 7200);

    const Printable printed = Print(*report);
    ASSERT_EQ(printed.sections.size(), 1u);
    // The deletion is marked on paper only; the name in the report line stays plain.
    EXPECT_EQ(printed.sections[0].rows[0][0], "Gone Member (deleted)");
    EXPECT_EQ(printed.sections[0].rows.back()[0], "TOTAL");
    // 300 * 19 is the 5,700 net of Gone, 6,000 less 5 %. With 17,100, 510 and 5,100 the total is
    // 28,410 cents, printed as 284.10.
    EXPECT_EQ(printed.sections[0].rows.back().back(), FormatCents(300 * 19 + 17100 + 510 + 5100));
}

TEST_F(Reports, AFinancialYearFromJulyTakesItsOwnMonths)
{
    const Member m = AddNamed("Akinyi Achieng", "2001");
    Pay<Share>(m, 1200, Day(2025, 6, 30)); // brought forward into the year from July 2025
    Pay<Share>(m, 1200, Day(2026, 6, 1));  // the last month of the year: one month
    Pay<Share>(m, 1200, Day(2026, 7, 1));  // the next year
    // The year is named after the calendar year in which it begins, so 2025 with first month 7
    // runs into June 2026.
    const auto report = Dividends(Rates{2025, 7, 1200, 0, 500, 500}, Method::WeightedMonthly);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(FormatDate(report->from), "01-07-2025");
    EXPECT_EQ(FormatDate(report->to), "30-06-2026");
    ASSERT_EQ(report->lines.size(), 1u);
    // The share brought forward earns 120,000 x 12 % = 14,400 cents and the June one a twelfth of
    // that, 1,200. The July 2026 share adds nothing.
    EXPECT_EQ(report->lines[0].dividend.gross, 14400 + 1200); // 1,200 x 12 % + 1,200 x 12 % / 12
}

// ---- loans at risk ----------------------------------------------------------------------------------

class LoansAtRiskTest : public Reports
{
protected:
    // A fixed day keeps the expected ages the same whenever the test is run.
    const DateTime today = Day(2026, 6, 30);
    // Counts back in whole day numbers and returns the start of that day, so months of different
    // length need no care.
    DateTime DaysAgo(int days) const { return StartOfDay(DayOf(today) - days); }

    // Each loan gets a member of its own, with an account number made from the first three letters
    // of the name: Long Quiet becomes A-Lon.
    LoanApplication AddLoan(const std::string& name, const std::string& status, double amount, double balance,
                            DateTime recorded)
    {
        const Member m = AddNamed(name, "A-" + name.substr(0, 3));
        LoanApplication loan{.Member = name, .AccountNumber = m.Account.AccountNumber, .Status = status,
                             .Amount = amount, .Balance = balance};
        loan.ID = ObjectId::New();
        loan.MemberId = m.ID;
        // The recording date matters: for a loan without repayments the days are counted from it.
        loan.CreatedAt = recorded;
        loan.Guarantors = {{ObjectId::New(), "Guarantor of " + name}};
        EXPECT_TRUE(store::Insert(loan));
        return loan;
    }
    // Stores only the repayment and does not lower the balance. The balance given to AddLoan is
    // therefore the final one, and the two have to be kept consistent by hand.
    static void Repaid(const LoanApplication& loan, double amount, DateTime at)
    {
        LoanRepayment r{.Member = loan.Member, .FormOfPayment = "Cash", .Amount = amount};
        r.ID = ObjectId::New();
        r.LoanId = loan.ID;
        r.MemberId = loan.MemberId;
        r.CreatedAt = at;
        EXPECT_TRUE(store::Insert(r));
    }
};

TEST_F(LoansAtRiskTest, LoansAreGroupedByDaysWithoutAPaymentAndThePortfolioAtRiskIsOfPositiveBalances)
{
    const auto thirty = AddLoan("Thirty Days", "Active", 10000, 4000, DaysAgo(200));
    // From 11 pm on that day to the report at 3 pm only 29 days and 16 hours have passed, but the
    // calendar days give 30.
    Repaid(thirty, 6000, DateTime{DaysAgo(30).ms + 23 * 3'600'000}); // the hour does not move the day
    const auto thirtyOne = AddLoan("Thirtyone Days", "Active", 10000, 6000, DaysAgo(200));
    Repaid(thirtyOne, 1000, DaysAgo(100));
    Repaid(thirtyOne, 3000, DaysAgo(31)); // the later one counts
    const auto never = AddLoan("Never Repaid", "Active", 5000, 5000, DaysAgo(95)); // 95 days since recorded
    // Repaid 500 beyond the amount. Such a loan is still listed and grouped, but its negative
    // balance must not reduce what the others owe.
    const auto overpaid = AddLoan("Over Paid", "Active", 2000, -500, DaysAgo(10));
    Repaid(overpaid, 2500, DaysAgo(2));
    const auto old = AddLoan("Long Quiet", "Active", 3000, 3000, DaysAgo(181));
    const auto writtenOff = AddLoan("Written Off", "Written-Off", 8000, 7000, DaysAgo(400));
    const auto cleared = AddLoan("Cleared Owing", "Cleared", 1000, 100, DaysAgo(60));
    const auto pending = AddLoan("Pending Paid", "Pending", 1000, 1000, DaysAgo(5));
    Repaid(pending, 100, DaysAgo(1));

    const auto report = LoansAtRisk(DateTime{today.ms + 15 * 3'600'000}); // at 3 pm
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(FormatDate(report->asAt), "30-06-2026");

    std::map<std::string, const LoanLine*> byName;
    // Keys are the borrower texts up to the separator before the account number. The pointers lead
    // into the report's own list, so they are valid only while the report is kept unchanged.
    for (const LoanLine& loan : report->loans)
        byName[loan.borrower.substr(0, loan.borrower.find(" · "))] = &loan;
    // The written-off, cleared and pending loans are kept out of this list and turn up in the
    // checks further down.
    ASSERT_EQ(report->loans.size(), 5u); // the Active ones
    struct Case
    {
        const char* name;
        std::int64_t days;
        const char* group;
        std::int64_t repaid;
        bool hasLast;
    } cases[] = {
        {"Thirty Days", 30, "0–30", 600000, true},     {"Thirtyone Days", 31, "31–60", 400000, true},
        {"Never Repaid", 95, "91–180", 0, false},       {"Over Paid", 2, "0–30", 250000, true},
        {"Long Quiet", 181, "over 180", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This has to come before the lookup: operator[] on a missing name would insert a null
        // pointer, which the next line would follow.
        ASSERT_TRUE(byName.contains(c.name));
        const LoanLine& loan = *byName[c.name];
        EXPECT_EQ(loan.days, c.days);
        EXPECT_STREQ(kAgeGroups[loan.group].label, c.group);
        EXPECT_EQ(loan.repaid, c.repaid);
        EXPECT_EQ(loan.lastRepayment.has_value(), c.hasLast);
    }
    EXPECT_EQ(byName["Thirty Days"]->guarantors, "Guarantor of Thirty Days");
    // Sorted by days without a payment, 181 being the most.
    EXPECT_EQ(report->loans.front().borrower, "Long Quiet · A-Lon"); // most days first

    // Groups: 0–30 {Thirty 4,000; Over Paid counts, owes nothing}, 31–60 {6,000}, 91–180 {5,000}, over 180 {3,000}.
    EXPECT_EQ(report->groups[0].loans, 2);
    EXPECT_EQ(report->groups[0].outstanding, 400000);
    EXPECT_EQ(report->groups[1].outstanding, 600000);
    EXPECT_EQ(report->groups[2].loans, 0);
    EXPECT_EQ(report->groups[3].outstanding, 500000);
    EXPECT_EQ(report->groups[4].outstanding, 300000);
    // The positive balances 4,000 + 6,000 + 5,000 + 3,000 make 18,000. The -500 is left out, and
    // so is the 7,000 written off.
    EXPECT_EQ(report->portfolio, 1800000);
    // At risk means more than 30 days, so the loan at exactly 30 stays out: 6,000 + 5,000 + 3,000
    // = 14,000.
    EXPECT_EQ(report->atRisk30, 1400000);
    // Past 90 days are the loans at 95 and 181 days: 5,000 + 3,000 = 8,000.
    EXPECT_EQ(report->atRisk90, 800000);
    // A fraction between 0 and 1; turning it into a percentage is left to the printing.
    EXPECT_DOUBLE_EQ(report->Par30(), 14.0 / 18.0);
    EXPECT_DOUBLE_EQ(report->Par90(), 8.0 / 18.0);

    ASSERT_EQ(report->writtenOff.size(), 1u);
    EXPECT_EQ(report->writtenOff[0].loanId, writtenOff.ID);
    EXPECT_EQ(report->writtenOffTotal, 700000);

    std::vector<std::pair<std::string, ObjectId>> anomalies;
    // Each text is compared with its loan id and in order. A written-off loan that still has a
    // balance is expected and therefore not listed.
    for (const Anomaly& a : report->anomalies)
        anomalies.emplace_back(a.what, a.loanId);
    EXPECT_EQ(anomalies, (std::vector<std::pair<std::string, ObjectId>>{
                             {"Negative balance (Active)", overpaid.ID},
                             {"Cleared loan with a balance", cleared.ID},
                             {"Repayments against a loan that is not Active (Pending)", pending.ID}}));
    (void)never;
    (void)old;

    const Printable printed = Print(*report);
    EXPECT_TRUE(printed.landscape);
    // Sections and rows are addressed by position from here on, so a section or row added in front
    // of them shifts these checks.
    const Section& summary = printed.sections[0];
    EXPECT_EQ(summary.rows[6], (std::vector<std::string>{kPar30Label, "", FormatPercent(14.0 / 18.0)}));
    EXPECT_EQ(summary.rows[7][0], "PAR90 (days since last payment)");
    EXPECT_EQ(summary.notes[0], kDaysNote);
    EXPECT_EQ(printed.sections[2].heading, "Anomalies");
    EXPECT_EQ(printed.sections[3].rows.back()[4], "7000.00");
}

TEST(ReportGroups, TheEdgesOfTheGroups)
{
    // The last day of a group and the first of the next are both tried; the upper bound belongs to
    // the younger group.
    const std::pair<std::int64_t, const char*> cases[] = {{0, "0–30"},     {30, "0–30"},    {31, "31–60"},
                                                          {60, "31–60"},   {61, "61–90"},   {90, "61–90"},
                                                          {91, "91–180"},  {180, "91–180"}, {181, "over 180"}};
    for (const auto& [days, label] : cases) {
        SCOPED_TRACE(days);
        EXPECT_STREQ(kAgeGroups[AgeGroupOf(days)].label, label);
    }
}

// ---- collections --------------------------------------------------------------------------------------

TEST(ReportRange, PerMonthOnlyOverMoreThanTwoMonths)
{
    struct Case
    {
        DateTime from, to;
        // Monthly once the last day reaches the first day moved on by two months: 15 January turns
        // at 15 March. From 31 December that day would be 31 February, so the end of the month, 28
        // February, already counts.
        bool monthly;
    } cases[] = {
        {Day(2026, 1, 1), Day(2026, 2, 28), false}, {Day(2026, 1, 1), Day(2026, 3, 1), true},
        {Day(2026, 1, 15), Day(2026, 3, 14), false}, {Day(2026, 1, 15), Day(2026, 3, 15), true},
        {Day(2025, 12, 31), Day(2026, 2, 27), false}, {Day(2025, 12, 31), Day(2026, 2, 28), true},
        {Day(2026, 5, 5), Day(2026, 5, 5), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FormatDate(c.from) + " to " + FormatDate(c.to));
        EXPECT_EQ(Monthly(c.from, c.to), c.monthly);
    }
}

TEST_F(Reports, CollectionsPerDayProductAndFormOfPayment)
{
    const Member m = AddNamed("Chebet Kiprop", "3001");
    Pay<Share>(m, 100, Day(2026, 3, 1)); // first day of the range
    Pay<Saving>(m, 200.5, Day(2026, 3, 31)); // last day of the range
    Pay<Saving>(m, 999, Day(2026, 4, 1)); // after
    Pay<Salary>(m, 300, Day(2026, 2, 28)); // before
    Pay<Salary>(m, 50.25, Day(2026, 3, 2));
    Business cash{.Member = "Chebet Kiprop", .Amount = 400, .FormOfPayment = "Cash", .DateOfPayment = Day(2026, 3, 2)};
    Business blank{.Member = "Chebet Kiprop", .Amount = 10, .FormOfPayment = "", .DateOfPayment = Day(2026, 3, 2)};
    // A form of payment that is not one of the known ones gets no column of its own. It is counted
    // with the blank one under (none), here 10 + 5 = 15.
    Business odd{.Member = "Chebet Kiprop", .Amount = 5, .FormOfPayment = "=cmd|' /C calc'!A0",
                 .DateOfPayment = Day(2026, 3, 2)};
    // The designated initialisers leave both ids unset, so they are filled in here before storing.
    for (Business* b : {&cash, &blank, &odd}) {
        b->ID = ObjectId::New();
        b->MemberId = m.ID;
        ASSERT_TRUE(store::Insert(*b));
    }
    // Repayments are placed by the day of their time stamp, whatever the hour.
    LoanRepayment late{.Member = "Chebet Kiprop", .FormOfPayment = "Send Money", .Amount = 700};
    late.ID = ObjectId::New();
    // The last second of the range's last day, 86,399 seconds after midnight. Comparing it with
    // the midnight of 31 March would wrongly leave it out.
    late.CreatedAt = DateTime{Day(2026, 3, 31).ms + 86'399'000}; // 23:59:59
    ASSERT_TRUE(store::Insert(late));
    LoanRepayment next{.Member = "Chebet Kiprop", .FormOfPayment = "Send Money", .Amount = 1};
    next.ID = ObjectId::New();
    next.CreatedAt = Day(2026, 4, 1);
    ASSERT_TRUE(store::Insert(next));

    const auto report = Collections(Day(2026, 3, 1), Day(2026, 3, 31));
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_FALSE(report->monthly);
    // Every day of March has a row, including those without any payment, so a row's index is the
    // day of the month less one.
    ASSERT_EQ(report->rows.size(), 31u);
    std::vector<std::string> titles;
    // Forms of payment get a column only when they occur in the range, with the total of their
    // product after them.
    for (const auto& c : report->columns)
        titles.push_back(c.Title());
    EXPECT_EQ(titles, (std::vector<std::string>{"Shares", "Savings", "Salaries", "Business: (none)", "Business: Cash",
                                                "Business total", "Loan repayments: Send Money",
                                                "Loan repayments total"}));
    EXPECT_EQ(report->rows[0].cents[0], 10000);
    // 2 March in cents: salaries 50.25, business without a known form 15.00, business in cash
    // 400.00, and the business total 415.00.
    EXPECT_EQ(report->rows[1].cents, (std::vector<std::int64_t>{0, 0, 5025, 1500, 40000, 41500, 0, 0}));
    // The row total takes the business total once. Adding its two form columns as well would count
    // the 415.00 twice.
    EXPECT_EQ(report->rows[1].total, 5025 + 41500);
    EXPECT_EQ(report->rows[30].cents[1], 20050);
    EXPECT_EQ(report->rows[30].cents[7], 70000);
    EXPECT_EQ(report->columnTotals[5], 41500);
    EXPECT_EQ(report->grandTotal, 10000 + 20050 + 5025 + 41500 + 70000);
    // One share, one saving, one salary, three business payments and one repayment; the four
    // records outside March are not counted.
    EXPECT_EQ(report->records, 7);

    const auto monthly = Collections(Day(2026, 1, 1), Day(2026, 4, 30));
    ASSERT_TRUE(monthly);
    EXPECT_TRUE(monthly->monthly);
    ASSERT_EQ(monthly->rows.size(), 4u);
    // The February row holds only the salary of 300 that the March report left out as too early.
    EXPECT_EQ(monthly->rows[1].total, 30000);
    // April has the saving of 999 and the repayment of 1.
    EXPECT_EQ(monthly->rows[3].total, 99900 + 100);
    const Printable printed = Print(*monthly);
    EXPECT_EQ(printed.sections[0].rows[1][0], "02-2026");
}

// The report equals what the registers hold: its grand total is the sum of every stored record dated in
// the range, computed here from a plain read of all of them.
TEST_F(Reports, CollectionsTotalEqualsAnIndependentSumOfTheStoredRecords)
{
    std::vector<Member> members;
    for (int i = 0; i < 6; ++i)
        members.push_back(AddNamed("Member " + std::to_string(i), "40" + std::to_string(i)));
    // A fixed starting value makes the same sequence on every run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    // Steps the generator, then returns a number from 0 to 999. The unsigned arithmetic wraps
    // around by definition, and the shift drops the lowest bits, which repeat soonest in such a
    // generator.
    const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 1000; };
    for (int k = 0; k < 120; ++k) {
        const Member& m = members[next() % members.size()];
        // The days run from 1 January to 30 May at most, so there can be records before, inside
        // and after the range asked for below.
        const DateTime day = StartOfDay(DayOf(Day(2026, 1, 1)) + next() % 150);
        const double amount = static_cast<double>(next() * 100 + next() % 100) / 100.0;
        // The 120 rounds give 24 records of each kind.
        switch (k % 5) {
        case 0:
            Pay<Share>(m, amount, day);
            break;
        case 1:
            Pay<Saving>(m, amount, day);
            break;
        case 2:
            Pay<Salary>(m, amount, day);
            break;
        case 3: {
            // The form is picked from the program's own list, so the columns are those an office
            // would see.
            Business b{.Member = m.Personal.FullName, .Amount = amount,
                       .FormOfPayment = std::string(options::FOP[next() % options::FOP.size()]),
                       .DateOfPayment = day};
            b.ID = ObjectId::New();
            b.MemberId = m.ID;
            ASSERT_TRUE(store::Insert(b));
            break;
        }
        default: {
            LoanRepayment r{.Member = m.Personal.FullName, .FormOfPayment = "Cash", .Amount = amount};
            r.ID = ObjectId::New();
            // At most 999 x 86,000 = 85,914,000 ms, less than the 86,400,000 of a day, so the
            // repayment stays on the chosen day.
            r.CreatedAt = DateTime{day.ms + static_cast<std::int64_t>(next()) * 86'000};
            ASSERT_TRUE(store::Insert(r));
        }
        }
    }
    // Amounts whose sum in doubles is not the sum of their cents: two hundred of 0.10 on one day (their
    // sum in doubles is not 20.00), three hundred of 0.004 (each rounds to 0.00 on its own while their sum
    // is 1.20), 0.015 (rounds to 0.02 on its own); amounts stored as whole numbers of both widths, and one
    // not stored at all.
    for (int k = 0; k < 200; ++k)
        Pay<Share>(members[0], 0.10, Day(2026, 3, 3));
    // Each is 0.4 of a cent and rounds to nothing, so all 300 add 0 to the total but 300 to the
    // record count.
    for (int k = 0; k < 300; ++k)
        Pay<Saving>(members[1], 0.004, Day(2026, 3, 4));
    for (int k = 0; k < 3; ++k) {
        Business b{.Member = members[2].Personal.FullName, .Amount = 0.015, .FormOfPayment = "Cash",
                   .DateOfPayment = Day(2026, 3, 5)};
        b.ID = ObjectId::New();
        b.MemberId = members[2].ID;
        ASSERT_TRUE(store::Insert(b));
    }
    const std::int64_t wholeDay = Day(2026, 3, 6).ms;
    // Built by hand because the record types store amounts as doubles. All three documents hold no
    // more than the keys the sum needs.
    BsonPtr int32Amount(BCON_NEW("amount", BCON_INT32(7), "date_of_payment", BCON_DATE_TIME(wholeDay)));
    // Too large for 32 bits, and 500,000,000,000 once it is in cents.
    BsonPtr int64Amount(BCON_NEW("amount", BCON_INT64(5'000'000'000), "date_of_payment", BCON_DATE_TIME(wholeDay)));
    BsonPtr noAmount(BCON_NEW("date_of_payment", BCON_DATE_TIME(wholeDay)));
    // The loop goes over addresses so that the owning pointers are not copied.
    for (const BsonPtr* doc : {&int32Amount, &int64Amount, &noAmount})
        ASSERT_TRUE(InsertOne(CollectionOf<Salary>::name, doc->get()));

    // Both ends lie within a month, so the first and last monthly rows must cover only part of
    // theirs.
    const DateTime from = Day(2026, 2, 10), to = Day(2026, 4, 20);
    std::int64_t expected = 0, count = 0;
    double summedInDoubles = 0;
    // The stored calendar day, read the way a person reads the register: day-month-year of the stored value.
    const auto inRange = [&](DateTime t) {
        const auto c = t.ToCivil(), f = from.ToCivil(), l = to.ToCivil();
        // Turns a day into one number that sorts by date, 5 March 2026 into 20260305. The range
        // test thus does without the report's own day arithmetic.
        const auto key = [](const DateTime::Civil& d) { return d.year * 10000 + d.month * 100 + d.day; };
        return key(c) >= key(f) && key(c) <= key(l);
    };
    // The date is passed in as a function because repayments are dated by a different field than
    // the other four kinds.
    const auto addAll = [&](const auto& records, auto dateOf) {
        for (const auto& r : records)
            if (inRange(dateOf(r))) {
                // Each record is rounded by itself before it is added, as it would be read from
                // the register; the sum in doubles is kept only to show that it differs.
                expected += Cents(r.Amount);
                summedInDoubles += r.Amount;
                ++count;
            }
    };
    // The list read is a temporary that lives until the call has returned, long enough for addAll
    // to go through it.
    addAll(*store::TryReadAll<Share>(), [](const Share& r) { return r.DateOfPayment; });
    addAll(*store::TryReadAll<Saving>(), [](const Saving& r) { return r.DateOfPayment; });
    addAll(*store::TryReadAll<Salary>(), [](const Salary& r) { return r.DateOfPayment; });
    addAll(*store::TryReadAll<Business>(), [](const Business& r) { return r.DateOfPayment; });
    addAll(*store::TryReadAll<LoanRepayment>(), [](const LoanRepayment& r) { return r.CreatedAt; });
    // The special amounts alone are 200 + 300 + 3 + 3 = 506 records, so this also demands at least
    // 15 of the random ones inside the range.
    ASSERT_GT(count, 520);
    // Adding the stored doubles and rounding once would not give the registers' total.
    ASSERT_NE(Cents(summedInDoubles), expected);

    const auto report = Collections(from, to);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_TRUE(report->monthly);
    EXPECT_EQ(report->records, count);
    EXPECT_EQ(report->grandTotal, expected);
    std::int64_t columns = 0;
    // Columns that name a form are parts of their product's total column, so only those without
    // one are added. Otherwise business and repayments would count twice.
    for (std::size_t c = 0; c < report->columns.size(); ++c)
        if (report->columns[c].form.empty())
            columns += report->columnTotals[c];
    EXPECT_EQ(columns, expected);
}

// ---- the printed report ----------------------------------------------------------------------------------

TEST(ReportPdf, CsvLinesAndALandscapePdfWithPageNumbers)
{
    Printable p;
    p.title = "LOANS AT RISK";
    p.lines = {"As at 30-06-2026"};
    p.landscape = true;
    Section s;
    s.heading = "Active loans";
    s.columns = {"Borrower", "Balance"};
    // The leading equals sign is part of the name and has to appear unchanged in the PDF.
    for (int i = 0; i < 40; ++i) // 20 rows on the first page under the letterhead, the rest on the second
        s.rows.push_back({"=Borrower " + std::to_string(i), "100.00"});
    p.sections.push_back(s);
    const auto lines = CsvLines(p);
    // The title, the as-at line and one line before the section put its heading at index 3; the
    // column titles and the 40 rows follow.
    ASSERT_EQ(lines.size(), 2u + 1 + 1 + 1 + 40);
    EXPECT_EQ(lines[3], (std::vector<std::string>{"Active loans"}));
    EXPECT_EQ(lines[4], s.columns);

    const auto bytes = Render(p, statement::Letterhead{"Kivora Test Sacco", "P.O. Box 1", "Email: a | Phone: b", ""},
                              "30-06-2026 10:00:00");
    ASSERT_TRUE(bytes) << bytes.error().message;
    QTemporaryDir dir;
    const std::string path = dir.filePath("report.pdf").toStdString();
    ASSERT_TRUE(pdf::WriteFile(path, *bytes));
    // Needs the pdfinfo and pdftotext programs on the machine. Without them the output is empty
    // and the next ASSERT stops the test.
    const std::string info = Shell("pdfinfo '" + path + "'");
    int pages = 0;
    const auto pagesAt = info.find("Pages:");
    // Checked before the offset is used, since adding npos to the pointer would lead outside the
    // string.
    ASSERT_NE(pagesAt, std::string::npos) << info;
    EXPECT_EQ(std::sscanf(info.c_str() + pagesAt, "Pages: %d", &pages), 1);
    EXPECT_EQ(pages, 2) << info;
    double width = 0, height = 0;
    const auto size = info.find("Page size:");
    ASSERT_NE(size, std::string::npos) << info;
    ASSERT_EQ(std::sscanf(info.c_str() + size, "Page size: %lf x %lf", &width, &height), 2) << info;
    // In points of 1/72 inch, 297 mm is 841.89 and 210 mm is 595.28. The width being the larger
    // one is what proves the landscape format.
    EXPECT_NEAR(width, 841.89, 0.5); // A4 on its side
    EXPECT_NEAR(height, 595.28, 0.5);
    // The final dash sends the text to standard output, where Shell collects it.
    const std::string text = Shell("pdftotext -layout '" + path + "' -");
    EXPECT_NE(text.find("Kivora Test Sacco"), std::string::npos);
    EXPECT_NE(text.find("Page 1 of 2"), std::string::npos);
    EXPECT_NE(text.find("Page 2 of 2"), std::string::npos);
    // The last of the 40 rows is found, so none is lost at the page break.
    EXPECT_NE(text.find("=Borrower 39"), std::string::npos);
}

} // namespace
} // namespace kivora
