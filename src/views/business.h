#pragma once

// Entry form and details dialog of business-account transactions.

#include "models/records.h"

#include <functional>
#include <optional>

class QWidget;

namespace kivora {

// Adds (no `existing`) or edits a business record; `onSubmit` runs after every successful save.
void showBusinessRecordsForm(QWidget* window, std::optional<Business> existing, std::function<void()> onSubmit);
void showMoreBusinessDetails(QWidget* window, const Business& existing);

} // namespace kivora
