#include "views/app.h"

#include "auth/auth.h"
#include "helpers/session.h"
#include "utils/db.h"
#include "views/checkBooks.h"
#include "views/backup.h"
#include "views/dashboard.h"
#include "views/dialogs.h"
#include "views/frame.h"
#include "views/login.h"
#include "views/registers.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>

// The embedded logo lives in a static library: pull its resources in explicitly.
static void InitAssets()
{
    Q_INIT_RESOURCE(assets);
}

namespace kivora {
namespace {

using ScreenBuilder = QWidget* (*)(QWidget* window);

// Owned by the window, so navigation functions that outlive it do nothing instead of crashing.
struct NavigationHolder : QObject
{
    using QObject::QObject;
    Navigation navigation;
};

void ShowScreen(QWidget* window, const Navigation& navigation, ScreenBuilder build)
{
    QWidget* sidebar = Sidebar(window, navigation, CurrentUserID);
    QWidget* screen = build(window);
    auto* content = new QWidget;
    auto* layout = new QHBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(sidebar);
    layout->addWidget(screen, 1);
    SetWindowContent(window, content);
}

std::function<void()> ScreenFunction(QWidget* window, QPointer<NavigationHolder> holder, ScreenBuilder build,
                                     bool adminOnly)
{
    return [window, holder, build, adminOnly] {
        if (!holder)
            return;
        // The role is read again on every visit: a role taken away takes effect at once.
        if (adminOnly && !IsAdmin(CurrentUserID, window)) {
            dialogs::ShowInformation(window, "Access Denied", "Only administrators can open this screen.");
            if (holder->navigation.showMembers)
                holder->navigation.showMembers();
            return;
        }
        ShowScreen(window, holder->navigation, build);
    };
}

} // namespace

QMainWindow* NewMainWindow()
{
    InitAssets();
    auto* window = new QMainWindow;
    window->setWindowTitle(kWindowTitle);
    window->setWindowIcon(QIcon(QStringLiteral(":/logo.png")));
    return window;
}

Navigation MakeNavigation(QWidget* window)
{
    auto* holder = new NavigationHolder(window);
    holder->setObjectName("navigation");
    const QPointer<NavigationHolder> guard(holder);

    Navigation& n = holder->navigation;
    n.showLogin = [window, guard] {
        if (guard)
            SetWindowContent(window, LoginView(window, guard->navigation.showDashboard, guard->navigation.showMembers));
    };
    n.showDashboard = ScreenFunction(window, guard, DashboardView, true);
    n.showUsers = ScreenFunction(window, guard, UsersView, true);
    n.showMembers = ScreenFunction(window, guard, MembersView, false);
    n.showParameters = ScreenFunction(window, guard, Parameters, true);
    n.showSavings = ScreenFunction(window, guard, SavingsView, false);
    n.showShares = ScreenFunction(window, guard, SharesView, false);
    n.showSalary = ScreenFunction(window, guard, SalaryView, false);
    n.showBusiness = ScreenFunction(window, guard, BusinessView, false);
    n.showLogs = ScreenFunction(window, guard, LogsView, true);
    n.showLoanApplication = ScreenFunction(window, guard, LoanApplicationsView, false);
    n.showLoanRepayments = ScreenFunction(window, guard, LoanRepaymentsView, false);
    n.showContact = ScreenFunction(window, guard, ContactView, false);
    n.showCheckBooks = ScreenFunction(window, guard, CheckBooksView, true);
    n.showBackup = ScreenFunction(window, guard, BackupView, true);
    return n;
}

QMainWindow* StartMainWindow(const std::string& uri)
{
    QMainWindow* window = NewMainWindow();
    QApplication::setWindowIcon(window->windowIcon());
    dialogs::InstallReportSinks();

    // A failed connection is reported in a dialog over the login screen; the start goes on.
    ConnectDB(uri, window);

    const Navigation navigation = MakeNavigation(window);
    SetAppNavigation(navigation);
    SetAfterAdministratorLogin(OfferDailyBackup);
    // After a restore: what came back, then the books checked as they now stand.
    SetAfterRestoreView([showCheckBooks = navigation.showCheckBooks](QWidget* w, const backup::RestoreResult& r) {
        ShowRestoredCounts(w, r);
        if (showCheckBooks)
            showCheckBooks();
    });
    navigation.showLogin();

    window->resize(600, 500);
    window->show();
    return window;
}

} // namespace kivora
