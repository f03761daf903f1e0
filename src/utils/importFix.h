#pragma once

// Putting a row of the preview right in place, before anything is posted: the clerk chooses the member (by
// id, through the member chooser), the product and, for a repayment, the loan, and the row is checked again
// by the preview's own rules (AssignProduct and the name check of utils/importPreview.h). Its status, reason
// and source key follow from the choice, so the posting stores exactly what was chosen and remembers it by
// the same kind of key as any other row: the receipt for M-Pesa; for a check-off the employer, the period,
// the chosen member, product and loan. A row can also be left out: it is then an exception, which the
// batch lists as received and not posted.

#include "utils/importPreview.h"

#include <vector>

namespace kivora::imports {

struct RowChoice
{
    ObjectId member;
    Product product = Product::None; // None: the product of the member's account type
    ObjectId loan;                   // for a repayment; zero: the member's one Active loan
};

// What a member can be paid to as the forms take it: shares for a "Shares" account, savings for a "Savings"
// account, and a loan repayment for anybody with an Active loan.
std::vector<Product> ProductsFor(const Member& member, const Directory& directory);
// The member's Active loans, in the order read.
std::vector<LoanApplication> ActiveLoansOf(const Directory& directory, const ObjectId& member);

// Whether the row may be chosen for: a payment read in full (its amount, date and receipt) whose only doubt
// is whose it is, what for or which loan; never a row posted already or skipped.
bool CanChoose(const PreviewRow& row);

// Applies the clerk's choice to row `index` and checks the row again. `directory` is what the preview was
// matched against; `known` the keys stored by earlier imports (a check-off row's key changes with the
// choice, and may name a payment posted already). Refused when the row cannot be chosen for or the member
// is not in the directory; otherwise the row takes the outcome of the rules, an exception included.
Status ApplyChoice(Preview& preview, std::size_t index, const RowChoice& choice, const Directory& directory,
                   const KnownKeys& known);
// ApplyChoice with the stored keys read for the row's new key; runs off the event thread.
Status ApplyChoiceStored(Preview& preview, std::size_t index, const RowChoice& choice, const Directory& directory);

// Takes row `index` out of the posting: an exception "left out in the preview", until it is chosen for again.
Status LeaveOut(Preview& preview, std::size_t index);

} // namespace kivora::imports
