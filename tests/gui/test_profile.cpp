// The user's own profile, opened from the header's settings button.

#include "gui/gui_support.h"

#include "auth/auth.h"
#include "helpers/session.h"
#include "utils/store.h"
#include "views/frame.h"
#include "views/profile.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace kivora::testing {
namespace {

// Resolved once during static initialisation, before SetUp changes the working directory, so a
// relative __FILE__ is still taken from the directory the tests were started in.
const QString kSourceAssets = QFileInfo(QStringLiteral(__FILE__)).dir().absoluteFilePath("../../assets");

// Gives the pixels expected for a picture by scaling it into a 100×100 box with its proportions
// kept: 40×80 becomes 50×100. Going through QPixmap puts both sides of the comparison in a
// pixmap's own format.
QImage Shown(const QImage& picture)
{
    return QPixmap::fromImage(picture).scaled(100, 100, Qt::KeepAspectRatio, Qt::SmoothTransformation).toImage();
}

// Runs each test as a registered, logged-in user inside a temporary working directory that holds
// the default picture. Tests open the settings dialog through the real header button, work it by
// object names and button texts, and then compare labels with the stored user.
class ProfileTest : public GuiDbTest
{
protected:
    void SetUp() override
    {
        GuiDbTest::SetUp();
        // An ASSERT in the base SetUp returns from that function alone, so without this check the
        // steps below would run on a failed setup.
        if (HasFatalFailure())
            return;
        // The default picture is read relative to the working directory, as in the installed program.
        ASSERT_TRUE(workDir.isValid());
        previousDir = QDir::currentPath();
        // QFile::copy does not create directories, so the target folder has to exist first.
        QDir(workDir.path()).mkpath("assets");
        ASSERT_TRUE(QFile::copy(kSourceAssets + "/profile.jpg", workDir.filePath("assets/profile.jpg")));
        QDir::setCurrent(workDir.path());

        ASSERT_TRUE(Register("njeri", "Lucy Njeri", "User", "+254700111222", "secret").has_value());
        // Keeps the record as it was at login. Its Password is later compared with the stored one
        // to show whether a dialog changed it.
        user = Login("njeri", "secret").value_or(User{});
        CurrentUserID = user.ID;
    }

    void TearDown() override
    {
        // Leaves the temporary directory before workDir is destroyed, since some systems cannot
        // remove a directory that is still the current one.
        QDir::setCurrent(previousDir);
        GuiDbTest::TearDown();
    }

    QDialog* OpenFromHeader()
    {
        QWidget* header = Header(window, "Members");
        SetWindowContent(window, header);
        QTest::mouseClick(Child<QToolButton>(header, "profileButton"), Qt::LeftButton);
        return FindDialog("Settings");
    }

    // A label that is not found gives an empty string, so the caller's comparison fails instead of
    // the test crashing.
    QString Label(QDialog* profile, const char* name)
    {
        auto* label = Child<QLabel>(profile, name);
        return label ? label->text() : QString();
    }

    // Returns void because ASSERT macros need it. A failed ASSERT ends this helper only, and the
    // caller goes on to its own checks.
    void ChangePassword(QDialog* profile, const QString& current, const QString& next, const QString& confirm)
    {
        ASSERT_TRUE(PressButton(profile, "Change Password"));
        QDialog* dialog = FindDialog("Change Password");
        ASSERT_NE(dialog, nullptr);
        for (const auto& [name, text] : {std::pair{"currentPassword", current}, std::pair{"newPassword", next},
                                         std::pair{"confirmPassword", confirm}}) {
            auto* field = Child<QLineEdit>(dialog, name);
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->echoMode(), QLineEdit::Password);
            QTest::keyClicks(field, text);
        }
        ASSERT_TRUE(PressButton(dialog, "Save"));
        EXPECT_EQ(FindDialog("Change Password"), nullptr) << "closes whatever the outcome";
    }

    QTemporaryDir workDir;
    QString previousDir;
    User user;
};

TEST_F(ProfileTest, ShowsTheUserAndThePictureOrTheDefault)
{
    const QImage fallback(workDir.filePath("assets/profile.jpg"));
    ASSERT_FALSE(fallback.isNull());
    // The 1:2 shape tells a picture scaled in proportion (50×100) from one stretched to the full
    // square, and PNG brings the colours back unchanged.
    QImage own(40, 80, QImage::Format_RGB32);
    own.fill(Qt::darkGreen);
    ASSERT_TRUE(own.save(workDir.filePath("own.png")));
    // The file exists and has a picture's name but cannot be decoded, so a check for existence
    // alone would not lead to the default picture.
    QFile notAnImage(workDir.filePath("notes.png"));
    ASSERT_TRUE(notAnImage.open(QIODevice::WriteOnly));
    notAnImage.write("not a picture");
    notAnImage.close();

    struct Case
    {
        QString image;
        QImage expected;
    };
    // The paths are relative to the working directory. An empty path, an absent file and an
    // unreadable picture must all end in the default.
    const QList<Case> cases = {
        {"", fallback},
        {"uploads/missing.png", fallback},
        {"notes.png", fallback},
        {"own.png", own},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image.toStdString());
        user.Image = c.image.toStdString();
        // The dialog is not handed this object, so the new path has to be stored before the
        // profile is opened.
        ASSERT_TRUE(UpdateUser(user).has_value());
        QDialog* profile = OpenFromHeader();
        ASSERT_NE(profile, nullptr);
        EXPECT_EQ(Label(profile, "username"), "Username: njeri");
        EXPECT_EQ(Label(profile, "fullname"), "Fullname: Lucy Njeri");
        EXPECT_EQ(Label(profile, "phone"), "Phone: +254700111222");
        EXPECT_EQ(Label(profile, "role"), "Role: User");
        auto* picture = Child<QLabel>(profile, "picture");
        ASSERT_NE(picture, nullptr);
        EXPECT_GE(picture->minimumWidth(), 100);
        EXPECT_EQ(picture->pixmap().toImage(), Shown(c.expected));
        EXPECT_TRUE(PressButton(profile, "Close"));
        // Lets the closing finish before the next round looks for a dialog with the same title.
        ProcessEvents();
    }
}

TEST_F(ProfileTest, SavedDetailsShowAtOnce)
{
    QDialog* profile = OpenFromHeader();
    ASSERT_TRUE(PressButton(profile, "Update Details"));
    QDialog* edit = FindDialog("Update User Details");
    ASSERT_NE(edit, nullptr);
    auto* fullname = Child<QLineEdit>(edit, "fullname");
    auto* phone = Child<QLineEdit>(edit, "phone");
    EXPECT_EQ(fullname->text(), "Lucy Njeri");
    EXPECT_EQ(phone->placeholderText(), "Enter Phone");
    // keyClicks adds to the text already in the field, so the old number has to go first.
    phone->clear();
    QTest::keyClicks(phone, "+254711222333");
    ASSERT_TRUE(PressButton(edit, "Save"));

    QDialog* success = FindDialog("Success");
    ASSERT_NE(success, nullptr);
    EXPECT_EQ(DialogText(success), "User details updated successfully.");
    // This is the profile dialog opened before the edit, so its label must have been refreshed in
    // place.
    EXPECT_EQ(Label(profile, "phone"), "Phone: +254711222333");
    const User stored = GetUserByID(user.ID, nullptr);
    EXPECT_EQ(stored.Phone, "+254711222333");
    // Saving details must carry the stored password over untouched.
    EXPECT_EQ(stored.Password, user.Password);
    EXPECT_EQ(stored.Role, "User");

    // Cancel leaves everything as it was.
    PressButton(success, "OK");
    ASSERT_TRUE(PressButton(profile, "Update Details"));
    edit = FindDialog("Update User Details");
    Child<QLineEdit>(edit, "fullname")->setText("Changed");
    ASSERT_TRUE(PressButton(edit, "Cancel"));
    EXPECT_EQ(GetUserByID(user.ID, nullptr).FullName, "Lucy Njeri");
    // The first save's message was closed with OK above, so one found here would come from the
    // cancelled edit.
    EXPECT_EQ(FindDialog("Success"), nullptr);
}

// Some rows break two rules at once to show which is checked first: a wrong current password beats
// a mismatch, and so does reusing the old password. Each rejected attempt must leave the stored
// password as it was.
TEST_F(ProfileTest, PasswordChecksComeInOrder)
{
    // HashPassword refuses 73 characters. The expected text is taken from its own error, so the
    // dialog has to pass that message on unchanged.
    const std::string tooLong(73, 'x');
    struct Case
    {
        QString current, next, confirm, error;
    };
    const QList<Case> cases = {
        {"wrong", "secret", "secret", "old password is incorrect"},
        {"wrong", "new1", "other", "old password is incorrect"},
        {"secret", "secret", "different", "new password cannot be the same as the old password"},
        {"secret", "new1", "new2", "new password and confirm password do not match"},
        {"secret", QString::fromStdString(tooLong), QString::fromStdString(tooLong),
         QString::fromStdString(HashPassword(tooLong).error().message)},
    };
    QDialog* profile = OpenFromHeader();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.toStdString());
        ChangePassword(profile, c.current, c.next, c.confirm);
        ASSERT_EQ(FindDialogs("Error").size(), 1);
        EXPECT_EQ(DialogText(FindDialog("Error")), c.error);
        EXPECT_EQ(FindDialog("Success"), nullptr);
        EXPECT_EQ(GetUserByID(user.ID, nullptr).Password, user.Password);
        // Closed each round, so that the count of one error above covers the current attempt
        // alone.
        PressButton(FindDialog("Error"), "OK");
    }
}

// Although the message asks for a new login, the session and the open settings dialog both stay.
// The two logins at the end show that the stored password was really replaced.
TEST_F(ProfileTest, ChangedPasswordKeepsTheUserLoggedIn)
{
    QDialog* profile = OpenFromHeader();
    ChangePassword(profile, "secret", "n3w-pass", "n3w-pass");
    QDialog* success = FindDialog("Success");
    ASSERT_NE(success, nullptr);
    EXPECT_EQ(DialogText(success), "Password changed successfully. Please log in again.");
    EXPECT_EQ(CurrentUserID, user.ID);
    EXPECT_EQ(FindDialog("Settings"), profile);
    EXPECT_FALSE(Login("njeri", "secret").has_value());
    EXPECT_TRUE(Login("njeri", "n3w-pass").has_value());
}

} // namespace
} // namespace kivora::testing
