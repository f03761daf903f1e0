#pragma once

// While a restore holds the books (utils/restoreMarker.h), every screen of this desk is covered by a
// lock that says so, reads included; it goes when the restore ends. The marker is looked at when the
// window starts and then every few seconds. A restore whose heartbeat has stood still (cut off on its
// desk) is offered to an administrator to finish, right on the lock.

class QWidget;

namespace kivora {

// Starts watching for restores on `window` (the main window); the lock is a child of it.
void WatchForRestores(QWidget* window);

// Tests look at the marker now instead of waiting for the timer.
void CheckForRestoreNow(QWidget* window);

} // namespace kivora
