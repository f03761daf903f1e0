// The screens while a restore holds the books, and a new installation taking its old books back.
// Another desk's restore locks this window with a cover that says whose restore and since when; a
// form left open keeps what was typed, its save is refused with that message, and it saves once the
// restore is over. A restore whose heartbeat stands still is finished by an administrator from the
// cover. A new installation restores from the login screen and its administrator logs in after.

#include "gui/gui_support.h"

#include "auth/auth.h"
#include "helpers/session.h"
#include "utils/backup.h"
#include "utils/restoreMarker.h"
#include "utils/store.h"
#include "views/backup.h"
#include "views/dialogs.h"
#include "views/restoreLock.h"
#include "views/users.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kivora::testing {
namespace {

using namespace std::chrono_literals;

// Two of the tests play another desk by putting a marker document into the restore collection; the
// third writes a backup, empties the database and restores it through the screens.
// WatchForRestores is called first, then the marker is put or dropped, and LookAndWait makes the
// window look at once and polls until the cover agrees. Answer then picks the dialog that follows
// by title and opening words, and closes it. The tests share the window, the database, the
// CurrentUserID session and process-wide settings (restore timings and the after-restore view),
// which TearDown hands back with empty values.
class RestoreLockTest : public GuiDbTest
{
protected:
    void SetUp() override
    {
        GuiDbTest::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so it has to be asked about
        // here before its database and window are used.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(EnterWorkingFolder());
        ASSERT_TRUE(folder.isValid());
        // The heartbeat test really sleeps for Timings().stale, so these values decide how long it
        // takes and should stay short.
        restore::SetTimingForTesting({100ms, 2000ms, 400ms});
    }
    void TearDown() override
    {
        // Comes before the base TearDown because it still needs the client pool.
        RemoveMarker();
        // The last test installs a callback that captures by reference; it must not stay installed
        // once that test is over.
        SetAfterRestoreView({});
        restore::SetTimingForTesting({});
        GuiDbTest::TearDown();
    }

    // Another desk's marker, as that desk writes it.
    void PutMarker()
    {
        // A popped client has to be pushed back on every path, and the collection handle is
        // destroyed before that, since it belongs to the client.
        mongoc_client_t* client = mongoc_client_pool_pop(Client());
        mongoc_collection_t* markers =
            mongoc_client_get_collection(client, DatabaseName().c_str(), restore::kMarkerCollection);
        // The fixed _id allows one marker at a time: a second insert without RemoveMarker fails on
        // the duplicate key. Nothing raises "beat" from 0, so this heartbeat stands still from the
        // start. "started" is in milliseconds since the Unix epoch.
        BsonPtr marker(BCON_NEW("_id", BCON_UTF8("restore"), "host", BCON_UTF8("front-desk"), "pid", BCON_INT64(4242),
                                "user", BCON_UTF8("Peter Otieno"), "epoch", BCON_UTF8("another"), "beat", BCON_INT64(0),
                                "started", BCON_DATE_TIME(1'797'000'000'000)));
        EXPECT_TRUE(mongoc_collection_insert_one(markers, marker.get(), nullptr, nullptr, nullptr));
        mongoc_collection_destroy(markers);
        mongoc_client_pool_push(Client(), client);
    }
    void RemoveMarker()
    {
        // TearDown runs even when SetUp failed, so there may be no client yet. The result of the
        // drop below is ignored for a similar reason: most tests leave no marker behind.
        if (!Client())
            return;
        mongoc_client_t* client = mongoc_client_pool_pop(Client());
        mongoc_collection_t* markers =
            mongoc_client_get_collection(client, DatabaseName().c_str(), restore::kMarkerCollection);
        (void)mongoc_collection_drop(markers, nullptr);
        mongoc_collection_destroy(markers);
        mongoc_client_pool_push(Client(), client);
    }

    QWidget* Cover() { return Child<QWidget>(window, "restoreLock"); }
    // A cover that was never made and one that is hidden both count as unlocked.
    bool Locked()
    {
        QWidget* cover = Cover();
        return cover && cover->isVisible();
    }
    // Looks at the marker now and waits for the cover to follow.
    bool LookAndWait(bool locked)
    {
        CheckForRestoreNow(window);
        return WaitUntil([&] { return Locked() == locked; });
    }

    // Waits for the dialog `title` whose text starts with `start`, presses `button`; its text.
    QString Answer(const QString& title, const QString& start, const QString& button = "OK")
    {
        // Declared outside the wait so that the failure message can quote the last dialog seen
        // under this title, even one with the wrong text.
        QDialog* dialog = nullptr;
        EXPECT_TRUE(WaitUntil(
            [&] {
                // Several dialogs of one restore share the title "Restore", so the title alone
                // could pick the question instead of the result. The search is repeated until the
                // opening words match too.
                dialog = FindDialog(title);
                return dialog && DialogText(dialog).startsWith(start);
            },
            30000))
            << title.toStdString() << ": " << (dialog ? DialogText(dialog).toStdString() : "none");
        // Copied before the button is pressed, as the dialog may be gone afterwards. If none came,
        // the text is empty and the caller's own checks on it fail as well.
        const QString text = dialog ? DialogText(dialog) : QString();
        EXPECT_TRUE(PressButton(dialog, button)) << button.toStdString();
        ProcessEvents();
        return text;
    }

    // Holds the backups and is deleted with the fixture, after TearDown.
    QTemporaryDir folder;
};

TEST_F(RestoreLockTest, AnotherDesksRestoreLocksTheWindowAndAnOpenFormLosesNothing)
{
    ASSERT_TRUE(Register("mary", "Mary Wambui", "Admin", "+254700000001", "secret"));
    CurrentUserID = Login("mary", "secret")->ID;
    navigation.showMembers();
    ProcessEvents();
    WatchForRestores(window);
    // The window is free before the marker exists, so the lock seen later can only come from the
    // marker.
    ASSERT_TRUE(LookAndWait(false));

    // Opened before the lock, so the form is already filled in when the restore starts.
    showAddUserForm(window, {});
    QDialog* form = FindDialog("User Form");
    ASSERT_NE(form, nullptr);
    Child<QLineEdit>(form, "fullName")->setText("Amina Wanjiru");
    Child<QLineEdit>(form, "username")->setText("amina");
    Child<QLineEdit>(form, "phone")->setText("0712345678");
    Child<QLineEdit>(form, "password")->setText("pass-word");

    PutMarker();
    ASSERT_TRUE(LookAndWait(true));
    const QString said = Child<QLabel>(Cover(), "restoreLockText")->text();
    // Compared only up to "since ", because the time after it depends on how and in which time
    // zone it is shown.
    EXPECT_TRUE(said.startsWith("A restore is in progress on front-desk (Peter Otieno) since ")) << said.toStdString();
    EXPECT_FALSE(window->centralWidget()->isEnabled()) << "the screen behind is out of reach, reads included";
    // The marker has only just been seen for the first time; a standing heartbeat takes a second
    // look at least `stale` later.
    EXPECT_FALSE(Child<QPushButton>(Cover(), "finishRestore")->isVisible()) << "the heartbeat has not stood still";

    // The form's save is refused with the reason, and the form keeps every entry.
    ASSERT_TRUE(PressButton(form, "Submit"));
    // The form is a dialog of its own, outside the central widget that is disabled, so its button
    // still works and the refusal has to come from the save itself.
    const QString refused = Answer("User Register", "Cannot Register account: A restore is in progress on ");
    EXPECT_TRUE(refused.contains("front-desk (Peter Otieno)")) << refused.toStdString();
    // The same pointer, so the form was kept and not closed and built again.
    ASSERT_EQ(FindDialog("User Form"), form);
    EXPECT_EQ(Child<QLineEdit>(form, "username")->text(), "amina");
    // Mary alone: the refused save stored nothing.
    EXPECT_EQ(store::ReadAll<User>(nullptr).size(), 1u);

    // The restore ends: the window is free again and the same form saves.
    RemoveMarker();
    ASSERT_TRUE(LookAndWait(false));
    EXPECT_TRUE(window->centralWidget()->isEnabled());
    ASSERT_TRUE(PressButton(form, "Submit"));
    Answer("Registration Successful", "amina is added");
    // Mary and Amina, so the second press saved exactly one account.
    EXPECT_EQ(store::ReadAll<User>(nullptr).size(), 2u);
}

TEST_F(RestoreLockTest, AnAdministratorFinishesARestoreWhoseHeartbeatStoodStillFromTheCover)
{
    ASSERT_TRUE(Register("mary", "Mary Wambui", "Admin", "+254700000001", "secret"));
    ASSERT_TRUE(Register("john", "John Kamau", "User", "+254700000002", "secret"));
    // Nobody needs to be logged in here: the cover takes a username and password of its own.
    navigation.showLogin();
    ProcessEvents();
    WatchForRestores(window);
    PutMarker();
    ASSERT_TRUE(LookAndWait(true));
    // The order matters: the look above notes the heartbeat, the sleep lets `stale` pass, and the
    // look below finds the same beat and may call it standing still.
    std::this_thread::sleep_for(restore::Timings().stale);
    CheckForRestoreNow(window);
    ASSERT_TRUE(WaitUntil([&] {
        auto* finish = Child<QPushButton>(Cover(), "finishRestore");
        return finish && finish->isVisible();
    }));
    EXPECT_TRUE(Child<QLabel>(Cover(), "restoreLockText")->text().contains("An administrator can finish it here."));

    // Only an administrator may.
    Child<QLineEdit>(Cover(), "restoreAdminUsername")->setText("john");
    Child<QLineEdit>(Cover(), "restoreAdminPassword")->setText("secret");
    QTest::mouseClick(Child<QPushButton>(Cover(), "finishRestore"), Qt::LeftButton);
    Answer("Restore", "Only an administrator can finish the restore");
    EXPECT_TRUE(Locked());

    Child<QLineEdit>(Cover(), "restoreAdminUsername")->setText("mary");
    Child<QLineEdit>(Cover(), "restoreAdminPassword")->setText("secret");
    QTest::mouseClick(Child<QPushButton>(Cover(), "finishRestore"), Qt::LeftButton);
    // The marker was put by hand and no restore ran behind it, so there is nothing to undo and the
    // message says so.
    Answer("Restore", "The interrupted restore from a backup had not yet changed the books");
    ASSERT_TRUE(WaitUntil([&] { return !Locked(); }));
    bool logged = false;
    // Other actions may have been logged too, so one matching entry is enough. It must name both
    // the administrator who finished, by full name, and the desk whose restore it was.
    for (const Log& l : store::ReadAll<Log>(nullptr))
        logged |= l.Title == "Backup Restore" && l.User == "Mary Wambui" &&
                  l.Action.find("front-desk (Peter Otieno)") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(RestoreLockTest, ANewInstallationRestoresItsOldBooksAndItsAdministratorLogsIn)
{
    struct Case
    {
        const char* name;
        bool fromLoginScreen; // else: a new administrator registered to reach the Backup screen
    };
    for (const Case c : {Case{"from the login screen", true}, Case{"from the Backup screen", false}}) {
        SCOPED_TRACE(c.name);
        EmptyTestDatabase();
        // The first round ends with Mary logged in; the second must not start with her session.
        CurrentUserID = ObjectId{};
        ASSERT_TRUE(Register("mary", "Mary Wambui", "Admin", "+254700000001", "secret"));
        for (int i = 0; i < 3; ++i) {
            Member m;
            m.ID = ObjectId::New();
            m.Personal.FullName = "Member " + std::to_string(i);
            ASSERT_TRUE(AddMember(m));
        }
        backup::BackupOptions options;
        // A folder for each round, so the second backup does not land beside the first.
        options.folder = folder.filePath(c.fromLoginScreen ? "a" : "b").toStdString();
        auto written = backup::Backup(options);
        ASSERT_TRUE(written) << written.error().message;

        // The new installation.
        EmptyTestDatabase();
        // Installed before the restore starts, as it is what brings the window back to the login
        // screen at the end.
        SetAfterRestoreView([&](QWidget* w, const backup::RestoreResult& r) { ShowAfterRestore(w, r, navigation); });
        // The answer must be waiting before the click, which asks for the file.
        dialogs::SetNextFileOpenAnswer(QString::fromStdString(written->path));
        if (c.fromLoginScreen) {
            navigation.showLogin();
            ProcessEvents();
            auto* restoreButton = Child<QPushButton>(Content(), "restoreFromBackup");
            ASSERT_NE(restoreButton, nullptr);
            QTest::mouseClick(restoreButton, Qt::LeftButton);
        } else {
            navigation.showLogin();
            ProcessEvents();
            // This account exists only in the new books. The restore replaces them, so it must be
            // gone afterwards.
            ASSERT_TRUE(Register("newadmin", "New Admin", "Admin", "+254700000009", "other"));
            CurrentUserID = Login("newadmin", "other")->ID;
            navigation.showBackup();
            ProcessEvents();
            QTest::mouseClick(Child<QPushButton>(Content(), "restoreFile"), Qt::LeftButton);
            // Only this way in asks first; from the login screen the restore follows the choice of
            // the file.
            Answer("Restore", "Restoring ", "Yes");
        }
        const QString counts = Answer("Restore", "Restored from the backup made ");
        // The three members added before the backup.
        EXPECT_TRUE(counts.contains("members: 3")) << counts.toStdString();
        // The full stop right after "mary" shows that she is the only user listed and newadmin is
        // not.
        Answer("Restore", "Log in with a user of the restored books: mary.");
        EXPECT_EQ(FindDialog("Access Denied"), nullptr);
        EXPECT_EQ(FindDialog("Error"), nullptr);
        // An ID from the replaced books must not stay logged in.
        EXPECT_TRUE(CurrentUserID.IsZero());

        // The restored administrator logs in and reaches the administrator's screens.
        ASSERT_NE(Child<QLineEdit>(Content(), "username"), nullptr) << "back at the login screen";
        EXPECT_EQ(Child<QPushButton>(Content(), "restoreFromBackup"), nullptr) << "the books hold users now";
        QTest::keyClicks(Child<QLineEdit>(Content(), "username"), "mary");
        QTest::keyClicks(Child<QLineEdit>(Content(), "password"), "secret");
        QTest::mouseClick(Child<QPushButton>(Content(), "Login"), Qt::LeftButton);
        ProcessEvents();
        Answer("Login Successful", "Welcome, mary");
        EXPECT_TRUE(IsAdmin(CurrentUserID, nullptr));
        navigation.showBackup();
        ProcessEvents();
        EXPECT_NE(Child<QWidget>(Content(), "backupView"), nullptr);
        EXPECT_EQ(FindDialog("Access Denied"), nullptr);
        // Dialogs are found by title, so one left open here could be taken for the next round's.
        CloseAllDialogs();
    }
}

} // namespace
} // namespace kivora::testing
