#include "views/app.h"

#include "gui/gui_support.h"

#include <QApplication>

#include <gtest/gtest.h>

// The program's own names come first, as in the entry point; then one application object for the run.
// A real display when there is one (xvfb-run), offscreen otherwise, unless the caller chose a platform.
int main(int argc, char** argv)
{
    QCoreApplication::setApplicationName(kivora::kApplicationName);
    QCoreApplication::setOrganizationDomain(kivora::kOrganizationDomain);
    QGuiApplication::setDesktopFileName(kivora::kDesktopFileName);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kivora::testing::QuietPlatformNotes();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
