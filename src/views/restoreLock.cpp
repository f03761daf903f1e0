/*
 * Watches the restore marker for a window and covers the window while a marker is present. A timer
 * calls Look, which reads the marker in the background and then calls Show or Hide with the
 * answer. When the marker is stale, Show also offers Finish, which checks an administrator's
 * login, completes the restore in the background and looks again. All state lives in one Lock
 * object, a child of the window found by its object name, and its two flags keep reads and
 * finishes from overlapping.
 */
#include "views/restoreLock.h"

#include "auth/auth.h"
#include "utils/backup.h"
#include "utils/restoreMarker.h"
#include "views/async.h"
#include "views/dialogs.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace kivora {
namespace {

constexpr char kLockName[] = "restoreLock";
// LockOf finds the Lock by this name and casts it without a check, so no other direct child of the
// window may carry it.
constexpr char kWatchName[] = "restoreWatch";

// The lock over one window: the marker last seen, how long its heartbeat has stood still here.
struct Lock : QObject
{
    // Being a child of the window, the lock and its timer are deleted with it.
    explicit Lock(QWidget* window) : QObject(window), window(window) { setObjectName(kWatchName); }

    // Keeps the cover as large as the window. The event is only observed: the base class result
    // lets it go on to the window.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window && event->type() == QEvent::Resize && cover)
            cover->setGeometry(window->rect());
        return QObject::eventFilter(watched, event);
    }

    QWidget* window;
    // The guarded pointers turn null when the cover and its children are deleted, which can happen
    // while a finish is still running.
    QPointer<QWidget> cover;
    QPointer<QLabel> text;
    QPointer<QWidget> finishBox;
    QPointer<QLineEdit> username, password;
    QPointer<QPushButton> finish;
    // Kept from one look to the next, because a heartbeat can only be seen to stand still by
    // comparing successive markers.
    restore::Watch watch;
    std::optional<restore::Marker> marker;
    // Set while a background read or a finish is under way; both are cleared in the callbacks.
    bool looking = false, finishing = false;
};

// Null when there is no window or it is not being watched.
Lock* LockOf(QWidget* window)
{
    QObject* found = window ? window->findChild<QObject*>(kWatchName, Qt::FindDirectChildrenOnly) : nullptr;
    return static_cast<Lock*>(found);
}

// Everything on the window but the lock itself stays out of reach while it is up.
void EnableContent(Lock* lock, bool enabled)
{
    // Direct children are enough, since disabling a widget disables what it contains. Separate
    // windows such as dialogs are skipped, so a message box stays usable.
    for (QObject* child : lock->window->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && widget != lock->cover && !widget->isWindow())
            widget->setEnabled(enabled);
    }
}

void Finish(Lock* lock);

// Builds a fresh cover the first time one is needed, and again after Hide has dropped the last.
// Return in the password field does the same as the button.
void BuildCover(Lock* lock)
{
    auto* cover = new QWidget(lock->window);
    cover->setObjectName(kLockName);
    cover->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(cover);
    layout->addStretch(1);
    auto* text = new QLabel;
    text->setObjectName("restoreLockText");
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);

    auto* finishBox = new QWidget;
    auto* box = new QVBoxLayout(finishBox);
    auto* username = new QLineEdit;
    username->setObjectName("restoreAdminUsername");
    username->setPlaceholderText("Administrator's username");
    auto* password = new QLineEdit;
    password->setObjectName("restoreAdminPassword");
    password->setPlaceholderText("Password");
    password->setEchoMode(QLineEdit::Password);
    auto* finish = new QPushButton("Finish the restore");
    finish->setObjectName("finishRestore");
    box->addWidget(username);
    box->addWidget(password);
    box->addWidget(finish);
    finishBox->setMaximumWidth(320);
    layout->addWidget(finishBox, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    lock->cover = cover;
    lock->text = text;
    lock->finishBox = finishBox;
    lock->username = username;
    lock->password = password;
    lock->finish = finish;
    QObject::connect(finish, &QPushButton::clicked, lock, [lock] { Finish(lock); });
    QObject::connect(password, &QLineEdit::returnPressed, lock, [lock] { Finish(lock); });
}

// Runs after each look that finds a marker. An existing cover is reused, so a username being typed
// survives the next look.
void Show(Lock* lock, const restore::Marker& marker, bool stale)
{
    if (!lock->cover)
        BuildCover(lock);
    QString text = QString::fromStdString(restore::InProgressText(marker)) + QStringLiteral(".");
    if (stale)
        text += QStringLiteral("\nIts desk has stopped answering: the restore was cut off. An administrator can "
                               "finish it here.");
    else
        text += QStringLiteral("\nThe books cannot be used until it ends.");
    lock->text->setText(text);
    lock->finishBox->setVisible(stale);
    // Looks go on during a finish, and this keeps them from enabling the button again before it
    // ends.
    lock->finish->setEnabled(!lock->finishing);
    EnableContent(lock, false);
    // The event filter only follows later resizes, so the size is set here too.
    lock->cover->setGeometry(lock->window->rect());
    lock->cover->setEnabled(true);
    lock->cover->show();
    lock->cover->raise();
}

void Hide(Lock* lock)
{
    if (!lock->cover)
        return;
    // Deletion is deferred to the event loop, but the pointer is cleared now so that a later Show
    // builds a new cover.
    lock->cover->hide();
    lock->cover->deleteLater();
    lock->cover = nullptr;
    EnableContent(lock, true);
}

// A tick that comes while the last read is unanswered is dropped, so slow reads do not pile up.
void Look(Lock* lock)
{
    if (lock->looking)
        return;
    lock->looking = true;
    RunThenCallback(
        lock, [] { return restore::Read(); },
        [lock](Result<std::optional<restore::Marker>> found) {
            // Cleared before any return; otherwise one failed read would end the watching. A
            // failure also leaves the cover as it was, up or down.
            lock->looking = false;
            if (!found)
                return; // no answer: the screens say so themselves when they try
            lock->marker = *found;
            if (!*found) {
                Hide(lock);
                return;
            }
            Show(lock, **found, lock->watch.Stale(**found));
        });
}

// Needs a marker from an earlier look and the cover's fields; without them, or during another
// finish, it does nothing.
void Finish(Lock* lock)
{
    if (lock->finishing || !lock->marker || !lock->username || !lock->password)
        return;
    const std::string username = lock->username->text().toStdString();
    const std::string password = lock->password->text().toStdString();
    // Copied because a look during the finish may replace lock->marker.
    const restore::Marker stale = *lock->marker;
    QWidget* window = lock->window;
    auto user = Login(username, password);
    // A failed login and a user who is not an administrator get the same message. The user is read
    // only if the login succeeded.
    if (!user || !IsAdmin(user->ID, nullptr)) {
        dialogs::ShowInformation(window, "Restore",
                                 "Only an administrator can finish the restore: the username or "
                                 "password is not an administrator's.");
        return;
    }
    lock->finishing = true;
    lock->finish->setEnabled(false);
    RunThenCallback(
        lock, [stale, name = user->FullName] { return backup::FinishInterruptedRestore(stale, name); },
        [lock, window](Result<backup::FinishedRestore> finished) {
            lock->finishing = false;
            // A look may have found the marker gone and dropped the cover, button included.
            if (lock->finish)
                lock->finish->setEnabled(true);
            if (!finished) {
                dialogs::ShowInformation(window, "Restore", QString::fromStdString(finished.error().message));
            } else {
                if (lock->password)
                    lock->password->clear();
                dialogs::ShowInformation(window, "Restore", QString::fromStdString(finished->Text()));
            }
            // Shows the outcome without waiting for the next tick: the cover goes if the marker is
            // gone.
            Look(lock);
        });
}

} // namespace

// Calling it again for the same window changes nothing.
void WatchForRestores(QWidget* window)
{
    if (!window || LockOf(window))
        return;
    auto* lock = new Lock(window);
    window->installEventFilter(lock);
    auto* timer = new QTimer(lock);
    // Looks at least every five seconds: a beat of 2 s gives 2 s, one of 30 s gives 5 s.
    const auto every = std::min<std::chrono::milliseconds>(restore::Timings().beat, std::chrono::seconds(5));
    timer->setInterval(static_cast<int>(every.count()));
    QObject::connect(timer, &QTimer::timeout, lock, [lock] { Look(lock); });
    timer->start();
    // The first look comes as soon as the event loop runs, not a full interval later.
    QTimer::singleShot(0, lock, [lock] { Look(lock); });
}

// Only starts the read: the cover changes later, when the answer arrives.
void CheckForRestoreNow(QWidget* window)
{
    if (Lock* lock = LockOf(window))
        Look(lock);
}

} // namespace kivora
