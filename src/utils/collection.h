#pragma once

// The operations every collection offers, written once. Each record type names its collection
// and its search fields in CollectionOf<>; the per-area headers give them the familiar names.

#include "utils/db.h"

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivora {

template <class R> struct CollectionOf;

#define KIVORA_COLLECTION(Type, collectionName, ...)                                                                   \
    template <> struct CollectionOf<Type>                                                                              \
    {                                                                                                                  \
        static constexpr std::string_view name = collectionName;                                                       \
        static constexpr std::array<std::string_view, std::initializer_list<std::string_view>{__VA_ARGS__}.size()>     \
            searchFields{__VA_ARGS__};                                                                                 \
    }

KIVORA_COLLECTION(Member, "members", "personal.fullname", "personal.id-number");
KIVORA_COLLECTION(Share, "shares", "member", "id-number", "account-number");
KIVORA_COLLECTION(Saving, "savings", "member", "id-number", "account-number");
KIVORA_COLLECTION(Salary, "salary", "member", "id-number", "account-number");
KIVORA_COLLECTION(Business, "business", "member", "business_name", "account_number");
KIVORA_COLLECTION(LoanApplication, "loan_applications", "member", "id-number", "account-number");
KIVORA_COLLECTION(LoanRepayment, "loan_repayments", "member", "id-number", "account-number");
KIVORA_COLLECTION(User, "users", "username", "fullname");
KIVORA_COLLECTION(Log, "logs", "user", "status");
KIVORA_COLLECTION(Parameters, "parameters", );
#undef KIVORA_COLLECTION

// A search text matched literally, anywhere in the field, ignoring case: every regular-expression
// metacharacter is escaped so the text can never change what the query does.
std::string EscapeRegex(std::string_view text);
BsonPtr SearchFilter(std::span<const std::string_view> fields, std::string_view text);
BsonPtr PageOptions(std::int64_t page, std::int64_t limit);
BsonPtr NewestFirstOptions();
BsonPtr MemberFilter(std::string_view key, const ObjectId& memberId);

// The keys whose values differ between two encodings of one record, with the values of `after`, ready
// for "$set": nested documents are compared key by key (dotted paths such as "personal.fullname"), lists
// and plain values as a whole. Empty when nothing changed.
BsonPtr ChangedFields(const bson_t* before, const bson_t* after);
// Whether `changes` (from ChangedFields) sets this key.
bool Sets(const bson_t* changes, const char* key);

// One "$set" of `changes` (and "$inc" of `increments` when given) on the document matched by `filter`.
// Nothing to set and nothing to add: only checks that the document is there. Not-found when nothing matched.
Status SetFields(std::string_view collection, const bson_t* filter, const bson_t* changes,
                 const bson_t* increments = nullptr);

namespace store {

template <class R> constexpr std::string_view Name()
{
    return CollectionOf<R>::name;
}

// Reads every document matching `filter` into records; one bad document fails the whole read.
template <class R> Result<std::vector<R>> TryFind(const bson_t* filter, const bson_t* options = nullptr)
{
    std::vector<R> records;
    auto status = FindEach(Name<R>(), filter, options, [&](const bson_t* doc) -> Status {
        auto record = FromBson<R>(doc);
        if (!record)
            return std::unexpected(record.error());
        records.push_back(std::move(*record));
        return Ok();
    });
    if (!status)
        return std::unexpected(status.error());
    return records;
}

// The read-side convention: show the error on the window and hand back an empty result.
template <class T> T OrShow(Result<T> result, Window window)
{
    if (result)
        return std::move(*result);
    ShowError(window, result.error().message);
    return T{};
}

template <class R> Status Insert(const R& record)
{
    const BsonPtr doc = ToBson(record);
    return InsertOne(Name<R>(), doc.get());
}

template <class R> Status InsertAll(std::span<const R> records)
{
    std::vector<BsonPtr> docs;
    std::vector<const bson_t*> raw;
    docs.reserve(records.size());
    raw.reserve(records.size());
    for (const R& record : records) {
        docs.push_back(ToBson(record));
        raw.push_back(docs.back().get());
    }
    return InsertMany(Name<R>(), raw);
}

template <class R> Result<std::vector<R>> TryReadAll()
{
    const BsonPtr empty = NewBson();
    return TryFind<R>(empty.get());
}

template <class R> std::vector<R> ReadAll(Window window)
{
    return OrShow(TryReadAll<R>(), window);
}

template <class R> Result<std::vector<R>> TryReadPage(std::int64_t page, std::int64_t limit)
{
    const BsonPtr empty = NewBson();
    const BsonPtr options = PageOptions(page, limit);
    return TryFind<R>(empty.get(), options.get());
}

template <class R> std::vector<R> ReadPage(std::int64_t page, std::int64_t limit, Window window)
{
    return OrShow(TryReadPage<R>(page, limit), window);
}

template <class R> Result<std::int64_t> TryCount()
{
    const BsonPtr empty = NewBson();
    return CountDocuments(Name<R>(), empty.get());
}

template <class R> std::int64_t Count(Window window)
{
    return OrShow(TryCount<R>(), window);
}

template <class R> Result<std::vector<R>> TrySearch(std::string_view text)
{
    const BsonPtr filter = SearchFilter(CollectionOf<R>::searchFields, text);
    return TryFind<R>(filter.get());
}

template <class R> std::vector<R> Search(std::string_view text, Window window)
{
    return OrShow(TrySearch<R>(text), window);
}

// Replaces the stored record with the same id ({"$set": whole record}); not-found when it is gone.
template <class R> Status Replace(const R& record)
{
    const BsonPtr filter = IdFilter(record.ID);
    BsonPtr update = NewBson();
    bson_t set;
    bson_append_document_begin(update.get(), "$set", -1, &set);
    EncodeInto(&set, record);
    bson_append_document_end(update.get(), &set);
    return UpdateOne(Name<R>(), filter.get(), update.get());
}

// Writes only what a form changed: the fields in which `after` differs from `before`, the copy the form
// started from. A field the form left alone keeps whatever is stored now, even when another desk changed
// it meanwhile; nothing is written back from a copy older than the stored record.
template <class R> Status UpdateChanged(const R& before, const R& after)
{
    const BsonPtr changes = ChangedFields(ToBson(before).get(), ToBson(after).get());
    const BsonPtr filter = IdFilter(after.ID);
    return SetFields(Name<R>(), filter.get(), changes.get());
}

template <class R> Result<R> TryFindById(const ObjectId& id)
{
    const BsonPtr filter = IdFilter(id);
    BsonPtr options(BCON_NEW("limit", BCON_INT64(1)));
    auto found = TryFind<R>(filter.get(), options.get());
    if (!found)
        return std::unexpected(found.error());
    if (found->empty())
        return std::unexpected(Error::NotFound());
    return std::move(found->front());
}

template <class R> R FindById(const ObjectId& id, Window window)
{
    return OrShow(TryFindById<R>(id), window);
}

template <class R> Status RemoveById(const ObjectId& id)
{
    const BsonPtr filter = IdFilter(id);
    return DeleteOne(Name<R>(), filter.get());
}

// Delete with the look-up first. A record that is already gone is reported once, by the delete. A
// look-up that failed for another reason (no server) ends it: the delete would only wait as long
// again to fail the same way. The caller reports the error.
template <class R> Status Remove(const ObjectId& id, Window /*window*/)
{
    if (auto found = TryFindById<R>(id); !found && !found.error().IsNotFound())
        return std::unexpected(found.error());
    return RemoveById<R>(id);
}

template <class R> Result<std::vector<R>> TryFindByMember(const ObjectId& memberId)
{
    const BsonPtr filter = MemberFilter("member_id", memberId);
    const BsonPtr options = NewestFirstOptions();
    return TryFind<R>(filter.get(), options.get());
}

template <class R> std::vector<R> FindByMember(Window window, const ObjectId& memberId)
{
    return OrShow(TryFindByMember<R>(memberId), window);
}

} // namespace store
} // namespace kivora
