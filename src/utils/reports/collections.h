#pragma once

// The collections report: the money received over a range of days, per day (per month over a range longer
// than two months), per product, and for business records and loan repayments per form of payment.
//
// Records are placed by their stored calendar day: shares, savings, salaries and business records by
// "date_of_payment", repayments by "created_at"; both ends of the range are included. The database groups
// the records dated by "date_of_payment" per stored day (and form of payment) and hands back each group's
// amounts as stored; repayments come one by one with only their amount, time stamp and form of payment. The
// sums are made here in whole cents, record by record.

#include "utils/error.h"
#include "utils/reports/money.h"
#include "utils/reports/table.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kivora::reports {

// The form of payment of a record whose form is empty or not one the forms offer.
inline constexpr const char* kNoForm = "(none)";

enum class Product { Shares, Savings, Salaries, Business, Repayments };
inline constexpr int kProductCount = 5;
const char* ProductName(Product product); // "Shares", ..., "Loan repayments"

// One column of figures: a product's total, or (for business records and repayments) one form of payment of it.
struct CollectionsColumn
{
    Product product;
    std::string form; // empty for the product's total
    std::string Title() const; // "Shares", "Business: Cash", "Business total"
};

struct CollectionsRow
{
    DateTime period; // the day, or the first day of the month
    std::vector<std::int64_t> cents; // per column
    std::int64_t total = 0;          // the products' totals added
};

struct CollectionsReport
{
    DateTime from, to; // calendar days, both included
    bool monthly = false;
    std::vector<CollectionsColumn> columns;
    std::vector<CollectionsRow> rows; // every day (month) of the range, in order, those with nothing included
    std::vector<std::int64_t> columnTotals;
    std::int64_t grandTotal = 0;
    std::int64_t records = 0; // how many records were counted
};

// Whether a range is shown per month: when it is longer than two months (`to` on or after the day two
// months after `from`).
bool Monthly(DateTime from, DateTime to);

// Reads the five registers for the range and adds them up. Fails with kCancelled when `progress` says so.
Result<CollectionsReport> Collections(DateTime from, DateTime to, const Progress& progress = {});

// The report as text: the table with its totals row.
Printable Print(const CollectionsReport& report);

} // namespace kivora::reports
