/*
 * Looks for records that contradict each other and corrects a loan balance on request. Check reads
 * the members first, because later steps measure references against them, then the loans, the
 * repayments, the contributions and the keys of imported payments, adding to one Report. Loans
 * must precede repayments, which are summed by the position of their loan. CorrectBalance takes
 * one mismatch out of such a report and writes the expected balance, provided the stored one has
 * not changed since.
 */
#include "utils/books.h"

#include "helpers/session.h"
#include "utils/projection.h"
#include "utils/importUndo.h"
#include "utils/store.h"

#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

namespace kivora::books {
namespace {

std::int64_t Cents(double amount)
{
    return std::llround(amount * 100);
}

using Hash = ObjectIdHash;

} // namespace

// The sum of all findings, on which clean() rests: a new list in Report must be added here, or
// books with such findings would pass as clean.
std::size_t Report::count() const
{
    return loans.size() + orphanRepayments.size() + orphanContributions.size() + duplicateAccounts.size() +
           orphanLoans.size() + memberGoneRepayments.size() + goneGuarantors.size() + imports.size();
}

bool Report::clean() const
{
    return count() == 0;
}

// Runs the whole check, or yields an error: on a failed read or a cancel the findings so far are
// dropped, so a report is never partial. The callback gets the percentage reached and cancels by
// returning false; without a callback the check can't be cancelled.
Result<Report> Check(const std::function<bool(int percent)>& progress)
{
    const auto step = [&](int percent) { return !progress || progress(percent); };
    const auto cancelled = [] { return std::unexpected(Error{Error::kInvalid, kCancelled}); };
    Report report;
    if (!step(0))
        return cancelled();

    // Members: who exists, and which numbers they hold.
    std::unordered_map<ObjectId, std::string, Hash> members;
    // A record that names no member at all is not one of a deleted member.
    const auto gone = [&](const ObjectId& id) { return !id.IsZero() && !members.contains(id); };
    std::vector<std::pair<std::string, ObjectId>> numbers;
    auto read = ReadProjected(CollectionOf<Member>::name, {"personal.fullname", "account.account-number"}, nullptr,
                              [&](const bson_t* doc) -> Status {
                                  const ObjectId id = IdAt(doc, "_id");
                                  members.emplace(id, TextAt(doc, "personal.fullname"));
                                  // Members without a number are left out; otherwise they would
                                  // all count as sharing the empty one.
                                  if (std::string number = TextAt(doc, "account.account-number"); !number.empty())
                                      numbers.emplace_back(std::move(number), id);
                                  return Ok();
                              });
    if (!read)
        return std::unexpected(read.error());
    // Sorted by number, so the duplicates are reported in a steady order.
    std::map<std::string, std::vector<ObjectId>> holders;
    for (const auto& [number, id] : numbers)
        holders[number].push_back(id);
    for (const auto& [number, ids] : holders) {
        // A number with one holder is in order. If A1 belongs to one member and A2 to two, only A2
        // is reported, with both ids and names side by side.
        if (ids.size() < 2)
            continue;
        DuplicateAccount duplicate{.accountNumber = number, .memberIds = ids, .names = {}};
        // The ids come from the same read that filled `members`, so this lookup finds each of them
        // and adds none.
        for (const ObjectId& id : ids)
            duplicate.names.push_back(members[id]);
        report.duplicateAccounts.push_back(std::move(duplicate));
    }
    if (!step(20))
        return cancelled();

    // Loans, then every repayment once: the sums per loan, and the ones whose loan is gone.
    struct Loan
    {
        ObjectId id;
        std::string member;
        double amount, balance;
    };
    std::vector<Loan> loans;
    // Holds positions and not pointers, because the vector moves its elements as it grows.
    // `repaid` below uses the same positions.
    std::unordered_map<ObjectId, std::size_t, Hash> loanIndex;
    read = ReadProjected(CollectionOf<LoanApplication>::name,
                         {"member", "member_id", "amount", "balance", "guarantors"}, nullptr,
                         [&](const bson_t* doc) -> Status {
                             loans.push_back({IdAt(doc, "_id"), TextAt(doc, "member"), NumberAt(doc, "amount"),
                                              NumberAt(doc, "balance")});
                             // Valid until the next push_back, which is enough for the rest of
                             // this call.
                             const Loan& loan = loans.back();
                             loanIndex.emplace(loan.id, loans.size() - 1);
                             // A loan application always names its borrower; one whose borrower is gone is
                             // listed with what it still owes.
                             if (const ObjectId borrower = IdAt(doc, "member_id"); gone(borrower))
                                 report.orphanLoans.push_back({loan.id, borrower, loan.member, loan.amount,
                                                               loan.balance});
                             // One finding for each guarantor who is gone, so a loan can appear
                             // several times here, and among the orphan loans as well.
                             for (const auto& [id, name] : GuarantorsAt(doc))
                                 if (gone(id))
                                     report.goneGuarantors.push_back({loan.id, loan.member, id, name, loan.balance});
                             return Ok();
                         });
    if (!read)
        return std::unexpected(read.error());
    if (!step(35))
        return cancelled();

    // Sized once all loans are read, one sum per loan starting at zero; a loan without repayments
    // keeps 0 and should still owe its full amount.
    std::vector<double> repaid(loans.size(), 0.0);
    read = ReadProjected(CollectionOf<LoanRepayment>::name, {"loan_id", "member_id", "member", "amount"}, nullptr,
                         [&](const bson_t* doc) -> Status {
                             const ObjectId loan = IdAt(doc, "loan_id");
                             const double amount = NumberAt(doc, "amount");
                             const ObjectId member = IdAt(doc, "member_id");
                             // A repayment lands in one list at most: when its loan is gone, its
                             // member is not looked at. One whose member is gone but whose loan
                             // exists still counts towards that loan.
                             if (auto it = loanIndex.find(loan); it != loanIndex.end()) {
                                 repaid[it->second] += amount;
                                 if (gone(member))
                                     report.memberGoneRepayments.push_back(
                                         {IdAt(doc, "_id"), loan, member, TextAt(doc, "member"), amount});
                             } else {
                                 report.orphanRepayments.push_back(
                                     {IdAt(doc, "_id"), loan, TextAt(doc, "member"), amount});
                             }
                             return Ok();
                         });
    if (!read)
        return std::unexpected(read.error());
    for (std::size_t i = 0; i < loans.size(); ++i) {
        // A loan of 1000 with repayments of 250 and 150 should stand at 600: a stored balance of
        // 750 is reported, one of 600.001 is not, since both round to 60000 cents.
        const double expected = loans[i].amount - repaid[i];
        if (Cents(loans[i].balance) != Cents(expected))
            report.loans.push_back(
                {loans[i].id, loans[i].member, loans[i].amount, repaid[i], loans[i].balance, expected});
    }
    if (!step(55))
        return cancelled();

    // Contributions: the member ids each collection refers to, grouped by the server; only the records of
    // members who are gone travel.
    const std::string_view collections[] = {CollectionOf<Share>::name, CollectionOf<Saving>::name,
                                            CollectionOf<Salary>::name, CollectionOf<Business>::name};
    // Four collections at 11 each bring this from 55 to 99; the 100 is left for the imports.
    int percent = 55;
    for (std::string_view collection : collections) {
        std::vector<ObjectId> gone;
        // Yields one document per distinct member_id, so the lookup below runs once per member and
        // not once per record.
        BsonPtr pipeline(BCON_NEW("0", "{", "$group", "{", "_id", BCON_UTF8("$member_id"), "}", "}"));
        auto grouped = AggregateEach(collection, pipeline.get(), nullptr, [&](const bson_t* doc) -> Status {
            const ObjectId id = IdAt(doc, "_id");
            if (!members.contains(id))
                gone.push_back(id);
            return Ok();
        });
        if (!grouped)
            return std::unexpected(grouped.error());
        // Without a missing member the second query is skipped, and no record of this collection
        // is fetched.
        if (!gone.empty()) {
            BsonPtr filter = NewBson();
            bson_t clause, list;
            bson_append_document_begin(filter.get(), "member_id", -1, &clause);
            bson_append_array_begin(&clause, "$in", -1, &list);
            // Room for the ten digits of the largest 32-bit number and the closing zero. BSON
            // arrays are keyed by "0", "1" and so on; `k` may point into this buffer, so it holds
            // only for the current turn.
            char key[16];
            for (std::size_t i = 0; i < gone.size(); ++i) {
                const char* k;
                bson_uint32_to_string(static_cast<std::uint32_t>(i), &k, key, sizeof key);
                const bson_oid_t oid = ToOid(gone[i]);
                bson_append_oid(&list, k, -1, &oid);
            }
            // The inner array is closed before the document around it; the filter is not valid
            // BSON until both are closed.
            bson_append_array_end(&clause, &list);
            bson_append_document_end(filter.get(), &clause);
            read = ReadProjected(collection, {"member_id", "member", "amount"}, filter.get(),
                                 [&](const bson_t* doc) -> Status {
                                     report.orphanContributions.push_back({std::string(collection), IdAt(doc, "_id"),
                                                                           IdAt(doc, "member_id"),
                                                                           TextAt(doc, "member"),
                                                                           NumberAt(doc, "amount")});
                                     return Ok();
                                 });
            if (!read)
                return std::unexpected(read.error());
        }
        percent += 11;
        if (!step(percent))
            return cancelled();
    }
    // Imported payments: keys without their record, undos stopped half-way, unconfirmed balances.
    auto keys = imports::CheckKeys();
    if (!keys)
        return std::unexpected(keys.error());
    for (const imports::KeyFinding& k : *keys)
        report.imports.push_back({k.what, k.key, k.member, k.amount, k.batchId, k.line});
    // The last chance to cancel: a false even at 100 discards the finished report.
    if (!step(100))
        return cancelled();
    return report;
}

// Corrects one loan as Check found it. Nothing is recalculated here, so `found` should come from a
// recent check.
Status CorrectBalance(const LoanMismatch& found)
{
    BsonPtr filter = IdFilter(found.loanId);
    // The old balance is part of the filter, so the update takes hold only while the loan still
    // stands as it was checked. If the check saw 750 and a repayment has since made it 700,
    // nothing matches and the newer balance stays.
    BSON_APPEND_DOUBLE(filter.get(), "balance", found.balance);
    BsonPtr update(BCON_NEW("$set", "{", "balance", BCON_DOUBLE(found.expected), "}"));
    if (auto updated = UpdateOne(CollectionOf<LoanApplication>::name, filter.get(), update.get()); !updated) {
        // Only "not found" gets the explanation below, as it can mean a deleted loan or a changed
        // balance; other errors go up unchanged.
        if (!updated.error().IsNotFound())
            return updated;
        return std::unexpected(Error{Error::kNotFound, "the loan of " + found.member + " (" + found.loanId.Hex() +
                                                           ") is gone or its balance changed since the check; "
                                                           "check the books again"});
    }
    // Stays empty when nobody is signed in or the user can't be read. The balance is already
    // written by then, so neither this nor a failed log entry turns the result into an error.
    std::string user;
    if (!CurrentUserID.IsZero())
        if (auto who = store::TryFindById<User>(CurrentUserID))
            user = who->FullName;
    (void)AddLog(user, "Check the books",
                 "Balance of the loan of " + found.member + " (" + found.loanId.Hex() + ") corrected from " +
                     FormatAmount(found.balance) + " to " + FormatAmount(found.expected),
                 "SUCCESS", nullptr);
    return Ok();
}

} // namespace kivora::books
