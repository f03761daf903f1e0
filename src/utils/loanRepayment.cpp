#include "utils/loanRepayment.h"

#include "utils/repaymentPosting.h"

#include <cctype>

namespace kivora {
namespace {

constexpr const char* kDeletedWithoutLoan =
    "Payment deleted successfully! Its loan application no longer exists, so no balance was given back.";

// "The repayment ..." as the middle of a sentence.
std::string Lowered(std::string text)
{
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

Status MoveBalance(const ObjectId& loanId, double delta)
{
    const BsonPtr filter = IdFilter(loanId);
    BsonPtr update(BCON_NEW("$inc", "{", "balance", BCON_DOUBLE(delta), "}"));
    auto status = UpdateOne(CollectionOf<LoanApplication>::name, filter.get(), update.get());
    if (!status && status.error().IsNotFound())
        return std::unexpected(Error{Error::kNotFound, "the loan application " + loanId.Hex() + " no longer exists"});
    return status;
}

// The amount-and-loan part of a repayment edit, tried against the stored repayment as it is now.
enum class Outcome
{
    Done,
    Raced, // the stored amount or loan changed between the read and the write: read again
};

Result<Outcome> ApplyRepaymentEdit(const LoanRepayment& before, const LoanRepayment& after)
{
    auto stored = store::TryFindById<LoanRepayment>(after.ID);
    if (!stored)
        return std::unexpected(stored.error());
    const BsonPtr changes = ChangedFields(ToBson(before).get(), ToBson(after).get());
    const bool moves = Sets(changes.get(), "amount") || Sets(changes.get(), "loan_id");
    const ObjectId newLoan = Sets(changes.get(), "loan_id") ? after.LoanId : stored->LoanId;
    const double newAmount = Sets(changes.get(), "amount") ? after.Amount : stored->Amount;

    // The write only lands while the stored amount and loan are still the ones the balances are moved from.
    BsonPtr filter = IdFilter(after.ID);
    if (moves) {
        const bson_oid_t loan = ToOid(stored->LoanId);
        BSON_APPEND_DOUBLE(filter.get(), "amount", stored->Amount);
        BSON_APPEND_OID(filter.get(), "loan_id", &loan);
    }
    if (auto written = SetFields(CollectionOf<LoanRepayment>::name, filter.get(), changes.get()); !written) {
        if (moves && written.error().IsNotFound() && store::TryFindById<LoanRepayment>(after.ID))
            return Outcome::Raced;
        return std::unexpected(written.error());
    }
    if (!moves)
        return Outcome::Done;

    // Undo puts back the amount and loan that were stored, should the balances not follow.
    const auto undo = [&] {
        const bson_oid_t loan = ToOid(stored->LoanId);
        BsonPtr back(BCON_NEW("$set", "{", "amount", BCON_DOUBLE(stored->Amount), "loan_id", BCON_OID(&loan), "}"));
        const BsonPtr id = IdFilter(after.ID);
        (void)UpdateOne(CollectionOf<LoanRepayment>::name, id.get(), back.get());
    };
    if (newLoan == stored->LoanId) {
        if (const double delta = stored->Amount - newAmount; delta != 0) {
            if (auto moved = MoveBalance(newLoan, delta); !moved) {
                undo();
                return std::unexpected(moved.error());
            }
        }
        return Outcome::Done;
    }
    // A loan that is gone has no balance to give back.
    if (auto back = MoveBalance(stored->LoanId, stored->Amount); !back && !back.error().IsNotFound()) {
        undo();
        return std::unexpected(back.error());
    }
    if (auto moved = MoveBalance(newLoan, -newAmount); !moved) {
        (void)MoveBalance(stored->LoanId, -stored->Amount);
        undo();
        return std::unexpected(moved.error());
    }
    return Outcome::Done;
}

} // namespace

Status UpdateLoanRepayment(const LoanRepayment& before, const LoanRepayment& after)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto outcome = ApplyRepaymentEdit(before, after);
        if (!outcome)
            return std::unexpected(outcome.error());
        if (*outcome == Outcome::Done)
            return Ok();
    }
    return std::unexpected(Error{Error::kInvalid, "the repayment keeps changing on another desk; try again"});
}

Status AddLoanRepayment(const LoanRepayment& loanRepayment, Window window)
{
    LoanRepayment payment = loanRepayment;
    if (payment.ID.IsZero())
        payment.ID = ObjectId::New(); // the posting is finished, or taken back out, by this id
    const std::string what = "The repayment of " + FormatAmount(payment.Amount) +
                             (payment.Member.empty() ? std::string() : " by " + payment.Member);
    if (auto inserted = InsertPendingRepayment(payment); !inserted) {
        if (!OutcomeUnknown(inserted.error())) {
            ShowInformation(window, "Adding Payments", "Error Adding payment: " + inserted.error().message);
            return inserted;
        }
        AwaitRepayment(payment);
        ShowInformation(window, "Adding Payments",
                        "Error Adding payment: the database server did not answer, so it is not known whether " +
                            Lowered(what) + " was saved. Do not enter it again: as soon as the server answers, the program looks "
                            "for it, completes its balance change if it was saved, and tells you whether it must "
                            "be entered again.");
        return inserted;
    }
    auto posted = PostToBalance(payment.ID, payment.LoanId, payment.Amount);
    if (!posted && posted.error().IsNotFound()) {
        // Either the loan is gone, or a completion on another desk posted this repayment already.
        auto carries = LoanCarries(payment.LoanId, payment.ID);
        if (carries && *carries) {
            posted = Ok();
        } else if (!carries && carries.error().IsNotFound()) {
            (void)store::RemoveById<LoanRepayment>(payment.ID);
            const Error gone{Error::kNotFound, "the loan application " + payment.LoanId.Hex() + " no longer exists"};
            ShowError(window, gone.message);
            return std::unexpected(gone);
        } else if (!carries) {
            posted = std::unexpected(carries.error());
        }
    }
    if (!posted) {
        // The repayment is stored and marked: its balance change is finished when the server answers again.
        AwaitRepayment(payment);
        ShowInformation(window, "Adding Payments",
                        what + " is saved, but the server did not confirm lowering its loan's balance (" +
                            (OutcomeUnknown(posted.error()) ? std::string("no answer in time") : posted.error().message) +
                            "). Do not enter it again: the program completes the balance change as soon as the server "
                            "answers and tells you.");
        return posted;
    }
    // A mark left behind here is cleared by the next completion; the books are right already.
    (void)ClearPending(payment.ID);
    ShowInformation(window, "Success", "Payments Added");
    return Ok();
}

Status DeleteLoanRepayments(const LoanRepayment& payment, Window window)
{
    // Give back what is stored now: the line on screen may predate an edit. A look-up that failed for
    // another reason than a missing record (no server) ends it here: the delete would only wait as long
    // again to fail the same way.
    auto found = store::TryFindById<LoanRepayment>(payment.ID);
    if (!found && !found.error().IsNotFound()) {
        ShowError(window, found.error().message);
        return std::unexpected(found.error());
    }
    LoanRepayment stored = found.value_or(payment);
    // A posting still unfinished is finished first, so the amount given back is one that was taken off.
    if (auto completed = CompletePosting(stored.ID); !completed) {
        ShowError(window, completed.error().message);
        return completed;
    }
    if (auto removed = store::RemoveById<LoanRepayment>(stored.ID); !removed) {
        ShowError(window, removed.error().message);
        return removed;
    }
    if (auto moved = MoveBalance(stored.LoanId, stored.Amount); !moved) {
        if (moved.error().IsNotFound()) {
            ShowInformation(window, "Success", kDeletedWithoutLoan);
            return Ok();
        }
        (void)store::Insert(stored);
        ShowError(window, moved.error().message);
        return moved;
    }
    ShowInformation(window, "Success", "Payment deleted successfully!");
    return Ok();
}

Status UpdateLoanRepayment(const LoanRepayment& loanRepayment)
{
    auto old = store::TryFindById<LoanRepayment>(loanRepayment.ID);
    if (!old)
        return std::unexpected(old.error());
    if (auto replaced = store::Replace(loanRepayment); !replaced)
        return replaced;
    const auto undo = [&] { (void)store::Replace(*old); };

    if (old->LoanId == loanRepayment.LoanId) {
        if (const double delta = old->Amount - loanRepayment.Amount; delta != 0) {
            if (auto moved = MoveBalance(loanRepayment.LoanId, delta); !moved) {
                undo();
                return moved;
            }
        }
        return Ok();
    }
    if (auto back = MoveBalance(old->LoanId, old->Amount); !back) {
        undo();
        return back;
    }
    if (auto moved = MoveBalance(loanRepayment.LoanId, -loanRepayment.Amount); !moved) {
        (void)MoveBalance(old->LoanId, -old->Amount);
        undo();
        return moved;
    }
    return Ok();
}

} // namespace kivora
