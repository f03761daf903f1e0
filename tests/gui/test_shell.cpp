// The shell as a user meets it: login, registration, logout, the sidebar and the screen changes.

#include "gui/gui_support.h"

#include "auth/auth.h"
#include "helpers/session.h"
#include "utils/store.h"
#include "views/frame.h"
#include "views/login.h"
#include "views/register.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace kivora::testing {
namespace {

// Drives the application window with simulated keys and clicks, then checks the outcome in the
// widgets, the open dialogs and the rows of the test database. The typing and clicking helpers
// find widgets by object name in whatever content the window holds at that moment, so a screen has
// to be shown before it is filled. CurrentUserID is shared state: some tests set it directly to
// skip the login screen, others read it to learn whether a login or logout took effect. Users are
// registered through the real code and logged in once to fetch their stored record, which neither
// sets CurrentUserID nor writes a log entry, and the log counts rely on that.
User AddUser(const std::string& username, const std::string& fullname, const std::string& role,
             const std::string& password = "secret")
{
    EXPECT_TRUE(Register(username, fullname, role, "+254700000001", password).has_value());
    auto user = Login(username, password);
    EXPECT_TRUE(user.has_value());
    return user.value_or(User{});
}

// Gives an empty list when there is no accordion below root, so callers can use it on screens
// without a sidebar and read value(0) as an empty string.
QStringList AccordionTitles(QWidget* root)
{
    QStringList titles;
    if (auto* accordion = Child<QWidget>(root, "accordion")) {
        for (QToolButton* header : accordion->findChildren<QToolButton*>())
            titles.append(header->text());
    }
    return titles;
}

// Looks through top-level widgets rather than the window's children, so a dialog counts whatever
// its parent is. Hidden dialogs that still exist are left out.
QList<QDialog*> OpenDialogs()
{
    QList<QDialog*> open;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
            open.append(dialog);
    }
    return open;
}

// Tests assert the size of this list before they index it, because logs[0] on an empty vector
// would be undefined behaviour.
std::vector<Log> StoredLogs()
{
    return GetAllLogs(nullptr);
}

// Shared by the login, logout and sidebar tests, and extended by RegisterTest. The window, the
// navigation and the database come from the base fixture; this class adds the way in through the
// login screen and the record of what it opened.
class ShellTest : public GuiDbTest
{
protected:
    // The login screen with navigation that also records which screen the login asked for.
    void ShowLoginScreen()
    {
        // The name is recorded before the navigation is asked, so a test can check where the login
        // wanted to go even if that screen has no function in the navigation.
        auto dashboard = [this] {
            opened.append("dashboard");
            if (navigation.showDashboard)
                navigation.showDashboard();
        };
        auto members = [this] {
            opened.append("members");
            if (navigation.showMembers)
                navigation.showMembers();
        };
        SetWindowContent(window, LoginView(window, dashboard, members));
    }

    // Replaces the entry's text: clear() comes first because keyClicks would otherwise insert into
    // what is already there. An empty text therefore leaves the entry empty. The ASSERT only
    // returns from this helper, so the calling test carries on after a missing entry.
    void Type(const char* name, const QString& text)
    {
        auto* entry = Child<QLineEdit>(Content(), name);
        ASSERT_NE(entry, nullptr) << name;
        entry->clear();
        QTest::keyClicks(entry, text);
    }

    // The name is resolved in the current screen, so the same name can mean different things:
    // "Register" on the login screen opens the registration, while on the registration screen it
    // submits the form.
    void Click(const char* name)
    {
        auto* button = Child<QPushButton>(Content(), name);
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Starts from a newly built login screen on every call, so nothing typed in an earlier round
    // is left over. Events are processed after the click so that a screen change it queued is done
    // before the test looks.
    void LogInAs(const QString& username, const QString& password)
    {
        ShowLoginScreen();
        Type("username", username);
        Type("password", password);
        Click("Login");
        ProcessEvents();
    }

    // Screens the login asked for, in order. Nothing here empties it between logins, so a test
    // that logs in repeatedly has to clear it itself.
    QStringList opened;
};

// A refusal has to be visible in both places, dialog and log, with the same text, and must leave
// nobody logged in.
TEST_F(ShellTest, RefusedLoginsShowOneDialogAndOneErrorEntry)
{
    struct Case
    {
        const char* username;
        const char* password;
        const char* text;
    };
    // An unknown name gets the same text as a wrong password, so the answer does not tell which
    // usernames exist.
    const Case cases[] = {
        {"", "secret", "All fields are required"},
        {"amina", "", "All fields are required"},
        {"", "", "All fields are required"},
        {"amina", "wrong", "Username/Password is incorrect"},
        {"nobody", "secret", "Username/Password is incorrect"},
        {"Amina", "secret", "Username/Password is incorrect"}, // names are case-sensitive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.username) + "/" + c.password);
        // Each case starts from an empty store. Otherwise registering "amina" again would fail as
        // a duplicate, and the log would hold two entries in the second case instead of one.
        EmptyTestDatabase();
        AddUser("amina", "Amina Wanjiru", "User");
        LogInAs(c.username, c.password);

        // Checked with ASSERT because the next line reads the text of that dialog, and the count
        // also catches a refusal that is reported twice.
        ASSERT_EQ(FindDialogs("User Login").size(), 1);
        EXPECT_EQ(DialogText(FindDialog("User Login")), c.text);
        const auto logs = StoredLogs();
        ASSERT_EQ(logs.size(), 1u);
        // The entry names no user, not even the one that was typed, since nobody is logged in at
        // this point.
        EXPECT_EQ(logs[0].User, "");
        EXPECT_EQ(logs[0].Title, "User Login");
        EXPECT_EQ(logs[0].Action, c.text);
        EXPECT_EQ(logs[0].Status, "ERROR");
        EXPECT_TRUE(CurrentUserID.IsZero());
        EXPECT_TRUE(opened.isEmpty());
        // The screen keeps what was typed.
        EXPECT_EQ(Child<QLineEdit>(Content(), "username")->text(), c.username);
        EXPECT_EQ(Child<QLineEdit>(Content(), "password")->text(), c.password);
        // A dialog left open would be counted again in the next case and break its check for
        // exactly one.
        CloseAllDialogs();
    }
}

// Runs the same login once per role and follows it through the session, the requested screen, the
// welcome dialog, the log and the sidebar.
TEST_F(ShellTest, LoginOpensTheScreenForTheRole)
{
    struct Case
    {
        const char* role;
        const char* screen;
        QStringList sidebar;
    };
    // The two sidebars differ only in the leading "Admin" item; the other five keep their order.
    const Case cases[] = {
        {"Admin", "dashboard", {"Admin", "Details", "Contributions", "Loans", "Reports", "Enquiry"}},
        {"User", "members", {"Details", "Contributions", "Loans", "Reports", "Enquiry"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        EmptyTestDatabase();
        // Without this the second case would compare {"dashboard", "members"} with {"members"}.
        opened.clear();
        const User user = AddUser("wanjiku", "Grace Wanjiku Njoroge", c.role);
        LogInAs("wanjiku", "secret");

        EXPECT_EQ(CurrentUserID, user.ID);
        EXPECT_EQ(opened, QStringList{c.screen});
        QDialog* welcome = FindDialog("Login Successful");
        ASSERT_NE(welcome, nullptr);
        // The greeting uses the username, while the log entry below holds the full name.
        EXPECT_EQ(DialogText(welcome), "Welcome, wanjiku");
        const auto logs = StoredLogs();
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].User, "Grace Wanjiku Njoroge");
        EXPECT_EQ(logs[0].Title, "User Login");
        EXPECT_EQ(logs[0].Action, "Login Successfull");
        EXPECT_EQ(logs[0].Status, "SUCCESS");
        // Where the screen exists in this build, it is shown beside the sidebar for the role.
        const bool screenExists =
            c.screen == QString("dashboard") ? bool(navigation.showDashboard) : bool(navigation.showMembers);
        if (screenExists)
            EXPECT_EQ(AccordionTitles(Content()), c.sidebar);
        CloseAllDialogs();
        // Puts the session back to logged out, so the next role does not start with the previous
        // user's ID.
        CurrentUserID = ObjectId{};
    }
}

// Return in the username entry must not even attempt a login, although both entries are already
// filled in correctly.
TEST_F(ShellTest, EnterLogsInFromThePasswordEntryOnly)
{
    const User user = AddUser("otieno", "Otieno Ochieng", "User");
    ShowLoginScreen();
    Type("username", "otieno");
    Type("password", "secret");

    QTest::keyClick(Child<QLineEdit>(Content(), "username"), Qt::Key_Return);
    ProcessEvents();
    EXPECT_TRUE(CurrentUserID.IsZero());
    // A refused attempt would have written an error entry, so an empty log shows that no attempt
    // was made at all, not merely that one failed.
    EXPECT_TRUE(StoredLogs().empty());

    QTest::keyClick(Child<QLineEdit>(Content(), "password"), Qt::Key_Return);
    ProcessEvents();
    EXPECT_EQ(CurrentUserID, user.ID);
    EXPECT_NE(FindDialog("Login Successful"), nullptr);
}

// Separates a technical failure from a refusal: the dialog is titled "Error", and the "User Login"
// dialog used for wrong credentials must not appear.
TEST_F(ShellTest, LoginWithoutADatabaseSaysSo)
{
    // Has to come before the login, which then finds no client to ask.
    ResetClientForTesting();
    LogInAs("anyone", "secret");
    QDialog* error = FindDialog("Error");
    ASSERT_NE(error, nullptr);
    EXPECT_FALSE(DialogText(error).isEmpty());
    EXPECT_EQ(FindDialog("User Login"), nullptr);
    EXPECT_TRUE(CurrentUserID.IsZero());
    CloseAllDialogs();
    ASSERT_TRUE(ConnectTestDatabase()); // the next test's fixture expects a client
}

// Keeps the login helpers of ShellTest, since registration is entered from the login screen and
// leads back to it.
class RegisterTest : public ShellTest
{
protected:
    // Goes through the login screen's own button, so every test here also covers that path. Each
    // call builds the screen again, with empty entries and freshly filled role options.
    void ShowRegisterScreen()
    {
        ShowLoginScreen();
        Click("Register");
        ProcessEvents();
    }

    // Leaves the role box alone, so whatever the screen has preselected is what gets registered.
    void Fill(const QString& fullname, const QString& username, const QString& phone, const QString& password)
    {
        Type("fullname", fullname);
        Type("username", username);
        Type("phone", phone);
        Type("password", password);
    }

    // The role test in the loop condition covers a missing combo box: the list then comes back
    // empty instead of the test crashing on a null pointer.
    QStringList RoleOptions()
    {
        QStringList options;
        auto* role = Child<QComboBox>(Content(), "role");
        for (int i = 0; role && i < role->count(); ++i)
            options.append(role->itemText(i));
        return options;
    }
};

// Checks the form itself first, then how the stored users change the roles it offers.
TEST_F(RegisterTest, ScreenLayoutAndRoleOptions)
{
    ShowRegisterScreen();
    ASSERT_NE(Child<QWidget>(Content(), "registerView"), nullptr);
    EXPECT_EQ(Child<QLineEdit>(Content(), "fullname")->placeholderText(), "Fullname");
    EXPECT_EQ(Child<QLineEdit>(Content(), "username")->placeholderText(), "Username");
    EXPECT_EQ(Child<QLineEdit>(Content(), "phone")->placeholderText(), "+254700000000");
    EXPECT_EQ(Child<QLineEdit>(Content(), "password")->echoMode(), QLineEdit::Password);
    auto* role = Child<QComboBox>(Content(), "role");
    EXPECT_EQ(role->placeholderText(), "(Select one)");
    // "User" is preselected, so the "(Select one)" placeholder is set but is not what the box
    // shows.
    EXPECT_EQ(role->currentText(), "User");
    EXPECT_EQ(RoleOptions(), (QStringList{"Admin", "User"}));

    // A plain user does not close the door; the first administrator does.
    AddUser("clerk", "Clerk One", "User");
    // The screen is opened again after each new user, because the expected options belong to a
    // form built after that user was stored. They stay at two after the clerk and drop to "User"
    // alone after the administrator.
    ShowRegisterScreen();
    EXPECT_EQ(RoleOptions(), (QStringList{"Admin", "User"}));
    AddUser("boss", "Boss One", "Admin");
    ShowRegisterScreen();
    EXPECT_EQ(RoleOptions(), QStringList{"User"});
    EXPECT_EQ(Child<QComboBox>(Content(), "role")->currentText(), "User");
}

// The one stored user serves two purposes: it provokes the duplicate case and is the whole
// expected count after every refusal.
TEST_F(RegisterTest, RefusalsKeepTheScreenAndStoreNothing)
{
    AddUser("mwangi", "Peter Mwangi", "User");
    // HashPassword has to refuse this length: the expected message below is put together from the
    // error it returns, so it follows any change in that wording.
    const std::string longPassword(73, 'p');
    struct Case
    {
        QString fullname, username, phone, password, title, text;
    };
    // Each case breaks one thing only. In the duplicate case the full name and phone differ from
    // the stored user's, which shows that the username alone decides.
    const QList<Case> cases = {
        {"", "kamau", "+254711111111", "pw", "User Register", "All fields are required"},
        {"John Kamau", "kamau", "", "pw", "User Register", "All fields are required"},
        {"John Kamau", "mwangi", "+254711111111", "pw", "Duplicate Error", "Username: mwangi already exists"},
        {"John Kamau", "kamau", "+254711111111", QString::fromStdString(longPassword), "User Register",
         "Cannot Register account: " + QString::fromStdString(HashPassword(longPassword).error().message)},
    };
    // The database is not emptied between cases, unlike in the login test, because a refusal must
    // store nothing and so cannot affect the next round.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ShowRegisterScreen();
        Fill(c.fullname, c.username, c.phone, c.password);
        Click("Register");
        ProcessEvents();

        ASSERT_EQ(FindDialogs(c.title).size(), 1);
        EXPECT_EQ(DialogText(FindDialog(c.title)), c.text);
        // Still only "mwangi"; a count of 2 would mean the refused account was stored anyway.
        EXPECT_EQ(CountUsers(nullptr), 1);
        EXPECT_EQ(Child<QLineEdit>(Content(), "username")->text(), c.username);
        EXPECT_NE(Child<QWidget>(Content(), "registerView"), nullptr);
        CloseAllDialogs();
    }
    EXPECT_TRUE(StoredLogs().empty()); // registration writes no log entry
}

// After a registration the user has to log in separately, and the new login screen must not carry
// over the name or password just typed.
TEST_F(RegisterTest, SuccessReturnsToAnEmptyLoginScreen)
{
    ShowRegisterScreen();
    Fill("Faith Achieng", "achieng", "+254722000111", "pass1234");
    Click("Register");
    ProcessEvents();

    QDialog* done = FindDialog("Registration Successful");
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(DialogText(done), "Please login, achieng");
    ASSERT_NE(Child<QWidget>(Content(), "loginView"), nullptr);
    EXPECT_TRUE(Child<QLineEdit>(Content(), "username")->text().isEmpty());
    EXPECT_TRUE(Child<QLineEdit>(Content(), "password")->text().isEmpty());

    // Logging in with the typed password shows that the account is usable, and it returns the
    // stored record for the field checks.
    const auto user = Login("achieng", "pass1234");
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->FullName, "Faith Achieng");
    EXPECT_EQ(user->Phone, "+254722000111");
    // Fill never touched the role, so this value comes from the preselected option.
    EXPECT_EQ(user->Role, "User");
}

// This "Login" button belongs to the registration screen and only leads back. All fields are
// filled, so the count of 0 shows that nothing was submitted on the way out.
TEST_F(RegisterTest, LoginButtonGoesBackDroppingTheInput)
{
    ShowRegisterScreen();
    Fill("Someone", "someone", "+254700", "pw");
    Click("Login");
    ProcessEvents();
    ASSERT_NE(Child<QWidget>(Content(), "loginView"), nullptr);
    EXPECT_TRUE(Child<QLineEdit>(Content(), "username")->text().isEmpty());
    EXPECT_EQ(CountUsers(nullptr), 0);
}

// Goes from an administrator to a plain user in one window, which would expose a sidebar kept from
// the first session.
TEST_F(ShellTest, LogoutAndLoginAsAnotherRoleRebuildsTheSidebar)
{
    const User admin = AddUser("admin", "Mary Admin", "Admin");
    AddUser("clerk", "Tom Clerk", "User");
    // Setting the ID directly skips the login screen and its log entry, which is why exactly one
    // entry, the logout, is expected below.
    CurrentUserID = admin.ID;
    navigation.showContact();
    ProcessEvents();
    EXPECT_EQ(AccordionTitles(Content()).value(0), "Admin");

    Click("Logout");
    ProcessEvents();
    EXPECT_TRUE(CurrentUserID.IsZero());
    EXPECT_NE(Child<QWidget>(Content(), "loginView"), nullptr);
    EXPECT_EQ(Child<QWidget>(Content(), "sidebar"), nullptr);
    EXPECT_TRUE(OpenDialogs().isEmpty()); // logout asks nothing and tells nothing
    const auto logs = StoredLogs();
    ASSERT_EQ(logs.size(), 1u);
    // The entry holds the full name of the user who left, although CurrentUserID is already zero
    // when the test reads it.
    EXPECT_EQ(logs[0].User, "Mary Admin");
    EXPECT_EQ(logs[0].Title, "User Logout");
    EXPECT_EQ(logs[0].Action, "User Logged Out");
    EXPECT_EQ(logs[0].Status, "SUCCESS");

    LogInAs("clerk", "secret");
    CloseAllDialogs();
    navigation.showContact();
    ProcessEvents();
    EXPECT_EQ(AccordionTitles(Content()), (QStringList{"Details", "Contributions", "Loans", "Reports", "Enquiry"}));
}

// Covers which buttons each item holds, how items open and close, and what happens to buttons
// whose screen is not available.
TEST_F(ShellTest, SidebarAccordionAndButtons)
{
    const User admin = AddUser("admin", "Mary Admin", "Admin");
    QPointer<QWidget> sidebar = Sidebar(window, navigation, admin.ID);
    // The sidebar has to sit in the window before visibility is tested, because isVisible() is
    // false for a widget whose ancestors are not shown.
    SetWindowContent(window, sidebar);
    ProcessEvents();

    // Both the texts and their order are compared, so a new or moved sidebar button needs a change
    // here too.
    const QList<std::pair<QString, QStringList>> items = {
        {"Admin", {"Dashboard", "Users", "Parameters", "Logs", "Check the books", "Backup"}},
        {"Details", {"Members"}},
        {"Contributions", {"Savings", "Shares", "Salary", "Business", "Import Payments", "Import History"}},
        {"Loans", {"Applications", "Repayments"}},
        {"Reports", {"Collections", "Loans at risk", "Dividends and interest"}},
        {"Enquiry", {"Contact"}},
    };
    for (const auto& [title, buttons] : items) {
        auto* body = Child<QWidget>(sidebar, "accordionBody:" + title);
        ASSERT_NE(body, nullptr) << title.toStdString();
        EXPECT_FALSE(body->isVisible()) << "items start closed";
        QStringList texts;
        for (QPushButton* button : body->findChildren<QPushButton*>())
            texts.append(button->text());
        EXPECT_EQ(texts, buttons);
    }

    auto header = [&](const QString& title) { return Child<QToolButton>(sidebar, "accordion:" + title); };
    auto body = [&](const QString& title) { return Child<QWidget>(sidebar, "accordionBody:" + title); };
    // At most one item is open at a time: opening "Loans" closes "Details", and a second click on
    // "Loans" closes it again, leaving all of them closed.
    QTest::mouseClick(header("Details"), Qt::LeftButton);
    EXPECT_TRUE(body("Details")->isVisible());
    QTest::mouseClick(header("Loans"), Qt::LeftButton);
    EXPECT_FALSE(body("Details")->isVisible());
    EXPECT_TRUE(body("Loans")->isVisible());
    QTest::mouseClick(header("Loans"), Qt::LeftButton);
    EXPECT_FALSE(body("Loans")->isVisible());

    // A screen missing from the navigation keeps its button but cannot be opened.
    Navigation partial;
    // An empty lambda is enough, because a button is enabled by its function being set, whatever
    // that function does.
    partial.showContact = [] {};
    QWidget* limited = Sidebar(window, partial, admin.ID);
    EXPECT_TRUE(Child<QPushButton>(limited, "Contact")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(limited, "Members")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(limited, "Dashboard")->isEnabled());
    // This sidebar was never handed to SetWindowContent, so the test disposes of it itself.
    delete limited;
}

// A user who cannot be looked up is treated as having no administrator rights: the sidebar is
// still built, just without "Admin".
TEST_F(ShellTest, SidebarOfAVanishedUserHasNoAdminItem)
{
    // A newly made ID that belongs to no stored user.
    const ObjectId gone = ObjectId::New();
    QWidget* sidebar = Sidebar(window, navigation, gone);
    EXPECT_EQ(AccordionTitles(sidebar), (QStringList{"Details", "Contributions", "Loans", "Reports", "Enquiry"}));
    EXPECT_NE(FindDialog("Error"), nullptr); // IsAdmin told why
    delete sidebar;
}

TEST_F(ShellTest, EveryVisitBuildsAFreshScreen)
{
    const User user = AddUser("clerk", "Tom Clerk", "User");
    CurrentUserID = user.ID;
    navigation.showContact();
    // A QPointer turns null when its widget is destroyed, so the test can ask about the old screen
    // later without touching freed memory.
    QPointer<QWidget> first = Content();
    navigation.showContact();
    QPointer<QWidget> second = Content();
    ASSERT_NE(first, second);
    // Gives a deferred deletion of the replaced screen the chance to run before the pointer is
    // checked.
    ProcessEvents();
    EXPECT_TRUE(first.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_NE(Child<QWidget>(second, "sidebar"), nullptr);
    EXPECT_NE(Child<QWidget>(second, "contactView"), nullptr);
}

// Calls the navigation functions directly, so the refusal has to come from the screens themselves
// and not just from the missing "Admin" item in the sidebar.
TEST_F(ShellTest, AdministratorScreensRefuseOtherUsers)
{
    const User user = AddUser("clerk", "Tom Clerk", "User");
    CurrentUserID = user.ID;
    const std::function<void()> adminScreens[] = {navigation.showDashboard, navigation.showUsers,
                                                  navigation.showParameters, navigation.showLogs};
    for (const auto& show : adminScreens) {
        if (!show)
            continue; // not part of this build
        show();
        ProcessEvents();
        QDialog* denied = FindDialog("Access Denied");
        ASSERT_NE(denied, nullptr);
        EXPECT_EQ(DialogText(denied), "Only administrators can open this screen.");
        // With a members screen in the navigation, the refused user ends up beside a sidebar that
        // starts with "Details". Without one there is no accordion, and value(0) of the empty list
        // equals "".
        EXPECT_EQ(AccordionTitles(Content()).value(0), navigation.showMembers ? "Details" : "");
        // Otherwise the next screen's check could be satisfied by this dialog.
        CloseAllDialogs();
    }
}

// The view is built directly and placed in the window, so no user has to be logged in and no
// sidebar surrounds it.
TEST_F(ShellTest, ContactScreenHasHeaderCardAndFooter)
{
    QWidget* contact = ContactView(window);
    SetWindowContent(window, contact);
    EXPECT_EQ(Child<QLabel>(contact, "pageTitle")->text(), "Contact");
    EXPECT_EQ(Child<QLabel>(contact, "title")->text(), "Need an custom App For your personal or business needs?");
    EXPECT_TRUE(Child<QLabel>(contact, "title")->font().bold());
    EXPECT_EQ(Child<QLabel>(contact, "subtitle")->text(), "Contact Us Through:");
    // For the four contact lines only the label in front is compared, so the numbers and the
    // address can change without breaking the test.
    EXPECT_TRUE(Child<QLabel>(contact, "whatsapp")->text().startsWith("Whatsapp: "));
    EXPECT_TRUE(Child<QLabel>(contact, "phone1")->text().startsWith("Phone1: "));
    EXPECT_TRUE(Child<QLabel>(contact, "phone2")->text().startsWith("Phone2: "));
    EXPECT_TRUE(Child<QLabel>(contact, "email")->text().startsWith("Email: "));
    EXPECT_NE(Child<QLabel>(contact, "footer"), nullptr);
}

} // namespace
} // namespace kivora::testing
