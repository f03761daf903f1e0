#pragma once

#include "utils/queries.h"

namespace kivora {

inline std::vector<LoanRepayment> GetAllLoanRepayment(Window window)
{
    return store::ReadAll<LoanRepayment>(window);
}
inline std::vector<LoanRepayment> GetLoanRepaymentsPaginated(std::int64_t page, std::int64_t limit, Window w)
{
    return store::ReadPage<LoanRepayment>(page, limit, w);
}
inline std::int64_t CountLoanRepayment(Window w)
{
    return store::Count<LoanRepayment>(w);
}
inline std::vector<LoanRepayment> SearchLoanRepayment(std::string_view searchText, Window window)
{
    return store::Search<LoanRepayment>(searchText, window);
}

// Repayments move their loan's balance; none of these leaves a repayment without its balance change.
// Records the repayment and lowers the balance, then says so on the window.
Status AddLoanRepayment(const LoanRepayment& loanRepayment, Window window);
// Removes the stored repayment and gives its amount back to the loan, then says so on the window. When
// the loan no longer exists there is no balance to give back: the repayment is still removed, and the
// message says so.
Status DeleteLoanRepayments(const LoanRepayment& payment, Window window);
// Replaces the repayment and moves the loans' balances by the difference. Shows nothing.
Status UpdateLoanRepayment(const LoanRepayment& loanRepayment);
// An edit: writes only the fields in which `after` differs from `before` (the copy the form started from)
// and moves the balances by what changed in the amount or the loan, measured against what is stored now.
// A loan that no longer exists has no balance to give back. Shows nothing.
Status UpdateLoanRepayment(const LoanRepayment& before, const LoanRepayment& after);

} // namespace kivora
