#include "views/navigation.h"

#include <QApplication>
#include <QLayout>
#include <QMainWindow>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

namespace kivora {
namespace {
Navigation appNavigation;

// The keyboard goes with the screen change. The widget that had it (usually the sidebar button just
// pressed) goes with the old content, and where the keyboard lands then depends on the platform: on
// Windows nowhere, so a clerk at the keyboard would have to reach for the mouse. Once the new content is
// shown, a window left without a focused widget gives it to the content's first widget in tab order.
// A screen that chose its own (the login screen's username) or a focus set meanwhile is left alone.
void KeepTheKeyboard(QWidget* window, QWidget* content)
{
    QMetaObject::invokeMethod(
        content,
        [window = QPointer<QWidget>(window), content] {
            if (!window || !window->isActiveWindow())
                return;
            QWidget* focus = QApplication::focusWidget();
            if (focus && focus->window() == window && focus->isVisible())
                return;
            if (QWidget* chosen = content->focusWidget(); chosen && chosen->isVisible()) {
                chosen->setFocus(Qt::OtherFocusReason);
                return;
            }
            for (QWidget* next = content->nextInFocusChain(); next && next != content; next = next->nextInFocusChain()) {
                if (!content->isAncestorOf(next))
                    continue;
                if ((next->focusPolicy() & Qt::TabFocus) && next->isVisible() && next->isEnabled()) {
                    next->setFocus(Qt::TabFocusReason);
                    return;
                }
            }
        },
        Qt::QueuedConnection);
}
} // namespace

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
        KeepTheKeyboard(window, content);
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
    KeepTheKeyboard(window, content);
}

} // namespace kivora
