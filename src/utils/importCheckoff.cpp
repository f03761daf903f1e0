/*
 * Keeps, for each employer, a mapping that says which spreadsheet columns hold the member and the
 * amounts, and uses it to turn a deduction schedule into a preview of payments. The mapping is
 * stored under the trimmed, lower-case employer name, and the same form goes into the payment
 * keys, so spelling by case or outer spaces does not matter. PreviewCheckoff finds the header row,
 * then judges each mapped amount cell on its own: first the amount, then earlier postings by line,
 * then the member, then the key. It writes nothing to the database; what was posted before reaches
 * it through the known keys.
 */
#include "utils/importCheckoff.h"

#include "utils/collection.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace kivora::imports {
namespace {

// The casts to unsigned char matter: std::isspace is undefined for negative values, which UTF-8
// bytes above 127 become where char is signed. Text of spaces alone comes back empty.
std::string Trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return std::string(s);
}

// Trims as well as lowering, so a header or employer compared through it ignores outer spaces;
// inner spaces stay, and " Acme  Ltd " becomes "acme  ltd".
std::string Lower(std::string_view s)
{
    std::string out = Trim(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A field that is absent or not a string reads as empty, which for a column name means the same as
// not mapped.
std::string Utf8(const bson_t* doc, const char* key)
{
    bson_iter_t it;
    if (bson_iter_init_find(&it, doc, key) && BSON_ITER_HOLDS_UTF8(&it))
        return bson_iter_utf8(&it, nullptr);
    return {};
}

// The header pointer refers into the caller's mapping, which must outlive this struct.
struct ProductColumn
{
    Product product;
    const std::string* header;
};

// One name gives "A", two give "A" and "B", three give "A", "B" and "C". The i == 0 test comes
// first so that a single name, which is also the last, gets no "and".
std::string Quoted(const std::vector<std::string>& names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + ("\"" + names[i] + "\"");
    return text;
}

} // namespace

std::string EmployerKey(std::string_view employer)
{
    return Lower(employer);
}

// The name column is optional; the employer, the member column and one amount column are not.
// Saving again under the same key replaces the fields of the stored mapping.
Status SaveMapping(const CheckoffMapping& m)
{
    const std::string id = Lower(m.employer);
    if (id.empty() || Trim(m.memberColumn).empty() ||
        (Trim(m.sharesColumn).empty() && Trim(m.savingsColumn).empty() && Trim(m.repaymentColumn).empty()))
        return std::unexpected(Error{Error::kInvalid, "A mapping needs the employer, the member's column and at "
                                                      "least one amount column."});
    BsonPtr filter(BCON_NEW("_id", BCON_UTF8(id.c_str())));
    // The trimmed temporaries live until the end of this statement, by which time BCON_NEW has
    // copied them. The _id is not set here: on an insert the server takes it from the filter.
    BsonPtr update(BCON_NEW(
        "$set", "{", "employer", BCON_UTF8(Trim(m.employer).c_str()), "member_column",
        BCON_UTF8(Trim(m.memberColumn).c_str()), "member_by", BCON_UTF8(m.byIdNumber ? "id-number" : "account-number"),
        "name_column", BCON_UTF8(Trim(m.nameColumn).c_str()), "shares_column", BCON_UTF8(Trim(m.sharesColumn).c_str()),
        "savings_column", BCON_UTF8(Trim(m.savingsColumn).c_str()), "repayment_column",
        BCON_UTF8(Trim(m.repaymentColumn).c_str()), "updated_at", BCON_DATE_TIME(NowStamp().ms), "}"));
    auto coll = GetCollection(kMappingsCollection);
    if (!coll)
        return std::unexpected(coll.error());
    // The upsert makes an employer's first save an insert and later ones an update, so neither
    // case needs a lookup beforehand.
    BsonPtr options(BCON_NEW("upsert", BCON_BOOL(true)));
    bson_error_t error;
    if (!mongoc_collection_update_one(coll->get(), filter.get(), update.get(), options.get(), nullptr, &error))
        return std::unexpected(ToError(error));
    return Ok();
}

// An empty optional means the employer has no mapping yet; an error means the read itself failed.
Result<std::optional<CheckoffMapping>> LoadMapping(std::string_view employer)
{
    BsonPtr filter(BCON_NEW("_id", BCON_UTF8(Lower(employer).c_str())));
    std::optional<CheckoffMapping> found;
    auto read = FindEach(kMappingsCollection, filter.get(), nullptr, [&](const bson_t* doc) -> Status {
        CheckoffMapping m;
        m.employer = Utf8(doc, "employer");
        m.memberColumn = Utf8(doc, "member_column");
        // Anything other than "id-number", a missing field included, means that members are
        // matched by account number.
        m.byIdNumber = Utf8(doc, "member_by") == "id-number";
        m.nameColumn = Utf8(doc, "name_column");
        m.sharesColumn = Utf8(doc, "shares_column");
        m.savingsColumn = Utf8(doc, "savings_column");
        m.repaymentColumn = Utf8(doc, "repayment_column");
        found = m;
        return Ok();
    });
    if (!read)
        return std::unexpected(read.error());
    return found;
}

// Returns the names as they were typed, not the lower-case keys. No collation is given, so the
// server sorts by bytes and "Zeta" comes before "acme".
Result<std::vector<std::string>> ListEmployers()
{
    BsonPtr all = NewBson();
    BsonPtr options(BCON_NEW("sort", "{", "employer", BCON_INT32(1), "}"));
    std::vector<std::string> names;
    auto read = FindEach(kMappingsCollection, all.get(), options.get(), [&](const bson_t* doc) -> Status {
        names.push_back(Utf8(doc, "employer"));
        return Ok();
    });
    if (!read)
        return std::unexpected(read.error());
    return names;
}

// Takes the row with the most filled cells among the first 20. Blank cells are left out of the
// result, so a position in it is not a column number. A table without filled cells gives an empty
// list.
std::vector<std::string> GuessHeaders(const Table& table)
{
    const Row* best = nullptr;
    std::size_t bestFilled = 0;
    for (std::size_t i = 0; i < table.rows.size() && i < 20; ++i) {
        const std::size_t filled = static_cast<std::size_t>(
            std::ranges::count_if(table.rows[i].cells, [](const Cell& c) { return !Trim(c.text).empty(); }));
        // Strictly greater, so the earliest row wins a tie: a title with 1 filled cell loses to
        // headers with 6, and data rows with 6 below do not displace them.
        if (filled > bestFilled) {
            best = &table.rows[i];
            bestFilled = filled;
        }
    }
    std::vector<std::string> headers;
    if (best)
        for (const Cell& c : best->cells)
            if (!Trim(c.text).empty())
                headers.push_back(Trim(c.text));
    return headers;
}

std::string MappingNotice(const CheckoffMapping& m)
{
    if (Trim(m.sharesColumn).empty() || Trim(m.savingsColumn).empty())
        return {};
    return "A member takes shares only with a \"Shares\" account and savings only with a \"Savings\" account: a row "
           "with both amounts yields one exception, for the product the member's account type does not take.";
}

// Accepts YYYY-MM within the allowed years. The length is tested before indexing and the digits
// before std::stoi, which would throw on letters; "2024-13" passes those and fails on the month.
bool IsPeriod(std::string_view text)
{
    if (text.size() != 7 || text[4] != '-')
        return false;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u})
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    const int year = std::stoi(std::string(text.substr(0, 4)));
    const int month = std::stoi(std::string(text.substr(5, 2)));
    return year >= kFirstYear && year <= kLastYear && month >= 1 && month <= 12;
}

// The closing bar ends the supplement number, so the prefix of supplement 1 does not match keys of
// supplement 10. Supplement 0 adds no part: "checkoff:acme|2024-03|" against
// "checkoff:acme|2024-03|supplement 2|".
std::string SchedulePrefix(const std::string& employer, const std::string& period, int supplement)
{
    std::string key = "checkoff:" + Lower(employer) + "|" + period;
    if (supplement > 0)
        key += "|supplement " + std::to_string(supplement);
    return key + "|";
}

// The loan counts only for repayments, so repayments to two loans of one member get different
// keys, while for shares and savings the argument is ignored.
std::string CheckoffKey(const std::string& employer, const std::string& period, int supplement, const ObjectId& member,
                        Product product, const ObjectId& loan)
{
    std::string key = SchedulePrefix(employer, period, supplement);
    key += member.Hex() + "|" + std::string(ProductName(product));
    if (product == Product::Repayment)
        key += "|" + loan.Hex();
    return key;
}

// Fails as a whole only when no row holds the mapped headers; any other trouble becomes the status
// and reason of one row. A source row can yield up to three preview rows, one for each mapped
// amount column.
Result<Preview> PreviewCheckoff(const Table& table, const CheckoffMapping& mapping, const Remittance& remittance,
                                const Directory& directory, const KnownKeys& known)
{
    const std::vector<ProductColumn> products = {{Product::Shares, &mapping.sharesColumn},
                                                 {Product::Savings, &mapping.savingsColumn},
                                                 {Product::Repayment, &mapping.repaymentColumn}};
    std::vector<std::string> needed = {Trim(mapping.memberColumn)};
    for (const ProductColumn& p : products)
        if (!Trim(*p.header).empty())
            needed.push_back(Trim(*p.header));
    if (!Trim(mapping.nameColumn).empty())
        needed.push_back(Trim(mapping.nameColumn));

    // The header row: the first that holds every mapped header.
    std::size_t header = table.rows.size();
    std::map<std::string, std::size_t> columns; // lower-case header -> column
    // Finding the header ends the loop through its last condition, before columns is cleared
    // again, so the map keeps that row's positions. emplace keeps the leftmost column when a
    // header is repeated.
    for (std::size_t i = 0; i < table.rows.size() && i < 50 && header == table.rows.size(); ++i) {
        columns.clear();
        for (std::size_t c = 0; c < table.rows[i].cells.size(); ++c)
            columns.emplace(Lower(table.rows[i].cells[c].text), c);
        if (std::ranges::all_of(needed, [&](const std::string& n) { return columns.contains(Lower(n)); }))
            header = i;
    }
    if (header == table.rows.size())
        return std::unexpected(Error{Error::kInvalid, "This schedule does not match the mapping of " +
                                                          mapping.employer + ": no row holds the headers " +
                                                          Quoted(needed) + "."});
    // For mapped names only: these were all in needed, so at() finds them. Callers test for a
    // blank name first.
    const auto column = [&](const std::string& name) { return columns.at(Lower(name)); };

    Preview preview;
    preview.kind = "Check-off schedule";
    preview.formOfPayment = "Bank Transfer";
    preview.employer = Trim(mapping.employer);
    preview.period = remittance.period;
    preview.supplement = remittance.supplement;
    preview.remittanceChecked = true;
    preview.remitted = remittance.remitted;
    const MemberIndex index(directory);
    std::map<std::string, int> seen; // key -> line
    // The rows of this schedule posted already, by line and amount column.
    const std::string prefix = SchedulePrefix(mapping.employer, remittance.period, remittance.supplement);
    // Finds a posted row even when its key would now come out differently, for instance because
    // the member's number resolves to someone else.
    std::map<std::pair<int, Product>, const KnownKey*> postedRows;
    // The prefix of supplement 0 also begins the keys of every supplement. What follows it tells
    // them apart: a member's hex digits, or the "s" of "supplement", which is no hex digit.
    for (const auto& [key, k] : known)
        if (k.column != Product::None && key.starts_with(prefix) && key.size() > prefix.size() &&
            std::isxdigit(static_cast<unsigned char>(key[prefix.size()]))) // not a supplement's
            postedRows.emplace(std::pair{k.line, k.column}, &k);
    for (std::size_t i = header + 1; i < table.rows.size(); ++i) {
        const Row& source = table.rows[i];
        const std::string who = Trim(source.Text(column(mapping.memberColumn)));
        const std::string name = Trim(mapping.nameColumn).empty() ? "" : Trim(source.Text(column(mapping.nameColumn)));
        for (const ProductColumn& p : products) {
            if (Trim(*p.header).empty())
                continue;
            const std::size_t c = column(*p.header);
            const std::string amountText = Trim(source.Text(c));
            // A row may have fewer cells than the header, hence the bound check. A plain empty
            // cell is passed over, but a formula without its value must show up as an exception
            // instead of vanishing.
            const bool noValue = c < source.cells.size() && source.cells[c].noCachedValue;
            if (amountText.empty() && !noValue)
                continue;
            PreviewRow row;
            row.line = source.line;
            row.account = who;
            row.payer = name;
            row.paidAt = remittance.period;
            row.paidOn = remittance.receivedOn;
            row.product = p.product;
            row.column = p.product;
            const std::optional<double> amount = ReadAmount(amountText);
            row.amount = amount.value_or(0);
            // Works on row by reference, so it must be called before the row is moved into the
            // preview.
            const auto fail = [&](std::string reason) {
                row.status = RowStatus::Exception;
                row.reason = std::move(reason);
            };
            // The order counts: a formula cell without a value would otherwise be reported as
            // unreadable, and the amount may be dereferenced only once it is known to exist.
            if (noValue) {
                fail("a formula cell saved without its value: open the file in the spreadsheet and save it again");
            } else if (!amount) {
                fail("the amount \"" + amountText + "\" cannot be read");
            } else if (*amount == 0) {
                row.status = RowStatus::Skipped;
                row.reason = "nothing deducted";
            } else if (*amount < 0) {
                fail("a negative amount");
            } else if (*amount > kMaxAmount || std::fabs(*amount * 100 - std::round(*amount * 100)) > 1e-6) {
                // Reached above kMaxAmount or with more than two decimals. 10.005 times 100 lies
                // about 0.5 from a whole number and fails; 0.29 times 100 is off only by
                // floating-point error, far below 1e-6, and passes.
                fail("the amount " + amountText + " is not one the forms take");
            }
            // Added before the member is looked up, so the total also covers rows that turn out to
            // be posted already or to have no matching member. Zero, negative and unreadable
            // amounts stay out.
            if (row.status == RowStatus::Ready)
                preview.scheduleTotal += row.amount;
            if (row.status != RowStatus::Ready) {
                preview.rows.push_back(std::move(row));
                continue;
            }
            // Comes before the member lookup, so a row posted earlier is recognised even if its
            // member can no longer be found.
            if (const auto posted = postedRows.find({row.line, p.product}); posted != postedRows.end()) {
                row.status = RowStatus::AlreadyPosted;
                row.reason = (posted->second->state == "pending" ? "being posted by batch " : "posted in batch ") +
                             posted->second->batchId.Hex() + ", line " + std::to_string(posted->second->line);
                preview.rows.push_back(std::move(row));
                continue;
            }
            // From here on the amount is good and the line is not posted; what can still fail
            // concerns the member, the product or a repeated key.
            row.fixable = true;
            const std::string wanted = mapping.byIdNumber ? Lower(who) : NormaliseAccount(who);
            const auto& lookup = mapping.byIdNumber ? index.byIdNumber : index.byAccount;
            // A blank number is never looked up, so it cannot match a member whose own number is
            // blank.
            const auto found = wanted.empty() ? lookup.end() : lookup.find(wanted);
            const char* what = mapping.byIdNumber ? "ID number" : "account number";
            // Exactly one member must hold the number; with two or more the row becomes an
            // exception instead of going to the first.
            if (found == lookup.end() || found->second.size() != 1) {
                fail(who.empty()             ? std::string("no ") + what
                     : found == lookup.end() ? "no member with " + std::string(what) + " " + who
                                             : "the " + std::string(what) + " " + who + " is held by " +
                                                   std::to_string(found->second.size()) + " members");
                preview.rows.push_back(std::move(row));
                continue;
            }
            const Member& member = directory.members[found->second.front()];
            // Must run before the key is built, because a repayment's key includes row.loanId.
            // When it returns false, the row gets no key and goes into the preview as it stands.
            if (AssignProduct(row, member, p.product, index, preview)) {
                if (!name.empty() && !NamesShareWord(name, member.Personal.FullName)) {
                    fail("the name " + name + " shares no name with the member " + member.Personal.FullName);
                } else {
                    row.key = CheckoffKey(mapping.employer, remittance.period, remittance.supplement, member.ID,
                                          p.product, row.loanId);
                    // Repeats within the schedule are tested before known keys, so a second line
                    // for the same member and product is an exception even if the first was
                    // already posted.
                    if (const auto earlier = seen.find(row.key); earlier != seen.end()) {
                        fail("the same member and product as line " + std::to_string(earlier->second));
                    } else if (const auto posted = known.find(row.key); posted != known.end()) {
                        row.status = RowStatus::AlreadyPosted;
                        row.reason =
                            (posted->second.state == "pending" ? "being posted by batch " : "posted in batch ") +
                            posted->second.batchId.Hex() + ", line " + std::to_string(posted->second.line);
                    }
                    seen.emplace(row.key, row.line);
                }
            }
            preview.rows.push_back(std::move(row));
        }
    }
    return preview;
}

} // namespace kivora::imports
