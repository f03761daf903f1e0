/*
 * Gathers what is known of one member from several collections and shapes it into an account view,
 * a dated statement, or a short sentence on what they owe and guarantee. ReadMemberAccount and
 * ReadAccountStatement both rest on ReadLoanPart for the member, loans and guarantors; the first
 * adds plain totals per kind, the second passes dated lines through PlaceInRange.
 * ReadMemberStanding counts the member's own open loans and takes the guaranteed ones from
 * ReadGuarantorExposure. Queries run one after another, and the first error is returned in place
 * of a partial result. No state is kept between calls.
 */
#include "utils/account.h"

#include "utils/collection.h"
#include "utils/queries.h"

#include <algorithm>
#include <set>

namespace kivora {
namespace {

// 86,400,000 ms. A fixed day length fits because stored dates are UTC and have no daylight-saving
// changes.
constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;

// Appends the ids as a BSON array under key; an empty span gives an empty array. Nothing else may
// be appended to parent until the array is closed.
void AppendIds(bson_t* parent, const char* key, std::span<const ObjectId> ids)
{
    bson_t array;
    bson_append_array_begin(parent, key, -1, &array);
    char indexKey[16];
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const char* k;
        // BSON arrays are documents keyed "0", "1", "2" and so on. k may point to libbson's own
        // constant text or into indexKey, so it must be used before the next round; 16 bytes hold
        // the longest 32-bit number, ten digits and the terminator.
        bson_uint32_to_string(static_cast<std::uint32_t>(i), &k, indexKey, sizeof indexKey);
        const bson_oid_t oid = ToOid(ids[i]);
        bson_append_oid(&array, k, -1, &oid);
    }
    bson_append_array_end(parent, &array);
}

// {key: {"$in": ids}}
void AppendIn(bson_t* parent, const char* key, std::span<const ObjectId> ids)
{
    bson_t field;
    bson_append_document_begin(parent, key, -1, &field);
    AppendIds(&field, "$in", ids);
    bson_append_document_end(parent, &field);
}

// The number of a member's documents and the sum of their amounts, in one aggregation. The documents
// are grouped by amount with a single count, and the client multiplies out: one accumulator per
// $group is all the bundled server evaluates correctly, and there are few distinct amounts.
Result<KindTotal> ReadKindTotal(std::string_view collection, const ObjectId& memberId)
{
    const bson_oid_t oid = ToOid(memberId);
    // Payments of 500, 500 and 200 come back as two groups, (500, n 2) and (200, n 1), which give
    // count 3 and total 1200.
    BsonPtr pipeline(BCON_NEW("0", "{", "$match", "{", "member_id", BCON_OID(&oid), "}", "}", //
                              "1", "{", "$group", "{", "_id", BCON_UTF8("$amount"), "n", "{", "$sum", BCON_INT32(1),
                              "}", "}", "}"));
    KindTotal total;
    auto status = AggregateEach(collection, pipeline.get(), nullptr, [&](const bson_t* doc) -> Status {
        bson_iter_t it;
        double amount = 0;
        std::int64_t n = 0;
        // A group whose amount is absent or not a number keeps amount 0: its documents are counted
        // but add nothing to the total.
        if (bson_iter_init_find(&it, doc, "_id") && BSON_ITER_HOLDS_NUMBER(&it))
            amount = bson_iter_as_double(&it);
        if (bson_iter_init_find(&it, doc, "n") && BSON_ITER_HOLDS_NUMBER(&it))
            n = bson_iter_as_int64(&it);
        total.count += n;
        total.total += amount * static_cast<double>(n);
        return Ok();
    });
    if (!status)
        return std::unexpected(status.error());
    return total;
}

// The _id settles the order of documents created at the same moment, so repeated reads list them
// alike.
BsonPtr OldestFirst()
{
    return BsonPtr(BCON_NEW("sort", "{", "created_at", BCON_INT32(1), "_id", BCON_INT32(1), "}"));
}

// What ReadLoanPart hands to both the account view and the statement. otherRepayments holds the
// repayments that match none of the loans in loans.
struct LoanPart
{
    Member member;
    std::vector<LoanLine> loans;
    std::vector<LoanRepayment> otherRepayments;
    std::vector<GuaranteeGiven> guarantees;
};

// The member, their loans with repayments and guarantors, and the loans they guarantee: three round trips.
Result<LoanPart> ReadLoanPart(const ObjectId& memberId)
{
    const bson_oid_t oid = ToOid(memberId);

    // 1. Own loans and guaranteed loans together.
    BsonPtr loanFilter(BCON_NEW("$or", "[", "{", "member_id", BCON_OID(&oid), "}", "{", "guarantors.memberId",
                                BCON_OID(&oid), "}", "]"));
    const BsonPtr order = OldestFirst();
    auto loans = store::TryFind<LoanApplication>(loanFilter.get(), order.get());
    if (!loans)
        return std::unexpected(loans.error());

    LoanPart part;
    std::vector<ObjectId> ownLoanIds;
    std::vector<ObjectId> wanted{memberId}; // the member and every guarantor of their loans
    for (LoanApplication& loan : *loans) {
        // A loan that matches both halves of the filter, being the member's own and naming them as
        // guarantor, is listed only as their own.
        if (loan.MemberId == memberId) {
            ownLoanIds.push_back(loan.ID);
            for (const Guarantors& g : loan.Guarantors)
                wanted.push_back(g.MemberId);
            // The id and the guarantors are read above, before the loan is moved away; the order
            // must stay so.
            part.loans.push_back({std::move(loan), {}, 0, {}});
        } else {
            part.guarantees.push_back(
                {loan.ID, loan.MemberId, loan.Member, loan.AccountNumber, loan.Status, loan.Amount, loan.Balance,
                 loan.CreatedAt});
        }
    }

    // 2. The repayments of the own loans, and any other repayment made by the member.
    BsonPtr repaymentFilter = NewBson();
    {
        // Each nested document must be ended before its parent is appended to again, innermost
        // first.
        bson_t anyOf, first, second;
        bson_append_array_begin(repaymentFilter.get(), "$or", -1, &anyOf);
        bson_append_document_begin(&anyOf, "0", -1, &first);
        bson_append_oid(&first, "member_id", -1, &oid);
        bson_append_document_end(&anyOf, &first);
        bson_append_document_begin(&anyOf, "1", -1, &second);
        // With no own loans this is an empty $in, which matches nothing, and only the member_id
        // half of the $or finds repayments.
        AppendIn(&second, "loan_id", ownLoanIds);
        bson_append_document_end(&anyOf, &second);
        bson_append_array_end(repaymentFilter.get(), &anyOf);
    }
    auto repayments = store::TryFind<LoanRepayment>(repaymentFilter.get(), order.get());
    if (!repayments)
        return std::unexpected(repayments.error());
    for (LoanRepayment& r : *repayments) {
        // A repayment on one of the member's loans is placed there even when another member is
        // recorded on it, since the filter also matches by loan_id. One that matches both halves
        // still arrives once.
        auto line = std::find_if(part.loans.begin(), part.loans.end(),
                                 [&](const LoanLine& l) { return l.loan.ID == r.LoanId; });
        if (line == part.loans.end()) {
            part.otherRepayments.push_back(std::move(r));
        } else {
            // The amount is added before the move on the next line empties the record.
            line->repaid += r.Amount;
            line->repayments.push_back(std::move(r));
        }
    }

    // 3. The member and the guarantors as the register knows them now.
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    BsonPtr memberFilter = NewBson();
    AppendIn(memberFilter.get(), "_id", wanted);
    auto members = store::TryFind<Member>(memberFilter.get());
    if (!members)
        return std::unexpected(members.error());
    // Holds pointers into members, which must not grow, shrink or be moved from while the map is
    // in use.
    std::map<ObjectId, const Member*> byId;
    for (const Member& m : *members)
        byId[m.ID] = &m;
    const auto self = byId.find(memberId);
    // Loans may have been found by now, but without the member's own record the whole read ends as
    // NotFound.
    if (self == byId.end())
        return std::unexpected(Error::NotFound());
    part.member = *self->second;
    for (LoanLine& line : part.loans)
        for (const Guarantors& g : line.loan.Guarantors) {
            // A guarantor missing from the register keeps the name stored on the loan, with an
            // empty account number and false as the mark; one who is found gets the present name
            // and number.
            const auto found = byId.find(g.MemberId);
            if (found == byId.end())
                line.guarantors.push_back({g.MemberId, g.Name, {}, false});
            else
                line.guarantors.push_back({g.MemberId, found->second->Personal.FullName,
                                           found->second->Account.AccountNumber, true});
        }
    return part;
}

// The member's records of one kind dated before the end of the range, only the fields a statement prints.
template <class R>
Result<std::vector<R>> ReadUntil(const ObjectId& memberId, DateTime end, std::initializer_list<const char*> extra)
{
    const bson_oid_t oid = ToOid(memberId);
    // There is no lower bound on purpose of the opening balance: payments from before the range
    // are needed to add it up. The end itself is excluded.
    BsonPtr filter(BCON_NEW("member_id", BCON_OID(&oid), "date_of_payment", "{", "$lt", BCON_DATE_TIME(end.ms), "}"));
    BsonPtr options = NewBson();
    bson_t projection, sort;
    bson_append_document_begin(options.get(), "projection", -1, &projection);
    // Only these keys and those in extra are fetched, so a detail function later given to Dated
    // may rely on no other field of the record.
    for (const char* key : {"amount", "date_of_payment", "created_at"})
        bson_append_int32(&projection, key, -1, 1);
    for (const char* key : extra)
        bson_append_int32(&projection, key, -1, 1);
    bson_append_document_end(options.get(), &projection);
    // The projection is closed first, as both documents are written into the same parent.
    bson_append_document_begin(options.get(), "sort", -1, &sort);
    bson_append_int32(&sort, "date_of_payment", -1, 1);
    bson_append_int32(&sort, "created_at", -1, 1);
    bson_append_document_end(options.get(), &sort);
    return store::TryFind<R>(filter.get(), options.get());
}

// Turns payment records into statement lines in the same order; detail supplies the text of each
// line from its record.
template <class R, class Detail>
std::vector<StatementLine> Dated(const std::vector<R>& records, const Detail& detail)
{
    std::vector<StatementLine> lines;
    lines.reserve(records.size());
    for (const R& r : records)
        lines.push_back({r.DateOfPayment, detail(r), r.Amount});
    return lines;
}

} // namespace

Result<MemberAccount> ReadMemberAccount(const ObjectId& memberId)
{
    MemberAccount account;
    // Pairs each collection with the field of MemberAccount that takes its total, so one loop
    // serves all four. A further kind needs a row here and a KindTotal field.
    const std::pair<std::string_view, KindTotal MemberAccount::*> kinds[] = {
        {CollectionOf<Share>::name, &MemberAccount::shares},
        {CollectionOf<Saving>::name, &MemberAccount::savings},
        {CollectionOf<Salary>::name, &MemberAccount::salary},
        {CollectionOf<Business>::name, &MemberAccount::business},
    };
    for (const auto& [collection, field] : kinds) {
        auto total = ReadKindTotal(collection, memberId);
        if (!total)
            return std::unexpected(total.error());
        account.*field = *total;
    }
    auto part = ReadLoanPart(memberId);
    if (!part)
        return std::unexpected(part.error());
    account.member = std::move(part->member);
    account.loans = std::move(part->loans);
    account.otherRepayments = std::move(part->otherRepayments);
    account.guarantees = std::move(part->guarantees);
    return account;
}

DateRange CurrentYear()
{
    // NowStamp carries local digits, so around midnight on New Year's Eve this is the local year,
    // not the UTC one.
    const int year = NowStamp().ToCivil().year;
    return {DateTime::FromCivil(year, 1, 1), DateTime::FromCivil(year, 12, 31)};
}

DateTime EndOf(const DateRange& range)
{
    // range.to is the start of the last day, and the result is the first moment after it:
    // 31-12-2024 gives 01-01-2025 00:00. A loan recorded on 31-12-2024 at 14:22 therefore still
    // falls inside when tested with "less than".
    return DateTime{range.to.ms + kDayMs};
}

// Splits one kind's lines around the range. For the year 2024, 100 dated 2023, 50 dated March 2024
// and 70 dated 2025 give opening 100, one line of 50 and closing 150; the 70 is left out.
KindStatement PlaceInRange(std::string title, std::vector<StatementLine> lines, const DateRange& range)
{
    // A stable sort keeps lines of equal date in the order they came, which for payments is by
    // created_at.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const StatementLine& a, const StatementLine& b) { return a.date < b.date; });
    KindStatement kind{std::move(title), 0, {}, 0};
    const DateTime end = EndOf(range);
    double inside = 0;
    for (StatementLine& line : lines) {
        if (line.date < range.from) {
            kind.opening += line.amount;
        } else if (line.date < end) {
            // Payments were already cut off at the end by ReadUntil, but loans and repayments are
            // read without dates, so this test is what keeps later ones out.
            inside += line.amount;
            kind.lines.push_back(std::move(line));
        }
    }
    kind.closing = kind.opening + inside;
    return kind;
}

Result<AccountStatement> ReadAccountStatement(const ObjectId& memberId, const DateRange& range)
{
    const DateTime end = EndOf(range);
    // The same end is used here and in PlaceInRange, so the query fetches every payment the split
    // will need and none beyond it.
    auto shares = ReadUntil<Share>(memberId, end, {});
    if (!shares)
        return std::unexpected(shares.error());
    auto savings = ReadUntil<Saving>(memberId, end, {});
    if (!savings)
        return std::unexpected(savings.error());
    auto salaries = ReadUntil<Salary>(memberId, end, {"month"});
    if (!salaries)
        return std::unexpected(salaries.error());
    auto business = ReadUntil<Business>(memberId, end, {"form_of_payment", "business_name"});
    if (!business)
        return std::unexpected(business.error());
    auto part = ReadLoanPart(memberId);
    if (!part)
        return std::unexpected(part.error());

    AccountStatement statement;
    statement.member = std::move(part->member);
    statement.range = range;
    // Generic, so that one lambda serves both Share and Saving, which are separate types.
    const auto none = [](const auto&) { return std::string(); };
    statement.kinds.push_back(PlaceInRange("SHARES", Dated(*shares, none), range));
    statement.kinds.push_back(PlaceInRange("SAVINGS", Dated(*savings, none), range));
    statement.kinds.push_back(
        PlaceInRange("SALARY", Dated(*salaries, [](const Salary& s) { return s.Month; }), range));
    statement.kinds.push_back(PlaceInRange(
        "BUSINESS", Dated(*business, [](const Business& b) { return b.BusinessName + " - " + b.FormOfPayment; }),
        range));

    // Loans and repayments have no payment date and are placed by CreatedAt. Repayments are
    // gathered loan by loan, so they are in date order only after PlaceInRange sorts them.
    std::vector<StatementLine> loanLines, repaymentLines;
    for (const LoanLine& line : part->loans) {
        loanLines.push_back({line.loan.CreatedAt, line.loan.Status + " - " + line.loan.Purpose, line.loan.Amount});
        for (const LoanRepayment& r : line.repayments)
            repaymentLines.push_back({r.CreatedAt, r.FormOfPayment, r.Amount});
    }
    for (const LoanRepayment& r : part->otherRepayments)
        repaymentLines.push_back({r.CreatedAt, r.FormOfPayment + " (loan no longer on record)", r.Amount});
    statement.kinds.push_back(PlaceInRange("LOANS", std::move(loanLines), range));
    statement.kinds.push_back(PlaceInRange("LOAN REPAYMENTS", std::move(repaymentLines), range));
    // Moved only now, because the loops above still read part->loans. These are all of the
    // member's loans, not just those within the range.
    statement.loans = std::move(part->loans);
    statement.guarantees = std::move(part->guarantees);
    return statement;
}

Result<std::map<ObjectId, Exposure>> ReadGuarantorExposure(std::span<const ObjectId> memberIds)
{
    std::map<ObjectId, Exposure> exposure;
    // Every id asked for gets an entry up front, so a member with no shares and no guaranteed
    // loans still appears, with zeros.
    for (const ObjectId& id : memberIds)
        exposure[id] = Exposure{};
    // With no members there is nothing to ask the database.
    if (memberIds.empty())
        return exposure;

    auto shares = TotalsByMembers(CollectionOf<Share>::name, memberIds);
    if (!shares)
        return std::unexpected(shares.error());
    for (const auto& [id, total] : *shares)
        exposure[id].shares = total;

    // The active and pending loans naming any of the members, only their balance and guarantor ids; the
    // tally per guarantor is made here (the bundled server's $unwind drops the other fields).
    BsonPtr filter = NewBson();
    {
        bson_t statusField, statuses;
        bson_append_document_begin(filter.get(), "status", -1, &statusField);
        bson_append_array_begin(&statusField, "$in", -1, &statuses);
        bson_append_utf8(&statuses, "0", -1, "Active", -1);
        bson_append_utf8(&statuses, "1", -1, "Pending", -1);
        bson_append_array_end(&statusField, &statuses);
        bson_append_document_end(filter.get(), &statusField);
        AppendIn(filter.get(), "guarantors.memberId", memberIds);
    }
    BsonPtr options(BCON_NEW("projection", "{", "balance", BCON_INT32(1), "guarantors.memberId", BCON_INT32(1), "}"));
    auto status = FindEach(CollectionOf<LoanApplication>::name, filter.get(), options.get(),
                           [&](const bson_t* doc) -> Status {
                               auto loan = FromBson<LoanApplication>(doc);
                               if (!loan)
                                   return std::unexpected(loan.error());
                               std::set<ObjectId> named; // a member named twice on one loan stands behind it once
                               for (const Guarantors& g : loan->Guarantors) {
                                   const auto found = exposure.find(g.MemberId);
                                   // Guarantors who were not asked about are skipped, and the
                                   // insert runs only for those who were; it fails on the second
                                   // mention of the same member.
                                   if (found == exposure.end() || !named.insert(g.MemberId).second)
                                       continue;
                                   found->second.loans += 1;
                                   // Each guarantor is charged the full balance, not a part of it:
                                   // a loan with 900 left and three guarantors adds 900 to each of
                                   // them.
                                   found->second.outstanding += loan->Balance;
                               }
                               return Ok();
                           });
    if (!status)
        return std::unexpected(status.error());
    return exposure;
}

Result<MemberStanding> ReadMemberStanding(const ObjectId& memberId)
{
    MemberStanding standing;
    const bson_oid_t oid = ToOid(memberId);
    // Own loans are chosen by balance alone, whatever their status: 0.01 left counts, 0.004 or
    // less does not. The guaranteed loans below are chosen by status instead.
    BsonPtr filter(BCON_NEW("member_id", BCON_OID(&oid), "balance", "{", "$gt", BCON_DOUBLE(0.004), "}"));
    BsonPtr options(BCON_NEW("projection", "{", "balance", BCON_INT32(1), "}"));
    auto own = FindEach(CollectionOf<LoanApplication>::name, filter.get(), options.get(),
                        [&](const bson_t* doc) -> Status {
                            bson_iter_t it;
                            standing.loans += 1;
                            if (bson_iter_init_find(&it, doc, "balance") && BSON_ITER_HOLDS_NUMBER(&it))
                                standing.owed += bson_iter_as_double(&it);
                            return Ok();
                        });
    if (!own)
        return std::unexpected(own.error());
    // The exposure reader takes a span, so the single id is wrapped in an array. Its map has an
    // entry for every id passed, so the lookups below find one.
    const ObjectId ids[] = {memberId};
    auto exposure = ReadGuarantorExposure(ids);
    if (!exposure)
        return std::unexpected(exposure.error());
    standing.guaranteed = (*exposure)[memberId].loans;
    standing.guaranteedOutstanding = (*exposure)[memberId].outstanding;
    return standing;
}

// Builds one sentence from up to two parts, joined by "and" when both apply: "X still owes 1500 on
// 1 loan and is guarantor of 2 loans with 300.5 outstanding." With neither part the result is
// empty, which callers can test to see that nothing is open.
std::string DescribeStanding(const std::string& name, const MemberStanding& standing)
{
    const auto loans = [](std::int64_t n) { return std::to_string(n) + (n == 1 ? " loan" : " loans"); };
    std::string owes, guarantees;
    if (standing.loans > 0)
        owes = "still owes " + FormatAmount(standing.owed) + " on " + loans(standing.loans);
    if (standing.guaranteed > 0)
        guarantees = "is guarantor of " + loans(standing.guaranteed) + " with " +
                     FormatAmount(standing.guaranteedOutstanding) + " outstanding";
    if (owes.empty() && guarantees.empty())
        return {};
    return name + " " + owes + (owes.empty() || guarantees.empty() ? "" : " and ") + guarantees + ".";
}

} // namespace kivora
