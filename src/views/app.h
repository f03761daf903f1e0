#pragma once

// The pieces of the start sequence that are more than a line: the main window and the thirteen
// navigation functions. The entry point and the widget tests share them.

#include "views/navigation.h"

#include <string>

class QMainWindow;
class QWidget;

namespace kivora {

inline constexpr char kApplicationName[] = "kivora-finance";
// The organisation's domain names the toolkit's own settings storage; the desktop file name is the
// application identifier the desktop knows the program by.
inline constexpr char kOrganizationDomain[] = "ke.kivora.finance";
inline constexpr char kDesktopFileName[] = "finance.kivora.kivora-finance";
inline constexpr char kWindowTitle[] = "Kivora Finance";

// The main window, titled and carrying the embedded logo as its icon; the parent of every dialog.
QMainWindow* NewMainWindow();

// The thirteen screen changes on `window`. Every one but showLogin builds a fresh sidebar beside a
// fresh screen; the administrator screens send anyone else to the members list.
Navigation MakeNavigation(QWidget* window);

// The start of the running program after the application object exists: the main window, the report
// dialogs, the connection to `uri` (a failure is shown over the login screen and the start goes on),
// the navigation and the login screen, shown at 600 x 500.
QMainWindow* StartMainWindow(const std::string& uri);

} // namespace kivora
