/*
 * Ages every Active loan by the days since its last repayment and derives the outstanding balance
 * at risk, along with a list of records whose status and figures disagree. Loans are read first,
 * because repayments are matched to them by their position in the loan list. Classification waits
 * until all repayments are in, as one late record can change a loan's age. From there Active and
 * Written-Off loans are moved into the report, while other loans can appear only as anomalies.
 * Printing turns the result into four sections without reading anything again.
 */
#include "utils/reports/loansAtRisk.h"

#include "utils/collection.h"
#include "utils/projection.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace kivora::reports {

// The first group whose limit is not below the days wins, so the groups must stay in ascending
// order of maxDays. Days beyond every limit fall into the last group.
std::size_t AgeGroupOf(std::int64_t days)
{
    for (std::size_t i = 0; i < kAgeGroups.size(); ++i)
        if (days <= kAgeGroups[i].maxDays)
            return i;
    return kAgeGroups.size() - 1;
}

// A fraction, not a percentage: 25000 at risk of 100000 gives 0.25. An empty portfolio gives 0
// instead of dividing by zero.
double LoansAtRiskReport::Par30() const
{
    return portfolio > 0 ? static_cast<double>(atRisk30) / static_cast<double>(portfolio) : 0;
}

// Never above Par30 in a computed report, because a balance unpaid for more than 90 days is
// counted in both sums.
double LoansAtRiskReport::Par90() const
{
    return portfolio > 0 ? static_cast<double>(atRisk90) / static_cast<double>(portfolio) : 0;
}

// Takes the fraction and does the scaling itself, so 0.1234 prints as "12.34 %"; passing a
// percentage would scale it twice.
std::string FormatPercent(double fraction)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f %%", fraction * 100);
    return text;
}

// The age is counted up to the day given, not the clock, so the same records and the same day give
// the same ages.
Result<LoansAtRiskReport> LoansAtRisk(DateTime today, const Progress& progress)
{
    const auto step = [&](int percent) { return !progress || progress(percent); };
    const auto cancelled = [] { return std::unexpected(Error{Error::kInvalid, kCancelled}); };
    LoansAtRiskReport report;
    report.asAt = StartOfDay(DayOf(today));
    if (!step(0))
        return cancelled();

    std::vector<LoanLine> loans;
    // Maps to positions, not pointers, since the vector moves its elements as it grows. The
    // positions hold only while the vector isn't reordered.
    std::unordered_map<ObjectId, std::size_t, ObjectIdHash> index;
    // Loans of every status are read, because the anomaly checks below need more than the Active
    // ones.
    auto read = ReadProjected(
        CollectionOf<LoanApplication>::name,
        {"member", "account-number", "status", "amount", "balance", "guarantors", "created_at"}, nullptr,
        [&](const bson_t* doc) -> Status {
            LoanLine loan;
            loan.loanId = IdAt(doc, "_id");
            loan.borrower = TextAt(doc, "member") + " · " + TextAt(doc, "account-number");
            loan.status = TextAt(doc, "status");
            loan.date = DateAt(doc, "created_at").value_or(DateTime{});
            loan.amount = Cents(NumberAt(doc, "amount"));
            loan.balance = Cents(NumberAt(doc, "balance"));
            for (const auto& [id, name] : GuarantorsAt(doc))
                loan.guarantors += (loan.guarantors.empty() ? "" : ", ") + name;
            // Must come before the push: the current size is the position this loan is about to
            // take, and the id is read before the loan is moved from.
            index.emplace(loan.loanId, loans.size());
            loans.push_back(std::move(loan));
            return Ok();
        });
    if (!read)
        return std::unexpected(read.error());
    if (!step(40))
        return cancelled();

    // Runs parallel to the loans, one count for each position, and so can be sized only once they
    // are all read.
    std::vector<std::int64_t> repayments(loans.size(), 0);
    read = ReadProjected(CollectionOf<LoanRepayment>::name, {"loan_id", "amount", "created_at"}, nullptr,
                         [&](const bson_t* doc) -> Status {
                             const auto found = index.find(IdAt(doc, "loan_id"));
                             if (found == index.end())
                                 return Ok(); // a repayment whose loan is gone is a finding of "Check the books"
                             LoanLine& loan = loans[found->second];
                             loan.repaid += Cents(NumberAt(doc, "amount"));
                             ++repayments[found->second];
                             // Repayments arrive in no particular order, so the latest date is
                             // kept rather than the last one read. One without a readable date
                             // still adds to the amount repaid.
                             if (const auto at = DateAt(doc, "created_at"))
                                 if (!loan.lastRepayment || *at > *loan.lastRepayment)
                                     loan.lastRepayment = *at;
                             return Ok();
                         });
    if (!read)
        return std::unexpected(read.error());
    if (!step(80))
        return cancelled();

    index = {}; // the look-up is done with; its memory goes back before the report grows
    const std::int64_t todayDay = DayOf(today);
    for (std::size_t i = 0; i < loans.size(); ++i) {
        LoanLine& loan = loans[i];
        // Counts from the latest repayment, or from the loan's own date if nothing was repaid. A
        // last payment 45 days ago gives 45; a date after today gives 0 rather than a negative
        // age.
        loan.days = std::max<std::int64_t>(0, todayDay - DayOf(loan.lastRepayment.value_or(loan.date)));
        loan.group = AgeGroupOf(loan.days);
        const std::string figures = "amount " + FormatCents(loan.amount) + ", repaid " + FormatCents(loan.repaid) +
                                    ", balance " + FormatCents(loan.balance);
        const bool active = loan.status == "Active";
        // The checks aren't exclusive across statuses: a Cleared loan with a negative balance is
        // reported here and again as a Cleared loan with a balance.
        if (loan.balance < 0)
            report.anomalies.push_back({"Negative balance (" + loan.status + ")", loan.loanId, loan.borrower, figures});
        else if (active && loan.balance == 0)
            report.anomalies.push_back({"Active loan owing nothing", loan.loanId, loan.borrower, figures});
        if (loan.status == "Cleared" && loan.balance != 0)
            report.anomalies.push_back({"Cleared loan with a balance", loan.loanId, loan.borrower, figures});
        // A Cleared loan was repaid while it was Active: its repayments are what cleared it.
        if (!active && loan.status != "Cleared" && repayments[i] > 0)
            report.anomalies.push_back({"Repayments against a loan that is not Active (" + loan.status + ")",
                                        loan.loanId, loan.borrower,
                                        std::to_string(repayments[i]) + " repayment(s), " + figures});
        if (active) {
            // A negative balance counts as nothing, so that an overpaid loan can't hide what
            // others owe: balances of 50000 and -2000 make a portfolio of 50000, not 48000. The
            // loan itself is still counted in its group.
            const std::int64_t positive = std::max<std::int64_t>(0, loan.balance);
            auto& group = report.groups[loan.group];
            ++group.loans;
            group.outstanding += positive;
            report.portfolio += positive;
            // Strictly more than 30: a loan at exactly 30 days is not yet at risk, and one at 95
            // days adds to both sums.
            if (loan.days > 30)
                report.atRisk30 += positive;
            if (loan.days > 90)
                report.atRisk90 += positive;
            // The move comes last, since it empties the loan that the checks and sums above read
            // from.
            report.loans.push_back(std::move(loan));
        } else if (loan.status == "Written-Off") {
            // Adds the balance as stored, with its sign, so the total matches the balances listed
            // in that section.
            report.writtenOffTotal += loan.balance;
            report.writtenOff.push_back(std::move(loan));
        }
    }
    // Longest unpaid first; loans with equal days keep the order in which they were read.
    std::stable_sort(report.loans.begin(), report.loans.end(),
                     [](const LoanLine& a, const LoanLine& b) { return a.days > b.days; });
    if (!step(100))
        return cancelled();
    return report;
}

namespace {

// Gives nine cells with the group and eight without, to match the headings of the two tables that
// use it. The group has to go in before the guarantors, which stay last in both.
std::vector<std::string> LoanRow(const LoanLine& loan, bool withGroup)
{
    std::vector<std::string> row{loan.borrower,
                                 FormatDate(loan.date),
                                 FormatCents(loan.amount),
                                 FormatCents(loan.repaid),
                                 FormatCents(loan.balance),
                                 loan.lastRepayment ? FormatDate(*loan.lastRepayment) : "none",
                                 std::to_string(loan.days)};
    if (withGroup)
        row.push_back(kAgeGroups[loan.group].label);
    row.push_back(loan.guarantors);
    return row;
}

} // namespace

Printable Print(const LoansAtRiskReport& report)
{
    Printable out;
    out.title = "LOANS AT RISK";
    out.lines.push_back("As at " + FormatDate(report.asAt));
    out.landscape = true;

    Section summary;
    summary.heading = "Active loans by days without a payment";
    summary.notes.push_back(kDaysNote);
    summary.columns = {"Days without a payment", "Loans", "Outstanding balance"};
    summary.widths = {2, 1, 1.5};
    // Added up from the groups; as each Active loan is in exactly one group, it equals the number
    // of loans listed below.
    std::int64_t count = 0;
    for (std::size_t i = 0; i < kAgeGroups.size(); ++i) {
        summary.rows.push_back({kAgeGroups[i].label, std::to_string(report.groups[i].loans),
                                FormatCents(report.groups[i].outstanding)});
        count += report.groups[i].loans;
    }
    summary.rows.push_back({"TOTAL", std::to_string(count), FormatCents(report.portfolio)});
    summary.rows.push_back({kPar30Label, "", FormatPercent(report.Par30())});
    summary.rows.push_back({kPar90Label, "", FormatPercent(report.Par90())});
    // The total and the two ratios below it all belong to the closing rows.
    summary.totalRows = 3;
    out.sections.push_back(std::move(summary));

    Section loans;
    loans.heading = "Active loans";
    loans.columns = {"Borrower", "Date",           "Amount",        "Repaid",    "Balance",
                     "Last repayment", "Days since last payment", "Group", "Guarantors"};
    loans.widths = {3, 1.3, 1.3, 1.3, 1.3, 1.4, 1.2, 1, 3};
    for (const LoanLine& loan : report.loans)
        loans.rows.push_back(LoanRow(loan, true));
    out.sections.push_back(std::move(loans));

    Section anomalies;
    anomalies.heading = "Anomalies";
    anomalies.notes.push_back(kAnomaliesNote);
    anomalies.columns = {"Finding", "Borrower", "Figures"};
    anomalies.widths = {3, 3, 5};
    anomalies.textColumns = 3;
    for (const Anomaly& a : report.anomalies)
        anomalies.rows.push_back({a.what, a.borrower, a.figures});
    // An explicit row shows that the checks found nothing, where an empty table could look like a
    // section that failed to fill.
    if (report.anomalies.empty())
        anomalies.rows.push_back({"None", "", ""});
    out.sections.push_back(std::move(anomalies));

    Section writtenOff;
    writtenOff.heading = "Written-Off loans (outside the portfolio)";
    writtenOff.columns = {"Borrower", "Date", "Amount", "Repaid", "Balance", "Last repayment",
                          "Days since last payment", "Guarantors"};
    writtenOff.widths = {3, 1.3, 1.3, 1.3, 1.3, 1.4, 1.2, 3};
    for (const LoanLine& loan : report.writtenOff)
        writtenOff.rows.push_back(LoanRow(loan, false));
    // Added even when no loan is listed, then showing a zero total. The empty cells keep the sum
    // under the fifth heading, the balance.
    writtenOff.rows.push_back({"TOTAL", "", "", "", FormatCents(report.writtenOffTotal), "", "", ""});
    writtenOff.totalRows = 1;
    out.sections.push_back(std::move(writtenOff));
    return out;
}

} // namespace kivora::reports
