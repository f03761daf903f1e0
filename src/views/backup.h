#pragma once

// The administrator's "Backup" screen: back up now (into the folder chosen once, and a second
// folder when one is named), restore from a file, verify a file, and the recent backups with their
// time and size. Long work runs in the background behind a progress dialog with "Cancel".

#include "utils/backup.h"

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

// Tests answer the next folder chooser here instead of a person (an empty optional cancels it).
void SetNextFolderAnswer(std::optional<QString> folder);

} // namespace kivora
