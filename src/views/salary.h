#pragma once

// Entry form and details dialog of salary payments to members with a salary account.

#include "models/records.h"

#include <functional>
#include <optional>

class QWidget;

namespace kivora {

// Adds (no `existing`) or edits a salary; `onSubmit` runs after every successful save.
void showSalariesForm(QWidget* window, std::optional<Salary> existing, std::function<void()> onSubmit);
void showMoreSalaryDetails(QWidget* window, const Salary& existing);

} // namespace kivora
