#pragma once

// A repayment and the balance change it makes are one operation to the clerk, written as two documents.
// Without transactions they are kept together this way:
//   1. the repayment is stored marked "balance_pending" (the loan and the amount its balance step takes off);
//   2. the loan's balance is lowered together with adding the repayment's id to its "posted_repayments",
//      guarded on the id not being there yet, so the step lands exactly once whoever makes it and how often;
//   3. the mark is taken off the repayment.
// A crash or a lost reply between any two of these leaves the mark, and CompletePendingRepayments finishes
// the posting from where it stopped: at start and when the server answers again after an unknown outcome.

#include "models/records.h"
#include "utils/error.h"

#include <string>
#include <vector>

namespace kivora {

inline constexpr const char* kBalancePendingKey = "balance_pending";
inline constexpr const char* kPostedRepaymentsKey = "posted_repayments";

// Step 1: stores the repayment marked as not yet carried by its loan's balance.
Status InsertPendingRepayment(const LoanRepayment& payment);
// Step 2: takes the amount off the loan's balance unless the loan already carries this repayment. Not-found
// when the loan no longer exists.
Status PostToBalance(const ObjectId& repaymentId, const ObjectId& loanId, double amount);
// Whether the loan's balance carries the repayment already; not-found when the loan no longer exists.
Result<bool> LoanCarries(const ObjectId& loanId, const ObjectId& repaymentId);
// Step 3: the repayment is carried by the balance now.
Status ClearPending(const ObjectId& repaymentId);
// Steps 2 and 3 for one stored repayment, when it is still marked (a delete finishes a posting first).
Status CompletePosting(const ObjectId& repaymentId);

// What finishing one posting found.
struct SettledRepayment
{
    enum class Outcome
    {
        Completed,   // the balance step was missing and is made now
        WasComplete, // stored with its balance change; nothing was missing
        NotStored,   // a repayment whose saving was in doubt never reached the database
        LoanGone,    // its loan no longer exists: nothing to lower, "Check the books" lists it
    };
    ObjectId repaymentId;
    std::string member;
    double amount = 0;
    Outcome outcome = Outcome::Completed;
    double balance = 0;   // the loan's balance now (Completed, WasComplete)
    bool awaited = false; // this program told the clerk it would look again
};

// A repayment whose saving ended with an unknown outcome in this program: the next completion tells what
// became of it.
void AwaitRepayment(const LoanRepayment& payment);
bool AwaitingRepayments();

// Finishes every marked posting in the database and resolves the awaited repayments. Each posting is
// finished exactly once even when several desks run this at the same time.
Result<std::vector<SettledRepayment>> CompletePendingRepayments();

// The clerk's message about what was settled; empty when there is nothing to tell (only marks cleared).
std::string DescribeSettled(const std::vector<SettledRepayment>& settled);

} // namespace kivora
