#pragma once

// Loan repayments: the entry form over the active loans, and the details dialog.

#include "models/records.h"

#include <functional>
#include <optional>

class QWidget;

namespace kivora {

// Records a repayment (no `existing`) or corrects one; `onSubmit` runs after an add, whatever its
// outcome, and after a successful update.
void showLoanRepaymentsForm(QWidget* window, std::optional<LoanRepayment> existing, std::function<void()> onSubmit);
// "More Details": the repayment's account and identification numbers.
void showMoreLoanRepaymentDetails(QWidget* window, const LoanRepayment& existing);

} // namespace kivora
