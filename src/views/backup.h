#pragma once

// The administrator's "Backup" screen: back up now (into the folder chosen once, and a second
// folder when one is named), restore from a file, verify a file, and the recent backups with their
// time and size. Long work runs in the background behind a progress dialog with "Cancel".

#include "utils/backup.h"
#include "views/navigation.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace kivora {

QWidget* BackupView(QWidget* window);

// On the first administrator login of a day without a backup (and with records to lose), offers
// one in an information dialog with "Back up now" and "Later".
void OfferDailyBackup(QWidget* window);

// What follows a finished restore on the event thread; the default shows the restored counts.
using AfterRestoreView = std::function<void(QWidget* window, const backup::RestoreResult& result)>;
void SetAfterRestoreView(AfterRestoreView view);
// The default: an information dialog "Restore" with the counts of every restored collection.
void ShowRestoredCounts(QWidget* window, const backup::RestoreResult& result);

// What the running program does after a restore: the restored counts, then the books checked as they
// now stand; or, when nobody who may check them is logged in, ShowRestoredForLogin.
void ShowAfterRestore(QWidget* window, const backup::RestoreResult& result, const Navigation& navigation);

// After a restore on a desk where nobody who can check the books is logged in (a new installation
// restoring its old books from the login screen, or an administrator the restored books do not hold):
// the login screen, the restored counts, and the usernames of the restored books to log in with.
void ShowRestoredForLogin(QWidget* window, const backup::RestoreResult& result, const std::function<void()>& showLogin);

// "Restore from a backup" on the login screen of a database without users: a file, its passphrase when
// it is encrypted, then the restore as on the Backup screen.
void RestoreFromLoginScreen(QWidget* window);

// Tests answer the next folder chooser here instead of a person (an empty optional cancels it).
void SetNextFolderAnswer(std::optional<QString> folder);

} // namespace kivora
