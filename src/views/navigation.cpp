#include "views/navigation.h"

#include <QLayout>
#include <QMainWindow>
#include <QVBoxLayout>
#include <QWidget>

namespace kivora {
namespace {
Navigation appNavigation;
}

const Navigation& AppNavigation()
{
    return appNavigation;
}

void SetAppNavigation(Navigation navigation)
{
    appNavigation = std::move(navigation);
}

void SetWindowContent(QWidget* window, QWidget* content)
{
    // The old content goes later: this is usually called from one of its own buttons.
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
        if (QWidget* old = main->takeCentralWidget()) {
            old->hide();
            old->deleteLater();
        }
        main->setCentralWidget(content);
        return;
    }
    QLayout* layout = window->layout();
    if (!layout) {
        layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    layout->addWidget(content);
}

} // namespace kivora
