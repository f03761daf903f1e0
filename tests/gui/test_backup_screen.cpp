// The "Backup" screen as an administrator uses it: back up into a folder chosen once, verify and
// restore a file (with the confirmation that names what is replaced, when the backup was made and
// that work done since goes), damaged files refused with their message, the passphrase typed twice
// and kept for the daily backup, and the daily offer on the first administrator login of a day.

#include "gui/gui_support.h"

#include "auth/auth.h"
#include "helpers/session.h"
#include "utils/backup.h"
#include "utils/restoreMarker.h"
#include "utils/store.h"
#include "views/backup.h"
#include "views/dialogs.h"
#include "views/login.h"

#include <QDialog>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace kivora::testing {
namespace {

class BackupScreenTest : public GuiDbTest
{
protected:
    void SetUp() override
    {
        GuiDbTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(EnterWorkingFolder());
        ASSERT_TRUE(Register("mary", "Mary Wambui", "Admin", "+254700000001", "secret"));
        CurrentUserID = Login("mary", "secret")->ID;
        ASSERT_TRUE(folder.isValid());
        using namespace std::chrono_literals;
        restore::SetTimingForTesting({100ms, 2000ms, 400ms});
    }
    void TearDown() override
    {
        restore::SetTimingForTesting({});
        SetAfterAdministratorLogin({});
        SetAfterRestoreView({});
        GuiDbTest::TearDown();
    }

    void AddMembers(int n)
    {
        for (int i = 0; i < n; ++i) {
            Member m;
            m.ID = ObjectId::New();
            m.Personal.FullName = "Member " + std::to_string(i);
            m.Account.AccountType = "Shares";
            ASSERT_TRUE(AddMember(m));
        }
    }

    void Click(const char* name)
    {
        auto* button = Child<QPushButton>(Content(), name);
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    void Type(const char* name, const QString& text)
    {
        auto* entry = Child<QLineEdit>(Content(), name);
        ASSERT_NE(entry, nullptr) << name;
        entry->clear();
        QTest::keyClicks(entry, text);
        QTest::keyClick(entry, Qt::Key_Tab); // leaves the entry: the folder is remembered
    }

    // Waits for the dialog with `title` whose text starts with `start`, answers it with `button`.
    QString Answer(const QString& title, const QString& start, const QString& button = "OK")
    {
        QDialog* dialog = nullptr;
        EXPECT_TRUE(WaitUntil(
            [&] {
                dialog = FindDialog(title);
                return dialog && DialogText(dialog).startsWith(start);
            },
            30000))
            << title.toStdString() << ": " << (dialog ? DialogText(dialog).toStdString() : "none");
        const QString text = dialog ? DialogText(dialog) : QString();
        EXPECT_TRUE(PressButton(dialog, button)) << button.toStdString();
        ProcessEvents();
        return text;
    }

    int RecentRows()
    {
        auto* table = Child<QTableWidget>(Content(), "recentBackups");
        return table ? table->rowCount() : -1;
    }

    QTemporaryDir folder;
};

TEST_F(BackupScreenTest, BackUpVerifyAndRestoreFromTheScreen)
{
    AddMembers(3);
    navigation.showBackup();
    ProcessEvents();
    ASSERT_NE(Child<QWidget>(Content(), "backupView"), nullptr);
    EXPECT_EQ(RecentRows(), 0);

    Type("backupFolder", folder.path());
    Click("backUpNow");
    const QString told = Answer("Backup", "Backup written to ");
    ASSERT_TRUE(WaitUntil([&] { return RecentRows() == 1; }));
    const auto files = backup::ListBackups(folder.path().toStdString());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(told.contains(QString::fromStdString(files[0].path)));
    // The folder is remembered for the next visit.
    navigation.showBackup();
    ProcessEvents();
    EXPECT_EQ(Child<QLineEdit>(Content(), "backupFolder")->text(), folder.path());
    EXPECT_EQ(RecentRows(), 1);
    if (const QString shots = qEnvironmentVariable("KIVORA_SCREENSHOT_DIR"); !shots.isEmpty()) {
        window->resize(900, 560);
        ProcessEvents();
        window->grab().save(QDir(shots).filePath("backup-screen.png"));
    }

    dialogs::SetNextFileOpenAnswer(QString::fromStdString(files[0].path));
    Click("verifyFile");
    Answer("Verify", QString::fromStdString(files[0].name) + " is sound: made ");

    // A damaged copy is refused with its message, and nothing is asked or changed.
    const QString damaged = folder.filePath("damaged.tar.gz");
    QFile::copy(QString::fromStdString(files[0].path), damaged);
    QFile::resize(damaged, QFileInfo(damaged).size() / 2);
    dialogs::SetNextFileOpenAnswer(damaged);
    Click("restoreFile");
    Answer("Restore", "The backup file is truncated");
    EXPECT_EQ(CountMembers(nullptr), 3);

    // Over the books: the confirmation names what is replaced; "Yes" restores; the counts are shown.
    const Member extra = [] {
        Member m;
        m.ID = ObjectId::New();
        m.Personal.FullName = "Joined later";
        return m;
    }();
    ASSERT_TRUE(AddMember(extra));
    dialogs::SetNextFileOpenAnswer(QString::fromStdString(files[0].path));
    Click("restoreFile");
    const QString question = Answer("Restore", "Restoring " + QString::fromStdString(files[0].name) + ", made ", "Yes");
    EXPECT_TRUE(question.contains(" replaces the books now in the database: ")) << question.toStdString();
    EXPECT_TRUE(question.contains("members (4)")) << question.toStdString();
    // When the backup was made, and that work done since then goes.
    auto verified = backup::Verify(files[0].path, "");
    ASSERT_TRUE(verified);
    EXPECT_TRUE(question.contains(", made " + QString::fromStdString(verified->manifest.createdLocal) + ", "))
        << question.toStdString();
    EXPECT_TRUE(question.contains("Work done since " + QString::fromStdString(verified->manifest.createdLocal) +
                                  " is replaced by the backup's"))
        << question.toStdString();
    const QString counts = Answer("Restore", "Restored from the backup made ");
    EXPECT_TRUE(counts.contains("members: 3")) << counts.toStdString();
    EXPECT_EQ(CountMembers(nullptr), 3);
    // The books as they were went into the backup folder first.
    EXPECT_TRUE(WaitUntil([&] { return RecentRows() == 2; }));

    std::vector<std::string> titles;
    for (const Log& entry : GetAllLogs(nullptr))
        titles.push_back(entry.Title + "/" + entry.Status + "/" + entry.User);
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Backup/SUCCESS/Mary Wambui"), titles.end());
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Backup Restore/SUCCESS/Mary Wambui"), titles.end());
}

// A passphrase that seals a backup is typed twice; one kept for the daily backup seals the day's
// offered backup, and opens it again with the field left empty.
TEST_F(BackupScreenTest, ThePassphraseIsTypedTwiceAndTheDailyBackupUsesTheKeptOne)
{
    AddMembers(2);
    navigation.showBackup();
    ProcessEvents();
    Type("backupFolder", folder.path());
    EXPECT_EQ(Child<QLabel>(Content(), "dailyPassphraseState")->text(), "The daily backup is not encrypted.");

    Type("passphrase", "harambee savings");
    Type("confirmPassphrase", "harambee saving");
    Click("backUpNow");
    Answer("Backup", "The two passphrases differ: type the same passphrase in both fields.");
    Click("keepDailyPassphrase");
    Answer("Backup", "The two passphrases differ");
    EXPECT_TRUE(backup::ListBackups(folder.path().toStdString()).empty());
    EXPECT_EQ(backup::DailyPassphrase(), "");

    Type("confirmPassphrase", "harambee savings");
    Click("keepDailyPassphrase");
    Answer("Backup", "The daily backup will be encrypted with this passphrase. It is kept in ");
    EXPECT_EQ(backup::DailyPassphrase(), "harambee savings");
    EXPECT_EQ(Child<QLabel>(Content(), "dailyPassphraseState")->text(),
              "The daily backup is encrypted with the passphrase kept for it.");

    OfferDailyBackup(window);
    ProcessEvents();
    ASSERT_TRUE(PressButton(FindDialog("Backup"), "Back up now"));
    Answer("Backup", "Backup written to ");
    const auto files = backup::ListBackups(folder.path().toStdString());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].name.ends_with("-auto.tar.gz.enc")) << files[0].name;

    Type("passphrase", "");
    Type("confirmPassphrase", "");
    dialogs::SetNextFileOpenAnswer(QString::fromStdString(files[0].path));
    Click("verifyFile");
    Answer("Verify", QString::fromStdString(files[0].name) + " is sound: made ");
}

TEST_F(BackupScreenTest, TheFirstAdministratorLoginOfTheDayOffersABackup)
{
    SetAfterAdministratorLogin(OfferDailyBackup);
    auto logIn = [&] {
        CurrentUserID = ObjectId{};
        navigation.showLogin();
        ProcessEvents();
        QTest::keyClicks(Child<QLineEdit>(Content(), "username"), "mary");
        QTest::keyClicks(Child<QLineEdit>(Content(), "password"), "secret");
        QTest::mouseClick(Child<QPushButton>(Content(), "Login"), Qt::LeftButton);
        ProcessEvents();
    };

    // Nothing to lose yet: no offer.
    logIn();
    EXPECT_EQ(FindDialog("Backup"), nullptr);
    CloseAllDialogs();

    AddMembers(2);
    backup::Settings settings;
    settings.folder = folder.path().toStdString();
    ASSERT_TRUE(backup::SaveSettings(settings));
    logIn();
    // The offer waits for the welcome to be closed: one message at a time.
    EXPECT_EQ(FindDialog("Backup"), nullptr);
    ASSERT_TRUE(PressButton(FindDialog("Login Successful"), "OK"));
    ProcessEvents();
    QDialog* offer = FindDialog("Backup");
    ASSERT_NE(offer, nullptr);
    EXPECT_EQ(DialogText(offer), "No backup of the books was made today. Back up now?");
    ASSERT_TRUE(PressButton(offer, "Back up now"));
    Answer("Backup", "Backup written to ");
    const auto files = backup::ListBackups(settings.folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].name.ends_with("-auto.tar.gz")) << files[0].name;
    CloseAllDialogs();

    // Asked once a day: the next login goes without.
    logIn();
    EXPECT_EQ(FindDialog("Backup"), nullptr);
}

} // namespace
} // namespace kivora::testing
