/*
 * Carries out the posting steps and resumes those left unfinished. A new repayment takes
 * InsertPendingRepayment, PostToBalance and ClearPending in that order; Finish repeats the last
 * two for a marked document, on behalf of CompletePosting for one repayment and
 * CompletePendingRepayments for all of them. Repeating is harmless because the loan itself records
 * which repayments it has taken. The only state held in memory is the awaited list, whose mutex is
 * released before any database call.
 */
#include "utils/repaymentPosting.h"

#include "models/datetime.h"
#include "utils/collection.h"

#include <algorithm>
#include <mutex>

namespace kivora {
namespace {

constexpr std::string_view kRepayments = CollectionOf<LoanRepayment>::name;
constexpr std::string_view kLoans = CollectionOf<LoanApplication>::name;

// The repayments whose saving ended in doubt in this program, until a completion resolves them.
std::mutex awaitedMutex;
// Guarded by awaitedMutex and lost when the program ends; the marks in the database are what
// survives a restart.
std::vector<LoanRepayment> awaited;

// A loan without the list, or with something other than an array there, counts as carrying
// nothing.
bool Carries(const bson_t* loan, const bson_oid_t& repayment)
{
    bson_iter_t it, child;
    if (!bson_iter_init_find(&it, loan, kPostedRepaymentsKey) || !BSON_ITER_HOLDS_ARRAY(&it) ||
        !bson_iter_recurse(&it, &child))
        return false;
    while (bson_iter_next(&child))
        if (BSON_ITER_HOLDS_OID(&child) && bson_oid_equal(bson_iter_oid(&child), &repayment))
            return true;
    return false;
}

// The loan's balance and whether it carries the repayment; not-found when the loan is gone.
struct LoanState
{
    double balance = 0;
    bool carries = false;
};

// The visitor sets `state` only when a document arrives, so an empty one after a successful read
// means the loan is gone. A missing or non-numeric balance reads as 0.
Result<LoanState> ReadLoanState(const ObjectId& loanId, const ObjectId& repaymentId)
{
    const BsonPtr filter = IdFilter(loanId);
    BsonPtr options(BCON_NEW("limit", BCON_INT64(1)));
    const bson_oid_t repayment = ToOid(repaymentId);
    std::optional<LoanState> state;
    auto read = FindEach(kLoans, filter.get(), options.get(), [&](const bson_t* doc) -> Status {
        LoanState s;
        bson_iter_t it;
        if (bson_iter_init_find(&it, doc, "balance") && BSON_ITER_HOLDS_NUMBER(&it))
            s.balance = bson_iter_as_double(&it);
        s.carries = Carries(doc, repayment);
        state = s;
        return Ok();
    });
    if (!read)
        return std::unexpected(read.error());
    if (!state)
        return std::unexpected(Error::NotFound());
    return *state;
}

// A stored repayment with its mark, when it has one.
struct Marked
{
    LoanRepayment payment;
    bool pending = false;
    ObjectId loanId; // as marked: the loan the balance step is owed to
    double amount = 0;
};

Marked ReadMarked(const bson_t* doc, Result<LoanRepayment> payment)
{
    Marked m{payment.value_or(LoanRepayment{}), false, {}, 0};
    bson_iter_t it, child;
    if (bson_iter_init_find(&it, doc, kBalancePendingKey) && BSON_ITER_HOLDS_DOCUMENT(&it) &&
        bson_iter_recurse(&it, &child)) {
        // The repayment's own loan and amount are only the fallback; what the mark holds wins. A
        // repayment whose Amount reads 700 under a mark of 500 takes 500 off the balance.
        m.pending = true;
        m.loanId = m.payment.LoanId;
        m.amount = m.payment.Amount;
        while (bson_iter_next(&child)) {
            if (std::string_view(bson_iter_key(&child)) == "loan_id" && BSON_ITER_HOLDS_OID(&child))
                m.loanId = FromOid(bson_iter_oid(&child));
            else if (std::string_view(bson_iter_key(&child)) == "amount" && BSON_ITER_HOLDS_NUMBER(&child))
                m.amount = bson_iter_as_double(&child);
        }
    }
    return m;
}

Result<std::vector<Marked>> FindMarked(const bson_t* filter)
{
    std::vector<Marked> found;
    auto read = FindEach(kRepayments, filter, nullptr, [&](const bson_t* doc) -> Status {
        found.push_back(ReadMarked(doc, FromBson<LoanRepayment>(doc)));
        return Ok();
    });
    if (!read)
        return std::unexpected(read.error());
    return found;
}

// Steps 2 and 3 for one marked repayment.
Result<SettledRepayment> Finish(const Marked& m)
{
    SettledRepayment settled{m.payment.ID, m.payment.Member, m.amount, SettledRepayment::Outcome::Completed, 0};
    auto posted = PostToBalance(m.payment.ID, m.loanId, m.amount);
    // Not-found has two meanings here: the loan is gone, or it already carries this repayment.
    // Neither is a failure, and the read below tells them apart.
    if (!posted && !posted.error().IsNotFound())
        return std::unexpected(posted.error());
    // Read after the posting, so the balance reported includes the step just made.
    auto loan = ReadLoanState(m.loanId, m.payment.ID);
    if (!loan && !loan.error().IsNotFound())
        return std::unexpected(loan.error());
    if (!loan)
        settled.outcome = SettledRepayment::Outcome::LoanGone; // never guessed: left for "Check the books"
    else if (!posted)
        settled.outcome = SettledRepayment::Outcome::WasComplete;
    if (loan)
        settled.balance = loan->balance;
    // The mark goes last: every error return above leaves it in place, and a later run can resume
    // from it. It is cleared for a vanished loan too, so that repayment is not picked up again.
    // Not-found is accepted because a repayment that no longer exists has no mark to clear.
    if (auto cleared = ClearPending(m.payment.ID); !cleared && !cleared.error().IsNotFound())
        return std::unexpected(cleared.error());
    return settled;
}

} // namespace

// The mark is part of the inserted document itself, so the repayment is never stored without it,
// even if the program stops right after the insert.
Status InsertPendingRepayment(const LoanRepayment& payment)
{
    BsonPtr doc = ToBson(payment);
    const bson_oid_t loan = ToOid(payment.LoanId);
    BsonPtr mark(BCON_NEW("loan_id", BCON_OID(&loan), "amount", BCON_DOUBLE(payment.Amount)));
    BSON_APPEND_DOCUMENT(doc.get(), kBalancePendingKey, mark.get());
    return InsertOne(kRepayments, doc.get());
}

// Guard, subtraction and list entry form one update of one document, which MongoDB applies
// atomically. With a balance of 1000 and an amount of 200, the first call leaves 800 and records
// the id; a second call matches no loan, leaves 800 and gives not-found. Splitting the update
// would let a crash lower the balance without the record that prevents a repeat.
Status PostToBalance(const ObjectId& repaymentId, const ObjectId& loanId, double amount)
{
    const bson_oid_t repayment = ToOid(repaymentId);
    BsonPtr filter = IdFilter(loanId);
    // On an array, $ne matches only when no element equals the id. It also matches a loan that has
    // no such list yet, so the first repayment gets through.
    BsonPtr notYet(BCON_NEW("$ne", BCON_OID(&repayment)));
    BSON_APPEND_DOCUMENT(filter.get(), kPostedRepaymentsKey, notYet.get());
    BsonPtr update(BCON_NEW("$inc", "{", "balance", BCON_DOUBLE(-amount), "}", //
                            "$push", "{", kPostedRepaymentsKey, BCON_OID(&repayment), "}"));
    return UpdateOne(kLoans, filter.get(), update.get());
}

Result<bool> LoanCarries(const ObjectId& loanId, const ObjectId& repaymentId)
{
    auto state = ReadLoanState(loanId, repaymentId);
    if (!state)
        return std::unexpected(state.error());
    return state->carries;
}

// Removing a field that is already gone changes nothing, so clearing twice does no harm.
Status ClearPending(const ObjectId& repaymentId)
{
    const BsonPtr filter = IdFilter(repaymentId);
    BsonPtr update(BCON_NEW("$unset", "{", kBalancePendingKey, BCON_UTF8(""), "}"));
    return UpdateOne(kRepayments, filter.get(), update.get());
}

Status CompletePosting(const ObjectId& repaymentId)
{
    BsonPtr filter = IdFilter(repaymentId);
    BsonPtr marked(BCON_NEW("$exists", BCON_BOOL(true)));
    // Requiring the mark makes a finished or unknown repayment give an empty list, so the call
    // succeeds without touching a loan.
    BSON_APPEND_DOCUMENT(filter.get(), kBalancePendingKey, marked.get());
    auto found = FindMarked(filter.get());
    if (!found)
        return std::unexpected(found.error());
    for (const Marked& m : *found)
        if (auto finished = Finish(m); !finished)
            return std::unexpected(finished.error());
    return Ok();
}

// A repayment is listed once by ID; a second call with the same ID keeps the first copy.
void AwaitRepayment(const LoanRepayment& payment)
{
    std::lock_guard lock(awaitedMutex);
    if (std::ranges::none_of(awaited, [&](const LoanRepayment& r) { return r.ID == payment.ID; }))
        awaited.push_back(payment);
}

bool AwaitingRepayments()
{
    std::lock_guard lock(awaitedMutex);
    return !awaited.empty();
}

Result<std::vector<SettledRepayment>> CompletePendingRepayments()
{
    std::vector<LoanRepayment> waitingFor;
    {
        std::lock_guard lock(awaitedMutex);
        // Works on a copy so that the lock is not held during the database calls. A repayment
        // added meanwhile is not in the copy and stays listed for the next run.
        waitingFor = awaited;
    }
    BsonPtr filter(BCON_NEW(kBalancePendingKey, "{", "$exists", BCON_BOOL(true), "}"));
    auto marked = FindMarked(filter.get());
    if (!marked)
        return std::unexpected(marked.error());
    const auto isAwaited = [&](const ObjectId& id) {
        return std::ranges::any_of(waitingFor, [&](const LoanRepayment& w) { return w.ID == id; });
    };
    std::vector<SettledRepayment> settled;
    for (const Marked& m : *marked) {
        auto finished = Finish(m);
        // The first failure ends the run and its results are not returned. Postings finished
        // before it stay finished, and since the awaited list is still untouched, the next run
        // reports the awaited ones among them as WasComplete.
        if (!finished)
            return std::unexpected(finished.error());
        finished->awaited = isAwaited(m.payment.ID);
        settled.push_back(std::move(*finished));
    }
    // The awaited ones that were not marked: either stored and complete, or never stored.
    for (const LoanRepayment& payment : waitingFor) {
        if (std::ranges::any_of(settled, [&](const SettledRepayment& s) { return s.repaymentId == payment.ID; }))
            continue;
        const BsonPtr byId = IdFilter(payment.ID);
        // Filtered by id alone, this finds the repayment with or without a mark; only whether it
        // exists matters here.
        auto stored = FindMarked(byId.get());
        if (!stored)
            return std::unexpected(stored.error());
        SettledRepayment s{payment.ID, payment.Member, payment.Amount, SettledRepayment::Outcome::NotStored, 0, true};
        if (!stored->empty()) {
            s.outcome = SettledRepayment::Outcome::WasComplete;
            if (auto loan = ReadLoanState(payment.LoanId, payment.ID); loan)
                s.balance = loan->balance;
        }
        settled.push_back(std::move(s));
    }
    {
        std::lock_guard lock(awaitedMutex);
        // Reached only once every repayment in the copy has an outcome. Erasing by the copy rather
        // than clearing the list keeps those added during the run.
        std::erase_if(awaited, [&](const LoanRepayment& r) { return isAwaited(r.ID); });
    }
    return settled;
}

std::string DescribeSettled(const std::vector<SettledRepayment>& settled)
{
    std::string text;
    // Puts the line break before every line but the first, so the text has no trailing break and
    // stays empty when no outcome produced a line.
    const auto line = [&](const std::string& s) { text += (text.empty() ? "" : "\n") + s; };
    for (const SettledRepayment& s : settled) {
        const std::string what = "The repayment of " + FormatAmount(s.amount) +
                                 (s.member.empty() ? std::string() : " by " + s.member);
        switch (s.outcome) {
        case SettledRepayment::Outcome::Completed:
            line(what + " was stored without its balance change; the balance is lowered now, to " +
                 FormatAmount(s.balance) + ".");
            break;
        case SettledRepayment::Outcome::WasComplete:
            if (!s.awaited)
                break; // only its mark was left: nothing the clerk needs to know
            line(what + " is stored and the balance lowered (now " + FormatAmount(s.balance) +
                 "): do not enter it again.");
            break;
        case SettledRepayment::Outcome::NotStored:
            line(what + " was not stored: enter it again.");
            break;
        case SettledRepayment::Outcome::LoanGone:
            line(what + " is stored but its loan no longer exists, so no balance was lowered; \"Check the books\" "
                        "lists it.");
            break;
        }
    }
    return text;
}

} // namespace kivora
