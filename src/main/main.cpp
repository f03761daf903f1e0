#include "helpers/commandLine.h"
#include "helpers/process.h"
#include "helpers/session.h"
#include "utils/db.h"
#include "views/app.h"

#include <QApplication>
#include <QMainWindow>

#ifndef KIVORA_VERSION
#define KIVORA_VERSION "0.0.1"
#endif
#ifndef KIVORA_BUILD_NUMBER
#define KIVORA_BUILD_NUMBER 4
#endif

int main(int argc, char** argv)
{
    using namespace kivora;
    PrepareProcess();

    // Metadata first: the toolkit names its own settings storage after it.
    QCoreApplication::setApplicationName(kApplicationName);
    QCoreApplication::setApplicationVersion(KIVORA_VERSION);
    QCoreApplication::setOrganizationDomain(kOrganizationDomain);
    QGuiApplication::setDesktopFileName(kDesktopFileName);

    // Backups, restores and copies from the command line never start the window.
    if (IsCommandLine(argc, argv)) {
        QCoreApplication app(argc, argv);
        return RunCommandLine(argc, argv);
    }

    QApplication app(argc, argv);
    app.setProperty("buildNumber", KIVORA_BUILD_NUMBER);
    app.setProperty("release", false);

    QMainWindow* window = StartMainWindow(ConnectionString());
    // Closing the window ends the loop; nothing is written and the database client is left to the process end.
    const int code = QApplication::exec();
    delete window;
    return code;
}
