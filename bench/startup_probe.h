#pragma once

// Ends the event loop the first time `widget`'s window is exposed, that is when its first frame
// can be drawn. Both start-up programs use it, so they stop at the same point.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>

class FirstExposeQuit : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && !done_ && static_cast<QWindow*>(watched)->isExposed()) {
            done_ = true;
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool done_ = false;
};

inline void QuitWhenFirstExposed(QWidget* widget)
{
    widget->winId(); // the native window, so that its expose events can be watched
    widget->windowHandle()->installEventFilter(new FirstExposeQuit(widget));
}

// With KIVORA_STARTUP_PHASES=1, prints the milliseconds from its creation to each Mark().
class Phases
{
public:
    void Mark(const char* what) const
    {
        if (!enabled_)
            return;
        const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start_;
        std::fprintf(stderr, "%8.1f ms  %s\n", ms.count(), what);
    }

private:
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    const bool enabled_ = [] {
        const char* env = std::getenv("KIVORA_STARTUP_PHASES");
        return env && *env == '1';
    }();
};
