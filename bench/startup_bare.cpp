// The floor for startup_app.cpp: a bare QMainWindow of the same size, ending the process as soon
// as it is first exposed.
//
//   QT_QPA_PLATFORM=offscreen ./build/bench/kivora_startup_bare

#include <QApplication>
#include <QMainWindow>

#include "startup_probe.h"

int main(int argc, char** argv)
{
    Phases phases;
    QApplication app(argc, argv);
    phases.Mark("application");
    QuitOnFirstExpose(app);

    auto* window = new QMainWindow;
    window->resize(600, 500);
    window->show();
    phases.Mark("shown");
    const int code = QApplication::exec();
    phases.Mark("first exposed, loop left");
    delete window;
    return code;
}
