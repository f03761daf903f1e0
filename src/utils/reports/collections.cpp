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
    // Whether the database groups the records by their stored date: payment dates are stored at 00:00 of
    // their day, so a group is a day; time stamps differ record by record and are read one by one.
    bool grouped;
};

const std::array<Source, kProductCount> kSources{{
    {Product::Shares, CollectionOf<Share>::name, "date_of_payment", nullptr, true},
    {Product::Savings, CollectionOf<Saving>::name, "date_of_payment", nullptr, true},
    {Product::Salaries, CollectionOf<Salary>::name, "date_of_payment", nullptr, true},
    {Product::Business, CollectionOf<Business>::name, "date_of_payment", "form_of_payment", true},
    {Product::Repayments, CollectionOf<LoanRepayment>::name, "created_at", "form-of-payment", false},
}};

// Called per record, or per group of records with the sum of their cents: the day, the form of payment
// as stored (empty when missing or not text) and the cents.
using Add = std::function<void(std::int64_t day, const std::string& form, std::int64_t cents)>;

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

// The records one by one, with only their amount, date and form of payment (and not their id).
Status ReadRecords(const Source& source, DateTime from, DateTime to, const Add& add, std::int64_t& records)
{
    const BsonPtr filter = RangeFilter(source.dateField, from, to);
    BsonPtr options = NewBson();
    bson_t projection;
    bson_append_document_begin(options.get(), "projection", -1, &projection);
    bson_append_int32(&projection, "_id", -1, 0);
    bson_append_int32(&projection, "amount", -1, 1);
    bson_append_int32(&projection, source.dateField, -1, 1);
    if (source.formField)
        bson_append_int32(&projection, source.formField, -1, 1);
    bson_append_document_end(options.get(), &projection);
    return FindEach(source.collection, filter.get(), options.get(), [&](const bson_t* doc) -> Status {
        const auto date = DateAt(doc, source.dateField);
        if (!date)
            return Ok();
        add(DayOf(*date), source.formField ? TextAt(doc, source.formField) : std::string(),
            Cents(NumberAt(doc, "amount")));
        ++records;
        return Ok();
    });
}

// The records grouped by the database by their stored date (and form of payment), each group with its
// number of records and the amounts exactly as stored:
//   [{$match: {date: range}}, {$group: {_id: "$date", n: {$sum: 1}, a: {$push: "$amount"}}}]
// with _id: {d: "$date", f: "$form"} where there is a form of payment.
// Each amount is turned into cents here as a record read on its own would be, and the cents added: a sum
// of the stored doubles made by the database could differ from the sum of their rounded cents (a thousand
// amounts of 0.10 do not add up to 100.00 in doubles). A record without an amount is counted and adds
// nothing, as when read on its own. One group holds one day's records of one kind and form, far below the
// largest document a reply can hold (16 MB: about a million amounts).
Status ReadGrouped(const Source& source, DateTime from, DateTime to, const Add& add, std::int64_t& records)
{
    const std::string date = std::string("$") + source.dateField;
    const std::string form = source.formField ? std::string("$") + source.formField : std::string();
    BsonPtr pipeline = NewBson();
    bson_t stage, group, id, accumulator;
    bson_append_document_begin(pipeline.get(), "0", -1, &stage);
    const BsonPtr range = RangeFilter(source.dateField, from, to);
    bson_append_document(&stage, "$match", -1, range.get());
    bson_append_document_end(pipeline.get(), &stage);
    bson_append_document_begin(pipeline.get(), "1", -1, &stage);
    bson_append_document_begin(&stage, "$group", -1, &group);
    if (source.formField) {
        bson_append_document_begin(&group, "_id", -1, &id);
        bson_append_utf8(&id, "d", -1, date.c_str(), -1);
        bson_append_utf8(&id, "f", -1, form.c_str(), -1);
        bson_append_document_end(&group, &id);
    } else {
        bson_append_utf8(&group, "_id", -1, date.c_str(), -1);
    }
    bson_append_document_begin(&group, "n", -1, &accumulator);
    bson_append_int32(&accumulator, "$sum", -1, 1);
    bson_append_document_end(&group, &accumulator);
    bson_append_document_begin(&group, "a", -1, &accumulator);
    bson_append_utf8(&accumulator, "$push", -1, "$amount", -1);
    bson_append_document_end(&group, &accumulator);
    bson_append_document_end(&stage, &group);
    bson_append_document_end(pipeline.get(), &stage);
    return AggregateEach(source.collection, pipeline.get(), nullptr, [&](const bson_t* doc) -> Status {
        bson_iter_t it, amounts;
        if (!bson_iter_init(&it, doc) ||
            !bson_iter_find_descendant(&it, source.formField ? "_id.d" : "_id", &amounts) ||
            !BSON_ITER_HOLDS_DATE_TIME(&amounts))
            return Ok();
        const DateTime day{bson_iter_date_time(&amounts)};
        std::int64_t cents = 0;
        if (bson_iter_init_find(&it, doc, "a") && BSON_ITER_HOLDS_ARRAY(&it) && bson_iter_recurse(&it, &amounts))
            while (bson_iter_next(&amounts))
                cents += Cents(NumberOf(amounts));
        bson_iter_t count;
        if (bson_iter_init_find(&count, doc, "n") && BSON_ITER_HOLDS_NUMBER(&count))
            records += bson_iter_as_int64(&count);
        add(DayOf(day), source.formField ? TextAt(doc, "_id.f") : std::string(), cents);
        return Ok();
    });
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
        const int product = static_cast<int>(source.product);
        const auto add = [&](std::int64_t day, const std::string& storedForm, std::int64_t cents) {
            std::string form = source.formField ? KnownForm(storedForm) : std::string();
            if (source.formField)
                forms[product].insert(form);
            sums[{periodOf(day), product, std::move(form)}] += cents;
        };
        auto read = source.grouped ? ReadGrouped(source, from, to, add, report.records)
                                   : ReadRecords(source, from, to, add, report.records);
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
