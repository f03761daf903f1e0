#pragma once

// Dividends on shares and interest on savings for a financial year, at the rates the members' meeting
// resolved. A computation, not a posting: nothing in the books changes.
//
// Balances are cumulative (brought forward from earlier years), months taken by "date_of_payment". On the
// closing balance, the balance at the year's end earns the annual rate. On the weighted monthly balance,
// each month's closing balance earns one twelfth of it: the qualifying balance is the sum of the 12
// month-end balances divided by 12, so money saved in the last month earns one month. All in whole cents,
// rounded half away from zero: gross = round(qualifying x rate), tax = round(gross x withholding rate),
// net = gross - tax; the totals are the sums of the rounded figures.

#include "utils/error.h"
#include "utils/reports/money.h"
#include "utils/reports/table.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivora::reports {

// The rates of one financial year, in hundredths of a percent (1250 is 12.50 %), kept in "dividend_rates"
// with the year as the key.
inline constexpr std::string_view kRatesCollection = "dividend_rates";
inline constexpr std::int64_t kDefaultWithholding = 500; // 5 %

struct Rates
{
    int year = 0;
    int startMonth = 1; // the financial year runs from the first of this month for twelve months
    std::int64_t dividend = 0, interest = 0;
    std::int64_t dividendWithholding = kDefaultWithholding, interestWithholding = kDefaultWithholding;
    bool operator==(const Rates&) const = default;
};

// The stored rates of `year`; the defaults (no rates, 5 % withholding, January) when none are stored.
Result<Rates> ReadRates(int year);
// Stores the rates of their year, replacing earlier ones.
Status SaveRates(const Rates& rates);
// "12.50" of 1250.
std::string FormatRate(std::int64_t hundredthsOfPercent);

enum class Method { ClosingBalance, WeightedMonthly };
const char* MethodName(Method method); // "closing balance", "weighted monthly balance"

// One part of a member's payout (the dividend, or the interest).
struct Payout
{
    std::int64_t qualifying = 0; // cents; for the weighted method the 12 month-ends / 12, rounded
    std::int64_t gross = 0, tax = 0, net = 0;
};

struct PayoutLine
{
    ObjectId memberId;
    std::string name, accountNumber;
    bool deleted = false; // the member's record is gone; the name is the one on the contributions
    Payout dividend, interest;
    std::int64_t Net() const { return dividend.net + interest.net; }
};

struct DividendsReport
{
    Rates rates;
    Method method = Method::WeightedMonthly;
    DateTime from, to;              // the first and the last day of the financial year
    std::vector<PayoutLine> lines;  // members with something to pay, by name
    Payout dividendTotal, interestTotal; // the sums of the rounded figures (the qualifying balances too)
};

// The payout of one balance history: `balanceBroughtForward` and the 12 months' movements, in cents.
Payout Compute(std::int64_t broughtForward, const std::array<std::int64_t, 12>& months, Method method,
               std::int64_t rate, std::int64_t withholding);

// Reads the members and the shares and savings up to the year's end (only the fields needed).
Result<DividendsReport> Dividends(const Rates& rates, Method method, const Progress& progress = {});

Printable Print(const DividendsReport& report);

} // namespace kivora::reports
