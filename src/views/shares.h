#pragma once

// Entry forms and details dialogs of share contributions and savings deposits: one design,
// two record types, told apart only by their account type and their texts.

#include "models/records.h"

#include <functional>
#include <optional>

class QWidget;

namespace kivora {

// Adds (no `existing`) or edits a share; `onSubmit` runs after every successful save.
void showSharesForm(QWidget* window, std::optional<Share> existing, std::function<void()> onSubmit);
void showSavingsForm(QWidget* window, std::optional<Saving> existing, std::function<void()> onSubmit);

void showMoreShareDetails(QWidget* window, const Share& existing);
void showMoreSavingDetails(QWidget* window, const Saving& existing);

} // namespace kivora
