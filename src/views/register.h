#pragma once

// A new staff account: full name, username, phone, password and role.

#include <functional>

class QWidget;

namespace kivora {

// Hands `showDashboard` and `showTest` back to the login screen it returns to.
QWidget* RegisterView(QWidget* window, std::function<void()> showDashboard, std::function<void()> showTest);

} // namespace kivora
