#pragma once

// Loan applications: the entry form with its guarantor picker, and the details dialog.

#include "models/records.h"

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace kivora {

// Records a new application (no `existing`) or edits one; `onSubmit` runs after every successful save.
void showLoanApplicationsForm(QWidget* window, std::optional<LoanApplication> existing, std::function<void()> onSubmit);
// "More Details": the identity cells and the guarantors of one application.
void showMoreLoanApplicationDetails(QWidget* window, const LoanApplication& existing);
// The guarantors table with each guarantor's current name, account and totals, read now.
QWidget* buildGuarantorsView(QWidget* window, const std::vector<Guarantors>& guarantors);

} // namespace kivora
