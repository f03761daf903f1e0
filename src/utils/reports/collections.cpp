#include "utils/reports/collections.h"

#include "models/options.h"
#include "utils/collection.h"
#include "utils/projection.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

namespace kivora::reports {
namespace {

struct Source
{
    Product product;
    std::string_view collection;
    const char* dateField;
    const char* formField; // null when the product has no form of payment
};

const std::array<Source, kProductCount> kSources{{
    {Product::Shares, CollectionOf<Share>::name, "date_of_payment", nullptr},
    {Product::Savings, CollectionOf<Saving>::name, "date_of_payment", nullptr},
    {Product::Salaries, CollectionOf<Salary>::name, "date_of_payment", nullptr},
    {Product::Business, CollectionOf<Business>::name, "date_of_payment", "form_of_payment"},
    {Product::Repayments, CollectionOf<LoanRepayment>::name, "created_at", "form-of-payment"},
}};

std::string KnownForm(const std::string& form)
{
    for (std::string_view known : options::FOP)
        if (form == known)
            return form;
    return kNoForm;
}

// {field: {$gte: first day 00:00, $lt: the day after the last}}: the stored calendar days of the range.
BsonPtr RangeFilter(const char* field, DateTime from, DateTime to)
{
    BsonPtr filter = NewBson();
    bson_t range;
    bson_append_document_begin(filter.get(), field, -1, &range);
    bson_append_date_time(&range, "$gte", -1, StartOfDay(DayOf(from)).ms);
    bson_append_date_time(&range, "$lt", -1, StartOfDay(DayOf(to) + 1).ms);
    bson_append_document_end(filter.get(), &range);
    return filter;
}

} // namespace

const char* ProductName(Product product)
{
    switch (product) {
    case Product::Shares:
        return "Shares";
    case Product::Savings:
        return "Savings";
    case Product::Salaries:
        return "Salaries";
    case Product::Business:
        return "Business";
    case Product::Repayments:
        return "Loan repayments";
    }
    return "";
}

std::string CollectionsColumn::Title() const
{
    const bool split = product == Product::Business || product == Product::Repayments;
    if (!split)
        return ProductName(product);
    if (form.empty())
        return std::string(ProductName(product)) + " total";
    return std::string(ProductName(product)) + ": " + form;
}

bool Monthly(DateTime from, DateTime to)
{
    const auto f = from.ToCivil();
    // Two months after the first day; a day missing from the shorter month (31 March) is the month's last.
    const DateTime monthStart = AddMonths(f.year, f.month, 2);
    const auto m = monthStart.ToCivil();
    const DateTime nextMonth = AddMonths(m.year, m.month, 1);
    const std::int64_t daysInMonth = DayOf(nextMonth) - DayOf(monthStart);
    const std::int64_t twoMonthsLater = DayOf(monthStart) + std::min<std::int64_t>(f.day, daysInMonth) - 1;
    return DayOf(to) >= twoMonthsLater;
}

Result<CollectionsReport> Collections(DateTime from, DateTime to, const Progress& progress)
{
    const auto step = [&](int percent) { return !progress || progress(percent); };
    const auto cancelled = [] { return std::unexpected(Error{Error::kInvalid, kCancelled}); };
    if (DayOf(to) < DayOf(from))
        return std::unexpected(Error{Error::kInvalid, "the range ends before it starts"});
    CollectionsReport report;
    report.from = StartOfDay(DayOf(from));
    report.to = StartOfDay(DayOf(to));
    report.monthly = Monthly(from, to);

    // The rows: every day, or the first day of every month, of the range.
    std::map<std::int64_t, std::size_t> rowOf; // a record's period key -> row
    const auto periodOf = [&](std::int64_t day) -> std::int64_t {
        if (!report.monthly)
            return day;
        const auto c = StartOfDay(day).ToCivil();
        return DayOf(DateTime::FromCivil(c.year, c.month, 1));
    };
    for (std::int64_t day = DayOf(from); day <= DayOf(to); ++day)
        if (const std::int64_t key = periodOf(day); !rowOf.contains(key))
            rowOf.emplace(key, rowOf.size());

    // Sums per (period, product, form), in cents.
    std::map<std::tuple<std::int64_t, int, std::string>, std::int64_t> sums;
    std::array<std::set<std::string>, kProductCount> forms;
    int percent = 0;
    if (!step(percent))
        return cancelled();
    for (const Source& source : kSources) {
        const BsonPtr filter = RangeFilter(source.dateField, from, to);
        const int product = static_cast<int>(source.product);
        const auto visit = [&](const bson_t* doc) -> Status {
            const auto date = DateAt(doc, source.dateField);
            if (!date)
                return Ok();
            std::string form = source.formField ? KnownForm(TextAt(doc, source.formField)) : std::string();
            if (source.formField)
                forms[product].insert(form);
            sums[{periodOf(DayOf(*date)), product, std::move(form)}] += Cents(NumberAt(doc, "amount"));
            ++report.records;
            return Ok();
        };
        auto read = source.formField
                        ? ReadProjected(source.collection, {"amount", source.dateField, source.formField}, filter.get(),
                                        visit)
                        : ReadProjected(source.collection, {"amount", source.dateField}, filter.get(), visit);
        if (!read)
            return std::unexpected(read.error());
        percent += 18;
        if (!step(percent))
            return cancelled();
    }

    // Columns: each product's total, after its forms of payment when it has them.
    std::map<std::pair<int, std::string>, std::size_t> columnOf;
    for (int product = 0; product < kProductCount; ++product) {
        for (const std::string& form : forms[product]) {
            columnOf[{product, form}] = report.columns.size();
            report.columns.push_back({static_cast<Product>(product), form});
        }
        columnOf[{product, std::string()}] = report.columns.size();
        report.columns.push_back({static_cast<Product>(product), std::string()});
    }
    report.rows.resize(rowOf.size());
    for (const auto& [key, row] : rowOf) {
        report.rows[row].period = StartOfDay(key);
        report.rows[row].cents.assign(report.columns.size(), 0);
    }
    report.columnTotals.assign(report.columns.size(), 0);
    for (const auto& [key, cents] : sums) {
        const auto& [period, product, form] = key;
        auto& row = report.rows[rowOf.at(period)];
        const bool split = !form.empty();
        if (split)
            row.cents[columnOf.at({product, form})] += cents;
        row.cents[columnOf.at({product, std::string()})] += cents;
        row.total += cents;
    }
    for (const auto& row : report.rows) {
        for (std::size_t c = 0; c < report.columns.size(); ++c)
            report.columnTotals[c] += row.cents[c];
        report.grandTotal += row.total;
    }
    if (!step(100))
        return cancelled();
    return report;
}

Printable Print(const CollectionsReport& report)
{
    Printable out;
    out.title = "COLLECTIONS REPORT";
    out.lines.push_back("From " + FormatDate(report.from) + " to " + FormatDate(report.to) +
                        (report.monthly ? ", per month" : ", per day"));
    out.landscape = true;
    Section section;
    section.columns.push_back(report.monthly ? "Month" : "Day");
    section.widths.push_back(2.2);
    for (const auto& column : report.columns) {
        section.columns.push_back(column.Title());
        section.widths.push_back(column.form.empty() ? 1.6 : 1.4);
    }
    section.columns.push_back("Total");
    section.widths.push_back(1.8);
    for (const auto& row : report.rows) {
        std::vector<std::string> line;
        if (report.monthly) {
            const auto c = row.period.ToCivil();
            char text[16];
            std::snprintf(text, sizeof text, "%02d-%04d", c.month, c.year);
            line.push_back(text);
        } else {
            line.push_back(FormatDate(row.period));
        }
        for (std::int64_t cents : row.cents)
            line.push_back(FormatCents(cents));
        line.push_back(FormatCents(row.total));
        section.rows.push_back(std::move(line));
    }
    std::vector<std::string> totals{"TOTAL"};
    for (std::int64_t cents : report.columnTotals)
        totals.push_back(FormatCents(cents));
    totals.push_back(FormatCents(report.grandTotal));
    section.rows.push_back(std::move(totals));
    section.totalRows = 1;
    out.sections.push_back(std::move(section));
    return out;
}

} // namespace kivora::reports
