#pragma once

// The administrator's forms for operator accounts: add (through registration) and edit.

#include "models/records.h"

#include <functional>

class QWidget;

namespace kivora {

// "User Form": onSubmit runs after a successful registration only.
void showAddUserForm(QWidget* window, std::function<void()> onSubmit);
// "User Update Form" on a copy of `existing`: onSubmit runs after every submission, whatever its outcome.
void showEditUserForm(QWidget* window, const User& existing, std::function<void()> onSubmit);

} // namespace kivora
