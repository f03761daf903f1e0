#pragma once

// The loans at risk, as at one day: balances and statuses exist only as they are now, so the report is of
// today. The loans have no repayment schedule here, so the measure is the days without a payment: since the
// last repayment, or since the loan was recorded when it has none.
//
// Active loans are grouped by those days (0-30, 31-60, 61-90, 91-180, over 180); portfolio at risk is the
// positive balances of Active loans more than 30 (90) days without a payment over the positive balances of
// all Active loans. Written-Off loans are a section of their own, outside the portfolio. What cannot be
// right (negative balances, Active loans owing nothing, Cleared loans still owing, repayments against a
// loan that is neither Active nor Cleared) is listed apart, for "Check the books".

#include "utils/error.h"
#include "utils/reports/money.h"
#include "utils/reports/table.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivora::reports {

inline constexpr const char* kPar30Label = "PAR30 (days since last payment)";
inline constexpr const char* kPar90Label = "PAR90 (days since last payment)";
inline constexpr const char* kDaysNote =
    "Loans have no repayment schedule in this program, so the days without a payment are the measure: "
    "days since the last repayment, or since the loan was recorded when it has none.";
inline constexpr const char* kAnomaliesNote = "Look into these with \"Check the books\" (Admin).";

struct AgeGroup
{
    const char* label;    // "0–30"
    std::int64_t maxDays; // the last day of the group; the last group has no end
};
inline constexpr std::array<AgeGroup, 5> kAgeGroups{{{"0–30", 30},
                                                     {"31–60", 60},
                                                     {"61–90", 90},
                                                     {"91–180", 180},
                                                     {"over 180", INT64_MAX}}};
// The group of a number of days without a payment (a date after today counts as 0 days).
std::size_t AgeGroupOf(std::int64_t days);

struct LoanLine
{
    ObjectId loanId;
    std::string borrower; // "Name · A/c"
    std::string status;
    DateTime date;
    std::int64_t amount = 0, repaid = 0, balance = 0; // cents
    std::optional<DateTime> lastRepayment;
    std::int64_t days = 0;
    std::size_t group = 0;
    std::string guarantors; // names, comma-separated
};

struct GroupTotal
{
    std::int64_t loans = 0;
    std::int64_t outstanding = 0; // the positive balances
};

struct Anomaly
{
    std::string what; // "Negative balance", ...
    ObjectId loanId;
    std::string borrower;
    std::string figures;
};

struct LoansAtRiskReport
{
    DateTime asAt;
    std::vector<LoanLine> loans; // the Active ones, most days without a payment first
    std::array<GroupTotal, kAgeGroups.size()> groups{};
    std::int64_t portfolio = 0; // positive balances of all Active loans
    std::int64_t atRisk30 = 0, atRisk90 = 0;
    std::vector<Anomaly> anomalies;
    std::vector<LoanLine> writtenOff;
    std::int64_t writtenOffTotal = 0; // their balances
    double Par30() const;             // a fraction; 0 for an empty portfolio
    double Par90() const;
};

// Reads the loans and the repayments (only the fields needed) and builds the report as at `today`'s
// calendar day. Fails with kCancelled when `progress` says so.
Result<LoansAtRiskReport> LoansAtRisk(DateTime today, const Progress& progress = {});

// "12.34 %" of a fraction.
std::string FormatPercent(double fraction);

Printable Print(const LoansAtRiskReport& report);

} // namespace kivora::reports
