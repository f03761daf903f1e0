#include "utils/loanRepayment.h"

namespace kivora {
namespace {

Status MoveBalance(const ObjectId& loanId, double delta)
{
    const BsonPtr filter = IdFilter(loanId);
    BsonPtr update(BCON_NEW("$inc", "{", "balance", BCON_DOUBLE(delta), "}"));
    auto status = UpdateOne(CollectionOf<LoanApplication>::name, filter.get(), update.get());
    if (!status && status.error().IsNotFound())
        return std::unexpected(Error{Error::kNotFound, "the loan application " + loanId.Hex() + " no longer exists"});
    return status;
}

} // namespace

Status AddLoanRepayment(const LoanRepayment& loanRepayment, Window window)
{
    LoanRepayment payment = loanRepayment;
    if (payment.ID.IsZero())
        payment.ID = ObjectId::New(); // needed to take the payment back out if the loan cannot follow
    if (auto inserted = store::Insert(payment); !inserted) {
        ShowInformation(window, "Adding Payments", "Error Adding payment: " + inserted.error().message);
        return inserted;
    }
    if (auto moved = MoveBalance(payment.LoanId, -payment.Amount); !moved) {
        (void)store::RemoveById<LoanRepayment>(payment.ID);
        ShowError(window, moved.error().message);
        return moved;
    }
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
    if (auto removed = store::RemoveById<LoanRepayment>(stored.ID); !removed) {
        ShowError(window, removed.error().message);
        return removed;
    }
    if (auto moved = MoveBalance(stored.LoanId, stored.Amount); !moved) {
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
