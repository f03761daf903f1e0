/*
 * Drives the user forms, the organisation details form and the logo dialog through their widgets,
 * then checks the dialogs, reload counts and stored rows that result. Forms open on the fixture's
 * window, their fields are found by object name, and a press of "Submit" starts the code under
 * test. Results are read back from the database or the disk rather than from the form. The reload
 * callback passed to a form only bumps a counter, which tells a refused action that refreshes the
 * list from one that doesn't. The details tests use relative paths such as "uploads/details", so
 * they need the working folder their fixture enters first.
 */
#include "gui/gui_support.h"

#include "auth/auth.h"
#include "models/options.h"
#include "utils/store.h"
#include "views/dialogs.h"
#include "views/parameters.h"
#include "views/users.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace kivora;
using namespace kivora::testing;

namespace {

// The title does double duty: it is the key by which the dialog is found, so a wrong title shows
// up as a missing dialog rather than as a text mismatch.
struct Message
{
    QString title;
    QString text;
};

// The one dialog with `title` must be open and say `text`; it is closed afterwards.
void ExpectMessage(const Message& expected)
{
    QDialog* dialog = FindDialog(expected.title);
    // ASSERT leaves only this helper. The calling test carries on with its later checks after a
    // missing dialog, so one wrong message can be followed by more failures.
    ASSERT_NE(dialog, nullptr) << "no dialog titled " << expected.title.toStdString();
    EXPECT_EQ(DialogText(dialog).toStdString(), expected.text.toStdString());
    PressButton(dialog, QStringLiteral("OK"));
    ProcessEvents();
}

// ASSERT macros work only in functions returning void, so a missing field is recorded with EXPECT
// and the null pointer still goes back to the caller. The field name in the failure text tells
// which lookup went wrong.
QLineEdit* Entry(QDialog* dialog, const char* name)
{
    auto* entry = Child<QLineEdit>(dialog, QString::fromLatin1(name));
    EXPECT_NE(entry, nullptr) << name;
    return entry;
}

QComboBox* RoleChooser(QDialog* dialog)
{
    auto* chooser = Child<QComboBox>(dialog, QStringLiteral("role"));
    EXPECT_NE(chooser, nullptr);
    return chooser;
}

std::vector<User> StoredUsers()
{
    return GetAllUsers(nullptr);
}

// ---- Adding users -------------------------------------------------------------------------------

struct AddUserCase
{
    const char* name;
    std::string fullName, username, phone, password;
    std::optional<int> role; // index to choose; nullopt leaves the chooser as it opened
    Message message;
    // Fixes two counts as well as the outcome: true means one reload and one stored user, false
    // means none of either.
    bool added;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name where it
// would otherwise dump the struct's bytes. It has to stay in the same namespace as the struct.
void PrintTo(const AddUserCase& c, std::ostream* os)
{
    *os << c.name;
}

// The database fixture supplies the window and the storage, and WithParamInterface adds GetParam()
// to it without a second test base class.
class AddUserForm : public GuiDbTest, public ::testing::WithParamInterface<AddUserCase>
{
};

// Runs once per case: fill the form, submit, check the message, then compare the database with the
// typed values. The stored user count of 0 or 1 relies on the test starting with an empty user
// table.
TEST_P(AddUserForm, ChecksFieldsThenRegisters)
{
    const AddUserCase& c = GetParam();
    int reloads = 0;
    showAddUserForm(window, [&] { ++reloads; });
    QDialog* form = FindDialog(QStringLiteral("User Form"));
    ASSERT_NE(form, nullptr);
    // The chooser opens on "User", so leaving it alone counts as a valid choice. The placeholder
    // is visible only when the index is -1, which the NoRole case sets.
    EXPECT_EQ(RoleChooser(form)->currentText(), QStringLiteral("User"));
    EXPECT_EQ(RoleChooser(form)->placeholderText(), QStringLiteral("(Select one)"));
    EXPECT_EQ(Entry(form, "password")->echoMode(), QLineEdit::Password);

    Entry(form, "fullName")->setText(QString::fromStdString(c.fullName));
    Entry(form, "username")->setText(QString::fromStdString(c.username));
    Entry(form, "phone")->setText(QString::fromStdString(c.phone));
    Entry(form, "password")->setText(QString::fromStdString(c.password));
    // Tests whether a role is present, not its value. Index 0 is therefore applied like any other,
    // and -1 clears the selection, which differs from nullopt, where the opening choice stays.
    if (c.role)
        RoleChooser(form)->setCurrentIndex(*c.role);
    ASSERT_TRUE(PressButton(form, QStringLiteral("Submit")));

    ExpectMessage(c.message);
    EXPECT_EQ(reloads, c.added ? 1 : 0);
    EXPECT_NE(FindDialog(QStringLiteral("User Form")), nullptr) << "submitting never closes the form";

    const std::vector<User> users = StoredUsers();
    // Must be an ASSERT, because the lines below index users[0] and would read past the end of an
    // empty vector.
    ASSERT_EQ(users.size(), c.added ? 1u : 0u);
    if (c.added) {
        EXPECT_EQ(users[0].Username, c.username);
        EXPECT_EQ(users[0].FullName, c.fullName);
        EXPECT_EQ(users[0].Phone, c.phone);
        // Roles is indexed only for cases that add a user, so the -1 of NoRole doesn't get here.
        // The Admin case passes 0 and expects the first entry; untouched cases expect the literal
        // "User".
        EXPECT_EQ(users[0].Role, c.role ? std::string(options::Roles[*c.role]) : "User");
        // The stored value is a bcrypt hash with its own salt, so it can't be compared with the
        // typed text and has to be verified against it.
        EXPECT_TRUE(CheckPasswordHash(c.password, users[0].Password));
        EXPECT_TRUE(users[0].Image.empty());
    }
}

// One message covers every blank input, including a cleared role, so the five cases that use it
// differ only in which input is missing.
const Message kRequired{"User Register", "All fields are required"};

// Each refused case for a blank input has exactly one gap, so it can fail for that reason alone.
// SpacesArePassword shows that input isn't trimmed: three spaces pass as a password and " Amina "
// is stored with its spaces. The last two cases sit on either side of the bcrypt limit, where 72
// bytes register and 73 are refused with the hashing error. The lambda turns each case name into
// the test's suffix, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddUserForm,
    ::testing::Values(
        AddUserCase{"NoFullName", "", "amina", "0712345678", "secret", {}, kRequired, false},
        AddUserCase{"NoUsername", "Amina Wanjiru", "", "0712345678", "secret", {}, kRequired, false},
        AddUserCase{"NoPhone", "Amina Wanjiru", "amina", "", "secret", {}, kRequired, false},
        AddUserCase{"NoPassword", "Amina Wanjiru", "amina", "0712345678", "", {}, kRequired, false},
        AddUserCase{"NoRole", "Amina Wanjiru", "amina", "0712345678", "secret", -1, kRequired, false},
        AddUserCase{"RoleUntouched",
                    "Amina Wanjiru",
                    "amina",
                    "0712345678",
                    "secret",
                    {},
                    {"Registration Successful", "amina is added"},
                    true},
        AddUserCase{
            "Admin", "Otieno", "otieno", "0722000000", "pw", 0, {"Registration Successful", "otieno is added"}, true},
        AddUserCase{"SpacesArePassword",
                    " Amina ",
                    "amina",
                    "0712345678",
                    "   ",
                    {},
                    {"Registration Successful", "amina is added"},
                    true},
        AddUserCase{"Password72Bytes",
                    "Amina Wanjiru",
                    "amina",
                    "0712345678",
                    std::string(72, 'p'),
                    {},
                    {"Registration Successful", "amina is added"},
                    true},
        AddUserCase{"Password73Bytes",
                    "Amina Wanjiru",
                    "amina",
                    "0712345678",
                    std::string(73, 'p'),
                    {},
                    {"User Register", "Cannot Register account: bcrypt: password length exceeds 72 bytes"},
                    false}),
    [](const ::testing::TestParamInfo<AddUserCase>& info) { return std::string(info.param.name); });

using AddUserFormDuplicate = GuiDbTest;

TEST_F(AddUserFormDuplicate, NamesTheTakenUsernameAndAddsNothing)
{
    // The first user is registered directly, without the form, so the reload counter still stands
    // at zero when the form opens.
    ASSERT_TRUE(Register("amina", "Amina Wanjiru", "Admin", "0712345678", "first").has_value());
    int reloads = 0;
    showAddUserForm(window, [&] { ++reloads; });
    QDialog* form = FindDialog(QStringLiteral("User Form"));
    ASSERT_NE(form, nullptr);
    // Every field but the username differs from the stored user, so the refusal can only come from
    // the username.
    Entry(form, "fullName")->setText(QStringLiteral("Someone Else"));
    Entry(form, "username")->setText(QStringLiteral("amina"));
    Entry(form, "phone")->setText(QStringLiteral("0799999999"));
    Entry(form, "password")->setText(QStringLiteral("second"));
    ASSERT_TRUE(PressButton(form, QStringLiteral("Submit")));

    ExpectMessage({"Duplicate Error", "Username: amina already exists"});
    EXPECT_EQ(reloads, 0);
    const std::vector<User> users = StoredUsers();
    ASSERT_EQ(users.size(), 1u);
    // The full name tells the two apart: it proves that the surviving row is the first one and
    // that the refused submit didn't overwrite it.
    EXPECT_EQ(users[0].FullName, "Amina Wanjiru");
}

// ---- Editing users ------------------------------------------------------------------------------

struct EditUserCase
{
    const char* name;
    // Goes straight to Register, so it may hold a role the chooser doesn't offer, such as
    // "Teller".
    std::string storedRole;
    int expectedInitialRole;        // index shown when the form opens; -1 for none
    std::string fullName, phone;    // typed over the stored ones
    std::optional<int> role;        // chosen; nullopt leaves it
    bool deletedMeanwhile;          // the user is gone before "Submit"
    std::optional<Message> message; // nullopt: the error dialog
    std::string storedRoleAfter;    // when the update went through
    bool updated;
};

void PrintTo(const EditUserCase& c, std::ostream* os)
{
    *os << c.name;
}

class EditUserForm : public GuiDbTest, public ::testing::WithParamInterface<EditUserCase>
{
};

// Opens the form on a stored user, types over the name and phone, and submits. The row is then
// compared as a whole, so a change to a field the form should leave alone fails too.
TEST_P(EditUserForm, WritesNameRoleAndPhoneAndAlwaysReloads)
{
    const EditUserCase& c = GetParam();
    ASSERT_TRUE(Register("amina", "Amina Wanjiru", c.storedRole, "0712345678", "secret").has_value());
    // Read back from the database so that it carries the real ID and password hash. The form, the
    // deletion and the final comparison all use this snapshot.
    const User stored = StoredUsers().at(0);

    int reloads = 0;
    showEditUserForm(window, stored, [&] { ++reloads; });
    QDialog* form = FindDialog(QStringLiteral("User Update Form"));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Entry(form, "fullName")->text(), QStringLiteral("Amina Wanjiru"));
    EXPECT_EQ(Entry(form, "phone")->text(), QStringLiteral("0712345678"));
    EXPECT_EQ(RoleChooser(form)->currentIndex(), c.expectedInitialRole);

    Entry(form, "fullName")->setText(QString::fromStdString(c.fullName));
    Entry(form, "phone")->setText(QString::fromStdString(c.phone));
    if (c.role)
        RoleChooser(form)->setCurrentIndex(*c.role);
    // The deletion falls between opening and submitting, so the form still holds a user whose row
    // is gone and the update has nothing to match.
    if (c.deletedMeanwhile)
        ASSERT_TRUE(DeleteUser(stored.ID, nullptr).has_value());
    ASSERT_TRUE(PressButton(form, QStringLiteral("Submit")));

    if (c.message)
        ExpectMessage(*c.message);
    else
        ExpectMessage({"Error", QString::fromStdString(Error::NotFound().message)});
    // One reload is expected even after a refused or failed edit, unlike the add form, which
    // reloads only after a success.
    EXPECT_EQ(reloads, 1);

    const std::vector<User> users = StoredUsers();
    if (c.deletedMeanwhile) {
        EXPECT_TRUE(users.empty());
        return;
    }
    ASSERT_EQ(users.size(), 1u);
    // Starts from the snapshot and changes only what an accepted edit may write. For a refused
    // edit it stays equal to the snapshot, so a partial write, such as the new name in
    // EmptiedPhone, would be caught.
    User expected = stored;
    if (c.updated) {
        expected.FullName = c.fullName;
        expected.Phone = c.phone;
        expected.Role = c.storedRoleAfter;
    }
    EXPECT_EQ(users[0], expected); // username, password and image as they were
}

// Index 0 is "Admin" and 1 is "User", so the Updates case moves the user from 1 to 0. "Teller"
// matches no entry, so the chooser opens at -1; the edit is still accepted and stores an empty
// role, since only name and phone count as required here. UserGone has no message of its own and
// so expects the error dialog.
INSTANTIATE_TEST_SUITE_P(
    Cases, EditUserForm,
    ::testing::Values(EditUserCase{"Updates", "User", 1, "Amina W.", "0700111222", 0, false,
                                   Message{"Success", "User updated successfully!"}, "Admin", true},
                      EditUserCase{"EmptiedPhone",
                                   "User",
                                   1,
                                   "Amina W.",
                                   "",
                                   {},
                                   false,
                                   Message{"User Edit", "All fields are required"},
                                   "",
                                   false},
                      EditUserCase{"EmptiedName",
                                   "Admin",
                                   0,
                                   "",
                                   "0700111222",
                                   {},
                                   false,
                                   Message{"User Edit", "All fields are required"},
                                   "",
                                   false},
                      EditUserCase{"RoleOutsideOptionsStoredEmpty",
                                   "Teller",
                                   -1,
                                   "Amina Wanjiru",
                                   "0712345678",
                                   {},
                                   false,
                                   Message{"Success", "User updated successfully!"},
                                   "",
                                   true},
                      EditUserCase{"UserGone", "User", 1, "Amina W.", "0700111222", {}, true, std::nullopt, "", false}),
    [](const ::testing::TestParamInfo<EditUserCase>& info) { return std::string(info.param.name); });

// ---- Organisation details -----------------------------------------------------------------------

// Runs a test inside a fresh working directory with "uploads" and the fallback picture, and
// puts the old one back afterwards.
class DetailsTest : public GuiDbTest
{
protected:
    void SetUp() override
    {
        GuiDbTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it must be checked
        // here before going on.
        if (HasFatalFailure())
            return;
        // Has to come before the mkpath calls: they use relative paths and would otherwise create
        // folders in the directory the test was started from.
        ASSERT_TRUE(EnterWorkingFolder());
        ASSERT_TRUE(QDir().mkpath(QStringLiteral("uploads")));
        ASSERT_TRUE(QDir().mkpath(QStringLiteral("assets")));
        // Its colour and its 40 by 20 size both differ from the 32 by 32 pictures the tests write,
        // so the fallback can't be mistaken for one of them.
        ASSERT_TRUE(Picture(Qt::darkGreen, 40, 20).save(QStringLiteral("assets/logo.png"), "PNG"));
    }

    static QImage Picture(Qt::GlobalColor color, int width = 32, int height = 32)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(color);
        return image;
    }
    // A picture file in the working directory (absolute path), written as `format`.
    QString WritePicture(const QString& name, const char* format = "PNG", Qt::GlobalColor color = Qt::red)
    {
        const QString path = QDir::current().absoluteFilePath(name);
        // The format argument decides the bytes, not the file name, so "lower.png" can be written
        // with BMP data inside.
        EXPECT_TRUE(Picture(color).save(path, format));
        return path;
    }

    // Logo file names end in the Unix time, so a fixed clock makes them predictable: 1700000000
    // gives "Kivora Sacco_1700000000.png". The value is captured by copy because the lambda
    // outlives this call.
    static void PinClock(std::int64_t unixSeconds)
    {
        SetClockForTesting(
            [unixSeconds] { return std::chrono::system_clock::time_point(std::chrono::seconds(unixSeconds)); });
    }

    // Without a record the form adds; with one it edits that record. The callback counts into the
    // member, so the count runs on across all forms opened in one test unless it is reset.
    QDialog* OpenForm(std::optional<Parameters> existing)
    {
        showParametersForm(window, std::move(existing), [this] { ++reloads; });
        QDialog* form = FindDialog(QStringLiteral("Details Form"));
        EXPECT_NE(form, nullptr);
        return form;
    }
    // Answers the picker with `path` and presses "Select Logo".
    static void ChooseLogo(QDialog* form, const QString& path)
    {
        // The answer must be in place before the press, because the press is what asks for a file.
        dialogs::SetNextFileOpenAnswer(path);
        ASSERT_TRUE(PressButton(form, QStringLiteral("Select Logo")));
    }
    // Sets every text field but leaves the logo alone, so a test can submit an otherwise complete
    // form without one.
    static void Fill(QDialog* form, const QString& name)
    {
        Child<QLineEdit>(form, QStringLiteral("name"))->setText(name);
        Child<QLineEdit>(form, QStringLiteral("email"))->setText(QStringLiteral("info@kivora.co.ke"));
        Child<QLineEdit>(form, QStringLiteral("phone"))->setText(QStringLiteral("+254712345678"));
        Child<QLineEdit>(form, QStringLiteral("address"))->setText(QStringLiteral("P.O. BOX 9, VOI - KENYA"));
        Child<QLineEdit>(form, QStringLiteral("website"))->setText(QStringLiteral("https://kivora.co.ke"));
        Child<QLineEdit>(form, QStringLiteral("motto"))->setText(QStringLiteral("Saving together"));
    }
    static void Submit(QDialog* form) { ASSERT_TRUE(PressButton(form, QStringLiteral("Submit"))); }

    // A stored record whose logo file exists under uploads/details.
    Parameters StoreDetails(const QString& logoName = QStringLiteral("Old Sacco_1000.png"))
    {
        EXPECT_TRUE(QDir().mkpath(QStringLiteral("uploads/details")));
        const QString logo = QStringLiteral("uploads/details/") + logoName;
        EXPECT_TRUE(Picture(Qt::blue).save(logo, "PNG"));
        Parameters record;
        record.ID = ObjectId::New();
        record.Name = "Old Sacco";
        record.Logo = logo.toStdString();
        // A fixed past date makes a later change to UpdatedAt visible, while CreatedAt can be
        // checked for staying the same.
        record.CreatedAt = record.UpdatedAt = DateTime::FromCivil(2024, 1, 2, 3, 4, 5);
        EXPECT_TRUE(AddParameters(record).has_value());
        return record;
    }

    // Reads the rows again on each call, so a result taken before a submit doesn't reflect it.
    static std::vector<Parameters> Stored() { return GetParameters(nullptr); }

    int reloads = 0;
};

TEST_F(DetailsTest, AddStoresTheRecordWithACopiedLogo)
{
    // Pinned before the submit, since the copied logo's name takes its number from the clock.
    PinClock(1700000000);
    QDialog* form = OpenForm(std::nullopt);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(QDir(QStringLiteral("uploads/details")).exists()) << "the form makes the logo folder";
    ASSERT_NE(Child<QWidget>(form, QStringLiteral("defaultLogo")), nullptr);

    // The picture lies outside the logo folder, so the stored path below can only point to a copy.
    ChooseLogo(form, WritePicture(QStringLiteral("chosen.png")));
    // The preview now shows the chosen picture instead of the grey box.
    EXPECT_EQ(Child<QWidget>(form, QStringLiteral("defaultLogo")), nullptr);
    QWidget* preview = Child<QWidget>(form, QStringLiteral("picture"));
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->minimumSize(), QSize(100, 100));

    Fill(form, QStringLiteral("Kivora Sacco"));
    Submit(form);
    ExpectMessage({"Success", "Details Added"});
    EXPECT_EQ(reloads, 1);

    const std::vector<Parameters> stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].Name, "Kivora Sacco");
    EXPECT_EQ(stored[0].Email, "info@kivora.co.ke");
    EXPECT_EQ(stored[0].Phone, "+254712345678");
    EXPECT_EQ(stored[0].Address, "P.O. BOX 9, VOI - KENYA");
    EXPECT_EQ(stored[0].Website, "https://kivora.co.ke");
    EXPECT_EQ(stored[0].Motto, "Saving together");
    // The path is the typed name, an underscore, the pinned seconds and the extension of the
    // chosen file.
    EXPECT_EQ(stored[0].Logo, "uploads/details/Kivora Sacco_1700000000.png");
    EXPECT_FALSE(stored[0].CreatedAt.IsZero());
    EXPECT_EQ(stored[0].CreatedAt, stored[0].UpdatedAt);
    // Reads the copy from disk, which proves that the file exists at the stored path and holds PNG
    // data.
    EXPECT_EQ(QImageReader(QString::fromStdString(stored[0].Logo)).format(), QByteArray("png"));
}

// Covers three ways to reach a second record: one stored before the form opens, one stored while
// it is open, and a second submit of the same form. In each, the last submit must be refused, so
// the check has to happen at submit time and not just on opening.
TEST_F(DetailsTest, OnlyOneRecordEverExists)
{
    struct Case
    {
        const char* name;
        bool storedBeforeOpening;
        bool storedWhileOpen;
        int submits;
    };
    const Case cases[] = {
        {"OneAlreadyStored", true, false, 1},
        {"AddedElsewhereWhileOpen", false, true, 1},
        {"SubmitTwice", false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one test body, so the rows and the counter are cleared by hand;
        // otherwise the first case's record would make the later ones fail.
        EmptyTestDatabase();
        reloads = 0;
        if (c.storedBeforeOpening)
            StoreDetails();
        QDialog* form = OpenForm(std::nullopt);
        ASSERT_NE(form, nullptr);
        ChooseLogo(form, WritePicture(QStringLiteral("chosen.png")));
        Fill(form, QStringLiteral("Kivora Sacco"));
        if (c.storedWhileOpen)
            StoreDetails();
        // Runs submits - 1 times, for the submits that must succeed. With submits = 2 there is one
        // success here and one refusal below, giving two reloads; with 1 the loop is skipped.
        for (int i = 1; i < c.submits; ++i) {
            Submit(form);
            ExpectMessage({"Success", "Details Added"});
        }
        Submit(form);
        ExpectMessage({"Bank Details", "Details already added"});
        EXPECT_EQ(reloads, c.submits) << "a refused add still reloads the list";
        EXPECT_EQ(Stored().size(), 1u);
        // The form stays open after a submit and dialogs are looked up by title, so it is closed
        // here to let the next case find its own.
        PressButton(form, QStringLiteral("Cancel"));
        ProcessEvents();
    }
}

// A record is already stored in both cases. The Add case still expects the logo message and not
// "Details already added", so the logo check must come first. The Edit case shows that the
// record's existing logo doesn't count: a picture has to be chosen in the form each time it is
// opened.
TEST_F(DetailsTest, SavingWithoutALogoIsRefused)
{
    const Parameters existing = StoreDetails();
    struct Case
    {
        const char* name;
        std::optional<Parameters> existing;
        Message message;
    };
    const Case cases[] = {
        {"Add", std::nullopt, {"Bank Register", "Logo is required"}},
        {"Edit", existing, {"Detail Register", "Logo is required"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDialog* form = OpenForm(c.existing);
        ASSERT_NE(form, nullptr);
        Fill(form, QStringLiteral("New Name"));
        Submit(form);
        ExpectMessage(c.message);
        // Not reset between cases, because neither refusal may reload the list.
        EXPECT_EQ(reloads, 0);
        const std::vector<Parameters> stored = Stored();
        ASSERT_EQ(stored.size(), 1u);
        // Compares the whole record, so neither the new name nor a changed timestamp may have been
        // written.
        EXPECT_EQ(stored[0], existing);
        PressButton(form, QStringLiteral("Cancel"));
        ProcessEvents();
    }
}

TEST_F(DetailsTest, EditWithANewLogoReplacesTheOldFile)
{
    const Parameters existing = StoreDetails();
    // The number differs from the 1000 in the old logo's name, so the new file gets a path of its
    // own and the old one can be removed separately.
    PinClock(1700000123);
    QDialog* form = OpenForm(existing);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Child<QLineEdit>(form, QStringLiteral("name"))->text(), QStringLiteral("Old Sacco"));
    ChooseLogo(form, WritePicture(QStringLiteral("new.jpg"), "JPEG"));
    Child<QLineEdit>(form, QStringLiteral("name"))->setText(QStringLiteral("New Sacco"));
    Submit(form);
    ExpectMessage({"Success", "Details updated successfully!"});
    EXPECT_EQ(reloads, 1);

    const std::vector<Parameters> stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].ID, existing.ID);
    EXPECT_EQ(stored[0].Name, "New Sacco");
    // The new name and the .jpg extension of the chosen file both show up in the path, so nothing
    // of the old file name is kept.
    EXPECT_EQ(stored[0].Logo, "uploads/details/New Sacco_1700000123.jpg");
    EXPECT_EQ(stored[0].CreatedAt, existing.CreatedAt);
    EXPECT_NE(stored[0].UpdatedAt, existing.UpdatedAt);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(stored[0].Logo)));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(existing.Logo))) << "the old logo is removed";
}

// With the same name and the same second, both submits produce one path, "Old
// Sacco_1700000200.png". Were the second edit to delete that path as the outdated logo, the record
// would point to a missing file.
TEST_F(DetailsTest, TwoEditsWithinOneSecondKeepTheSharedFile)
{
    const Parameters existing = StoreDetails();
    PinClock(1700000200);
    QDialog* form = OpenForm(existing);
    ASSERT_NE(form, nullptr);
    ChooseLogo(form, WritePicture(QStringLiteral("new.png")));
    // The same open form is submitted twice without choosing the logo again, so the first choice
    // must survive a successful save.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        Submit(form);
        ExpectMessage({"Success", "Details updated successfully!"});
    }
    EXPECT_EQ(reloads, 2);
    const std::vector<Parameters> stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].Logo, "uploads/details/Old Sacco_1700000200.png");
    EXPECT_TRUE(QFile::exists(QString::fromStdString(stored[0].Logo)));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(existing.Logo)));
}

TEST_F(DetailsTest, LogoNamesAndFormats)
{
    // A one-pixel GIF: Qt reads GIF but cannot write it.
    const QByteArray gif =
        QByteArray::fromHex("47494638396101000100800000ffffff00000021f90401000000002c0000000001000100"
                            "0002024401003b");
    QFile gifFile(QStringLiteral("small.gif"));
    ASSERT_TRUE(gifFile.open(QIODevice::WriteOnly));
    gifFile.write(gif);
    gifFile.close();
    // Makes sure this Qt build can read the GIF, so a missing image plugin fails here rather than
    // as a copy error later.
    ASSERT_FALSE(QImage(QStringLiteral("small.gif")).isNull());

    struct Case
    {
        QString source;
        std::string name;
        std::string path;
        QByteArray format;
    };
    // The source's extension is kept as it stands and also picks the output format: .png in either
    // case gives PNG, anything else or none gives JPEG data, even under .gif or .bmp. In names,
    // separators and ".." become underscores while single dots stay: "../../etc/x" turns into six
    // underscores, "etc_x" and the time suffix. For "a:b\c*?" the last two characters and the
    // separator before the time make three underscores in a row.
    const Case cases[] = {
        {WritePicture(QStringLiteral("upper.PNG")), "Kivora", "uploads/details/Kivora_1700000300.PNG", "png"},
        {WritePicture(QStringLiteral("lower.png"), "BMP"), "Kivora", "uploads/details/Kivora_1700000300.png", "png"},
        {QDir::current().absoluteFilePath(QStringLiteral("small.gif")), "Kivora",
         "uploads/details/Kivora_1700000300.gif", "jpeg"},
        {WritePicture(QStringLiteral("noextension"), "PNG"), "Kivora", "uploads/details/Kivora_1700000300", "jpeg"},
        {WritePicture(QStringLiteral("dotted.dir.bmp"), "BMP"), "A. B. Sacco",
         "uploads/details/A. B. Sacco_1700000300.bmp", "jpeg"},
        // Whatever the name holds, the file lands directly in the logo folder.
        {WritePicture(QStringLiteral("escape.png")), "../../etc/x", "uploads/details/______etc_x_1700000300.png",
         "png"},
        {WritePicture(QStringLiteral("colon.png")), "a:b\\c*?", "uploads/details/a_b_c___1700000300.png", "png"},
    };
    // The form makes this folder when it opens, but here the copy function is called without a
    // form.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("uploads/details")));
    PinClock(1700000300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Result<std::string> saved = saveLogoToUploads(c.source.toStdString(), c.name);
        ASSERT_TRUE(saved.has_value()) << saved.error().message;
        EXPECT_EQ(*saved, c.path);
        QImageReader reader(QString::fromStdString(*saved));
        // Checks the data in the file rather than its name, since the two differ on purpose in
        // several cases.
        EXPECT_EQ(reader.format(), c.format);
        EXPECT_FALSE(reader.read().isNull());
        // Comparing the parent folder exactly catches a name that climbs out of the logo folder as
        // well as one that lands in a subfolder.
        EXPECT_EQ(QFileInfo(QString::fromStdString(*saved)).absolutePath(),
                  QDir::current().absoluteFilePath(QStringLiteral("uploads/details")));
    }
}

TEST_F(DetailsTest, CopyFailuresAreReportedWhenSaving)
{
    // Has a picture's extension but plain text inside, so the copy must fail on decoding and not
    // on the name.
    QFile text(QStringLiteral("notes.png"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
    text.close();
    // The target folder exists for the two direct calls, which leaves the source file as the only
    // cause of their failure.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("uploads/details")));
    EXPECT_FALSE(saveLogoToUploads("missing.png", "Kivora").has_value());
    EXPECT_FALSE(saveLogoToUploads("notes.png", "Kivora").has_value());

    // Without "uploads" the form does not make the whole path, so the copy has nowhere to go.
    ASSERT_TRUE(QDir(QStringLiteral("uploads")).removeRecursively());
    QDialog* form = OpenForm(std::nullopt);
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(QDir(QStringLiteral("uploads")).exists());
    ChooseLogo(form, WritePicture(QStringLiteral("chosen.png")));
    Fill(form, QStringLiteral("Kivora Sacco"));
    Submit(form);
    QDialog* error = FindDialog(QStringLiteral("Error"));
    ASSERT_NE(error, nullptr);
    // The clock isn't pinned here, so the expected text stops at the underscore before the
    // seconds.
    EXPECT_TRUE(DialogText(error).contains(QStringLiteral("uploads/details/Kivora Sacco_")))
        << DialogText(error).toStdString();
    PressButton(error, QStringLiteral("OK"));
    // A failed copy must stop the save before anything is stored; otherwise the record would name
    // a logo that doesn't exist.
    EXPECT_EQ(reloads, 0);
    EXPECT_TRUE(Stored().empty());
}

TEST_F(DetailsTest, LogoDialogFallsBackToTheAppPicture)
{
    const QImage fallback(QStringLiteral("assets/logo.png"));
    ASSERT_FALSE(fallback.isNull());
    const QString own = WritePicture(QStringLiteral("own.png"), "PNG", Qt::yellow);

    struct Case
    {
        const char* name;
        std::string logo;
        bool fallbackShown;
    };
    // NotAPicture names the assets folder, a path that exists but can't be decoded, so checking
    // that the path exists isn't enough to skip the fallback.
    const Case cases[] = {
        {"Stored", own.toStdString(), false},
        {"Empty", "", true},
        {"MissingFile", "uploads/details/gone.png", true},
        {"NotAPicture", "assets", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parameters record;
        record.Logo = c.logo;
        showLogo(window, record);
        QDialog* dialog = FindDialog(QStringLiteral("Bank Logo"));
        ASSERT_NE(dialog, nullptr);
        QWidget* picture = Child<QWidget>(dialog, QStringLiteral("picture"));
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->minimumSize(), QSize(200, 200));
        // The widget exposes its image as a property. It must match the file in size too, so it
        // holds the picture unscaled even though the widget is at least 200 by 200.
        const QImage shown = picture->property("picture").value<QImage>();
        // Image equality also depends on the pixel format, which can vary with how a PNG was
        // loaded, so both sides are converted to the same one first.
        EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32),
                  (c.fallbackShown ? fallback : QImage(own)).convertToFormat(QImage::Format_RGB32));
        ASSERT_TRUE(PressButton(dialog, QStringLiteral("Close")));
        ProcessEvents();
    }

    // With the fallback gone too, the dialog still opens.
    ASSERT_TRUE(QFile::remove(QStringLiteral("assets/logo.png")));
    // The empty logo leads to the fallback, which is now missing as well, so the last resort is a
    // label in place of the picture.
    showLogo(window, Parameters{});
    QDialog* dialog = FindDialog(QStringLiteral("Bank Logo"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_NE(Child<QLabel>(dialog, QStringLiteral("brokenImage")), nullptr);
}

} // namespace
