// Pictures of the shell for the docs, written only when KIVORA_SCREENSHOT_DIR names a folder
// (run under xvfb-run with QT_QPA_PLATFORM=xcb for the desktop's own fonts and style).

#include "gui/gui_support.h"

#include "auth/auth.h"
#include "helpers/session.h"
#include "utils/member.h"
#include "utils/store.h"
#include "views/account.h"
#include "views/loanApplication.h"
#include "views/members.h"
#include "views/profile.h"
#include "views/shares.h"
#include "views/statements.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QColor>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include <functional>
#include <QToolButton>

namespace kivora::testing {
namespace {

// Walks through the application's screens and dialogs, saves pictures of them and checks that they
// fit a 600 x 500 screen. The base fixture skips its test when no picture folder is set; the
// derived one always runs its size checks and treats the pictures as an extra. Each test registers
// an administrator and adds sample members first, then sets CurrentUserID directly, so no welcome
// dialog gets into the way. The assets path is worked out from this source's own location, and its
// parent becomes the working directory while the profile is opened.
const QString kSourceAssets = QFileInfo(QStringLiteral(__FILE__)).dir().absoluteFilePath("../../assets");

// Holds the picture folder, the sample members and the save helper that SmallWindow reuses.
class ShellScreenshots : public GuiDbTest
{
protected:
    // The folder is checked before the base set-up, because GTEST_SKIP returns at once and a
    // skipped run then prepares neither database nor window here.
    void SetUp() override
    {
        dir = qEnvironmentVariable("KIVORA_SCREENSHOT_DIR");
        if (dir.isEmpty())
            GTEST_SKIP() << "set KIVORA_SCREENSHOT_DIR to write the shell's screenshots";
        GuiDbTest::SetUp();
    }

    // The window with the dialogs standing over it, as the user sees them.
    void Save(const QString& name)
    {
        // The condition never becomes true, so this is a plain pause for the full 300, not a wait
        // for something.
        WaitUntil([] { return false; }, 300); // let layouts and queued loads settle
        QPixmap shot = window->grab();
        QPainter painter(&shot);
        // The window's own grab does not contain separate top-level dialogs, so each visible one
        // is painted on top at its place relative to the window. Embedded and hidden dialogs are
        // passed over.
        for (QDialog* dialog : window->findChildren<QDialog*>()) {
            if (!dialog->isVisible() || !dialog->isWindow())
                continue;
            // Xvfb runs without a window manager: draw the dialog's frame and title the desktop would add.
            const QPoint at = dialog->geometry().topLeft() - window->geometry().topLeft();
            // Leaves one pixel at the left, right and bottom and 25 above for the title. A 400 x
            // 300 dialog at (100, 80) gets a frame at (99, 55) of 402 x 326.
            const QRect frame(at.x() - 1, at.y() - 25, dialog->width() + 2, dialog->height() + 26);
            // Moves all four edges by 4, so the shadow has the frame's size but is shifted. The
            // frame is painted over it next, and only a strip at the right and bottom stays
            // visible.
            painter.fillRect(frame.adjusted(4, 4, 4, 4), QColor(0, 0, 0, 40));
            painter.fillRect(frame, QColor(0x3c, 0x4a, 0x5c));
            painter.setPen(Qt::white);
            painter.drawText(QRect(frame.x() + 8, frame.y(), frame.width() - 16, 25), Qt::AlignVCenter,
                             dialog->windowTitle());
            painter.drawPixmap(at, dialog->grab());
        }
        // Painting on the pixmap has to be finished before it is saved.
        painter.end();
        EXPECT_TRUE(shot.save(QDir(dir).filePath(name)));
    }

    // Stores four active members with different account types, so that the lists have rows to show
    // and the member dialogs have someone to open.
    void AddMembers()
    {
        // The columns are full name, account type, phone and account number, in the order in which
        // the loop below unpacks them.
        const char* names[][4] = {
            {"Grace Wanjiku", "Savings", "+254712000101", "KV0001"},
            {"Peter Otieno", "Shares", "+254722000202", "KV0002"},
            {"Mercy Chebet", "Salary", "+254733000303", "KV0003"},
            {"John Kamau", "Business", "+254711000404", "KV0004"},
        };
        for (const auto& [name, type, phone, account] : names) {
            Member member;
            member.ID = ObjectId::New();
            member.Personal.FullName = name;
            member.Personal.Gender = "Female";
            member.Contact.Phone = phone;
            // The part before the @ is the name in lower case with dots for spaces, so "Peter
            // Otieno" becomes "peter.otieno".
            member.Contact.Email = QString(name).toLower().replace(' ', '.').toStdString() + "@example.co.ke";
            member.Account.AccountNumber = account;
            member.Account.AccountType = type;
            member.Account.Status = "Active";
            member.Account.DateOfRegistration = "05-03-2024";
            member.CreatedAt = member.UpdatedAt = NowStamp();
            ASSERT_TRUE(AddMember(member).has_value());
        }
    }

    // Empty means that no pictures are wanted. Both fixtures fill it in SetUp.
    QString dir;
};

// The steps build on each other: the register picture is reached from the login screen, and the
// sidebar pictures need the user set in between.
TEST_F(ShellScreenshots, Shell)
{
    ASSERT_TRUE(Register("admin", "Mary Wambui", "Admin", "+254700123456", "secret").has_value());
    AddMembers();

    navigation.showLogin();
    QTest::keyClicks(Child<QLineEdit>(Content(), "username"), "admin");
    Save("login.png");

    QTest::mouseClick(Child<QAbstractButton>(Content(), "Register"), Qt::LeftButton);
    ProcessEvents();
    QTest::keyClicks(Child<QLineEdit>(Content(), "fullname"), "Tom Mutua");
    QTest::keyClicks(Child<QLineEdit>(Content(), "username"), "tmutua");
    Save("register.png");

    // Only the login and register pictures keep the window's initial size; the screens with a
    // sidebar get more room.
    window->resize(1000, 640);
    CurrentUserID = Login("admin", "secret").value().ID;
    navigation.showMembers();
    QTest::mouseClick(Child<QToolButton>(Content(), "accordion:Details"), Qt::LeftButton);
    // The rows arrive after the screen is shown, so the picture waits until the table has at least
    // one. The view and its model are looked up on each try, as either may not exist yet.
    WaitUntil([this] {
        auto* view = Content()->findChild<QAbstractItemView*>();
        return view && view->model() && view->model()->rowCount() > 0;
    });
    Save("members-sidebar.png");

    navigation.showContact();
    QTest::mouseClick(Child<QToolButton>(Content(), "accordion:Enquiry"), Qt::LeftButton);
    Save("contact.png");

    // The profile reads its default picture relative to the working directory.
    const QString previous = QDir::currentPath();
    // The working directory belongs to the whole process, so it is changed only around the click
    // and put back before the ASSERT, which could otherwise leave the test with the wrong
    // directory.
    QDir::setCurrent(QFileInfo(kSourceAssets).dir().absolutePath());
    QTest::mouseClick(Child<QToolButton>(Content(), "profileButton"), Qt::LeftButton);
    QDir::setCurrent(previous);
    ASSERT_NE(FindDialog("Settings"), nullptr);
    Save("profile.png");
}


// Every screen at 600 x 500: what does not fit scrolls inside the window instead of widening it, so
// the window is still 600 wide after the dashboard and every other screen. With KIVORA_SCREENSHOT_DIR
// set, each screen is also pictured there (dashboard-600x500.png, ...).
class SmallWindow : public ShellScreenshots
{
protected:
    // Calls the set-up of GuiDbTest and bypasses that of ShellScreenshots, whose skip would drop
    // the size checks whenever no folder is set.
    void SetUp() override
    {
        dir = qEnvironmentVariable("KIVORA_SCREENSHOT_DIR");
        GuiDbTest::SetUp();
    }
};

// The window is sized once and not reset between screens, so a screen that widens it fails its own
// check and leaves the window too large for the following ones as well.
TEST_F(SmallWindow, EveryScreenFitsOrScrollsAt600By500)
{
    ASSERT_TRUE(Register("admin", "Mary Wambui", "Admin", "+254700123456", "secret").has_value());
    AddMembers();
    CurrentUserID = Login("admin", "secret").value().ID;
    window->resize(600, 500);
    // These functions are called without a check, so each has to be set in the navigation: calling
    // an empty std::function throws.
    const std::pair<const char*, std::function<void()>> screens[] = {
        {"dashboard", navigation.showDashboard},
        {"users", navigation.showUsers},
        {"parameters", navigation.showParameters},
        {"logs", navigation.showLogs},
        {"check-books", navigation.showCheckBooks},
        {"backup", navigation.showBackup},
        {"members", navigation.showMembers},
        {"savings", navigation.showSavings},
        {"shares", navigation.showShares},
        {"salary", navigation.showSalary},
        {"business", navigation.showBusiness},
        {"loan-applications", navigation.showLoanApplication},
        {"loan-repayments", navigation.showLoanRepayments},
        {"contact", navigation.showContact},
        {"report-collections", navigation.showCollectionsReport},
        {"report-loans-at-risk", navigation.showLoansAtRisk},
        {"report-dividends", navigation.showDividends},
    };
    for (const auto& [name, show] : screens) {
        SCOPED_TRACE(name);
        show();
        // Loaded content can raise a screen's minimum size, so measuring waits for it. Dialogs are
        // closed afterwards, because the loading itself may open some.
        WaitForLoads();
        CloseAllDialogs();
        ProcessEvents();
        // The minimum size hint is what would force the window to grow, so these two checks show
        // the cause and the size check after them shows the effect.
        EXPECT_LE(window->minimumSizeHint().width(), 600);
        EXPECT_LE(window->minimumSizeHint().height(), 500);
        EXPECT_EQ(window->size(), QSize(600, 500));
        if (!dir.isEmpty())
            Save(QString::fromLatin1(name) + "-600x500.png");
    }
}

// The tour's dialogs on a 600 x 500 screen: each one's smallest size leaves room for the desktop's
// title bar, and at that size nothing is cut (what does not fit scrolls inside). With
// KIVORA_SCREENSHOT_DIR set, each is pictured there as it would open on such a screen.
TEST_F(SmallWindow, TourDialogsFitA600By500Screen)
{
    // Takes 30 off the height for the title bar, leaving 600 x 470 for the dialog itself.
    constexpr QSize kScreen(600, 500 - 30);
    ASSERT_TRUE(Register("admin", "Mary Wambui", "Admin", "+254700123456", "secret").has_value());
    AddMembers();
    CurrentUserID = Login("admin", "secret").value().ID;
    window->resize(600, 500);

    // The login and registration screens are the window itself.
    navigation.showLogin();
    ProcessEvents();
    EXPECT_LE(window->minimumSizeHint().width(), 600);
    EXPECT_LE(window->minimumSizeHint().height(), 500);
    if (!dir.isEmpty())
        Save("login-600x500.png");
    QTest::mouseClick(Child<QAbstractButton>(Content(), "Register"), Qt::LeftButton);
    ProcessEvents();
    EXPECT_LE(window->minimumSizeHint().height(), 500);
    EXPECT_EQ(window->size(), QSize(600, 500));
    if (!dir.isEmpty())
        Save("register-600x500.png");

    // Needs AddMembers to have run, since front() on an empty list is undefined.
    const Member grace = GetAllMembers(nullptr).front();
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QFileInfo(kSourceAssets).dir().absolutePath()); // the profile's default picture
    // An empty title means that the title is not compared. The lambdas capture by reference, which
    // holds because they run inside this test while grace and the window exist.
    const std::tuple<const char*, QString, std::function<void()>> dialogs[] = {
        {"member-wizard", "Member Form", [&] { showAddMemberForm(window, {}); }},
        {"share-form", "Shares Form", [&] { showSharesForm(window, std::nullopt, {}); }},
        {"loan-form", "", [&] { showLoanApplicationsForm(window, std::nullopt, {}); }},
        {"statement-shares", "", [&] { showStatementDialog(window); }},
        {"member-details", "More Details", [&] { showMoreMemberDetails(window, grace); }},
        {"account-window", "Account", [&] { showMemberAccount(window, grace); }},
        {"verify-statement", "Verify a statement", [&] { showVerifyStatement(window); }},
        {"profile", "Settings", [&] { showUserProfile(window); }},
    };
    for (const auto& [name, title, show] : dialogs) {
        SCOPED_TRACE(name);
        // Remembers which top-level widgets exist already, so that the search below picks only a
        // dialog opened by this step.
        const QList<QWidget*> before = QApplication::topLevelWidgets();
        show();
        QDialog* dialog = nullptr;
        // Some dialogs appear only after a load, so the search repeats until one is visible. The
        // passing "Loading" dialogs are ignored, or they would be measured in place of the real
        // one.
        WaitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && !before.contains(w) &&
                                                          !d->windowTitle().startsWith("Loading"))
                    dialog = d;
            return dialog != nullptr;
        });
        ASSERT_NE(dialog, nullptr);
        if (!title.isEmpty())
            EXPECT_EQ(dialog->windowTitle(), title);
        WaitForLoads();
        ProcessEvents();
        // Takes the larger value in each direction: a hint of 480 x 520 and a set minimum of 500 x
        // 300 give 500 x 520, which would fail on the height of 470.
        const QSize smallest = dialog->minimumSizeHint().expandedTo(dialog->minimumSize());
        EXPECT_LE(smallest.width(), kScreen.width()) << dialog->windowTitle().toStdString();
        EXPECT_LE(smallest.height(), kScreen.height()) << dialog->windowTitle().toStdString();
        // boundedTo only ever shrinks: 800 x 400 becomes 600 x 400, and a dialog that already fits
        // keeps its size.
        dialog->resize(dialog->size().boundedTo(kScreen));
        ProcessEvents();
        // Qt does not resize a widget below its minimum, so a dialog that could not shrink far
        // enough shows up here.
        EXPECT_LE(dialog->width(), kScreen.width());
        EXPECT_LE(dialog->height(), kScreen.height());
        if (!dir.isEmpty()) {
            // Pictures the dialog alone, not the window with its dialogs as Save does, after the
            // same pause for the new layout.
            WaitUntil([] { return false; }, 300);
            EXPECT_TRUE(dialog->grab().save(QDir(dir).filePath(QString::fromLatin1(name) + "-600x500.png")));
        }
        CloseAllDialogs();
    }
    // Restored after the loop because the profile, which needs the changed directory, is the last
    // dialog in the list.
    QDir::setCurrent(previous);
}

} // namespace
} // namespace kivora::testing
