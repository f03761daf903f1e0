/*
 * Backs up the books to a folder, verifies backup files and restores the books from them, both
 * from the backup screen and from the login screen. Long work goes through RunWithProgress, which
 * runs it on a pool thread and brings the result back to the event thread, where the messages are
 * shown. A restore is a chain: the file is verified, the user is asked if the database already
 * holds something, the books are replaced, and then the view set with SetAfterRestoreView takes
 * over. A backup takes its folders from the saved settings and not from the fields, so the screen
 * saves the fields before it starts one.
 */
#include "views/backup.h"

#include "helpers/session.h"
#include "utils/archive.h"
#include "utils/store.h"
#include "views/app.h"
#include "views/async.h"
#include "views/dialogs.h"
#include "views/frame.h"
#include "views/navigation.h"
#include "views/restoreLock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace kivora {
namespace {

// Guards nextFolderAnswer, which SetNextFolderAnswer writes and ChooseFolder takes.
std::mutex folderAnswerMutex;
// Two levels with different meanings: an empty outer value means no answer is prepared and the
// picker is shown; an outer value holding an empty inner one stands for a picker that was
// cancelled.
std::optional<std::optional<QString>> nextFolderAnswer;
// What a successful restore shows. SetAfterRestoreView puts ShowRestoredCounts back when given an
// empty function.
AfterRestoreView afterRestoreView = ShowRestoredCounts;

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

QString Size(std::uint64_t bytes)
{
    // Units step at 1024: 1023 gives "1023 B" and 1536 gives "1.5 KB".
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(static_cast<double>(bytes) / 1024, 0, 'f', 1);
    // Megabytes are the largest unit, so five gigabytes (5 × 1024 MB) read "5120.0 MB".
    return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / (1024 * 1024), 0, 'f', 1);
}

// Nobody is logged in when a new installation restores its old books from the login screen.
std::string CurrentUserName()
{
    if (CurrentUserID.IsZero())
        return {};
    // A user that cannot be read gives an empty name too, so a backup or restore is not held up by
    // it.
    auto user = store::TryFindById<User>(CurrentUserID);
    return user ? user->FullName : std::string();
}

// Hands the chosen folder to `onChosen`, either at once from a prepared answer or later from a
// picker. On a cancel `onChosen` is not called at all, so callers must not wait for it.
void ChooseFolder(QWidget* window, std::function<void(const QString&)> onChosen)
{
    std::optional<std::optional<QString>> answer;
    {
        // The lock covers only the taking of the answer. `onChosen` runs after it is released, so
        // a callback may prepare the next answer without locking the same mutex twice.
        std::lock_guard lock(folderAnswerMutex);
        // Taking the answer also clears it: it serves one call, and the next one shows the picker
        // again.
        answer = std::exchange(nextFolderAnswer, std::nullopt);
    }
    if (answer) {
        if (*answer && onChosen)
            onChosen(**answer);
        return;
    }
    auto* picker = new QFileDialog(window, QStringLiteral("Choose a Folder"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setOption(QFileDialog::DontUseNativeDialog);
    picker->setFileMode(QFileDialog::Directory);
    picker->setOption(QFileDialog::ShowDirsOnly);
    // The signal comes only when a folder is accepted; closing or cancelling the picker just
    // deletes it.
    QObject::connect(picker, &QFileDialog::fileSelected, picker, [onChosen = std::move(onChosen)](const QString& path) {
        if (onChosen && !path.isEmpty())
            onChosen(path);
    });
    // Returns at once, with the picker still open; the choice arrives through the signal.
    picker->open();
}

// Runs `task` off the event thread behind a progress dialog titled `title` whose "Cancel" stops
// it; `done` gets the result on the event thread.
template <class T>
void RunWithProgress(QWidget* window, const QString& title, std::function<Result<T>(backup::Progress)> task,
                     std::function<void(Result<T>)> done)
{
    // Shared by the dialog's close handler, the progress function and the result callback, which
    // end at different times, so the last holder frees it.
    struct Shared
    {
        // Set on the event thread and read on the pool thread, hence atomic.
        std::atomic<bool> cancelled{false};
        // The last percentage sent to the bar. It starts at -1, outside 0 to 100, so the first
        // report differs from it and is shown.
        std::atomic<int> shown{-1};
        // Not atomic because only the event thread touches it: the close handler and the result
        // callback.
        bool finished = false;
    };
    auto shared = std::make_shared<Shared>();

    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    auto* what = new QLabel(QStringLiteral("Starting…"));
    what->setObjectName("progressText");
    auto* bar = new QProgressBar;
    bar->setObjectName("progressBar");
    bar->setRange(0, 100);
    bar->setMinimumWidth(320);
    layout->addWidget(what);
    layout->addWidget(bar);
    // Closing the dialog asks the task to stop, except when the task has already finished and the
    // dialog is closed from here.
    QPointer<QDialog> dialog = dialogs::ShowCustom(window, title, QStringLiteral("Cancel"), content, [shared] {
        if (!shared->finished)
            shared->cancelled = true;
    });
    const QPointer<QLabel> whatGuard(what);
    const QPointer<QProgressBar> barGuard(bar);

    // Called by the task, on its pool thread, so it may not touch the widgets itself; it only
    // passes their guards along.
    backup::Progress progress = [shared, whatGuard, barGuard](const backup::Step& step) {
        // 50 of 200 gives 25, and 250 of 200 is capped at 100. A step with no total yet counts as
        // 0, which also avoids dividing by zero.
        const int percent = step.total > 0 ? static_cast<int>(std::min<std::int64_t>(100, step.done * 100 / step.total)) : 0;
        // Updates are posted only when the whole percentage changes, so a step over many thousand
        // documents does not flood the event queue. A step that begins (done is 0) is posted
        // anyway: its text is new even if the percentage is not.
        if (shared->shown.exchange(percent) != percent || step.done == 0) {
            const QString text = Q(step.what);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [whatGuard, barGuard, percent, text] {
                    // The guards are tested here, on the thread that deletes the widgets, so a
                    // widget cannot go away between the test and its use.
                    if (barGuard)
                        barGuard->setValue(percent);
                    if (whatGuard)
                        whatGuard->setText(text);
                },
                Qt::QueuedConnection);
        }
        // This is the only way Cancel reaches the task: false asks it to stop, and it takes effect
        // when the task next reports. The outcome still arrives through `done`.
        return !shared->cancelled.load();
    };
    // The window is the context, not the dialog, so `done` still gets the result after the dialog
    // was cancelled and deleted.
    RunThenCallback(
        window, [task = std::move(task), progress] { return task(progress); },
        [shared, dialog, done = std::move(done)](Result<T> result) {
            // Must come before the close below, or the close handler would take it for a cancel.
            shared->finished = true;
            if (dialog)
                dialog->close();
            done(std::move(result));
        });
}

// The backup screen's fields, as its buttons and the running tasks see them. A task can end after
// the user has moved to another screen, which deletes the widgets, so they are held by QPointer
// and tested before use.
struct Screen
{
    QWidget* window = nullptr;
    QPointer<QLineEdit> folder, secondFolder, passphrase, confirm;
    QPointer<QLabel> dailyState;
    QPointer<QTableWidget> recent;
};

// The passphrase typed for opening a file, else the one kept for the daily backup.
std::string OpeningPassphrase(const Screen& s)
{
    // A typed passphrase wins over the kept one. No confirmation is asked here, since a wrong one
    // cannot seal anything, and the second field is not looked at.
    const std::string typed = s.passphrase ? s.passphrase->text().toStdString() : "";
    return typed.empty() ? backup::DailyPassphrase() : typed;
}

// A passphrase that seals is typed twice; a mismatch is said and refuses.
std::optional<std::string> SealingPassphrase(const Screen& s, const char* title)
{
    // Two empty fields agree and give an empty string, which means "do not encrypt"; only nullopt
    // means refused. Callers must therefore test the optional and not the text.
    const QString typed = s.passphrase ? s.passphrase->text() : QString();
    if (s.confirm && s.confirm->text() != typed) {
        dialogs::ShowInformation(s.window, title, "The two passphrases differ: type the same passphrase in both fields.");
        return std::nullopt;
    }
    return typed.toStdString();
}

QString DailyState()
{
    // Asks for the kept passphrase on each call, so the label can be renewed after a change.
    return backup::DailyPassphrase().empty()
               ? QStringLiteral("The daily backup is not encrypted.")
               : QStringLiteral("The daily backup is encrypted with the passphrase kept for it.");
}

// Keeps the typed passphrase for the daily backup. Leaving both fields empty is a valid choice and
// turns its encryption off.
void KeepForTheDailyBackup(const Screen& s)
{
    const auto passphrase = SealingPassphrase(s, "Backup");
    if (!passphrase)
        return;
    if (auto kept = backup::KeepDailyPassphrase(*passphrase); !kept) {
        dialogs::ShowInformation(s.window, "Backup", Q(kept.error().message));
        return;
    }
    // Reached only once the passphrase is kept, so the label does not announce a change that
    // failed.
    if (s.dailyState)
        s.dailyState->setText(DailyState());
    dialogs::ShowInformation(
        s.window, "Backup",
        passphrase->empty()
            ? QStringLiteral("The daily backup will not be encrypted.")
            : QStringLiteral("The daily backup will be encrypted with this passphrase. It is kept in %1, which only "
                             "your account on this computer can read.")
                  .arg(Q(backup::DailyPassphrasePlace())));
}

void FillRecent(const Screen& s)
{
    if (!s.recent || !s.folder)
        return;
    // Lists the folder shown in the field, so the caller must set the field before refreshing.
    const auto files = backup::ListBackups(s.folder->text().toStdString());
    // Sets the exact number of rows: surplus ones from an earlier, longer list are dropped, and
    // the rest get new items that replace the old.
    s.recent->setRowCount(static_cast<int>(files.size()));
    for (int row = 0; row < static_cast<int>(files.size()); ++row) {
        const auto& f = files[static_cast<std::size_t>(row)];
        auto cell = [&](int column, const QString& text) {
            auto* item = new QTableWidgetItem(text);
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            s.recent->setItem(row, column, item);
        };
        cell(0, Q(f.name));
        cell(1, QDateTime::fromSecsSinceEpoch(f.modified).toString(QStringLiteral("dd-MM-yyyy HH:mm")));
        cell(2, Size(f.bytes));
    }
}

void Remember(const Screen& s)
{
    // The stored settings are loaded first and only the folders changed, so the others, such as
    // the day of the last offer, survive the save. A field that is gone leaves its stored value as
    // it was.
    backup::Settings settings = backup::LoadSettings();
    settings.folder = s.folder ? s.folder->text().trimmed().toStdString() : settings.folder;
    settings.secondFolder = s.secondFolder ? s.secondFolder->text().trimmed().toStdString() : settings.secondFolder;
    (void)backup::SaveSettings(settings);
}

// A backup into the remembered folders; automatic ones are marked and pruned to the newest 14.
void StartBackup(QWidget* window, const std::string& passphrase, bool automatic, std::function<void()> after)
{
    // A caller with edited fields must call Remember first. When no folder is set the function
    // stops here and `after` is not called.
    const backup::Settings settings = backup::LoadSettings();
    if (settings.folder.empty()) {
        dialogs::ShowInformation(window, "Backup", "Choose the folder for the backups first.");
        return;
    }
    backup::BackupOptions options;
    options.folder = settings.folder;
    options.secondFolder = settings.secondFolder;
    options.passphrase = passphrase;
    options.suffix = automatic ? backup::kAutomaticSuffix : "";
    // Looked up before the task starts, on the event thread, and carried in the options, so the
    // pool thread does not read the session's user.
    options.user = CurrentUserName();
    RunWithProgress<backup::BackupResult>(
        window, "Backing Up",
        [options](backup::Progress progress) mutable {
            options.progress = std::move(progress);
            auto result = backup::Backup(options);
            // Older automatic backups are pruned only after a new one succeeded, so a failed or
            // cancelled run deletes none. The suffix is empty for a backup started by hand, which
            // therefore prunes nothing.
            if (result && !options.suffix.empty()) {
                backup::PruneAutomaticBackups(options.folder);
                if (!options.secondFolder.empty())
                    backup::PruneAutomaticBackups(options.secondFolder);
            }
            return result;
        },
        [window, after = std::move(after)](Result<backup::BackupResult> result) {
            if (!result) {
                // A cancel comes back as an error with its own code. The user asked for it, so
                // nothing is said.
                if (result.error().code != archive::kCancelled)
                    dialogs::ShowInformation(window, "Backup", Q(result.error().message));
            } else {
                QString text = QStringLiteral("Backup written to %1 (%2).").arg(Q(result->path), Size(result->bytes));
                if (!result->secondCopy.empty())
                    text += QStringLiteral("\nCopied to %1.").arg(Q(result->secondCopy));
                // A failed second copy does not make the backup fail: the first file stands, and
                // the failure is added to the success message.
                if (!result->secondCopyError.empty())
                    text += QStringLiteral("\nThe copy to the second folder failed: %1").arg(Q(result->secondCopyError));
                if (!result->manifest.missingPictures.empty())
                    text += QStringLiteral("\n%1 pictures the records name were not found.")
                                .arg(result->manifest.missingPictures.size());
                dialogs::ShowInformation(window, "Backup", text);
            }
            // Runs after failures and cancels as well, so the list of recent backups matches the
            // folder in each case.
            if (after)
                after();
        });
}

// Restores without asking anything. `replace` must be true only after the user agreed to lose the
// present books; AskThenRestore is what decides it.
void StartRestore(QWidget* window, const QString& path, const std::string& passphrase, bool replace,
                  std::function<void()> after)
{
    backup::RestoreOptions options;
    options.passphrase = passphrase;
    options.replaceExisting = replace;
    const backup::Settings settings = backup::LoadSettings();
    // With no backup folder chosen, the relative folder "backups" is given, so the options still
    // name a place for the safety backup.
    options.safetyFolder = settings.folder.empty() ? "backups" : settings.folder;
    options.user = CurrentUserName();
    const std::string file = path.toStdString();
    RunWithProgress<backup::RestoreResult>(
        window, "Restoring",
        [options, file](backup::Progress progress) mutable {
            options.progress = std::move(progress);
            return backup::Restore(file, options);
        },
        [window, after = std::move(after)](Result<backup::RestoreResult> result) {
            CheckForRestoreNow(window); // the lock this restore put on the screens goes at once
            if (!result) {
                if (result.error().code != archive::kCancelled)
                    dialogs::ShowInformation(window, "Restore", Q(result.error().message));
            } else if (afterRestoreView) {
                // This may switch to another screen. `after` below still runs, and FillRecent then
                // finds its widgets gone and does nothing.
                afterRestoreView(window, *result);
            }
            if (after)
                after();
        });
}

void AskThenRestore(QWidget* window, const QString& path, const std::string& passphrase, const QString& made,
                    std::function<void()> after)
{
    // If the contents cannot be read the restore is refused; treating the failure as an empty
    // database would replace books without a question.
    auto contents = backup::CurrentContents();
    if (!contents) {
        dialogs::ShowError(window, Q(contents.error().message));
        return;
    }
    QStringList held;
    // Only collections that hold something are named: counts of 120 and 0 leave one entry, ending
    // in "(120)".
    for (const auto& c : *contents) {
        if (c.count > 0)
            held << QStringLiteral("%1 (%2)").arg(Q(c.name)).arg(c.count);
    }
    // Nothing would be lost, so no question is asked and `replace` stays false.
    if (held.isEmpty()) {
        StartRestore(window, path, passphrase, false, std::move(after));
        return;
    }
    // The three values go in with one arg call, which fills the places in a single pass: a file
    // name that itself contains "%2" stays as it is. The date fills both of its places.
    const QString question =
        QStringLiteral("Restoring %1, made %2, replaces the books now in the database: %3.\nWork done since %2 is "
                       "replaced by the backup's; only the log entries made since are kept.\nThe books as they are "
                       "now are backed up first. Restore?")
            .arg(QFileInfo(path).fileName(), made, held.join(QStringLiteral(", ")));
    dialogs::ShowConfirm(window, "Restore", question,
                         [window, path, passphrase, after = std::move(after)](bool yes) mutable {
                             if (yes)
                                 StartRestore(window, path, passphrase, true, std::move(after));
                         });
}

// A file is read through once before anything is asked: a damaged one is refused with its reason.
void VerifyThenRestore(QWidget* window, const QString& path, const std::string& passphrase, std::function<void()> after)
{
    const std::string file = path.toStdString();
    RunWithProgress<backup::VerifyReport>(
        window, "Verifying",
        [file, passphrase](backup::Progress progress) { return backup::Verify(file, passphrase, progress); },
        [window, path, passphrase, after = std::move(after)](Result<backup::VerifyReport> report) mutable {
            // The chain ends here on an error, a cancel or a damaged file: the database has not
            // been touched and `after` is not called.
            if (!report) {
                if (report.error().code != archive::kCancelled)
                    dialogs::ShowInformation(window, "Restore", Q(report.error().message));
                return;
            }
            // The check itself ran, but found faults in the file; they are shown together, one on
            // each line.
            if (!report->ok()) {
                QStringList problems;
                for (const auto& p : report->problems)
                    problems << Q(p);
                dialogs::ShowInformation(window, "Restore", problems.join('\n'));
                return;
            }
            // The same path and passphrase go on to the restore, along with the time the backup
            // was made for the question.
            AskThenRestore(window, path, passphrase, Q(report->manifest.createdLocal), std::move(after));
        });
}

// Runs the same check as VerifyThenRestore but stops at the report, so the database is not
// changed.
void StartVerify(QWidget* window, const QString& path, const std::string& passphrase)
{
    const std::string file = path.toStdString();
    RunWithProgress<backup::VerifyReport>(
        window, "Verifying",
        [file, passphrase](backup::Progress progress) { return backup::Verify(file, passphrase, progress); },
        [window, path](Result<backup::VerifyReport> report) {
            if (!report) {
                if (report.error().code != archive::kCancelled)
                    dialogs::ShowInformation(window, "Verify", Q(report.error().message));
                return;
            }
            if (!report->ok()) {
                QStringList problems;
                for (const auto& p : report->problems)
                    problems << Q(p);
                dialogs::ShowInformation(window, "Verify", problems.join('\n'));
                return;
            }
            // The sum over the collections: counts of 120, 40 and 5 are reported as 165 documents.
            std::int64_t documents = 0;
            for (const auto& c : report->manifest.collections)
                documents += c.count;
            dialogs::ShowInformation(
                window, "Verify",
                QStringLiteral("%1 is sound: made %2, %3 collections, %4 documents, %5 pictures.")
                    .arg(QFileInfo(path).fileName(), Q(report->manifest.createdLocal))
                    .arg(report->manifest.collections.size())
                    .arg(documents)
                    .arg(report->manifest.pictures.size()));
        });
}

QPushButton* Button(const QString& text, const char* name)
{
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    return button;
}

QWidget* FolderRow(QLineEdit* edit, QPushButton* choose)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit, 1);
    layout->addWidget(choose);
    return row;
}

} // namespace

void SetAfterRestoreView(AfterRestoreView view)
{
    // An empty function means the default view, so passing one undoes an earlier setting.
    afterRestoreView = view ? std::move(view) : ShowRestoredCounts;
}

void ShowRestoredCounts(QWidget* window, const backup::RestoreResult& result)
{
    // The counts are those the backup's manifest records; the database is not counted again here.
    QStringList lines;
    lines << QStringLiteral("Restored from the backup made %1:").arg(Q(result.manifest.createdLocal));
    for (const auto& c : result.manifest.collections)
        lines << QStringLiteral("%1: %2").arg(Q(c.name)).arg(c.count);
    lines << QStringLiteral("pictures: %1").arg(result.manifest.pictures.size());
    if (result.keptLogs > 0)
        lines << QStringLiteral("later log entries kept: %1").arg(result.keptLogs);
    if (!result.safetyBackup.empty())
        lines << QStringLiteral("The books as they were are in %1.").arg(Q(result.safetyBackup));
    for (const std::string& kept : result.keptAside)
        lines << Q(kept);
    dialogs::ShowInformation(window, "Restore", lines.join('\n'));
}

void ShowAfterRestore(QWidget* window, const backup::RestoreResult& result, const Navigation& navigation)
{
    // Restored from the login screen of a new installation, or by an administrator the restored books do
    // not hold: nobody may check the books, so back to the login screen with the restored usernames.
    const auto user = CurrentUserID.IsZero() ? Result<User>(std::unexpected(Error::NotFound()))
                                             : store::TryFindById<User>(CurrentUserID);
    // A failed read counts as no administrator, and the test of `user` must come first, since
    // there is no role to read without one.
    if (!user || user->Role != "Admin") {
        ShowRestoredForLogin(window, result, navigation.showLogin);
        return;
    }
    ShowRestoredCounts(window, result);
    if (navigation.showCheckBooks)
        navigation.showCheckBooks();
}

void ShowRestoredForLogin(QWidget* window, const backup::RestoreResult& result, const std::function<void()>& showLogin)
{
    // The session is ended before the login screen is built, because the id belongs to the books
    // that were replaced.
    CurrentUserID = ObjectId{};
    if (showLogin)
        showLogin();
    QStringList names;
    if (auto users = store::TryReadAll<User>()) {
        for (const User& u : *users)
            names << Q(u.Username);
    }
    // Sorted without regard to case, so "anna", "Brian", "carol" stay in that order.
    names.sort(Qt::CaseInsensitive);
    ShowRestoredCounts(window, result);
    dialogs::ShowInformation(window, "Restore",
                             names.isEmpty()
                                 ? QStringLiteral("The restored books hold no user: register the first administrator.")
                                 : QStringLiteral("Log in with a user of the restored books: %1.")
                                       .arg(names.join(QStringLiteral(", "))));
}

void RestoreFromLoginScreen(QWidget* window)
{
    dialogs::ShowFileOpen(window, [window](const QString& path) {
        // A file that is not encrypted needs no question and goes on with an empty passphrase. The
        // last argument is empty because the login screen has no list of backups to refresh.
        if (!backup::IsSealed(path.toStdString())) {
            VerifyThenRestore(window, path, "", {});
            return;
        }
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->addWidget(new QLabel(QStringLiteral("%1 is encrypted. Its passphrase:").arg(QFileInfo(path).fileName())));
        auto* entry = new QLineEdit;
        entry->setObjectName("restorePassphrase");
        entry->setEchoMode(QLineEdit::Password);
        layout->addWidget(entry);
        // The answer comes later, when the entry may already be deleted along with its dialog.
        const QPointer<QLineEdit> guard(entry);
        dialogs::ShowCustomConfirm(window, "Passphrase", "Restore", "Cancel", content, [window, path, guard](bool yes) {
            // Only the typed passphrase is used; unlike on the backup screen, an empty one does
            // not fall back to the kept daily passphrase.
            if (yes && guard)
                VerifyThenRestore(window, path, guard->text().toStdString(), {});
        });
    });
}

void SetNextFolderAnswer(std::optional<QString> folder)
{
    std::lock_guard lock(folderAnswerMutex);
    // Sets the outer optional even when `folder` is empty, so passing nullopt makes the next
    // ChooseFolder behave as cancelled instead of showing the picker.
    nextFolderAnswer = std::move(folder);
}

QWidget* BackupView(QWidget* window)
{
    const backup::Settings settings = backup::LoadSettings();
    // Shared with the button handlers and with running tasks, so it outlives the screen's widgets
    // if a task is still under way.
    auto s = std::make_shared<Screen>();
    s->window = window;

    auto* folder = new QLineEdit(Q(settings.folder));
    folder->setObjectName("backupFolder");
    folder->setPlaceholderText("The folder the backups go to");
    auto* secondFolder = new QLineEdit(Q(settings.secondFolder));
    secondFolder->setObjectName("secondFolder");
    secondFolder->setPlaceholderText("Optional: a USB disk or a network share");
    auto* passphrase = new QLineEdit;
    passphrase->setObjectName("passphrase");
    passphrase->setEchoMode(QLineEdit::Password);
    passphrase->setPlaceholderText("Optional: encrypts the backup");
    auto* confirm = new QLineEdit;
    confirm->setObjectName("confirmPassphrase");
    confirm->setEchoMode(QLineEdit::Password);
    confirm->setPlaceholderText("The same passphrase again");
    auto* dailyState = new QLabel(DailyState());
    dailyState->setObjectName("dailyPassphraseState");
    s->folder = folder;
    s->secondFolder = secondFolder;
    s->passphrase = passphrase;
    s->confirm = confirm;
    s->dailyState = dailyState;

    auto* chooseFolder = Button("Choose…", "chooseFolder");
    auto* chooseSecond = Button("Choose…", "chooseSecondFolder");
    auto* backUpNow = Button("Back up now", "backUpNow");
    auto* restoreFile = Button("Restore from a file", "restoreFile");
    auto* verifyFile = Button("Verify a file", "verifyFile");
    auto* keepDaily = Button("Keep for the daily backup", "keepDailyPassphrase");

    auto* form = new QFormLayout;
    form->addRow("Backup folder", FolderRow(folder, chooseFolder));
    form->addRow("Second folder", FolderRow(secondFolder, chooseSecond));
    form->addRow("Passphrase", passphrase);
    form->addRow("Confirm passphrase", confirm);
    auto* daily = new QWidget;
    auto* dailyLayout = new QHBoxLayout(daily);
    dailyLayout->setContentsMargins(0, 0, 0, 0);
    dailyLayout->addWidget(dailyState, 1);
    dailyLayout->addWidget(keepDaily);
    form->addRow("Daily backup", daily);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(backUpNow);
    buttons->addWidget(restoreFile);
    buttons->addWidget(verifyFile);
    buttons->addStretch(1);

    auto* recent = new QTableWidget(0, 3);
    recent->setObjectName("recentBackups");
    recent->setHorizontalHeaderLabels({"Backup", "Made", "Size"});
    recent->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    recent->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    recent->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    recent->verticalHeader()->setVisible(false);
    recent->setSelectionBehavior(QAbstractItemView::SelectRows);
    s->recent = recent;
    // Needs both the folder field and the table in `s`; any earlier it would return without
    // filling anything.
    FillRecent(*s);

    auto* body = new QWidget;
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->addLayout(form);
    bodyLayout->addLayout(buttons);
    auto* recentTitle = new QLabel("Recent backups");
    QFont bold = recentTitle->font();
    bold.setBold(true);
    recentTitle->setFont(bold);
    bodyLayout->addWidget(recentTitle);
    bodyLayout->addWidget(recent, 1);

    auto* screen = new QWidget;
    screen->setObjectName("backupView");
    auto* layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Header(window, "Backup"));
    layout->addWidget(body, 1);
    layout->addWidget(Footer(window));

    auto refresh = [s] { FillRecent(*s); };
    // Comes on Enter and when the field loses the focus, so the list is read once per edit and not
    // at each key.
    QObject::connect(folder, &QLineEdit::editingFinished, screen, [s, refresh] {
        Remember(*s);
        refresh();
    });
    QObject::connect(secondFolder, &QLineEdit::editingFinished, screen, [s] { Remember(*s); });
    QObject::connect(chooseFolder, &QPushButton::clicked, screen, [window, s, refresh] {
        ChooseFolder(window, [s, refresh](const QString& chosen) {
            // Setting the text from code does not raise editingFinished, so saving and refreshing
            // are done by hand below.
            if (s->folder)
                s->folder->setText(chosen);
            Remember(*s);
            refresh();
        });
    });
    // No refresh here: the list shows the first folder only.
    QObject::connect(chooseSecond, &QPushButton::clicked, screen, [window, s] {
        ChooseFolder(window, [s](const QString& chosen) {
            if (s->secondFolder)
                s->secondFolder->setText(chosen);
            Remember(*s);
        });
    });
    QObject::connect(backUpNow, &QPushButton::clicked, screen, [window, s, refresh] {
        // Saves the fields as they stand now, since StartBackup reads the settings.
        Remember(*s);
        // The optional is tested, not the text: an empty passphrase passes and makes an
        // unencrypted backup, a mismatch starts nothing.
        if (const auto passphrase = SealingPassphrase(*s, "Backup"))
            StartBackup(window, *passphrase, false, refresh);
    });
    QObject::connect(keepDaily, &QPushButton::clicked, screen, [s] { KeepForTheDailyBackup(*s); });
    QObject::connect(restoreFile, &QPushButton::clicked, screen, [window, s, refresh] {
        dialogs::ShowFileOpen(window, [window, s, refresh](const QString& path) {
            // The passphrase is read once the file is chosen, so it must be typed on the screen
            // before the file is picked.
            VerifyThenRestore(window, path, OpeningPassphrase(*s), refresh);
        });
    });
    QObject::connect(verifyFile, &QPushButton::clicked, screen, [window, s] {
        dialogs::ShowFileOpen(window, [window, s](const QString& path) {
            StartVerify(window, path, OpeningPassphrase(*s));
        });
    });
    return screen;
}

// Offers a backup at most once for each local date. The tests go from the saved settings to the
// folder and then the database, and any of them can end it silently.
void OfferDailyBackup(QWidget* window)
{
    backup::Settings settings = backup::LoadSettings();
    const std::string today = backup::TodayLocalDate();
    if (settings.lastOffered == today)
        return; // asked already today
    // Leaves the day unmarked, so the folder is looked at again on the next call.
    if (!settings.folder.empty() && backup::BackedUpToday(settings.folder))
        return;
    // A co-operative without members yet has nothing to lose.
    if (auto members = store::TryCount<Member>(); !members || *members == 0)
        return;
    // Marked before the question is shown, so "Later", or closing the program with the question
    // open, also counts as asked for today.
    settings.lastOffered = today;
    (void)backup::SaveSettings(settings);

    dialogs::ShowQuestion(window, "Backup", QStringLiteral("No backup of the books was made today. Back up now?"),
                          "Back up now", "Later", [window](bool now) {
        if (!now)
            return;
        // Read again when the user answers, since the settings may have changed while the question
        // was open. Without a folder the user is taken to the backup screen to choose one, and no
        // backup starts.
        if (backup::LoadSettings().folder.empty()) {
            if (AppNavigation().showBackup)
                AppNavigation().showBackup();
            dialogs::ShowInformation(window, "Backup", "Choose the folder for the backups first.");
            return;
        }
        // Uses the kept passphrase, since nobody types one here; if none is kept the backup is not
        // encrypted. The true marks the file as automatic, so it takes part in the pruning.
        StartBackup(window, backup::DailyPassphrase(), true, {});
    });
}

} // namespace kivora
