#pragma once

// The logged-in user's own account: details, picture, details change and password change.

#include "models/records.h"

#include <functional>

class QWidget;

namespace kivora {

// The "Settings" dialog for CurrentUserID, over `window`.
void showUserProfile(QWidget* window);
// Edits full name and phone of `user`; `updateUserDetailsInView` refreshes the profile afterwards.
void showUpdateUserDetailsDialog(QWidget* window, User user, std::function<void()> updateUserDetailsInView);
void showChangePasswordDialog(QWidget* window, User user);

} // namespace kivora
