#pragma once

// The first screen: username and password, and the way to the registration screen.

#include <functional>

class QWidget;

namespace kivora {

// After a successful login: `showDashboard` for an administrator, `showTest` for anyone else.
QWidget* LoginView(QWidget* window, std::function<void()> showDashboard, std::function<void()> showTest);

} // namespace kivora
