#pragma once

// The first screen: username and password, and the way to the registration screen.

#include <functional>

class QWidget;

namespace kivora {

// After a successful login: `showDashboard` for an administrator, `showTest` for anyone else.
QWidget* LoginView(QWidget* window, std::function<void()> showDashboard, std::function<void()> showTest);

// Runs after an administrator's successful login, once the welcome dialog is up (the running
// program offers the day's backup here); nothing when unset.
void SetAfterAdministratorLogin(std::function<void(QWidget* window)> action);

} // namespace kivora
