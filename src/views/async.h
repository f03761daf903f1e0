#pragma once

// Background work that reports back on the event thread: `task` runs on a pool thread, and
// `callback` receives its result on the thread of `context`, through a watcher owned by
// `context`. When `context` is gone before the task ends, the callback is simply never called.

#include <QFutureWatcher>
#include <QObject>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <type_traits>
#include <utility>

namespace kivora {

// Page loads and exports get a pool of their own, so they never queue behind long-lived tasks
// (the header clocks) in the global pool.
inline QThreadPool* BackgroundPool()
{
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool; // lives as long as the process
        created->setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
        return created;
    }();
    return pool;
}

template <class Task, class Callback> void RunThenCallback(QObject* context, Task task, Callback callback)
{
    using Result = std::invoke_result_t<Task>;
    auto* watcher = new QFutureWatcher<Result>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, callback = std::move(callback)]() mutable {
                         if constexpr (std::is_void_v<Result>)
                             callback();
                         else
                             callback(watcher->future().takeResult()); // a long register is not copied
                         watcher->deleteLater();
                     });
    watcher->setFuture(QtConcurrent::run(BackgroundPool(), std::move(task)));
}

} // namespace kivora
