#pragma once

// Employers' check-off schedules: any CSV or XLSX with a header row, one row per member, read through a
// column mapping kept per employer in "import_mappings" (the member's account or ID number, the name for
// checking, one amount column per product). Every amount becomes a row of the preview for its product; the
// schedule's total must equal what the employer actually remitted before anything is posted.

#include "utils/importPreview.h"

#include <optional>
#include <string>
#include <vector>

namespace kivora::imports {

inline constexpr char kMappingsCollection[] = "import_mappings";

struct CheckoffMapping
{
    std::string employer;     // as the clerk named it; found again ignoring case and surrounding spaces
    std::string memberColumn; // the header of the column with the member's account number, or ID number
    bool byIdNumber = false;
    std::string nameColumn;                                   // for checking; empty when the schedule has none
    std::string sharesColumn, savingsColumn, repaymentColumn; // empty: not in this employer's schedule
};

// The employer's name as mappings, keys and batches compare it: lower case, surrounding spaces off.
std::string EmployerKey(std::string_view employer);

Status SaveMapping(const CheckoffMapping& mapping);
Result<std::optional<CheckoffMapping>> LoadMapping(std::string_view employer);
// The employers with a saved mapping, by name.
Result<std::vector<std::string>> ListEmployers();
// The headers a mapping is made from: the row among the first twenty with the most filled cells.
std::vector<std::string> GuessHeaders(const Table& table);

// What the mapping screen says about a mapping with both a shares and a savings column: a member takes only
// the one of the account type, so a row carrying both yields one exception. Empty otherwise.
std::string MappingNotice(const CheckoffMapping& mapping);

struct Remittance
{
    std::string period;  // "YYYY-MM"
    DateTime receivedOn; // the day the remittance reached the bank, at 00:00 UTC
    double remitted = 0; // as the bank statement shows it
    int supplement = 0;  // 0: the period's schedule; 1, 2, ...: a supplement
};
// "YYYY-MM" with a month 01-12 in the years the forms take.
bool IsPeriod(std::string_view text);

// What every source key of one schedule starts with: the employer and the period (and supplement).
std::string SchedulePrefix(const std::string& employer, const std::string& period, int supplement);
// The source key of one check-off payment: the employer, the period (and supplement), the member, the
// product and, for a repayment, the loan.
std::string CheckoffKey(const std::string& employer, const std::string& period, int supplement, const ObjectId& member,
                        Product product, const ObjectId& loan);

// Reads a schedule through its mapping; refused, naming the mapped headers, when no row holds them. A row
// whose line and amount column were posted from this schedule already (`known` holds the schedule's keys) is
// "already posted" whatever member it names now: the clerk may have chosen another member for it.
Result<Preview> PreviewCheckoff(const Table& table, const CheckoffMapping& mapping, const Remittance& remittance,
                                const Directory& directory, const KnownKeys& known);

} // namespace kivora::imports
