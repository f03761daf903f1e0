/*
 * Posts the rows of a preview to the shares, savings and repayment collections, each payment at
 * most once even when a desk stops halfway. PostPreview checks for a restore, checks the schedule,
 * finishes abandoned work and stores a batch document before it hands each row to PostRow. PostRow
 * claims the row's key, stores the record and moves the loan's balance, in that order; FinishChunk
 * later closes many keys in one write. A key holds the whole record and a lease, so RecoverImports
 * can repeat the remaining steps once the lease has run out. Keys, the recovery lock and batches
 * are shared by all desks through the database.
 */
#include "utils/importPosting.h"
#include "utils/importKeys.h"

#include "utils/backup.h"
#include "utils/collection.h"
#include "utils/importCheckoff.h"
#include "utils/logs.h"
#include "utils/repaymentPosting.h"
#include "utils/restoreMarker.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace kivora::imports {
namespace {

constexpr char kLocksCollection[] = "import_locks";
constexpr char kRecoveryLock[] = "recovery";

// Guards `fault`, which a test may set from one thread while a posting reads it on another.
std::mutex faultMutex;
std::function<Status(std::string_view, int)> fault;

// The function is copied under the lock and called after the lock is released, so a fault that
// calls SetImportFaultForTesting itself does not deadlock. With none set each stage passes.
Status Fault(std::string_view stage, int line)
{
    std::function<Status(std::string_view, int)> f;
    {
        std::lock_guard lock(faultMutex);
        f = fault;
    }
    return f ? f(stage, line) : Ok();
}

// Milliseconds since the epoch, the unit BSON dates use. Leases are written from this and compared
// with it on other desks, so the desks' clocks have to agree to well within a lease.
std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(ClockNow().time_since_epoch()).count();
}

// Product::None gives an empty name; PostRow calls RecordFor first, which refuses such a row, so
// the empty name is not written to.
std::string_view CollectionFor(Product product)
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

// Share and Saving have the same fields, so one template fills both. The id is left for the
// caller, and the date of payment comes from the file while CreatedAt is the time of posting.
template <class R> R ContributionFor(const PreviewRow& row, const Member& m, DateTime now)
{
    R r;
    r.MemberId = m.ID;
    r.Member = m.Personal.FullName;
    r.Phone = m.Contact.Phone;
    r.IdNumber = m.Personal.IdNumber;
    r.AccountNumber = m.Account.AccountNumber;
    r.AccountType = m.Account.AccountType;
    r.Amount = row.amount;
    r.DateOfPayment = row.paidOn;
    r.CreatedAt = now;
    return r;
}

// The record a row stores, exactly as the form would store it, with its pre-generated id.
Result<BsonPtr> RecordFor(const Preview& preview, const PreviewRow& row, const ObjectId& id, DateTime now)
{
    const Error missing{Error::kInvalid, "line " + std::to_string(row.line) + " has no member or loan to post to"};
    if (row.product == Product::Repayment) {
        // A repayment is built from the loan alone, so the member stored is the loan's own. A row
        // whose loan is not among the preview's loans is refused before anything is written.
        const auto loan = preview.loans.find(row.loanId);
        if (loan == preview.loans.end())
            return std::unexpected(missing);
        LoanRepayment r;
        r.ID = id;
        r.MemberId = loan->second.MemberId;
        r.LoanId = loan->second.ID;
        r.Member = loan->second.Member;
        r.AccountNumber = loan->second.AccountNumber;
        r.IdNumber = loan->second.IdNumber;
        r.FormOfPayment = preview.formOfPayment;
        r.Amount = row.amount;
        r.CreatedAt = r.UpdatedAt = now;
        return ToBson(r);
    }
    const auto member = preview.members.find(row.memberId);
    if (member == preview.members.end())
        return std::unexpected(missing);
    if (row.product == Product::Shares) {
        Share r = ContributionFor<Share>(row, member->second, now);
        r.ID = id;
        return ToBson(r);
    }
    if (row.product == Product::Savings) {
        Saving r = ContributionFor<Saving>(row, member->second, now);
        r.ID = id;
        return ToBson(r);
    }
    return std::unexpected(missing);
}

// ---- keys -----------------------------------------------------------------------------------------------

BsonPtr KeyFilter(const std::string& key)
{
    // The key is the document's _id, so the unique index MongoDB keeps on _id is what lets only
    // one import claim a payment. PostRow also starts the key document itself from this filter.
    BsonPtr filter = NewBson();
    BSON_APPEND_UTF8(filter.get(), "_id", key.c_str());
    return filter;
}


// Reads every match into memory before returning, so a caller can update the keys while it walks
// the list without disturbing an open cursor.
Result<std::vector<StoredKey>> FindKeys(const bson_t* filter)
{
    std::vector<StoredKey> keys;
    auto read = FindEach(kKeysCollection, filter, nullptr, [&](const bson_t* doc) -> Status {
        keys.push_back(ReadKey(doc));
        return Ok();
    });
    if (!read)
        return std::unexpected(read.error());
    return keys;
}

// Closes one key for recovery. Matching on the owner keeps a desk that lost its lease from
// overwriting the new owner's work, and removing the lease fields leaves a closed key with no
// owner.
Status MarkKey(const std::string& key, const std::string& owner, const char* state)
{
    BsonPtr filter = KeyFilter(key);
    BSON_APPEND_UTF8(filter.get(), "owner", owner.c_str());
    BsonPtr update(BCON_NEW("$set", "{", "state", BCON_UTF8(state), "posted_at", BCON_DATE_TIME(NowStamp().ms), "}",
                            "$unset", "{", "owner", BCON_UTF8(""), "lease_until", BCON_UTF8(""), "}"));
    auto marked = UpdateOne(kKeysCollection, filter.get(), update.get());
    // Not matched: another desk's recovery took the key over after the lease ran out, and finishes it.
    if (!marked && marked.error().IsNotFound())
        return Ok();
    return marked;
}

// A failed count also gives false. FinishKey then tries the insert, where a record stored before
// shows up as a duplicate key and is accepted, so a wrong "no" does not store it twice.
bool RecordExists(std::string_view collection, const ObjectId& id)
{
    const BsonPtr filter = IdFilter(id);
    auto count = CountDocuments(collection, filter.get());
    return count && *count > 0;
}

// Steps 3 for a stored repayment: the guarded balance step, then whether the loan carries it, then the
// repayment's mark cleared (unless `clear` is false: the posting clears a chunk's marks in one write). Not-found
// when the loan is gone: nobody can tell any more whether its balance took the amount.
Status SettleRepayment(const ObjectId& recordId, const ObjectId& loanId, double amount, bool clear = true)
{
    // Success here means the balance moved now. Not-found alone does not tell a loan that carries
    // the repayment from one that is gone, so LoanCarries is asked next; any other error goes
    // straight back, and the key stays pending for recovery.
    auto posted = PostToBalance(recordId, loanId, amount);
    if (!posted && !posted.error().IsNotFound())
        return posted;
    if (!posted) {
        // Nothing matched: the balance carries it already (another desk finished it), or the loan is gone.
        auto carries = LoanCarries(loanId, recordId);
        if (!carries)
            return std::unexpected(carries.error());
        if (!*carries)
            return std::unexpected(Error{Error::kInvalid, "the loan's balance did not take the repayment"});
    }
    if (!clear)
        return Ok();
    // Not-found is accepted: by this point the balance is known to carry the amount, so a mark
    // that cannot be found leaves nothing to do.
    if (auto cleared = ClearPending(recordId); !cleared && !cleared.error().IsNotFound())
        return cleared;
    return Ok();
}

// ---- one row --------------------------------------------------------------------------------------------

enum class Outcome {
    Posted,
    Claimed,  // the key was there already
    LoanGone, // the loan went between preview and posting: nothing stored
};

// The rows whose records and balance steps are done but whose last writes wait for the end of their chunk:
// the repayments' marks cleared and the keys marked "posted", each for the whole chunk in one write. Until then
// a key is "pending" under our lease with its record stored, which is just what recovery finishes when a desk
// stops (it finds the record, and the guarded balance step finds the balance carrying the repayment), so no
// payment can be posted twice or lost; the chunk is kept short (see PostPreview) so the lease never runs out.
struct Unfinished
{
    // Each row that reaches the end of PostRow adds its key and line; `repayments` gets a record
    // id only for a repayment, so it may be shorter than the other two.
    std::vector<std::string> keys;
    std::vector<int> lines;
    std::vector<ObjectId> repayments;
    // When the first row of the chunk was added. A steady clock is used so that a change of the
    // system time cannot stretch the chunk.
    std::chrono::steady_clock::time_point started;
};

// One write over the documents whose _ids are `ids` (strings or object ids, by `append`).
template <class Id, class Append>
Status UpdateEach(std::string_view collection, const std::vector<Id>& ids, Append append, const char* owner,
                  const bson_t* update)
{
    // A chunk without repayments comes here with no ids, and then no write is made.
    if (ids.empty())
        return Ok();
    // This function calls the driver directly, so it asks for itself whether a restore holds the
    // books.
    if (auto free = restore::CheckWritable(); !free)
        return free;
    BsonPtr filter = NewBson();
    bson_t idDoc, in;
    bson_append_document_begin(filter.get(), "_id", -1, &idDoc);
    bson_append_array_begin(&idDoc, "$in", -1, &in);
    char indexKey[16];
    // A BSON array is a document whose keys are "0", "1", "2" and so on. The driver may point k at
    // a constant of its own or at indexKey, so k is used before the next turn of the loop.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const char* k;
        bson_uint32_to_string(static_cast<std::uint32_t>(i), &k, indexKey, sizeof indexKey);
        append(&in, k, ids[i]);
    }
    bson_append_array_end(&idDoc, &in);
    bson_append_document_end(filter.get(), &idDoc);
    // Added only after the inner array and document are closed, since libbson does not allow a
    // parent to be appended to while a child is open.
    if (owner)
        BSON_APPEND_UTF8(filter.get(), "owner", owner);
    auto coll = GetCollection(collection);
    if (!coll)
        return std::unexpected(coll.error());
    bson_error_t error;
    if (!mongoc_collection_update_many(coll->get(), filter.get(), update, nullptr, nullptr, &error))
        return std::unexpected(ToError(error));
    // The number of documents changed is not looked at, so ids that no longer match, such as keys
    // with another owner, are passed over without an error.
    return Ok();
}

// The chunk's last steps: step 3's marks cleared, then step 4, in that order as for a single row.
Status FinishChunk(Unfinished& u, const std::string& owner)
{
    // The marks go first because recovery looks only for pending keys. Were the keys closed first
    // and the desk stopped in between, no later recovery would come back to clear the marks.
    BsonPtr unmark(BCON_NEW("$unset", "{", kBalancePendingKey, BCON_UTF8(""), "}"));
    const auto oid = [](bson_t* array, const char* k, const ObjectId& id) {
        const bson_oid_t o = ToOid(id);
        bson_append_oid(array, k, -1, &o);
    };
    if (auto cleared = UpdateEach(CollectionOf<LoanRepayment>::name, u.repayments, oid, nullptr, unmark.get());
        !cleared)
        return cleared;
    // Keys another desk's recovery took over (our lease ran out) are left to it, as MarkKey does.
    BsonPtr posted(BCON_NEW("$set", "{", "state", BCON_UTF8(kPosted), "posted_at", BCON_DATE_TIME(NowStamp().ms), "}",
                            "$unset", "{", "owner", BCON_UTF8(""), "lease_until", BCON_UTF8(""), "}"));
    const auto text = [](bson_t* array, const char* k, const std::string& key) {
        bson_append_utf8(array, k, -1, key.c_str(), -1);
    };
    if (auto marked = UpdateEach(kKeysCollection, u.keys, text, owner.c_str(), posted.get()); !marked)
        return marked;
    for (int line : u.lines)
        if (auto f = Fault("posted", line); !f)
            return f;
    // Emptied only after both writes succeed; the next row that is added sets `started` again.
    u = Unfinished{};
    return Ok();
}

// What stays the same for every row of one import. It holds references to PostPreview's arguments
// and locals, so it must not outlive that call.
struct RowPosting
{
    const Preview& preview;
    const PostOptions& options;
    const std::string& owner;
    const ObjectId& batchId;
    Unfinished& unfinished;
};

// Takes one row through the claim, the record and the balance, and leaves the closing of its key
// to FinishChunk. An error return means the row's state is whatever the last finished step left,
// with the key still pending if it was claimed. `reason` is filled only for Claimed and LoanGone.
Result<Outcome> PostRow(const RowPosting& p, const PreviewRow& row, std::string& reason)
{
    // The id is made before the claim and stored in the key along with the record, so recovery
    // inserts the very same document and a second insert collides on _id instead of adding another
    // payment.
    const ObjectId recordId = ObjectId::New();
    const DateTime now = NowStamp();
    auto record = RecordFor(p.preview, row, recordId, now);
    if (!record)
        return std::unexpected(record.error());
    const std::string_view collection = CollectionFor(row.product);
    const bson_oid_t recordOid = ToOid(recordId), batchOid = ToOid(p.batchId);

    // 1. Claim the payment.
    BsonPtr key = KeyFilter(row.key);
    BSON_APPEND_UTF8(key.get(), "state", kPending);
    BSON_APPEND_UTF8(key.get(), "product", std::string(ProductName(row.product)).c_str());
    // The collection name is a string view, while the macro needs a terminated string; the
    // temporary lives until the end of the statement, and libbson copies the text.
    BSON_APPEND_UTF8(key.get(), "collection", std::string(collection).c_str());
    BSON_APPEND_OID(key.get(), "record_id", &recordOid);
    BSON_APPEND_DOCUMENT(key.get(), "record", record->get());
    if (row.product == Product::Repayment) {
        const bson_oid_t loanOid = ToOid(row.loanId);
        BSON_APPEND_OID(key.get(), "loan_id", &loanOid);
        // An undo is refused once the loan's status has moved on from this.
        const auto loan = p.preview.loans.find(row.loanId);
        BSON_APPEND_UTF8(key.get(), "loan_status", loan == p.preview.loans.end() ? "" : loan->second.Status.c_str());
    }
    BSON_APPEND_DOUBLE(key.get(), "amount", row.amount);
    // Written only when the row came from a product's amount column, so a key without the field
    // reads back with an empty column.
    if (row.column != Product::None)
        BSON_APPEND_UTF8(key.get(), "column", std::string(ProductName(row.column)).c_str());
    BSON_APPEND_OID(key.get(), "batch_id", &batchOid);
    BSON_APPEND_UTF8(key.get(), "file_name", p.options.fileName.c_str());
    BSON_APPEND_INT32(key.get(), "line", row.line);
    BSON_APPEND_UTF8(key.get(), "owner", p.owner.c_str());
    // The lease starts anew for each key, at its own claim. Until it runs out RecoverImports does
    // not select the key.
    BSON_APPEND_DATE_TIME(key.get(), "lease_until", NowMs() + p.options.lease.count());
    BSON_APPEND_DATE_TIME(key.get(), "created_at", now.ms);
    // The insert is the claim: of two desks posting the same payment one succeeds and the other
    // gets a duplicate key. Checking first and inserting afterwards would leave a gap between the
    // two.
    if (auto claimed = InsertOne(kKeysCollection, key.get()); !claimed) {
        if (!claimed.error().IsDuplicateKey())
            return std::unexpected(claimed.error());
        const BsonPtr filter = KeyFilter(row.key);
        auto stored = FindKeys(filter.get());
        // Read back only to tell the clerk where the payment went. The key may have been removed
        // since the insert failed, and then the general wording below is used.
        if (stored && !stored->empty()) {
            const StoredKey& k = stored->front();
            reason = (k.state == kPending ? "being posted by batch " : "posted in batch ") + k.batchId.Hex() +
                     (k.fileName.empty() ? std::string() : " (" + k.fileName + ")") + ", line " +
                     std::to_string(k.line);
        } else {
            reason = "posted by another import";
        }
        return Outcome::Claimed;
    }
    if (auto f = Fault("key", row.line); !f)
        return std::unexpected(f.error());

    // 2. The record; a repayment marked until its balance carries it.
    Status inserted = row.product == Product::Repayment
                          ? InsertPendingRepayment(FromBson<LoanRepayment>(record->get()).value_or(LoanRepayment{}))
                          : InsertOne(collection, record->get());
    // A duplicate is accepted because the id was made for this row: the record is there already,
    // for instance when this desk stalled past its lease and recovery stored it from the key.
    if (!inserted && !inserted.error().IsDuplicateKey())
        return std::unexpected(inserted.error());
    if (auto f = Fault("record", row.line); !f)
        return std::unexpected(f.error());

    // 3. The loan's balance, at most once.
    if (row.product == Product::Repayment) {
        // `false` leaves the repayment's mark in place; FinishChunk clears it with the others of
        // the chunk.
        auto settled = SettleRepayment(recordId, row.loanId, row.amount, false);
        if (!settled && settled.error().IsNotFound()) {
            // As the form does: with its loan gone the repayment is taken back out and the key released.
            (void)store::RemoveById<LoanRepayment>(recordId);
            const BsonPtr filter = KeyFilter(row.key);
            (void)DeleteOne(kKeysCollection, filter.get());
            reason = "the loan no longer exists";
            return Outcome::LoanGone;
        }
        if (!settled)
            return std::unexpected(settled.error());
        if (auto f = Fault("balance", row.line); !f)
            return std::unexpected(f.error());
    }

    // 4. Done, with the rest of the chunk (the repayment's mark cleared first).
    if (p.unfinished.keys.empty())
        p.unfinished.started = std::chrono::steady_clock::now();
    // Reached only once the record is stored and, for a repayment, the balance has taken it. A key
    // added earlier could be closed as posted with a step still undone.
    p.unfinished.keys.push_back(row.key);
    p.unfinished.lines.push_back(row.line);
    if (row.product == Product::Repayment)
        p.unfinished.repayments.push_back(recordId);
    return Outcome::Posted;
}

// ---- batches --------------------------------------------------------------------------------------------

void AppendRows(bson_t* doc, const Preview& preview, const std::map<std::size_t, PostedRow>& outcomes)
{
    // Every row of the preview is written, exceptions and skipped ones included, so the batch
    // shows the whole file. PostPreview calls this twice: first with no outcomes, then with what
    // posting did.
    bson_t rows;
    bson_append_array_begin(doc, "rows", -1, &rows);
    char indexKey[16];
    for (std::size_t i = 0; i < preview.rows.size(); ++i) {
        const PreviewRow& r = preview.rows[i];
        RowStatus status = r.status;
        std::string reason = r.reason;
        // Outcomes are found by the row's position in the preview, not by its line. Only status
        // and reason are replaced; a row without an outcome keeps what the preview said.
        if (const auto o = outcomes.find(i); o != outcomes.end()) {
            status = o->second.status;
            reason = o->second.reason;
        }
        const char* k;
        bson_uint32_to_string(static_cast<std::uint32_t>(i), &k, indexKey, sizeof indexKey);
        bson_t row;
        bson_append_document_begin(&rows, k, -1, &row);
        BSON_APPEND_INT32(&row, "line", r.line);
        BSON_APPEND_UTF8(&row, "status", std::string(StatusName(status)).c_str());
        BSON_APPEND_UTF8(&row, "key", r.key.c_str());
        BSON_APPEND_UTF8(&row, "receipt", r.receipt.c_str());
        BSON_APPEND_UTF8(&row, "paid_at", r.paidAt.c_str());
        BSON_APPEND_UTF8(&row, "payer", r.payer.c_str());
        BSON_APPEND_UTF8(&row, "account", r.account.c_str());
        // A zero id is left out altogether, while empty texts are written as empty strings, so a
        // reader has to allow for a missing member_id or loan_id.
        if (!r.memberId.IsZero()) {
            const bson_oid_t m = ToOid(r.memberId);
            BSON_APPEND_OID(&row, "member_id", &m);
        }
        BSON_APPEND_UTF8(&row, "member", r.member.c_str());
        BSON_APPEND_UTF8(&row, "product", std::string(ProductName(r.product)).c_str());
        BSON_APPEND_DOUBLE(&row, "amount", r.amount);
        if (!r.loanId.IsZero()) {
            const bson_oid_t l = ToOid(r.loanId);
            BSON_APPEND_OID(&row, "loan_id", &l);
        }
        BSON_APPEND_UTF8(&row, "reason", reason.c_str());
        bson_append_document_end(&rows, &row);
    }
    bson_append_array_end(doc, &rows);
}

// One inner document per product, named after it. Only products with at least one posted row have
// an entry, so an import that posted nothing stores an empty document.
void AppendTotals(bson_t* doc, const std::map<Product, Total>& byProduct)
{
    bson_t totals;
    bson_append_document_begin(doc, "totals", -1, &totals);
    for (const auto& [product, total] : byProduct) {
        bson_t t;
        bson_append_document_begin(&totals, std::string(ProductName(product)).c_str(), -1, &t);
        BSON_APPEND_INT64(&t, "count", static_cast<std::int64_t>(total.count));
        BSON_APPEND_DOUBLE(&t, "amount", total.amount);
        bson_append_document_end(&totals, &t);
    }
    bson_append_document_end(doc, &totals);
}

// Succeeds when posting may go on: a marker that is set, a marker that cannot be read and a
// journal with entries in it each give an error.
Status RestoreInProgress()
{
    // Every write would be refused anyway while a restore holds the books; say so before the first.
    auto marker = restore::Read();
    if (!marker)
        return std::unexpected(marker.error());
    if (*marker)
        return std::unexpected(restore::InProgress(**marker));
    const BsonPtr all = NewBson();
    auto journal = CountDocuments(backup::kJournalCollection, all.get());
    if (journal && *journal > 0)
        return std::unexpected(
            Error{Error::kInvalid, "A restore is in progress; import the file when it has finished."});
    return Ok();
}

// The part of the log line in square brackets: product, count and amount, with products separated
// by commas. It is empty when nothing was posted, so no bare brackets appear.
std::string Amounts(const BatchResult& r)
{
    std::string text;
    for (const auto& [product, total] : r.byProduct)
        text += (text.empty() ? "" : ", ") + std::string(ProductName(product)) + " " + std::to_string(total.count) +
                " (" + FormatAmount(total.amount) + ")";
    return text.empty() ? std::string() : " [" + text + "]";
}

// The recovery lock: one desk at a time, for as long as its lease.
Result<bool> TakeLock(const std::string& owner, std::chrono::milliseconds lease)
{
    const std::int64_t until = NowMs() + lease.count();
    BsonPtr lock(BCON_NEW("_id", BCON_UTF8(kRecoveryLock), "owner", BCON_UTF8(owner.c_str()), "lease_until",
                          BCON_DATE_TIME(until)));
    // The first desk ever, or the first after a release, gets the lock by inserting it. A
    // duplicate key means a lock document exists, held or left behind by a desk that stopped.
    auto inserted = InsertOne(kLocksCollection, lock.get());
    if (inserted)
        return true;
    if (!inserted.error().IsDuplicateKey())
        return std::unexpected(inserted.error());
    // Matches only a lock whose lease is over. The update moves lease_until forward, so of two
    // desks trying at once the second no longer matches and gets false, as it does when the lock
    // is still held.
    BsonPtr expired(BCON_NEW("_id", BCON_UTF8(kRecoveryLock), "lease_until", "{", "$lt", BCON_DATE_TIME(NowMs()), "}"));
    BsonPtr take(BCON_NEW("$set", "{", "owner", BCON_UTF8(owner.c_str()), "lease_until", BCON_DATE_TIME(until), "}"));
    auto taken = UpdateOne(kLocksCollection, expired.get(), take.get());
    if (taken)
        return true;
    if (taken.error().IsNotFound())
        return false;
    return std::unexpected(taken.error());
}

// The owner is part of the filter, so a desk that overran its lease does not delete the lock of
// the desk that took it over.
void ReleaseLock(const std::string& owner)
{
    BsonPtr mine(BCON_NEW("_id", BCON_UTF8(kRecoveryLock), "owner", BCON_UTF8(owner.c_str())));
    (void)DeleteOne(kLocksCollection, mine.get());
}

// Finishes one pending key taken over by `owner`: its record stored, a repayment's balance step made.
Result<const char*> FinishKey(const StoredKey& k)
{
    // Nothing can be repeated without a product name that is understood and the stored record, so
    // such a key stops the recovery with an error.
    const std::optional<Product> product = ProductFromName(k.product);
    if (!product || !k.record)
        return std::unexpected(Error{Error::kDecode, "the import key " + k.key + " cannot be read"});
    const std::string_view collection = CollectionFor(*product);
    // The desk may have stopped right after the claim, after the record or after the balance. Only
    // the first case needs the insert; in the others the steps below find their work done.
    if (!RecordExists(collection, k.recordId)) {
        Status inserted =
            *product == Product::Repayment
                ? InsertPendingRepayment(FromBson<LoanRepayment>(k.record.get()).value_or(LoanRepayment{}))
                : InsertOne(collection, k.record.get());
        if (!inserted && !inserted.error().IsDuplicateKey())
            return std::unexpected(inserted.error());
    }
    if (*product != Product::Repayment)
        return kPosted;
    // Here the repayment's mark is cleared at once, since recovery closes keys one by one. A
    // balance that already carries the record counts as settled, so the amount is not taken twice.
    auto settled = SettleRepayment(k.recordId, k.loanId, k.amount);
    if (!settled && settled.error().IsNotFound())
        return kBalanceUnconfirmed; // never guessed: listed for the clerk
    if (!settled)
        return std::unexpected(settled.error());
    return kPosted;
}

} // namespace

// Takes a function called with the stage ("key", "record", "balance" or "posted") and the line; an
// error from it stops the posting at that point. An empty function turns it off.
void SetImportFaultForTesting(std::function<Status(std::string_view stage, int line)> f)
{
    std::lock_guard lock(faultMutex);
    fault = std::move(f);
}

namespace {

// Sums of doubles are compared as whole cents: 0.1 + 0.2 is slightly more than 0.3, yet both come
// to 30 here.
std::int64_t Cents(double amount)
{
    return std::llround(amount * 100);
}

// A check-off posts only what adds up to the remittance, and one schedule per employer and period.
Status CheckSchedule(const Preview& preview, const PostOptions& options)
{
    // Only a check-off carries a remittance to compare with, so other imports pass without a
    // query.
    if (!preview.remittanceChecked)
        return Ok();
    if (Cents(preview.scheduleTotal) != Cents(preview.remitted))
        return std::unexpected(
            Error{Error::kInvalid, "The schedule's total of " + FormatAmount2(preview.scheduleTotal) +
                                       " differs from the " + FormatAmount2(preview.remitted) + " remitted by " +
                                       FormatAmount2(std::fabs(preview.scheduleTotal - preview.remitted)) +
                                       ": find the difference before anything is posted."});
    // Looks for another file's batch with the same employer, period and supplement that has not
    // been undone. The same file is let through by its sha256, so a cancelled import can be run
    // again; rows posted before are then met as claimed keys. With supplement 0 imported, a
    // different file for that period is refused as 0 but not matched as 1.
    BsonPtr filter(BCON_NEW("employer_key", BCON_UTF8(EmployerKey(preview.employer).c_str()), "period",
                            BCON_UTF8(preview.period.c_str()), "supplement", BCON_INT32(preview.supplement), "state",
                            "{", "$ne", BCON_UTF8("undone"), "}", "sha256", "{", "$ne",
                            BCON_UTF8(options.sha256.c_str()), "}"));
    std::string earlier;
    auto read = FindEach(kBatchesCollection, filter.get(), nullptr, [&](const bson_t* doc) -> Status {
        bson_iter_t it;
        if (bson_iter_init_find(&it, doc, "file_name") && BSON_ITER_HOLDS_UTF8(&it))
            earlier = bson_iter_utf8(&it, nullptr);
        return Ok();
    });
    if (!read)
        return std::unexpected(read.error());
    if (read && !earlier.empty())
        return std::unexpected(Error{
            Error::kInvalid,
            "A schedule of " + preview.employer + " for " + preview.period +
                (preview.supplement > 0 ? " (supplement " + std::to_string(preview.supplement) + ")" : std::string()) +
                " was imported already (" + earlier + "): import this one as a supplement."});
    return Ok();
}

} // namespace


// Runs a whole import and returns its counts. Rows already posted stay posted when the clerk
// cancels or an error ends the call: each row stands by itself and there is no rollback.
Result<BatchResult> PostPreview(const Preview& preview, const PostOptions& options)
{
    if (auto restoring = RestoreInProgress(); !restoring)
        return std::unexpected(restoring.error());
    if (auto schedule = CheckSchedule(preview, options); !schedule)
        return std::unexpected(schedule.error());
    // Finishing abandoned keys first means their payments are settled before this file meets them.
    // A recovery lock held by another desk is not an error here, as the claim of each key still
    // guards against a second posting.
    if (auto recovered = RecoverImports(); !recovered)
        return std::unexpected(recovered.error());

    BatchResult result;
    result.batchId = ObjectId::New();
    // Made from the batch id, so it differs for each import; FinishChunk closes only keys that
    // still carry it.
    const std::string owner = "import " + result.batchId.Hex();
    const DateTime started = NowStamp();
    {
        BsonPtr batch = NewBson();
        const bson_oid_t id = ToOid(result.batchId);
        BSON_APPEND_OID(batch.get(), "_id", &id);
        BSON_APPEND_UTF8(batch.get(), "file_name", options.fileName.c_str());
        BSON_APPEND_UTF8(batch.get(), "sha256", options.sha256.c_str());
        BSON_APPEND_UTF8(batch.get(), "kind", preview.kind.c_str());
        BSON_APPEND_UTF8(batch.get(), "user", options.user.c_str());
        BSON_APPEND_DATE_TIME(batch.get(), "created_at", started.ms);
        BSON_APPEND_UTF8(batch.get(), "state", "posting");
        if (preview.remittanceChecked) {
            BSON_APPEND_UTF8(batch.get(), "employer", preview.employer.c_str());
            BSON_APPEND_UTF8(batch.get(), "employer_key", EmployerKey(preview.employer).c_str());
            BSON_APPEND_UTF8(batch.get(), "period", preview.period.c_str());
            BSON_APPEND_INT32(batch.get(), "supplement", preview.supplement);
            BSON_APPEND_DOUBLE(batch.get(), "remitted", preview.remitted);
            BSON_APPEND_DOUBLE(batch.get(), "schedule_total", preview.scheduleTotal);
        }
        // The batch is stored with its rows before the first payment, so each key's batch_id
        // refers to a document that exists. The statuses are still the preview's at this point.
        AppendRows(batch.get(), preview, {});
        if (auto inserted = InsertOne(kBatchesCollection, batch.get()); !inserted)
            return std::unexpected(inserted.error());
    }

    Unfinished unfinished;
    const RowPosting posting{preview, options, owner, result.batchId, unfinished};
    // A chunk ends after 200 rows or a second, far inside the keys' lease.
    const auto chunkFull = [&] {
        // Looked at after each handled row. With a lease of 2 seconds a quarter is 500 ms, which
        // is then the limit; with a lease of a minute the one second applies.
        return unfinished.keys.size() >= 200 ||
               (!unfinished.keys.empty() &&
                std::chrono::steady_clock::now() - unfinished.started >=
                    std::min<std::chrono::milliseconds>(std::chrono::seconds(1), options.lease / 4));
    };
    // The rows' writes share a reading of the restore marker for up to a second instead of reading it before
    // each one (two to four writes a row). A restore that marks the books meanwhile still stops the posting
    // within that second, long before it waits out its settling time and touches anything (see
    // restore::SharedWriteCheck); the once-only steps are the same either way.
    const restore::SharedWriteCheck sharedCheck(std::chrono::seconds(1));
    std::map<std::size_t, PostedRow> outcomes;
    // Counted beforehand so that progress can show "done of total"; rows that will not be posted
    // are in neither number.
    std::size_t total = 0, done = 0;
    for (const PreviewRow& row : preview.rows)
        total += Posts(row) ? 1 : 0;
    for (std::size_t i = 0; i < preview.rows.size(); ++i) {
        const PreviewRow& row = preview.rows[i];
        // Counts what the preview had decided already; rows that turn out claimed or without a
        // loan during posting are added to the same counters further down.
        if (row.status == RowStatus::Exception)
            ++result.exceptions;
        if (row.status == RowStatus::AlreadyPosted)
            ++result.alreadyPosted;
        if (!Posts(row))
            continue;
        // Asked before the row is touched, so a cancel falls between two payments. The rows after
        // it keep their preview status in the batch.
        if (options.progress && !options.progress(done, total)) {
            result.cancelled = true;
            break;
        }
        std::string reason;
        auto outcome = PostRow(posting, row, reason);
        if (!outcome)
            return std::unexpected(outcome.error()); // stopped here: recovery finishes the row
        // Starts from the preview's status and reason, so a posted row with a warning is recorded
        // as that warning; only the two other outcomes replace them.
        PostedRow posted{row.line, row.key, row.status, row.reason};
        switch (*outcome) {
        case Outcome::Posted: {
            ++result.posted;
            result.postedAmount += row.amount;
            Total& t = result.byProduct[row.product];
            ++t.count;
            t.amount += row.amount;
            break;
        }
        case Outcome::Claimed:
            ++result.alreadyPosted;
            posted.status = RowStatus::AlreadyPosted;
            posted.reason = reason;
            break;
        case Outcome::LoanGone:
            ++result.exceptions;
            posted.status = RowStatus::Exception;
            posted.reason = reason;
            break;
        }
        // Copied into the map first, because the next line moves the contents away.
        outcomes[i] = posted;
        result.rows.push_back(std::move(posted));
        ++done;
        if (chunkFull())
            if (auto finished = FinishChunk(unfinished, owner); !finished)
                return std::unexpected(finished.error());
    }
    // Closes what is left of the last chunk, after a cancel as well: those rows are stored and
    // their keys would otherwise stay pending until their lease ran out.
    if (auto finished = FinishChunk(unfinished, owner); !finished)
        return std::unexpected(finished.error());
    // A last call so the display can reach its end. Its answer is ignored, as there is nothing
    // left to cancel.
    if (options.progress && !result.cancelled)
        options.progress(done, total);

    {
        // One update sets the final state, the counts and the rows together, so a reader does not
        // see a finished batch with the old row statuses.
        BsonPtr update = NewBson();
        bson_t set;
        bson_append_document_begin(update.get(), "$set", -1, &set);
        BSON_APPEND_UTF8(&set, "state", result.cancelled ? "cancelled" : "posted");
        BSON_APPEND_DATE_TIME(&set, "finished_at", NowStamp().ms);
        BSON_APPEND_INT64(&set, "posted", static_cast<std::int64_t>(result.posted));
        BSON_APPEND_DOUBLE(&set, "posted_amount", result.postedAmount);
        BSON_APPEND_INT64(&set, "already_posted", static_cast<std::int64_t>(result.alreadyPosted));
        BSON_APPEND_INT64(&set, "exceptions", static_cast<std::int64_t>(result.exceptions));
        AppendTotals(&set, result.byProduct);
        // Replaces the whole array written at the start, now with the outcome of each handled row.
        AppendRows(&set, preview, outcomes);
        bson_append_document_end(update.get(), &set);
        const BsonPtr filter = IdFilter(result.batchId);
        if (auto updated = UpdateOne(kBatchesCollection, filter.get(), update.get()); !updated)
            return std::unexpected(updated.error());
    }
    const std::string action = std::string(result.cancelled ? "Cancelled" : "Imported") + " " + options.fileName +
                               ": " + std::to_string(result.posted) + " posted (" + FormatAmount(result.postedAmount) +
                               ")" + Amounts(result) + ", " + std::to_string(result.alreadyPosted) +
                               " already posted, " + std::to_string(result.exceptions) + " exceptions";
    (void)AddLog(options.user, kImportLogTitle, action, "SUCCESS", nullptr);
    return result;
}

// Finishes keys whose desk stopped before closing them. The lock keeps two desks from doing this
// at once; should it run out during a long list, the takeover of each key still lets only one desk
// have it. Each return after the lock is taken must call release(), or other desks wait out the
// two minutes.
Result<Recovered> RecoverImports()
{
    Recovered recovered;
    const std::string owner = "recovery " + ObjectId::New().Hex();
    auto locked = TakeLock(owner, std::chrono::minutes(2));
    if (!locked)
        return std::unexpected(locked.error());
    if (!*locked) {
        // Not an error: another desk is at this work, and the caller can tell this from "nothing
        // to do" by the flag.
        recovered.lockBusy = true;
        return recovered;
    }
    const auto release = [&] { ReleaseLock(owner); };
    // Takes only pending keys whose lease has passed; an import still running keeps its own keys.
    BsonPtr abandoned(BCON_NEW("state", BCON_UTF8(kPending), "lease_until", "{", "$lt", BCON_DATE_TIME(NowMs()), "}"));
    auto keys = FindKeys(abandoned.get());
    if (!keys) {
        release();
        return std::unexpected(keys.error());
    }
    for (const StoredKey& k : *keys) {
        // Taken over only while nobody else has: the owner and lease as read.
        BsonPtr filter = KeyFilter(k.key);
        // Compares with what was read: if another desk has taken or closed the key since, its
        // owner, lease or state differs and the update matches nothing.
        BSON_APPEND_UTF8(filter.get(), "state", kPending);
        BSON_APPEND_UTF8(filter.get(), "owner", k.owner.c_str());
        BSON_APPEND_DATE_TIME(filter.get(), "lease_until", k.leaseUntil);
        BsonPtr take(BCON_NEW("$set", "{", "owner", BCON_UTF8(owner.c_str()), "lease_until",
                              BCON_DATE_TIME(NowMs() + 120'000), "}"));
        if (auto taken = UpdateOne(kKeysCollection, filter.get(), take.get()); !taken) {
            // Somebody else has the key now, so it is theirs to finish and the loop goes on.
            if (taken.error().IsNotFound())
                continue;
            release();
            return std::unexpected(taken.error());
        }
        // An error ends the run at this key, which stays pending under the new lease of 120,000
        // ms, two minutes, and is selected again by a recovery after that.
        auto state = FinishKey(k);
        if (!state) {
            release();
            return std::unexpected(state.error());
        }
        if (auto marked = MarkKey(k.key, owner, *state); !marked) {
            release();
            return std::unexpected(marked.error());
        }
        // Both sides are C strings, so one is wrapped in a string view to compare the text and not
        // the pointers.
        if (*state == std::string_view(kBalanceUnconfirmed))
            recovered.unconfirmed.push_back(k.key);
        else
            ++recovered.finished;
    }
    release();
    // Every import calls this function, so a run that found nothing writes no log entry.
    if (recovered.finished + recovered.unconfirmed.size() > 0)
        (void)AddLog("", "Import Recovery",
                     "Finished " + std::to_string(recovered.finished) + " interrupted import postings, " +
                         std::to_string(recovered.unconfirmed.size()) + " with the loan's balance unconfirmed",
                     "SUCCESS", nullptr);
    return recovered;
}

// Lists the repayments recovery could not confirm because their loan was gone. It only reads; the
// keys keep their state, so they are listed again next time.
Result<std::vector<UnconfirmedKey>> ListUnconfirmed()
{
    BsonPtr filter(BCON_NEW("state", BCON_UTF8(kBalanceUnconfirmed)));
    auto keys = FindKeys(filter.get());
    if (!keys)
        return std::unexpected(keys.error());
    std::vector<UnconfirmedKey> list;
    for (const StoredKey& k : *keys) {
        UnconfirmedKey u{k.key, k.recordId, k.loanId, k.batchId, k.amount, {}};
        // The name comes from the record kept inside the key, which needs neither the loan nor the
        // repayment to exist still; without a record it stays empty.
        if (k.record)
            u.member = Utf8Field(k.record.get(), "member");
        list.push_back(std::move(u));
    }
    return list;
}


} // namespace kivora::imports
