#include "views/app.h"

#include "auth/auth.h"
#include "helpers/session.h"
#include "utils/db.h"
#include "views/checkBooks.h"
#include "views/backup.h"
#include "views/postings.h"
#include "views/dashboard.h"
#include "views/dialogs.h"
#include "views/frame.h"
#include "views/importHistory.h"
#include "views/importPayments.h"
#include "views/login.h"
#include "views/registers.h"
#include "views/reports.h"
#include "views/restoreLock.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QIconEngine>
#include <QImageReader>
#include <QMainWindow>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QFrame>
#include <QScrollArea>

// The embedded logo lives in a static library: pull its resources in explicitly.
static void InitAssets()
{
    Q_INIT_RESOURCE(assets);
}

namespace kivora {
namespace {

// An icon read from its file when a pixmap of it is first asked for. A QIcon made from a file name
// decodes every image in it at once, after probing each image plugin for the format; the window icon
// (512×512) would be decoded before the first screen even where nothing ever draws it.
class FileIconOnDemand final : public QIconEngine
{
public:
    FileIconOnDemand(QString path, QByteArray format, QSize size)
        : path_(std::move(path)), format_(std::move(format)), size_(size)
    {
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode /*mode*/, QIcon::State /*state*/) override
    {
        if (whole_.isNull() && !tried_) {
            tried_ = true;
            QImageReader reader(path_, format_);
            whole_ = QPixmap::fromImage(reader.read());
        }
        if (whole_.isNull() || whole_.size() == size)
            return whole_;
        return whole_.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }
    QSize actualSize(const QSize& size, QIcon::Mode /*mode*/, QIcon::State /*state*/) override
    {
        return size_.width() <= size.width() && size_.height() <= size.height() ? size_
                                                                                : size_.scaled(size, Qt::KeepAspectRatio);
    }
    QList<QSize> availableSizes(QIcon::Mode /*mode*/, QIcon::State /*state*/) override { return {size_}; }
    QIconEngine* clone() const override { return new FileIconOnDemand(*this); }
    QString key() const override { return QStringLiteral("FileIconOnDemand"); }

private:
    QString path_;
    QByteArray format_;
    QSize size_;
    QPixmap whole_;
    bool tried_ = false;
};

using ScreenBuilder = QWidget* (*)(QWidget* window);

// Owned by the window, so navigation functions that outlive it do nothing instead of crashing.
struct NavigationHolder : QObject
{
    using QObject::QObject;
    Navigation navigation;
};

// After a screen change from the sidebar the keyboard is in the new screen, at its first field below the
// header (a register's search), not at the top of the sidebar. A screen that chose its own field keeps it.
void GiveTheKeyboardToTheScreen(QWidget* screen)
{
    QMetaObject::invokeMethod(
        screen,
        [screen] {
            QWidget* focus = QApplication::focusWidget();
            if (focus && screen->isAncestorOf(focus))
                return;
            if (QWidget* chosen = screen->focusWidget(); chosen && chosen->isVisible()) {
                chosen->setFocus(Qt::OtherFocusReason);
                return;
            }
            const QWidget* header = screen->findChild<QWidget*>(QStringLiteral("header"));
            for (QWidget* next = screen->nextInFocusChain(); next && next != screen; next = next->nextInFocusChain()) {
                if (!screen->isAncestorOf(next) || (header && header->isAncestorOf(next)))
                    continue;
                if ((next->focusPolicy() & Qt::TabFocus) && next->isVisible() && next->isEnabled()) {
                    next->setFocus(Qt::TabFocusReason);
                    return;
                }
            }
        },
        Qt::QueuedConnection);
}

void ShowScreen(QWidget* window, const Navigation& navigation, ScreenBuilder build)
{
    QWidget* sidebar = Sidebar(window, navigation, CurrentUserID);
    QWidget* screen = build(window);
    auto* content = new QWidget;
    auto* layout = new QHBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(sidebar);
    // A screen wider or taller than the window (the dashboard's charts on a small screen) scrolls
    // rather than forcing the window larger.
    auto* scroll = new QScrollArea;
    scroll->setObjectName("screenScroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(screen);
    layout->addWidget(scroll, 1);
    SetWindowContent(window, content);
    GiveTheKeyboardToTheScreen(screen);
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
    window->setWindowIcon(QIcon(new FileIconOnDemand(QStringLiteral(":/logo.png"), "png", QSize(512, 512))));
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
    n.showCollectionsReport = ScreenFunction(window, guard, CollectionsReportView, false);
    n.showLoansAtRisk = ScreenFunction(window, guard, LoansAtRiskView, true);
    n.showDividends = ScreenFunction(window, guard, DividendsView, true);
    n.showImportPayments = ScreenFunction(window, guard, ImportPaymentsView, false);
    n.showImportHistory = ScreenFunction(window, guard, ImportHistoryView, false);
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
    SetAfterRestoreView([navigation](QWidget* w, const backup::RestoreResult& r) { ShowAfterRestore(w, r, navigation); });
    navigation.showLogin();
    // While a restore holds the books (here or on another desk) every screen is locked.
    WatchForRestores(window);
    // Repayment postings a crash or a lost reply left half done are finished before anyone works on them.
    if (Client())
        SettleRepayments(window);

    window->resize(600, 500);
    window->show();
    return window;
}

} // namespace kivora
