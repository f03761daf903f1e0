#pragma once

// Ends the event loop the first time a window is exposed, that is when its first frame can be drawn.
// Both start-up programs use it, so they stop at the same point.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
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
        if (event->type() == QEvent::Expose && !done_) {
            if (auto* window = qobject_cast<QWindow*>(watched); window && window->isExposed()) {
                done_ = true;
                QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                          Qt::QueuedConnection);
            }
        }
        return false;
    }

private:
    bool done_ = false;
};

inline void QuitOnFirstExpose(QCoreApplication& app)
{
    app.installEventFilter(new FirstExposeQuit(&app));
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
