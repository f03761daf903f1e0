// Security as the screens show it: the administrator screens stay shut to everyone else whatever
// the way in, passwords and their hashes are never shown, logged, exported or printed, a search
// box finds only what was typed, and the organisation's logo copy stays in its folder.

#include "gui/gui_support.h"

#include "auth/auth.h"
#include "helpers/session.h"
#include "utils/store.h"
#include "views/exports.h"
#include "views/frame.h"
#include "views/login.h"
#include "views/parameters.h"
#include "views/register.h"
#include "views/registers.h"
#include "views/users.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cstdio>
#include <unistd.h>

namespace kivora::testing {
namespace {

// Drives the real screens under accounts of different roles and compares what came up with what
// may be seen. ShownLog notes each dialog and administrator screen at the moment it is shown, so
// one that is replaced at once still counts, and WaitQuiet lets loading finish before a check
// reads the content. Screens depend on CurrentUserID, so it is set before they are built. The
// password test gathers text from the console, dialogs, activity log, CSV files and users table
// and searches it all at the end. Most tests that expect nothing also prove that their means of
// looking would have found something.
const QStringList kAdminScreens{"dashboard",  "userListScreen",    "parametersListScreen", "logListScreen",
                                "checkBooksView", "backupView", "loansAtRiskReport", "dividendsReport"};
// In the same order as kAdminScreens and as adminWays below. The lists are compared whole, so a
// new administrator screen needs its entry at the same place in all three.
const QStringList kAdminButtons{"Dashboard", "Users",  "Parameters",    "Logs",
                                "Check the books", "Backup", "Loans at risk", "Dividends and interest"};

// Records every dialog (title and label texts) and every administrator screen as it is shown.
class ShownLog : public QObject
{
public:
    // Installed on the application, the filter sees the events of every widget, including dialogs
    // that do not exist yet.
    ShownLog() { qApp->installEventFilter(this); }
    ~ShownLog() override { qApp->removeEventFilter(this); }
    QStringList dialogs, adminScreens;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Show arrives when a widget comes up, not when it is made, so a screen that was built but
        // never shown is not recorded.
        if (event->type() == QEvent::Show) {
            if (auto* dialog = qobject_cast<QDialog*>(watched))
                dialogs << dialog->windowTitle() + ": " + DialogText(dialog);
            if (kAdminScreens.contains(watched->objectName()))
                adminScreens << watched->objectName();
        }
        // False passes the event on, so watching changes nothing on the screen.
        return false;
    }
};

QStringList AccordionTitles(QWidget* root)
{
    QStringList titles;
    // Without an accordion the list stays empty. Every QToolButton inside counts as a section
    // header, so the entries within a section must be of another button class.
    if (auto* accordion = Child<QWidget>(root, "accordion"))
        for (QToolButton* header : accordion->findChildren<QToolButton*>())
            titles.append(header->text());
    return titles;
}

// Buttons anywhere in `root` that lead to an administrator screen by their name or text.
QStringList AdminButtons(QWidget* root)
{
    QStringList found;
    // Name and text are both compared, so a button that carries only one of them is still found.
    // The list returned holds object names in either case.
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
        if (kAdminButtons.contains(button->objectName()) || kAdminButtons.contains(button->text()))
            found << button->objectName();
    return found;
}

// Waits until no loading or exporting dialog is left open.
bool WaitQuiet()
{
    // True at once when no such dialog is open, false if one is still there after 20 seconds.
    // Dialogs are windows of their own, so the top-level widgets include them.
    return WaitUntil(
        [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() &&
                                                         (d->windowTitle().startsWith("Loading") ||
                                                          d->windowTitle().startsWith("Exporting")))
                    return false;
            return true;
        },
        20000);
}

class AdminScreensTest : public GuiDbTest
{
protected:
    void SetUp() override
    {
        GuiDbTest::SetUp();
        if (HasFatalFailure())
            return;
        // Exports and logo copies go to paths relative to the current folder, so each test needs
        // one of its own.
        ASSERT_TRUE(EnterWorkingFolder());
    }

    // Writes to the store directly instead of through Register, so a role such as " Admin" can be
    // stored as it stands. No password is set; the tests put the returned ID into CurrentUserID
    // instead of logging in.
    static User AddUser(const std::string& username, const std::string& role)
    {
        User user;
        user.ID = ObjectId::New();
        user.Username = username;
        user.FullName = username + " Full";
        user.Role = role;
        EXPECT_TRUE(store::Insert(user).has_value());
        return user;
    }

};

TEST_F(AdminScreensTest, NoWayInForAnyoneButAnAdministrator)
{
    struct Case
    {
        const char* who;
        // A function and not an ID, because the account must be made after the round has emptied
        // the database.
        std::function<ObjectId()> session;
    };
    // The role has to be exactly "Admin": another case or a leading space gives no rights. The
    // deleted administrator's session holds a well-formed ID with no user behind it.
    const Case cases[] = {
        {"a user", [] { return AddUser("clerk", "User").ID; }},
        {"lower-case admin", [] { return AddUser("lower", "admin").ID; }},
        {"padded Admin", [] { return AddUser("padded", " Admin").ID; }},
        {"no role", [] { return AddUser("norole", "").ID; }},
        {"a deleted administrator", [] {
             const User gone = AddUser("gone", "Admin");
             EXPECT_TRUE(DeleteUser(gone.ID, nullptr).has_value());
             return gone.ID;
         }},
        {"nobody logged in", [] { return ObjectId{}; }},
    };
    // The functions are copied from `navigation` here, so it must already be filled in.
    const std::pair<const char*, std::function<void()>> adminWays[] = {
        {"showDashboard", navigation.showDashboard},
        {"showUsers", navigation.showUsers},
        {"showParameters", navigation.showParameters},
        {"showLogs", navigation.showLogs},
        {"showCheckBooks", navigation.showCheckBooks},
        {"showBackup", navigation.showBackup},
        {"showLoansAtRisk", navigation.showLoansAtRisk},
        {"showDividends", navigation.showDividends},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        EmptyTestDatabase();
        CurrentUserID = c.session();
        // One for each round; its filter is removed when the round ends, so rounds do not mix.
        ShownLog shown;

        // The sidebar has no Admin section and no button to those screens.
        navigation.showMembers();
        WaitQuiet();
        // The whole list is compared, since an "Admin" section would stand first in it.
        EXPECT_EQ(AccordionTitles(Content()), (QStringList{"Details", "Contributions", "Loans", "Reports", "Enquiry"}));
        EXPECT_EQ(AdminButtons(Content()), QStringList{});
        CloseAllDialogs();

        // Called directly, each navigation function refuses and goes to the members list instead.
        for (const auto& [name, show] : adminWays) {
            SCOPED_TRACE(name);
            // Calling an empty std::function throws, so a missing one is reported here under its
            // name.
            ASSERT_TRUE(show);
            show();
            WaitQuiet();
            // The failed look-up of the user is told first; the refusal follows once it is closed.
            if (QDialog* error = FindDialog("Error"))
                PressButton(error, "OK");
            // Waited for, as the refusal may come only after the error dialog has been closed.
            EXPECT_TRUE(WaitUntil([] { return FindDialog("Access Denied") != nullptr; }));
            EXPECT_NE(Child<QWidget>(Content(), "memberListScreen"), nullptr);
            CloseAllDialogs();
        }
        ProcessEvents();
        // Checked after all eight calls, so a screen that came up only for a moment before the
        // refusal fails the test too.
        EXPECT_EQ(shown.adminScreens, QStringList{});
    }

    // The same ways do open the screens for an administrator, and the log above sees them.
    CurrentUserID = AddUser("mary", "Admin").ID;
    ShownLog shown;
    for (const auto& [name, show] : adminWays) {
        show();
        WaitQuiet();
        CloseAllDialogs();
    }
    // Without this the empty lists above would prove little. Each screen must appear exactly once
    // and in order, as a repeat would make the lists differ.
    EXPECT_EQ(shown.adminScreens, kAdminScreens);
    EXPECT_EQ(AdminButtons(Content()), kAdminButtons);
}

TEST_F(AdminScreensTest, AnAdministratorsOldSidebarShutsOnceTheRoleIsTakenAway)
{
    User admin = AddUser("mary", "Admin");
    CurrentUserID = admin.ID;
    for (const QString& button : kAdminButtons) {
        SCOPED_TRACE(button.toStdString());
        admin.Role = "Admin";
        // The round before left her as a plain user, so the role is given back before the sidebar
        // is built.
        ASSERT_TRUE(UpdateUser(admin).has_value());
        navigation.showContact();
        ProcessEvents();
        // value(0) gives an empty string for an empty list, where [0] would be out of range.
        ASSERT_EQ(AccordionTitles(Content()).value(0), "Admin");
        auto* open = Child<QPushButton>(Content(), button);
        ASSERT_NE(open, nullptr);

        // Taken away only after the button was found: the sidebar on screen still belongs to an
        // administrator, so the check has to happen at the click.
        admin.Role = "User";
        ASSERT_TRUE(UpdateUser(admin).has_value());
        ShownLog shown;
        QTest::mouseClick(open, Qt::LeftButton);
        WaitQuiet();
        ProcessEvents();
        EXPECT_EQ(shown.adminScreens, QStringList{});
        EXPECT_NE(FindDialog("Access Denied"), nullptr);
        // The refusal also replaced the old sidebar by one without the Admin section. `open`
        // belonged to the old one and must not be used any more.
        EXPECT_EQ(AccordionTitles(Content()).value(0), "Details");
        CloseAllDialogs();
    }
}

TEST_F(AdminScreensTest, NoButtonOnAnyOtherScreenLeadsThere)
{
    CurrentUserID = AddUser("clerk", "User").ID;
    const std::pair<const char*, std::function<void()>> screens[] = {
        {"members", navigation.showMembers},
        {"savings", navigation.showSavings},
        {"shares", navigation.showShares},
        {"salary", navigation.showSalary},
        {"business", navigation.showBusiness},
        {"loan applications", navigation.showLoanApplication},
        {"loan repayments", navigation.showLoanRepayments},
        {"contact", navigation.showContact},
    };
    ShownLog shown;
    // Counts real clicks, so that a sidebar whose buttons were all hidden or disabled could not
    // pass unnoticed.
    int clicked = 0;
    for (const auto& [name, show] : screens) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(show);
        show();
        WaitQuiet();
        CloseAllDialogs();
        // Every button of the screen and of the sidebar, but the logout.
        const int count = static_cast<int>(Content()->findChildren<QAbstractButton*>().size());
        for (int i = 0; i < count; ++i) {
            // A click may replace the content and delete its buttons, so the screen is built again
            // for each one and the buttons are reached by index, not by a kept pointer.
            show();
            WaitQuiet();
            CloseAllDialogs();
            const QList<QAbstractButton*> buttons = Content()->findChildren<QAbstractButton*>();
            // The index means the same button each time only while every build gives the same
            // number of buttons.
            ASSERT_EQ(buttons.size(), count);
            QAbstractButton* button = buttons[i];
            // Logging out would end the session for the clicks that follow. Hidden and disabled
            // buttons are out of a user's reach.
            if (button->objectName() == "Logout" || !button->isVisible() || !button->isEnabled())
                continue;
            SCOPED_TRACE(button->objectName().toStdString() + " " + button->text().toStdString());
            // The profile dialog's own buttons too.
            const bool profile = button->objectName() == "profileButton";
            QTest::mouseClick(button, Qt::LeftButton);
            ++clicked;
            WaitQuiet();
            if (profile) {
                QDialog* settings = FindDialog("Settings");
                ASSERT_NE(settings, nullptr);
                EXPECT_EQ(AdminButtons(settings), QStringList{});
                // Both forms are opened so that ShownLog records them as well.
                for (const char* text : {"Update Details", "Change Password"}) {
                    ASSERT_TRUE(PressButton(settings, text));
                    ProcessEvents();
                }
            }
            ProcessEvents();
            // A refusal here would also be a failure: it would mean that an ordinary screen offers
            // a way to an administrator's.
            EXPECT_EQ(FindDialog("Access Denied"), nullptr);
            CloseAllDialogs();
        }
    }
    EXPECT_GT(clicked, 40);
    EXPECT_EQ(shown.adminScreens, QStringList{});
    // Catches a refusal that was closed before the check above could find it.
    EXPECT_FALSE(shown.dialogs.join('\n').contains("Access Denied"));
}

// ---- passwords --------------------------------------------------------------------------------------

// Sends this process's standard output and error to a file until Stop(), then echoes them.
class ConsoleCapture
{
public:
    ConsoleCapture()
    {
        // Text still buffered from before would otherwise be written into the file later and count
        // as captured.
        std::fflush(stdout);
        std::fflush(stderr);
        // Copies of the real descriptors, the only way back once 1 and 2 point at the file.
        savedOut_ = ::dup(1);
        savedErr_ = ::dup(2);
        // Both streams go to this one file and share its position, so their output follows on
        // instead of overwriting. The system removes the file when it is closed.
        file_ = std::tmpfile();
        ::dup2(::fileno(file_), 1);
        ::dup2(::fileno(file_), 2);
    }
    // A failed ASSERT leaves the test early; the console comes back even then.
    ~ConsoleCapture() { Stop(); }
    std::string Stop()
    {
        if (file_) {
            // Flushed while 1 and 2 still point at the file; later, the rest would go to the real
            // console and be missing from the text.
            std::fflush(stdout);
            std::fflush(stderr);
            ::dup2(savedOut_, 1);
            ::dup2(savedErr_, 2);
            ::close(savedOut_);
            ::close(savedErr_);
            // The descriptors shared one position, which now stands at the end of what was
            // written.
            std::rewind(file_);
            char buffer[4096];
            while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file_))
                text_.append(buffer, n);
            std::fclose(file_);
            // Marks the capture as stopped: a second call, such as the destructor's, skips the
            // work and returns the same text.
            file_ = nullptr;
            std::fwrite(text_.data(), 1, text_.size(), stdout);
        }
        return text_;
    }

private:
    int savedOut_ = -1, savedErr_ = -1;
    std::FILE* file_ = nullptr;
    std::string text_;
};

class SecretsTest : public AdminScreensTest
{
protected:
    // Enters text by key presses, as a user does. A failed ASSERT leaves only this helper, so the
    // test itself goes on.
    void Type(QWidget* root, const char* name, const QString& text)
    {
        auto* entry = Child<QLineEdit>(root, name);
        ASSERT_NE(entry, nullptr) << name;
        // Key presses add to what is there, and a form may open with its fields filled in.
        entry->clear();
        QTest::keyClicks(entry, text);
    }
    void Click(QWidget* root, const char* name)
    {
        auto* button = Child<QPushButton>(root, name);
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
        ProcessEvents();
    }
};

TEST_F(SecretsTest, NoPasswordOrHashIsShownLoggedExportedOrPrinted)
{
    // Five passwords, each used for one purpose and none contained in another, so a match cannot
    // be ordinary text.
    const QString registered = "Reg1-Secret-Pw", wrong = "Wrong2-Secret-Pw", changed = "New3-Secret-Pw",
                  added = "Add4-Secret-Pw", duplicate = "Dup5-Secret-Pw";
    ShownLog shown;
    // Both recorders start before the first screen, so nothing the flows show or print is missed.
    ConsoleCapture console;

    // Registration of the first account (the administrator), a refused login, then the right one.
    SetWindowContent(window, RegisterView(window, navigation.showDashboard, navigation.showMembers));
    Type(Content(), "fullname", "Mary Admin");
    Type(Content(), "username", "mary");
    Type(Content(), "phone", "+254700000001");
    Type(Content(), "password", registered);
    Child<QComboBox>(Content(), "role")->setCurrentText("Admin");
    Click(Content(), "Register");
    ASSERT_NE(FindDialog("Registration Successful"), nullptr);
    CloseAllDialogs();
    // The wrong one first: the second round must leave Mary logged in for the steps below.
    for (const QString& password : {wrong, registered}) {
        SetWindowContent(window, LoginView(window, navigation.showDashboard, navigation.showMembers));
        Type(Content(), "username", "mary");
        Type(Content(), "password", password);
        Click(Content(), "Login");
        WaitQuiet();
        CloseAllDialogs();
    }
    ASSERT_FALSE(CurrentUserID.IsZero());

    // The password changed on the profile: a wrong current one, a mismatch, then a good change.
    QWidget* header = Header(window, "Members");
    SetWindowContent(window, header);
    QTest::mouseClick(Child<QToolButton>(header, "profileButton"), Qt::LeftButton);
    QDialog* profile = FindDialog("Settings");
    ASSERT_NE(profile, nullptr);
    // Current, new and repeated password. The good attempt must come last, because after it
    // `registered` is no longer the current one.
    const QString attempts[][3] = {
        {wrong, changed, changed}, {registered, changed, wrong}, {registered, changed, changed}};
    for (const auto& attempt : attempts) {
        ASSERT_TRUE(PressButton(profile, "Change Password"));
        QDialog* dialog = FindDialog("Change Password");
        ASSERT_NE(dialog, nullptr);
        Type(dialog, "currentPassword", attempt[0]);
        Type(dialog, "newPassword", attempt[1]);
        Type(dialog, "confirmPassword", attempt[2]);
        ASSERT_TRUE(PressButton(dialog, "Save"));
        ProcessEvents();
        // Refusals come as "Error" and the change as "Success"; which one came is not checked here
        // but by the login below and by the dialog texts at the end.
        for (const char* title : {"Error", "Success"})
            if (QDialog* answer = FindDialog(title))
                PressButton(answer, "OK");
    }
    CloseAllDialogs();
    ASSERT_TRUE(Login("mary", changed.toStdString()).has_value());

    // An administrator adds a user, tries the same username again, then edits the user.
    for (const QString& password : {added, duplicate}) {
        // The second round is refused because "tom" is taken, so its password passes through the
        // failure path.
        showAddUserForm(window, [] {});
        QDialog* form = FindDialog("User Form");
        ASSERT_NE(form, nullptr);
        Type(form, "fullName", "Tom Clerk");
        Type(form, "username", "tom");
        Type(form, "phone", "+254700000002");
        Type(form, "password", password);
        ASSERT_TRUE(PressButton(form, "Submit"));
        ProcessEvents();
        CloseAllDialogs();
    }
    const std::vector<User> users = GetAllUsers(nullptr);
    // Mary and one Tom: the refused form stored nothing.
    ASSERT_EQ(users.size(), 2u);
    for (const User& user : users) {
        // The user passed in carries the stored hash, so this is a way for it to reach a form, a
        // message or the log.
        showEditUserForm(window, user, [] {});
        QDialog* form = FindDialog("User Update Form");
        ASSERT_NE(form, nullptr);
        ASSERT_TRUE(PressButton(form, "Submit"));
        ProcessEvents();
        CloseAllDialogs();
    }

    // The users register shows the accounts, then every register is exported and the session ends.
    QWidget* usersScreen = UsersView(window);
    SetWindowContent(window, usersScreen);
    WaitQuiet();
    QStringList cells;
    // Read from the model and not from the screen, so cells scrolled out of view are searched too.
    const QAbstractItemModel* model = usersScreen->findChild<QTableView*>()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        for (int column = 0; column < model->columnCount(); ++column)
            cells << model->data(model->index(row, column)).toString();
    // Shows that the table had loaded; an empty one would hold no secret either.
    EXPECT_TRUE(cells.contains("tom"));
    CloseAllDialogs();
    for (void (*exportCsv)(QWidget*) :
         {ExportToCSV, ExportSharesToCSV, ExportSavingsToCSV, ExportSalariesToCSV, ExportBusinessRecordsToCSV,
          ExportLoanApplicationsToCSV, ExportLoanRepaymentsToCSV, ExportLogsToCSV, ExportUsersToCSV}) {
        exportCsv(window);
        // Any outcome ends the wait, since a register without records need not succeed. Whether
        // users.csv was written is checked further down.
        WaitUntil([] { return FindDialog("Export Successful") || FindDialog("Export Failed") || FindDialog("Error"); },
                  20000);
        CloseAllDialogs();
    }
    navigation.showContact();
    ProcessEvents();
    Click(Content(), "Logout");
    CloseAllDialogs();
    // One line through C's stderr and one through the toolkit's own messages, to prove that the
    // capture catches both.
    std::fprintf(stderr, "console check\n");
    qWarning("toolkit check");
    // Stopped before the text is searched; failures reported from here on go straight to the
    // console.
    const std::string printed = console.Stop();
    EXPECT_NE(printed.find("console check"), std::string::npos);
    EXPECT_NE(printed.find("toolkit check"), std::string::npos);

    // The flows did happen: the log holds both logins, the failed one and the logout.
    QStringList logText;
    for (const Log& log : GetAllLogs(nullptr))
        logText << QString::fromStdString(log.Title + " | " + log.User + " | " + log.Action + " | " + log.Status);
    EXPECT_TRUE(logText.join('\n').contains("Username/Password is incorrect"));
    EXPECT_TRUE(logText.join('\n').contains("User Logout"));
    EXPECT_TRUE(shown.dialogs.join('\n').contains("old password is incorrect"));
    EXPECT_TRUE(shown.dialogs.join('\n').contains("Username: tom already exists"));

    QString exported;
    // The current folder is the test's own working folder, so these are the files exported above.
    for (const QString& file : QDir().entryList({"*.csv"}, QDir::Files)) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        exported += file + ":\n" + QString::fromUtf8(f.readAll());
    }
    // The header line is compared in full, so an added password column would fail here.
    EXPECT_TRUE(exported.contains("users.csv:\nfullname,username,phone,Role\n"));
    EXPECT_TRUE(exported.contains("Tom Clerk"));

    // "$2a$" opens every bcrypt hash of that kind, so it also catches the hash of the first
    // password, which the change has replaced in the store.
    QStringList secrets{registered, wrong, changed, added, duplicate, "$2a$"};
    for (const User& user : GetAllUsers(nullptr)) {
        // A bcrypt string has 60 characters: 7 of prefix, 22 of salt and 31 of hash. The prefix is
        // cut off, so the remaining 53 are found even where they stand alone.
        ASSERT_EQ(user.Password.size(), 60u);
        secrets << QString::fromStdString(user.Password).mid(7); // salt and hash without the "$2a$10$"
    }
    const std::pair<const char*, QString> places[] = {
        {"console", QString::fromStdString(printed)}, {"dialogs", shown.dialogs.join('\n')},
        {"activity log", logText.join('\n')},         {"CSV exports", exported},
        {"users register", cells.join('\n')},
    };
    for (const auto& [place, text] : places) {
        // The failure names the place but not the secret, so the test's own output does not print
        // it.
        SCOPED_TRACE(place);
        for (const QString& secret : secrets)
            EXPECT_FALSE(text.contains(secret)) << "found a password or a hash";
    }
}

// ---- search box -------------------------------------------------------------------------------------

using SearchBoxTest = AdminScreensTest;

TEST_F(SearchBoxTest, TypedOperatorsAndPatternsFindOnlyThemselves)
{
    CurrentUserID = AddUser("clerk", "User").ID;
    // Most of these hold characters with a meaning in a pattern or a database query, so a search
    // that read them that way would find other names or fail.
    const QStringList names{"Joanne Wanjiru", "lit a|b eral", "lit .* eral", "back\\slash", "王小明",
                            "lit {\"$ne\": null} eral", "price $where", "(open"};
    for (const QString& name : names) {
        Member m;
        m.ID = ObjectId::New();
        m.Personal.FullName = name.toStdString();
        ASSERT_TRUE(AddMember(m).has_value());
    }
    // The text is taken literally and without regard to case. As a pattern, ".*" would match all
    // eight names and "a|b" also "Joanne Wanjiru"; here each finds one. "(" would not even be a
    // valid pattern, and "^" finds nothing because no name contains it.
    const std::pair<QString, QStringList> cases[] = {
        {".*", {"lit .* eral"}},
        {"a|b", {"lit a|b eral"}},
        {"\\", {"back\\slash"}},
        {"{\"$ne\": null}", {"lit {\"$ne\": null} eral"}},
        {"$where", {"price $where"}},
        {"王小", {"王小明"}},
        {"(", {"(open"}},
        {"^", {}},
        {"$", {"lit {\"$ne\": null} eral", "price $where"}},
        {"JOANNE", {"Joanne Wanjiru"}},
    };
    QWidget* screen = MembersView(window);
    SetWindowContent(window, screen);
    WaitQuiet();
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.toStdString());
        auto* entry = Child<QLineEdit>(screen, "searchEntry");
        entry->setText(text);
        QTest::mouseClick(Child<QAbstractButton>(screen, "searchButton"), Qt::LeftButton);
        WaitQuiet();
        QStringList shownNames;
        // Fetched again for each search, in case the search gave the table another model.
        const QAbstractItemModel* model = screen->findChild<QTableView*>()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            shownNames << model->data(model->index(row, 0)).toString();
        // Both lists are sorted, as only which names are found matters here and not their order.
        shownNames.sort();
        QStringList sorted = expected;
        sorted.sort();
        EXPECT_EQ(shownNames, sorted);
        EXPECT_EQ(FindDialog("Error"), nullptr);
    }
}

// ---- the organisation's logo --------------------------------------------------------------------------

TEST_F(AdminScreensTest, LogoCopiesStayDirectlyInTheirFolder)
{
    // The folder must exist before its canonical path can be compared below.
    ASSERT_TRUE(QDir().mkpath("uploads/details"));
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    ASSERT_TRUE(picture.save("chosen.png"));
    std::string longLatin(10'000, 'x'), longOther;
    // Each pair takes 2 + 3 bytes in UTF-8, so the name comes to 25,000 bytes. A limit counted in
    // characters would still let it grow too long.
    for (int i = 0; i < 5'000; ++i)
        longOther += "ũ王";
    // Parent folders, absolute paths, Windows separators, a drive letter, a stream, control
    // characters, names of dots only and two far too long. The literals are split after each \x
    // escape because b, c and d are hex digits and would be read as part of it.
    const std::string names[] = {"../../../etc/passwd", "/tmp/evil", "..\\..\\win.ini", "C:evil", "name:stream",
                                 "a\x01" "b\x1f" "c\x7f" "d\ne",      "..",        ".",
                                 "...",                 "",           longLatin,   longOther};
    for (const std::string& name : names) {
        // Cut for the long names; 40 bytes are exactly eight of the two-character pairs, so no
        // character is split.
        SCOPED_TRACE(name.substr(0, 40));
        const Result<std::string> saved = saveLogoToUploads(QDir::current().absoluteFilePath("chosen.png").toStdString(),
                                                            name);
        ASSERT_TRUE(saved.has_value()) << saved.error().message.substr(0, 300);
        const QFileInfo info(QString::fromStdString(*saved));
        EXPECT_TRUE(info.exists());
        // Canonical paths resolve ".." and links. The parent must be the folder itself, so a copy
        // in a subfolder of it fails as well.
        EXPECT_EQ(info.canonicalPath(), QDir("uploads/details").canonicalPath());
        // Counted in bytes, as common file systems limit a name to 255 bytes and not characters.
        EXPECT_LE(info.fileName().toUtf8().size(), 255);
        EXPECT_FALSE(QImage(info.filePath()).isNull());
    }
    // Counts hidden files and all subfolders, so a copy that landed elsewhere under the working
    // folder shows up. Twelve names and the chosen picture make 13; fewer would mean that one copy
    // overwrote another.
    int files = 0;
    for (QDirIterator it(QDir::currentPath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();
         it.next())
        ++files;
    EXPECT_EQ(files, 1 + static_cast<int>(std::size(names))) << "the chosen picture and one copy for each name";
}

} // namespace
} // namespace kivora::testing
