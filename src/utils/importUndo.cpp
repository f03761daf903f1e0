/*
 * Takes an import batch back out of the books and reports what imports left open. Keys in one
 * collection tie each posted payment to its record, batch and state, while batch documents hold
 * the rows as read. Undoing checks the batch's keys against the stored records first, then moves
 * key by key through a marked state to deletion, and marks the batch last, so a run that stops can
 * be started again. The listings read the same two collections: one finds keys at odds with their
 * records, another finds rows that never became a posting, and dismissing such a row writes into
 * its batch.
 */
#include "utils/importUndo.h"

#include "auth/auth.h"

#include "utils/collection.h"
#include "utils/importKeys.h"
#include "utils/importPosting.h"
#include "utils/logs.h"
#include "utils/repaymentPosting.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace kivora::imports {
namespace {

// A batch without keys gives an empty list, not an error. The filter comes without a sort, so
// callers must not count on file order.
Result<std::vector<StoredKey>> KeysOf(const ObjectId& batchId)
{
    const bson_oid_t batch = ToOid(batchId);
    BsonPtr filter(BCON_NEW("batch_id", BCON_OID(&batch)));
    std::vector<StoredKey> keys;
    auto read = FindEach(kKeysCollection, filter.get(), nullptr, [&](const bson_t* doc) -> Status {
        keys.push_back(ReadKey(doc));
        return Ok();
    });
    if (!read)
        return std::unexpected(read.error());
    return keys;
}

// Obstacle, Remove and CheckKeys all pick their collection here, so a new product needs a case
// both here and in Unchanged. CheckKeys keeps the returned view as a map key, so it must point at
// storage that outlives the call.
std::string_view CollectionOfProduct(Product product)
{
    switch (product) {
    case Product::Shares:
        return CollectionOf<Share>::name;
    case Product::Savings:
        return CollectionOf<Saving>::name;
    case Product::Repayment:
        return CollectionOf<LoanRepayment>::name;
    case Product::None:
        break;
    }
    return "";
}

// The record as stored now, when it still is.
Result<std::optional<BsonPtr>> StoredRecord(std::string_view collection, const ObjectId& id)
{
    // Stays unset when no document has the id. That lets the caller tell a deleted record
    // (success, no value) from a read that failed (an error).
    std::optional<BsonPtr> found;
    const BsonPtr filter = IdFilter(id);
    auto read = FindEach(collection, filter.get(), nullptr, [&](const bson_t* doc) -> Status {
        // The callback is only lent the document, so a copy is taken that can still be read after
        // the search has ended.
        found = BsonPtr(bson_copy(doc));
        return Ok();
    });
    if (!read)
        return std::unexpected(read.error());
    return found;
}

// Whether the stored record still says what the import wrote, field by field through the record's codec.
template <class R> bool Same(const bson_t* stored, const bson_t* copy)
{
    // A side that cannot be decoded makes the answer false, so Obstacle reports the record as
    // edited and the undo is refused instead of deleting something that was never compared.
    auto a = FromBson<R>(stored);
    auto b = FromBson<R>(copy);
    return a && b && *a == *b;
}

bool Unchanged(Product product, const bson_t* stored, const bson_t* copy)
{
    switch (product) {
    case Product::Shares:
        return Same<Share>(stored, copy);
    case Product::Savings:
        return Same<Saving>(stored, copy);
    case Product::Repayment:
        return Same<LoanRepayment>(stored, copy);
    case Product::None:
        break;
    }
    return false;
}

// What stands in the way of undoing one posted key; empty when nothing does.
Result<std::string> Obstacle(const StoredKey& k)
{
    // The label drops everything up to the key's first colon: "a:b:c" shows as "b:c". Without a
    // colon, find gives npos, adding 1 wraps to 0, and the whole key is shown.
    const std::string line = "line " + std::to_string(k.line) + " (" + k.key.substr(k.key.find(':') + 1) + ")";
    // The two unfinished states are answered before any lookup, since the record and loan of such
    // a key may not agree yet. A key already being undone is not handled here; UndoBatch skips it.
    if (k.state == kBalanceUnconfirmed)
        return line + ": its loan's balance is unconfirmed";
    if (k.state == kPending)
        return line + ": its posting is not finished";
    // The key's own copy of the record has to be there, because Unchanged compares the stored
    // record with it further down.
    const std::optional<Product> product = ProductFromName(k.product);
    if (!product || !k.record)
        return line + ": its key cannot be read";
    auto stored = StoredRecord(CollectionOfProduct(*product), k.recordId);
    // A failed read goes back as an error and not as an obstacle, so a lost connection is not
    // reported as a deleted record.
    if (!stored)
        return std::unexpected(stored.error());
    if (!*stored)
        return line + ": the record was deleted since the import";
    if (!Unchanged(*product, (*stored)->get(), k.record.get()))
        return line + ": the record was edited since the import";
    // A repayment also touched its loan, so the loan must still exist and have the status kept in
    // the key. GiveBack changes only the balance and the list of repayments; a status that moved
    // since would stay as it is, next to a balance that no longer fits it.
    if (*product == Product::Repayment) {
        auto loan = store::TryFindById<LoanApplication>(k.loanId);
        if (!loan && !loan.error().IsNotFound())
            return std::unexpected(loan.error());
        if (!loan)
            return line + ": its loan no longer exists";
        if (loan->Status != k.loanStatus)
            return line + ": its loan's status changed since the import (" + k.loanStatus + " to " + loan->Status + ")";
    }
    return std::string();
}

// Sets the state and leaves the other fields alone: a resumed undo still needs the record id, loan
// id and amount from the key.
Status SetKeyState(const std::string& key, const char* state)
{
    BsonPtr filter(BCON_NEW("_id", BCON_UTF8(key.c_str())));
    BsonPtr update(BCON_NEW("$set", "{", "state", BCON_UTF8(state), "}"));
    return UpdateOne(kKeysCollection, filter.get(), update.get());
}

// Gives a repayment's amount back to its loan, once: only while the loan still lists the repayment.
Status GiveBack(const ObjectId& loanId, const ObjectId& repaymentId, double amount)
{
    // The filter asks for the loan and for this repayment in its list, and the update raises the
    // balance and pulls the id in one write to one document. With a balance of 800 and an amount
    // of 200, the first run leaves 1000 and no id; a second run matches nothing, so the balance
    // stays at 1000. Split into two writes, a stop between them could give the amount back twice.
    const bson_oid_t repayment = ToOid(repaymentId);
    BsonPtr filter = IdFilter(loanId);
    BSON_APPEND_OID(filter.get(), kPostedRepaymentsKey, &repayment);
    BsonPtr update(BCON_NEW("$inc", "{", "balance", BCON_DOUBLE(amount), "}", //
                            "$pull", "{", kPostedRepaymentsKey, BCON_OID(&repayment), "}"));
    auto given = UpdateOne(CollectionOf<LoanApplication>::name, filter.get(), update.get());
    // The same answer comes when the loan itself is gone, so a resumed undo can still go on to the
    // record and the key.
    if (!given && given.error().IsNotFound())
        return Ok(); // given back already (or never taken)
    return given;
}

// Takes one key's record out; every step may run again.
Status Remove(const StoredKey& k)
{
    // The order matters: balance, then record, then key. The key holds the ids and the amount the
    // other steps need, so it goes last; deleted earlier, it would leave a stopped undo with
    // nothing to resume from. The product is checked again because a resumed key has not passed
    // through Obstacle in this run.
    const std::optional<Product> product = ProductFromName(k.product);
    if (!product)
        return std::unexpected(Error{Error::kDecode, "the import key " + k.key + " cannot be read"});
    if (*product == Product::Repayment)
        if (auto given = GiveBack(k.loanId, k.recordId, k.amount); !given)
            return given;
    const BsonPtr id = IdFilter(k.recordId);
    // A record that is already gone counts as removed, which is what a rerun meets when the
    // earlier run stopped between this step and the next.
    if (auto removed = DeleteOne(CollectionOfProduct(*product), id.get()); !removed && !removed.error().IsNotFound())
        return removed;
    // With the key deleted, KeysOf no longer returns it, so a rerun of the undo sees only the keys
    // still to be done.
    BsonPtr key(BCON_NEW("_id", BCON_UTF8(k.key.c_str())));
    if (auto released = DeleteOne(kKeysCollection, key.get()); !released && !released.error().IsNotFound())
        return released;
    return Ok();
}

} // namespace

// Changes nothing, only reports. Findings told by the state alone are added while the keys are
// read; posted keys wait until their records have been looked up, so they follow, grouped by
// collection.
Result<std::vector<KeyFinding>> CheckKeys()
{
    // Only the few fields travel; the records are looked up per collection, a thousand ids at a time.
    BsonPtr all = NewBson();
    // MongoDB sends _id without being asked. A further field read in the callback must be added
    // here as well, or it will look absent from each key.
    BsonPtr options(BCON_NEW("projection", "{", "state", BCON_INT32(1), "product", BCON_INT32(1), "record_id",
                             BCON_INT32(1), "batch_id", BCON_INT32(1), "amount", BCON_INT32(1), "line", BCON_INT32(1),
                             "record.member", BCON_INT32(1), "}"));
    std::vector<KeyFinding> findings;
    std::map<std::string_view, std::vector<KeyFinding>> posted; // by the record's collection
    auto read = FindEach(kKeysCollection, all.get(), options.get(), [&](const bson_t* doc) -> Status {
        KeyFinding f;
        f.key = Utf8Field(doc, "_id");
        f.recordId = OidField(doc, "record_id");
        f.batchId = OidField(doc, "batch_id");
        bson_iter_t it, child;
        // The number test takes int32, int64 and double alike, so it does not matter which of them
        // was stored. A missing amount or line leaves the finding's default.
        if (bson_iter_init_find(&it, doc, "amount") && BSON_ITER_HOLDS_NUMBER(&it))
            f.amount = bson_iter_as_double(&it);
        if (bson_iter_init_find(&it, doc, "line") && BSON_ITER_HOLDS_NUMBER(&it))
            f.line = static_cast<int>(bson_iter_as_int64(&it));
        if (bson_iter_init_find(&it, doc, "record") && bson_iter_recurse(&it, &child) &&
            bson_iter_find(&child, "member") && BSON_ITER_HOLDS_UTF8(&child))
            f.member = bson_iter_utf8(&child, nullptr);
        const std::string state = Utf8Field(doc, "state");
        const std::optional<Product> product = ProductFromName(Utf8Field(doc, "product"));
        if (state == kUndoing) {
            f.what = "undo stopped half-way";
            findings.push_back(std::move(f));
        } else if (state == kBalanceUnconfirmed) {
            f.what = "balance unconfirmed";
            findings.push_back(std::move(f));
        } else if (state == kPosted && product) {
            posted[CollectionOfProduct(*product)].push_back(std::move(f));
        }
        return Ok();
    });
    if (!read)
        return std::unexpected(read.error());
    constexpr std::size_t kChunk = 1000;
    for (auto& [collection, keys] : posted) {
        // Starts empty for each collection, so an id found in one collection cannot vouch for a
        // key that points into another.
        std::set<ObjectId> stored;
        // With 2500 keys the queries cover 1000, 1000 and 500 ids; the last one starts at 2000 and
        // ends at the size of the list.
        for (std::size_t start = 0; start < keys.size(); start += kChunk) {
            BsonPtr filter = NewBson();
            bson_t id, in;
            bson_append_document_begin(filter.get(), "_id", -1, &id);
            bson_append_array_begin(&id, "$in", -1, &in);
            char indexKey[16];
            for (std::size_t i = start; i < std::min(keys.size(), start + kChunk); ++i) {
                const char* k;
                // BSON array elements are named "0", "1" and so on, hence the index counted from
                // the start of the chunk. The function may point k at a constant of its own
                // instead of filling indexKey, so k is the one to use.
                bson_uint32_to_string(static_cast<std::uint32_t>(i - start), &k, indexKey, sizeof indexKey);
                const bson_oid_t oid = ToOid(keys[i].recordId);
                bson_append_oid(&in, k, -1, &oid);
            }
            // The array is closed before the document around it; the filter can be used only once
            // both are closed.
            bson_append_array_end(&id, &in);
            bson_append_document_end(filter.get(), &id);
            BsonPtr idOnly(BCON_NEW("projection", "{", "_id", BCON_INT32(1), "}"));
            auto found = FindEach(collection, filter.get(), idOnly.get(), [&](const bson_t* doc) -> Status {
                stored.insert(OidField(doc, "_id"));
                return Ok();
            });
            if (!found)
                return std::unexpected(found.error());
        }
        for (KeyFinding& f : keys)
            if (!stored.contains(f.recordId)) {
                f.what = "key without its record";
                findings.push_back(std::move(f));
            }
    }
    return findings;
}

namespace {

// One payment, whichever batches list it: its key and product, or its own batch and row when it has no key.
std::string Identity(const Unposted& u)
{
    // A key "K1" with product "P" gives "K1|P" in whichever batch it appears, so repeated imports
    // fall together. A row without a key gives its batch id and position, so the same row in two
    // batches stays two items.
    return !u.key.empty() ? u.key + "|" + u.product : u.batchId.Hex() + "|" + std::to_string(u.row);
}

} // namespace

Result<std::vector<Unposted>> ListReceivedNotPosted()
{
    // In MongoDB $ne also matches documents that lack the field, so a batch without a state is
    // listed too.
    BsonPtr live(BCON_NEW("state", "{", "$ne", BCON_UTF8("undone"), "}"));
    BsonPtr newestFirst(BCON_NEW("sort", "{", "created_at", BCON_INT32(-1), "}"));
    std::vector<Unposted> items;
    std::set<std::string> seen, dismissed;
    auto read = FindEach(kBatchesCollection, live.get(), newestFirst.get(), [&](const bson_t* doc) -> Status {
        const ObjectId batch = OidField(doc, "_id");
        const std::string file = Utf8Field(doc, "file_name");
        bson_iter_t it, rows;
        if (!bson_iter_init_find(&it, doc, "rows") || !bson_iter_recurse(&it, &rows))
            return Ok();
        // The index moves on for skipped rows as well, because it must remain the row's true
        // position in the array: DismissUnposted builds its update path from it.
        for (std::size_t index = 0; bson_iter_next(&rows); ++index) {
            bson_iter_t field;
            std::uint32_t len = 0;
            const std::uint8_t* data = nullptr;
            if (!BSON_ITER_HOLDS_DOCUMENT(&rows))
                continue;
            bson_iter_document(&rows, &len, &data);
            bson_t row;
            // The row is a view of the batch document's own bytes, not a copy, so nothing may hold
            // on to it after this callback.
            if (!bson_init_static(&row, data, len) || Utf8Field(&row, "status") != "exception")
                continue;
            Unposted u;
            u.batchId = batch;
            u.row = index;
            u.fileName = file;
            u.key = Utf8Field(&row, "key");
            u.receipt = Utf8Field(&row, "receipt");
            u.member = Utf8Field(&row, "member");
            u.product = Utf8Field(&row, "product");
            u.reason = Utf8Field(&row, "reason");
            if (bson_iter_init_find(&field, &row, "line") && BSON_ITER_HOLDS_NUMBER(&field))
                u.line = static_cast<int>(bson_iter_as_int64(&field));
            if (bson_iter_init_find(&field, &row, "amount") && BSON_ITER_HOLDS_NUMBER(&field))
                u.amount = bson_iter_as_double(&field);
            // The newest batch speaks for a payment imported more than once; a dismissal in any batch holds.
            const std::string identity = Identity(u);
            // The presence of the field is enough to count as dismissed. Such a row is not entered
            // in seen, and an open row for the same payment may be listed from a newer or an older
            // batch, so dismissals are applied only after all batches are read.
            if (bson_iter_init_find(&field, &row, "dismissed_by"))
                dismissed.insert(identity);
            else if (seen.insert(identity).second)
                items.push_back(std::move(u));
        }
        return Ok();
    });
    if (!read)
        return std::unexpected(read.error());
    std::erase_if(items, [&](const Unposted& u) { return dismissed.contains(Identity(u)); });
    // Posted since by a later import: no longer money waiting.
    std::vector<std::string> keys;
    // A payment without a key cannot be looked up among the known ones, so it stays listed until
    // it is dismissed or its batch is undone.
    for (const Unposted& u : items)
        if (!u.key.empty())
            keys.push_back(u.key);
    auto known = ReadKnownKeys(keys);
    if (!known)
        return std::unexpected(known.error());
    std::erase_if(items, [&](const Unposted& u) { return !u.key.empty() && known->contains(u.key); });
    return items;
}

// The item must carry the batch id and row position that ListReceivedNotPosted gave it. The row
// keeps its "exception" status; the dismissal fields are what take it off the list.
Status DismissUnposted(const Unposted& item, const ObjectId& userId, const std::string& reason)
{
    auto admin = RequireAdmin(userId, "dismiss a payment received but not posted");
    if (!admin)
        return std::unexpected(admin.error());
    const std::string& user = admin->FullName;
    // An empty reason and one made only of spaces and tabs both end here, before anything is
    // written.
    if (reason.find_first_not_of(" \t") == std::string::npos)
        return std::unexpected(Error{Error::kInvalid, "Give the reason for dismissing the payment."});
    // Row 4 gives "rows.4.dismissed_by", which MongoDB applies to the array element at index 4,
    // counted from zero. All three fields go in one $set, so they are stored together.
    const std::string prefix = "rows." + std::to_string(item.row) + ".";
    BsonPtr update = NewBson();
    bson_t set;
    bson_append_document_begin(update.get(), "$set", -1, &set);
    BSON_APPEND_UTF8(&set, (prefix + "dismissed_by").c_str(), user.c_str());
    BSON_APPEND_UTF8(&set, (prefix + "dismissed_reason").c_str(), reason.c_str());
    BSON_APPEND_DATE_TIME(&set, (prefix + "dismissed_at").c_str(), NowStamp().ms);
    bson_append_document_end(update.get(), &set);
    const BsonPtr filter = IdFilter(item.batchId);
    if (auto set1 = UpdateOne(kBatchesCollection, filter.get(), update.get()); !set1)
        return set1;
    (void)AddLog(user, "Import Dismissal",
                 "Dismissed line " + std::to_string(item.line) + " of " + item.fileName + " (" +
                     FormatAmount(item.amount) + "): " + reason,
                 "SUCCESS", nullptr);
    // The dismissal is already stored at this point, so a log entry that could not be written does
    // not turn it into a failure.
    return Ok();
}

Result<std::vector<BatchSummary>> ListBatches()
{
    BsonPtr all = NewBson();
    // The rows are left out since the summary uses only the batch's own fields, and they make up a
    // document that grows with the imported file.
    BsonPtr options(
        BCON_NEW("projection", "{", "rows", BCON_INT32(0), "}", "sort", "{", "created_at", BCON_INT32(-1), "}"));
    std::vector<BatchSummary> batches;
    auto read = FindEach(kBatchesCollection, all.get(), options.get(), [&](const bson_t* doc) -> Status {
        BatchSummary b;
        b.id = OidField(doc, "_id");
        b.fileName = Utf8Field(doc, "file_name");
        b.kind = Utf8Field(doc, "kind");
        b.user = Utf8Field(doc, "user");
        b.state = Utf8Field(doc, "state");
        b.employer = Utf8Field(doc, "employer");
        b.period = Utf8Field(doc, "period");
        bson_iter_t it;
        if (bson_iter_init_find(&it, doc, "created_at") && BSON_ITER_HOLDS_DATE_TIME(&it))
            b.createdAt.ms = bson_iter_date_time(&it);
        // A count that is missing or not a number reads as 0.
        const auto number = [&](const char* key) -> std::int64_t {
            bson_iter_t n;
            return bson_iter_init_find(&n, doc, key) && BSON_ITER_HOLDS_NUMBER(&n) ? bson_iter_as_int64(&n) : 0;
        };
        b.posted = number("posted");
        b.alreadyPosted = number("already_posted");
        b.exceptions = number("exceptions");
        // Read apart from the counts because the helper returns whole numbers: 1250.75 would come
        // back as 1250.
        if (bson_iter_init_find(&it, doc, "posted_amount") && BSON_ITER_HOLDS_NUMBER(&it))
            b.postedAmount = bson_iter_as_double(&it);
        batches.push_back(std::move(b));
        return Ok();
    });
    if (!read)
        return std::unexpected(read.error());
    return batches;
}

Result<UndoResult> UndoBatch(const ObjectId& batchId, const ObjectId& userId)
{
    // Checked here, not only by the screen that offers it: whatever asks, only an administrator undoes.
    auto admin = RequireAdmin(userId, "undo an import");
    if (!admin)
        return std::unexpected(admin.error());
    const std::string& user = admin->FullName;
    auto keys = KeysOf(batchId);
    if (!keys)
        return std::unexpected(keys.error());
    // Everything is checked before anything moves; an undo already under way is simply finished.
    std::string refused;
    // Goes through all the keys instead of stopping at the first obstacle, so the refusal names
    // each line that stands in the way.
    for (const StoredKey& k : *keys) {
        // The record of such a key may be deleted already and its balance given back. Obstacle
        // would then refuse it as deleted, and the undo could never be finished.
        if (k.state == kUndoing)
            continue;
        auto obstacle = Obstacle(k);
        if (!obstacle)
            return std::unexpected(obstacle.error());
        if (!obstacle->empty())
            refused += "\n" + *obstacle;
    }
    if (!refused.empty())
        return std::unexpected(Error{Error::kInvalid, "The batch cannot be undone:" + refused});

    UndoResult result;
    for (const StoredKey& k : *keys) {
        // The mark is written before anything is removed. If the run stops after this, CheckKeys
        // reports the key and the next run takes it straight to Remove.
        if (k.state != kUndoing)
            if (auto marked = SetKeyState(k.key, kUndoing); !marked)
                return std::unexpected(marked.error());
        if (auto removed = Remove(k); !removed)
            return std::unexpected(removed.error());
        // Counts this run only: if an earlier one removed 7 of 10 keys before it stopped, the
        // result and the log entry say 3.
        ++result.removed;
        result.amount += k.amount;
    }
    // Comes after the last key is gone, so "undone" means that none of the keys read are left. If
    // this write fails, a rerun finds no keys, removes nothing and marks the batch then.
    BsonPtr update(BCON_NEW("$set", "{", "state", BCON_UTF8("undone"), "undone_at", BCON_DATE_TIME(NowStamp().ms),
                            "undone_by", BCON_UTF8(user.c_str()), "}"));
    const BsonPtr filter = IdFilter(batchId);
    if (auto updated = UpdateOne(kBatchesCollection, filter.get(), update.get()); !updated)
        return std::unexpected(updated.error());
    (void)AddLog(user, "Import Undo",
                 "Undid the import batch " + batchId.Hex() + ": " + std::to_string(result.removed) +
                     " records removed (" + FormatAmount(result.amount) + ")",
                 "SUCCESS", nullptr);
    return result;
}

} // namespace kivora::imports
