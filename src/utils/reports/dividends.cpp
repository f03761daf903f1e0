/*
 * Reads and stores a year's rates, and works out what each member earns on shares and savings at
 * them. The computation takes a Rates value and a Method, gathers one balance history per member
 * for shares and one for savings, and hands both to the same arithmetic, which gives a rounded
 * Payout. The members are read before the contributions, because only that first pass marks a
 * holder as still existing. Lines and totals are built together at the end, and printing only
 * formats them, adding nothing but the combined net figures.
 */
#include "utils/reports/dividends.h"

#include "utils/collection.h"
#include "utils/projection.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_map>

namespace kivora::reports {

// The year is the document's key, so the callback runs at most once. With no document it doesn't
// run at all, and the defaults of Rates come back as a success; only a failed read is an error.
Result<Rates> ReadRates(int year)
{
    Rates rates;
    rates.year = year;
    BsonPtr filter(BCON_NEW("_id", BCON_INT32(year)));
    auto read = FindEach(kRatesCollection, filter.get(), nullptr, [&](const bson_t* doc) -> Status {
        // A field that is missing or not numeric gives the fallback, so a document with only some
        // of the fields still yields usable rates. A stored double loses its fraction: 1250.7
        // reads as 1250.
        const auto number = [&](const char* key, std::int64_t fallback) {
            bson_iter_t it;
            return bson_iter_init_find(&it, doc, key) && BSON_ITER_HOLDS_NUMBER(&it) ? bson_iter_as_int64(&it)
                                                                                    : fallback;
        };
        // The clamp runs on 64 bits before the narrowing cast, so a huge stored value can't wrap
        // into a valid-looking month. A stored 0 becomes 1 and 15 becomes 12, which keeps the
        // month arithmetic on real months.
        rates.startMonth = static_cast<int>(std::clamp<std::int64_t>(number("start_month", 1), 1, 12));
        rates.dividend = number("dividend_rate", 0);
        rates.interest = number("interest_rate", 0);
        rates.dividendWithholding = number("dividend_withholding", kDefaultWithholding);
        rates.interestWithholding = number("interest_withholding", kDefaultWithholding);
        return Ok();
    });
    if (!read)
        return std::unexpected(read.error());
    return rates;
}

// Sets only the named fields, so others in the same document survive. When the year has no
// document yet, the upsert creates one and takes its key from the filter.
Status SaveRates(const Rates& rates)
{
    auto collection = GetCollection(kRatesCollection);
    if (!collection)
        return std::unexpected(collection.error());
    BsonPtr filter(BCON_NEW("_id", BCON_INT32(rates.year)));
    BsonPtr update(BCON_NEW("$set", "{", "start_month", BCON_INT32(rates.startMonth), "dividend_rate",
                            BCON_INT64(rates.dividend), "interest_rate", BCON_INT64(rates.interest),
                            "dividend_withholding", BCON_INT64(rates.dividendWithholding), "interest_withholding",
                            BCON_INT64(rates.interestWithholding), "updated_at", BCON_DATE_TIME(NowStamp().ms), "}"));
    BsonPtr options(BCON_NEW("upsert", BCON_BOOL(true)));
    bson_error_t error;
    if (!mongoc_collection_update_one(collection->get(), filter.get(), update.get(), options.get(), nullptr, &error))
        return std::unexpected(ToError(error));
    return Ok();
}

// Hundredths of a percent and cents both carry two decimals, so the money formatter serves for
// rates too.
std::string FormatRate(std::int64_t hundredths)
{
    return FormatCents(hundredths);
}

const char* MethodName(Method method)
{
    return method == Method::ClosingBalance ? "closing balance" : "weighted monthly balance";
}

// Example for the weighted method: nothing brought forward, 120000 cents paid in the last month,
// rate 1250, withholding 500. The month-ends add up to 120000, qualifying is 10000, gross is
// 120000 x 1250 / 120000 = 1250, tax 62.5 rounds to 63 and net is 1187. On the closing balance the
// same money grosses 15000.
Payout Compute(std::int64_t broughtForward, const std::array<std::int64_t, 12>& months, Method method,
               std::int64_t rate, std::int64_t withholding)
{
    Payout payout;
    // The 128-bit sums leave room for the product of balance and rate, which could overflow 64
    // bits.
    __int128 balance = broughtForward;
    __int128 monthEnds = 0;
    for (std::int64_t movement : months) {
        balance += movement;
        monthEnds += balance;
    }
    __int128 grossNumerator;
    __int128 grossDenominator;
    if (method == Method::ClosingBalance) {
        payout.qualifying = static_cast<std::int64_t>(balance);
        grossNumerator = balance * rate;
        grossDenominator = 10'000;
    } else {
        // The rounded qualifying balance is for display; gross is taken from the unrounded sum, so
        // that rounding happens once. Month-ends adding up to 6 cents at rate 5000 give 0.25, so
        // 0, while going through the rounded 1 cent would give 0.5, so 1.
        payout.qualifying = DivideRounded(monthEnds, 12);
        grossNumerator = monthEnds * rate;
        grossDenominator = 12 * 10'000;
    }
    payout.gross = DivideRounded(grossNumerator, grossDenominator);
    // Also taken when a small positive balance rounds to no gross at all. Tax and net stay at
    // zero, but the qualifying balance keeps its value, even a negative one.
    if (payout.gross <= 0) {
        payout.gross = 0; // a balance that is nothing or less earns nothing
        return payout;
    }
    payout.tax = DivideRounded(static_cast<__int128>(payout.gross) * withholding, 10'000);
    // Subtracting, rather than rounding net by itself, keeps tax and net adding up to gross to the
    // cent.
    payout.net = payout.gross - payout.tax;
    return payout;
}

// Cancelling is possible only between the reading steps and at the end, where progress is
// reported; an empty callback never cancels. A failed read ends the run with its error and no
// partial report.
Result<DividendsReport> Dividends(const Rates& rates, Method method, const Progress& progress)
{
    const auto step = [&](int percent) { return !progress || progress(percent); };
    const auto cancelled = [] { return std::unexpected(Error{Error::kInvalid, kCancelled}); };
    DividendsReport report;
    report.rates = rates;
    report.method = method;
    const DateTime start = DateTime::FromCivil(rates.year, rates.startMonth, 1);
    // Exclusive bound, used for the query below. A year starting in July 2024 ends here at 1 July
    // 2025, and the report shows 30 June 2025 as its last day.
    const DateTime end = AddMonths(rates.year, rates.startMonth, 12); // the day after the last
    report.from = start;
    report.to = StartOfDay(DayOf(end) - 1);
    // Thirteen boundaries for twelve months: month k runs from entry k up to, but not including,
    // entry k + 1, and the last entry closes the year.
    std::array<std::int64_t, 13> monthStarts{};
    for (int k = 0; k <= 12; ++k)
        monthStarts[static_cast<std::size_t>(k)] = DayOf(AddMonths(rates.year, rates.startMonth, k));
    if (!step(0))
        return cancelled();

    // Index 0 holds shares and 1 savings, in the order of the kinds array below. A holder counts
    // as deleted until the member pass finds its record.
    struct Holder
    {
        std::string name, accountNumber;
        bool deleted = true;
        std::array<std::int64_t, 2> broughtForward{};
        std::array<std::array<std::int64_t, 12>, 2> months{};
    };
    std::unordered_map<ObjectId, Holder, ObjectIdHash> holders;
    auto read = ReadProjected(CollectionOf<Member>::name, {"personal.fullname", "account.account-number"}, nullptr,
                              [&](const bson_t* doc) -> Status {
                                  Holder& h = holders[IdAt(doc, "_id")];
                                  h.name = TextAt(doc, "personal.fullname");
                                  h.accountNumber = TextAt(doc, "account.account-number");
                                  h.deleted = false;
                                  return Ok();
                              });
    if (!read)
        return std::unexpected(read.error());
    if (!step(20))
        return cancelled();

    // There is no lower bound, because payments from before the year make up the balance brought
    // forward.
    BsonPtr filter(BCON_NEW("date_of_payment", "{", "$lt", BCON_DATE_TIME(end.ms), "}"));
    const std::array<std::string_view, 2> kinds{CollectionOf<Share>::name, CollectionOf<Saving>::name};
    for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
        read = ReadProjected(kinds[kind], {"member_id", "member", "account-number", "amount", "date_of_payment"},
                             filter.get(), [&](const bson_t* doc) -> Status {
                                 const auto date = DateAt(doc, "date_of_payment");
                                 if (!date)
                                     return Ok();
                                 Holder& h = holders[IdAt(doc, "member_id")];
                                 // Only for a holder the member pass didn't find: the name and
                                 // account come from the contributions, and later records are
                                 // tried as long as the name is still empty. Existing members keep
                                 // what their own record says.
                                 if (h.deleted && h.name.empty()) {
                                     h.name = TextAt(doc, "member");
                                     h.accountNumber = TextAt(doc, "account-number");
                                 }
                                 const std::int64_t cents = Cents(NumberAt(doc, "amount"));
                                 const std::int64_t day = DayOf(*date);
                                 if (day < monthStarts[0]) {
                                     h.broughtForward[kind] += cents;
                                     return Ok();
                                 }
                                 // upper_bound finds the first month starting after the day, and
                                 // the one before it is the month wanted. A payment on the very
                                 // first day of the second month finds entry 2 and so lands in
                                 // month 1, counted from zero.
                                 const auto month = std::upper_bound(monthStarts.begin(), monthStarts.end(), day) -
                                                    monthStarts.begin() - 1;
                                 // A day at or past the closing boundary gives 12, which would be
                                 // outside the array.
                                 if (month >= 0 && month < 12)
                                     h.months[kind][static_cast<std::size_t>(month)] += cents;
                                 return Ok();
                             });
        if (!read)
            return std::unexpected(read.error());
        if (!step(kind == 0 ? 55 : 90))
            return cancelled();
    }

    const auto add = [](Payout& total, const Payout& p) {
        total.qualifying += p.qualifying;
        total.gross += p.gross;
        total.tax += p.tax;
        total.net += p.net;
    };
    for (const auto& [id, h] : holders) {
        PayoutLine line{id, h.name, h.accountNumber, h.deleted,
                        Compute(h.broughtForward[0], h.months[0], method, rates.dividend, rates.dividendWithholding),
                        Compute(h.broughtForward[1], h.months[1], method, rates.interest, rates.interestWithholding)};
        // Gross is never negative, so testing for zero is enough. Skipping comes before adding, so
        // the totals, qualifying balances included, cover exactly the members listed.
        if (line.dividend.gross == 0 && line.interest.gross == 0)
            continue; // nothing to pay
        add(report.dividendTotal, line.dividend);
        add(report.interestTotal, line.interest);
        report.lines.push_back(std::move(line));
    }
    // The map has no defined order, so the lines are sorted here; the member id settles equal
    // names and accounts and keeps the order the same from run to run.
    std::sort(report.lines.begin(), report.lines.end(), [](const PayoutLine& a, const PayoutLine& b) {
        return std::tie(a.name, a.accountNumber, a.memberId) < std::tie(b.name, b.accountNumber, b.memberId);
    });
    if (!step(100))
        return cancelled();
    return report;
}

Printable Print(const DividendsReport& report)
{
    Printable out;
    out.title = "DIVIDENDS ON SHARES AND INTEREST ON SAVINGS";
    const auto& r = report.rates;
    out.lines.push_back("Financial year " + FormatDate(report.from) + " to " + FormatDate(report.to) + ", on the " +
                        MethodName(report.method));
    out.lines.push_back("Dividend " + FormatRate(r.dividend) + " % (withholding tax " +
                        FormatRate(r.dividendWithholding) + " %), interest " + FormatRate(r.interest) +
                        " % (withholding tax " + FormatRate(r.interestWithholding) + " %)");
    out.landscape = true;
    Section section;
    section.notes.push_back("A computation, not a posting: nothing in the books changes. Members marked "
                            "\"(deleted)\" have been deleted since; their contributions still count.");
    section.columns = {"Member",          "Account",          "Qualifying shares", "Dividend gross",
                       "Dividend tax",    "Dividend net",     "Qualifying savings", "Interest gross",
                       "Interest tax",    "Interest net",     "Net payable"};
    section.widths = {3, 1.4, 1.5, 1.3, 1.2, 1.3, 1.5, 1.3, 1.2, 1.3, 1.4};
    section.textColumns = 2;
    // Adds the four cells of one payout in the order of the headings. Two text cells, two calls
    // and the net payable make the eleven cells that the columns and widths expect, so a change
    // here must be made there too.
    const auto figures = [](std::vector<std::string>& row, const Payout& p) {
        row.push_back(FormatCents(p.qualifying));
        row.push_back(FormatCents(p.gross));
        row.push_back(FormatCents(p.tax));
        row.push_back(FormatCents(p.net));
    };
    for (const PayoutLine& line : report.lines) {
        std::vector<std::string> row{line.deleted ? line.name + " (deleted)" : line.name, line.accountNumber};
        figures(row, line.dividend);
        figures(row, line.interest);
        row.push_back(FormatCents(line.Net()));
        section.rows.push_back(std::move(row));
    }
    std::vector<std::string> totals{"TOTAL", std::to_string(report.lines.size()) + " members"};
    figures(totals, report.dividendTotal);
    figures(totals, report.interestTotal);
    // Equals the sum of the Net() column, since both totals were added from the same rounded
    // lines.
    totals.push_back(FormatCents(report.dividendTotal.net + report.interestTotal.net));
    section.rows.push_back(std::move(totals));
    section.totalRows = 1;
    out.sections.push_back(std::move(section));
    return out;
}

} // namespace kivora::reports
