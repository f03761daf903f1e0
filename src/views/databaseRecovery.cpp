/*
 * Leads the user from a damage report through two questions to a recovery run and its outcome.
 * ShowDatabaseDamaged looks up the server program and opens a question whose callback opens a
 * confirmation, whose callback in turn starts Recover. The dialogs return at once, so the program
 * path is copied from callback to callback and a QPointer follows the window until Recover begins.
 */
#include "views/databaseRecovery.h"

#include "utils/db.h"
#include "utils/serverRecovery.h"
#include "views/async.h"
#include "views/dialogs.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>

#include <string>

namespace kivora {
namespace {

const QString kRecoverQuestion = QStringLiteral(
    "Recovery keeps every record that can still be read, moves the damaged files aside into a "
    "damaged-<date> folder inside the data folder (nothing is deleted), and reports what was lost. "
    "Changes recorded in the damaged bytes cannot be read back: enter them again afterwards, or restore a "
    "backup instead.\n\nClose Kivora Finance on every other desk that uses this database first. Recover now?");

const QString kStartAgain =
    QStringLiteral("Close Kivora Finance and start it again: the database server then starts on the recovered data.");

void Recover(QWidget* window, const std::string& program)
{
    auto* note = new QLabel(QStringLiteral("The data folder is being recovered; this can take a few minutes."));
    note->setWordWrap(true);
    const QPointer<QDialog> progress =
        dialogs::ShowProgress(window, QStringLiteral("Recovering the Database"), QStringLiteral("Hide"), note);
    // With no window, the application object stands in, so the callback still has a QObject as its
    // context.
    QObject* context = window ? static_cast<QObject*>(window) : QCoreApplication::instance();
    // The work runs off the event thread, so it holds its own copy of the path and touches no
    // widget.
    RunThenCallback(
        context, [program] { return RecoverDataFolder(program, std::string(kDataFolder)); },
        [window, progress](Result<std::string> recovered) {
            // "Hide" closes the dialog, which deletes itself on close; the pointer is then null
            // while the recovery goes on.
            if (progress)
                progress->close();
            if (recovered) {
                dialogs::ShowInformation(window, QStringLiteral("Database Recovered"),
                                         QString::fromStdString(*recovered) + QStringLiteral("\n\n") + kStartAgain);
                return;
            }
            dialogs::ShowInformation(window, QStringLiteral("Database Not Recovered"),
                                     QStringLiteral("The recovery did not finish: %1\n\nNothing was deleted. Start "
                                                    "Kivora Finance again to see how the data folder stands.")
                                         .arg(QString::fromStdString(recovered.error().message)));
        });
}

} // namespace

void ShowDatabaseDamaged(QWidget* window, const QString& text)
{
    const std::string program = ServerProgram();
    if (program.empty()) {
        dialogs::ShowInformation(window, QStringLiteral("Database Damaged"), text);
        return;
    }
    // If the window is gone by the time of an answer, this is null and the next dialog goes to a
    // main window.
    const QPointer<QWidget> target(window);
    // The closing false makes "OK" the default, so Enter, like Esc, leaves the data folder alone.
    dialogs::ShowQuestion(
        window, QStringLiteral("Database Damaged"), text, QStringLiteral("Recover"), QStringLiteral("OK"),
        [target, program](bool recover) {
            if (!recover)
                return;
            dialogs::ShowConfirm(target, QStringLiteral("Recover the Database"), kRecoverQuestion,
                                 [target, program](bool yes) {
                                     if (yes)
                                         Recover(target, program);
                                 });
        },
        false);
}

} // namespace kivora
