#pragma once

// Members: the five-step registration wizard, the four-step edit wizard (the same wizard without
// the account step) and the read-only details sheet with the passport photograph.

#include "models/records.h"

#include <functional>

class QWidget;

namespace kivora {

// Registers members; `onSubmit` (may be empty) runs after every attempt to store one.
void showAddMemberForm(QWidget* window, std::function<void()> onSubmit);
// Edits a copy of `existing`; `onSubmit` (may be empty) runs after every attempt to store it.
void showEditMemberForm(QWidget* window, const Member& existing, std::function<void()> onSubmit);
// "More Details": the passport photograph beside the details the members list does not show.
void showMoreMemberDetails(QWidget* window, const Member& existing);

} // namespace kivora
