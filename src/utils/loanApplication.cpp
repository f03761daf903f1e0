#include "utils/loanApplication.h"

#include <algorithm>

namespace kivora {
namespace {

bool Lists(const std::vector<Guarantors>& list, const ObjectId& member)
{
    return std::ranges::any_of(list, [&](const Guarantors& g) { return g.MemberId == member; });
}

// What a form did to the guarantors: the entries it added and the members it took off, against the list
// it started from.
struct GuarantorEdit
{
    std::vector<Guarantors> added;
    std::vector<ObjectId> removed;
    bool Empty() const { return added.empty() && removed.empty(); }
};

GuarantorEdit EditOf(const std::vector<Guarantors>& before, const std::vector<Guarantors>& after)
{
    GuarantorEdit edit;
    for (const Guarantors& g : after)
        if (!Lists(before, g.MemberId))
            edit.added.push_back(g);
    for (const Guarantors& g : before)
        if (!Lists(after, g.MemberId))
            edit.removed.push_back(g.MemberId);
    return edit;
}

// The stored list with the form's edit applied: what another desk added or removed meanwhile stays.
std::vector<Guarantors> Applied(const std::vector<Guarantors>& stored, const GuarantorEdit& edit)
{
    std::vector<Guarantors> list;
    for (const Guarantors& g : stored)
        if (std::ranges::find(edit.removed, g.MemberId) == edit.removed.end())
            list.push_back(g);
    for (const Guarantors& g : edit.added)
        if (!Lists(list, g.MemberId))
            list.push_back(g);
    return list;
}

// The loan as stored now, with its guarantor list exactly as the server holds it (to guard the write with).
struct StoredLoan
{
    LoanApplication loan;
    BsonPtr guarantors; // {"guarantors": <stored value>}, empty when the field is missing
};

Result<StoredLoan> ReadStored(const ObjectId& id)
{
    const BsonPtr filter = IdFilter(id);
    BsonPtr options(BCON_NEW("limit", BCON_INT64(1)));
    std::optional<StoredLoan> found;
    auto status = FindEach(CollectionOf<LoanApplication>::name, filter.get(), options.get(),
                           [&](const bson_t* doc) -> Status {
                               auto loan = FromBson<LoanApplication>(doc);
                               if (!loan)
                                   return std::unexpected(loan.error());
                               StoredLoan stored{std::move(*loan), NewBson()};
                               bson_iter_t it;
                               if (bson_iter_init_find(&it, doc, "guarantors"))
                                   bson_append_value(stored.guarantors.get(), "guarantors", -1, bson_iter_value(&it));
                               found = std::move(stored);
                               return Ok();
                           });
    if (!status)
        return std::unexpected(status.error());
    if (!found)
        return std::unexpected(Error::NotFound());
    return std::move(*found);
}

} // namespace

Status UpdateLoanApplication(const LoanApplication& before, const LoanApplication& after)
{
    // The balance is never written from the form's copy: only moved with the amount. The guarantor list is
    // not written whole either: the entries this form added and removed are applied to the stored list.
    LoanApplication edited = after;
    edited.Balance = before.Balance;
    edited.Guarantors = before.Guarantors;
    const BsonPtr changes = ChangedFields(ToBson(before).get(), ToBson(edited).get());
    const GuarantorEdit guarantorEdit = EditOf(before.Guarantors, after.Guarantors);
    const bool amountMoves = Sets(changes.get(), "amount");
    if (!amountMoves && guarantorEdit.Empty()) {
        const BsonPtr filter = IdFilter(after.ID);
        return SetFields(CollectionOf<LoanApplication>::name, filter.get(), changes.get());
    }
    // The write lands only while the stored amount and guarantors are still the ones the change is measured
    // from; another desk changing them in between makes this read again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto stored = ReadStored(after.ID);
        if (!stored)
            return std::unexpected(stored.error());
        BsonPtr filter = IdFilter(after.ID);
        BsonPtr sets(bson_copy(changes.get()));
        BsonPtr increments = NewBson();
        if (amountMoves) {
            BSON_APPEND_DOUBLE(filter.get(), "amount", stored->loan.Amount);
            BSON_APPEND_DOUBLE(increments.get(), "balance", after.Amount - stored->loan.Amount);
        }
        if (!guarantorEdit.Empty()) {
            if (bson_empty(stored->guarantors.get())) {
                BsonPtr missing(BCON_NEW("$exists", BCON_BOOL(false)));
                BSON_APPEND_DOCUMENT(filter.get(), "guarantors", missing.get());
            } else {
                bson_concat(filter.get(), stored->guarantors.get());
            }
            Encoder encoder{sets.get()};
            encoder("guarantors", Applied(stored->loan.Guarantors, guarantorEdit));
        }
        auto written = SetFields(CollectionOf<LoanApplication>::name, filter.get(), sets.get(), increments.get());
        if (written || !written.error().IsNotFound())
            return written;
    }
    return std::unexpected(Error{Error::kInvalid, "the application keeps changing on another desk; try again"});
}

} // namespace kivora
