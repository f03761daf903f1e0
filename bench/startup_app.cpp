// The application's start, step for step as src/main/main.cpp, ending the process as soon as the
// login screen is first exposed. Timed as a whole process beside startup_bare.cpp:
//
//   QT_QPA_PLATFORM=offscreen KIVORA_MONGODB_URI=mongodb://127.0.0.1:47019/ ./build/bench/kivora_startup_app
//
// KIVORA_STARTUP_PHASES=1 prints the milliseconds from entering main to the end of each step.

#include "helpers/session.h"
#include "utils/db.h"
#include "views/app.h"
#include "views/dialogs.h"

#include <QApplication>
#include <QMainWindow>

#include "startup_probe.h"

int main(int argc, char** argv)
{
    using namespace kivora;
    Phases phases;

    QCoreApplication::setApplicationName(kApplicationName);
    QCoreApplication::setApplicationVersion("0.0.1");
    QCoreApplication::setOrganizationDomain(kOrganizationDomain);
    QGuiApplication::setDesktopFileName(kDesktopFileName);

    QApplication app(argc, argv);
    app.setProperty("buildNumber", 4);
    app.setProperty("release", false);
    phases.Mark("application");

    QMainWindow* window = NewMainWindow();
    QApplication::setWindowIcon(window->windowIcon());
    dialogs::InstallReportSinks();
    phases.Mark("main window");

    ConnectDB(ConnectionString(), window);
    phases.Mark("database connected");

    const Navigation navigation = MakeNavigation(window);
    SetAppNavigation(navigation);
    navigation.showLogin();
    phases.Mark("login screen built");

    window->resize(600, 500);
    QuitWhenFirstExposed(window);
    window->show();
    phases.Mark("shown");
    const int code = QApplication::exec();
    phases.Mark("first exposed, loop left");
    delete window;
    return code;
}
