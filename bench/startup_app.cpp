// The application's start as src/main/main.cpp does it, ending the process as soon as the login
// screen is first exposed. Timed as a whole process beside startup_bare.cpp:
//
//   QT_QPA_PLATFORM=offscreen KIVORA_MONGODB_URI=mongodb://127.0.0.1:47019/ ./build/bench/kivora_startup_app
//
// KIVORA_STARTUP_PHASES=1 prints the milliseconds from entering main to the end of each step.

#include "utils/db.h"
#include "views/app.h"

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
    QuitOnFirstExpose(app);

    QMainWindow* window = StartMainWindow(ConnectionString());
    phases.Mark("main window started (connected, login screen shown)");
    const int code = QApplication::exec();
    phases.Mark("first exposed, loop left");
    delete window;
    return code;
}
