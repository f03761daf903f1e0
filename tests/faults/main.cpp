#include "gui/gui_support.h"

#include <QApplication>

#include <gtest/gtest.h>

// The fault tests drive real widgets: one application object for the whole run, offscreen unless the
// caller chose a platform.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kivora::testing::QuietPlatformNotes();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
