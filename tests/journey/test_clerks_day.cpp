// A clerk's day at the keyboard, in the real window under a real window manager, with real key
// presses: every key goes through the X server (xdotool's XTEST events) to whichever window the window
// manager gave the focus, and from there to the focused widget, exactly as a keyboard's would. So a
// dialog that opens without the keyboard, or a field that does not get it, shows up here as typing lost.
//
// The day: the first administrator login with the day's backup offer; two members of one name
// registered in the wizard (and the same ID number refused a third time); shares for each, typed by ID
// number one after the other; a loan with two guarantors; repayments, one of them more than the loan
// owes; the member's account statement and its verification; the edit of a chosen line; logout and
// login. After each step the database is read and the exact records checked.
//
// It runs only where it can be real: under scripts/run-with-window-manager.sh (Xvfb, openbox) with
// KIVORA_REAL_KEYS=1 and xdotool installed; anywhere else it is skipped.

#include "gui/gui_support.h"

#include "auth/auth.h"
#include "helpers/session.h"
#include "utils/db.h"
#include "utils/store.h"
#include "views/app.h"
#include "views/dialogs.h"
#include "views/formParts.h"
#include "views/systemFocus.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <set>

namespace kivora::testing {
namespace {

constexpr int kPatience = 30000;
const QString kDot = QStringLiteral(" \u00b7 ");
const QString kAdminPassword = QStringLiteral("Admin#2026");

bool RealKeysWanted()
{
    return qEnvironmentVariable("KIVORA_REAL_KEYS") == QStringLiteral("1") &&
           !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty() &&
           QGuiApplication::platformName() == QStringLiteral("xcb");
}

QString Describe(QWidget* w)
{
    return w ? w->objectName() + " (" + w->metaObject()->className() + ") in " + w->window()->windowTitle()
             : QStringLiteral("nothing");
}

class ClerksDay : public DbTest
{
protected:
    void SetUp() override
    {
        if (!RealKeysWanted())
            GTEST_SKIP() << "needs KIVORA_REAL_KEYS=1, xdotool and a real X display with a window manager";
        DbTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(workDir.isValid());
        previousDir = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(workDir.path()));
        ASSERT_TRUE(QDir().mkpath(QStringLiteral("assets")));
        CurrentUserID = ObjectId{};
    }

    void TearDown() override
    {
        if (!RealKeysWanted())
            return;
        CloseAllDialogs();
        delete window.data();
        ProcessEvents();
        SetAppNavigation({});
        CurrentUserID = ObjectId{};
        QDir::setCurrent(previousDir);
        DbTest::TearDown();
    }

    QWidget* Content() const { return window ? window->centralWidget() : nullptr; }

    // -- the keyboard, through the X server --

    // Runs xdotool while the event loop goes on, so the program sees the keys as they come.
    void Xdotool(const QStringList& arguments)
    {
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), arguments);
        ASSERT_TRUE(xdotool.waitForStarted(kPatience));
        ASSERT_TRUE(WaitUntil([&] { return xdotool.state() == QProcess::NotRunning; }, kPatience));
        ASSERT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
        WaitUntil([] { return false; }, 60); // the keys' events, read from the X connection
    }
    void Key(const QString& keys) { Xdotool({"key", "--delay", "40", keys}); }
    void Keys(const QStringList& keys) { Xdotool(QStringList{"key", "--delay", "40"} + keys); }
    void Type(const QString& text) { Xdotool({"type", "--delay", "40", "--", text}); }

    // Presses Tab (or Shift+Tab) until `target` has the keyboard.
    bool TabTo(QWidget* target, bool backwards = false, int presses = 80)
    {
        for (int i = 0; i < presses; ++i) {
            if (FocusedWidget() == target)
                return true;
            Key(backwards ? QStringLiteral("shift+Tab") : QStringLiteral("Tab"));
        }
        return FocusedWidget() == target;
    }

    // The visible windows, oldest first, the active one marked: what a lost key may have gone to.
    static QString OpenWindows()
    {
        QStringList names;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                names << (w == QApplication::activeWindow() ? "*" : "") + w->windowTitle() +
                             (w->isEnabled() ? "" : " (disabled)");
        QProcess xdotool; // and the window that has the X server's keyboard focus, which keys go to
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus"), QStringLiteral("getwindowname")});
        xdotool.waitForFinished(5000);
        return names.join(", ") + "; X focus on " + QString::fromLocal8Bit(xdotool.readAllStandardOutput()).trimmed();
    }

    // What a careful person does before typing: looks that the dialog has the keyboard.
    // Qt may call a window active before the X server sends it the keys (the window manager has not
    // yet obeyed), and a key pressed in that moment goes elsewhere, so both are waited for, as a person
    // waits for the window's title bar to light up.
    QDialog* Active(const QString& title)
    {
        QDialog* dialog = WaitForActiveDialog(title, kPatience);
        if (dialog && !WaitUntil([dialog] { return dialogs::HasSystemKeyboard(dialog); }, kPatience))
            dialog = nullptr;
        if (!dialog)
            ADD_FAILURE() << title.toStdString() << " does not have the keyboard; it is on "
                          << Describe(FocusedWidget()).toStdString() << "; open windows: " << OpenWindows().toStdString();
        return dialog;
    }
    void WaitFocus(QWidget* widget)
    {
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(WaitForFocusIn(widget, kPatience) &&
                    WaitUntil([widget] { return dialogs::HasSystemKeyboard(widget->window()); }, kPatience))
            << "the keyboard is on " << Describe(FocusedWidget()).toStdString() << ", not "
            << widget->objectName().toStdString();
    }
    // The message with this title has the keyboard and says `text`; Enter closes it.
    void Acknowledge(const QString& title, const QString& text = {})
    {
        const QPointer<QDialog> message = Active(title);
        ASSERT_NE(message.data(), nullptr);
        if (!text.isEmpty())
            EXPECT_EQ(DialogText(message).toStdString(), text.toStdString());
        Key(QStringLiteral("Return"));
        ASSERT_TRUE(WaitUntil([&] { return !message || !message->isVisible(); }, kPatience))
            << title.toStdString() << " stays open; the keyboard is on " << Describe(FocusedWidget()).toStdString()
            << "; open windows: " << OpenWindows().toStdString();
    }

    template <class T> T* Find(QWidget* root, const QString& name)
    {
        T* widget = nullptr;
        WaitUntil([&] { return (widget = Child<T>(root, name)) && widget->isVisible(); }, kPatience);
        if (!widget)
            ADD_FAILURE() << "no " << name.toStdString();
        return widget;
    }

    void WaitForLoads() { EXPECT_TRUE(::kivora::testing::WaitForLoads(kPatience)); }

    // Opens a screen from the sidebar with Tab and Space; the screen's header then says `page`.
    void OpenScreen(const QString& section, const QString& screen, QString page = {})
    {
        if (page.isEmpty())
            page = screen;
        auto* header = Find<QAbstractButton>(Content(), QStringLiteral("accordion:") + section);
        ASSERT_NE(header, nullptr);
        ASSERT_TRUE(TabTo(header, true)) << Describe(FocusedWidget()).toStdString();
        auto* button = Child<QAbstractButton>(Content(), screen);
        if (!button || !button->isVisible())
            Key(QStringLiteral("space")); // opens the section
        button = Find<QAbstractButton>(Content(), screen);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(TabTo(button)) << Describe(FocusedWidget()).toStdString();
        Key(QStringLiteral("space"));
        ASSERT_TRUE(WaitUntil([&] {
            auto* title = Child<QLabel>(Content(), QStringLiteral("pageTitle"));
            return title && title->isVisible() && title->text() == page;
        }, kPatience));
        WaitForLoads();
    }

    // Tab to a register's "Add" button and press it; the form with this title has the keyboard.
    QDialog* Add(const QString& formTitle)
    {
        auto* add = Find<QAbstractButton>(Content(), QStringLiteral("addButton"));
        if (!add || !TabTo(add)) {
            ADD_FAILURE() << "no way to the Add button; the keyboard is on " << Describe(FocusedWidget()).toStdString();
            return nullptr;
        }
        Key(QStringLiteral("space"));
        return Active(formTitle);
    }

    Member MemberNumbered(const std::string& account)
    {
        for (const Member& m : GetAllMembers(nullptr))
            if (m.Account.AccountNumber == account)
                return m;
        ADD_FAILURE() << "no member " << account;
        return {};
    }

    // -- the day --

    void LogInWithTheBackupOffer();
    void RegisterTwoMembersOfOneName();
    void RecordSharesByIdNumber();
    void ApplyForALoanWithTwoGuarantors();
    void RecordRepaymentsAndAnOverpayment();
    void PrintAndVerifyTheAccountStatement();
    void EditAChosenLine();
    void LogOutAndIn();

    QTemporaryDir workDir;
    QTemporaryDir pictures;
    QString previousDir;
    QPointer<QMainWindow> window;
    Member peter;
};

void ClerksDay::LogInWithTheBackupOffer()
{
    ASSERT_TRUE(Register("admin", "Alice Admin", "Admin", "0712000000", kAdminPassword.toStdString()));
    peter.ID = ObjectId::New();
    peter.Personal.FullName = "Peter Kamau";
    peter.Personal.IdNumber = "30000001";
    peter.Account.AccountNumber = "000001";
    peter.Account.AccountType = "Savings";
    peter.CreatedAt = NowStamp();
    ASSERT_TRUE(AddMember(peter)); // with a member on the books, the day's first login offers a backup

    ResetClientForTesting();
    window = StartMainWindow(TestDatabaseUri());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, kPatience));
    window->resize(1100, 800);
    auto* username = Find<QLineEdit>(Content(), QStringLiteral("username"));
    WaitFocus(username);
    Type(QStringLiteral("admin"));
    Key(QStringLiteral("Tab"));
    Type(kAdminPassword);
    Key(QStringLiteral("Return"));

    // The welcome and the offer come one after the other, each with the keyboard.
    Acknowledge(QStringLiteral("Login Successful"), QStringLiteral("Welcome, admin"));
    ASSERT_NE(Active(QStringLiteral("Backup")), nullptr);
    Key(QStringLiteral("Escape")); // "Later"
    ASSERT_TRUE(WaitUntil([] { return FindDialog(QStringLiteral("Backup")) == nullptr; }, kPatience));
    EXPECT_FALSE(CurrentUserID.IsZero());
    auto* title = Find<QLabel>(Content(), QStringLiteral("pageTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Dashboard"));
}

void ClerksDay::RegisterTwoMembersOfOneName()
{
    const QString photo = pictures.filePath(QStringLiteral("passport.png"));
    QImage image(60, 80, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(photo, "PNG"));
    OpenScreen(QStringLiteral("Details"), QStringLiteral("Members"));

    // One pass through the wizard from the keyboard; false when the stored check asked first.
    const auto enter = [&](const QString& idNumber, const QString& phone) {
        QDialog* wizard = Add(QStringLiteral("Member Form"));
        ASSERT_NE(wizard, nullptr);
        WaitFocus(Child<QLineEdit>(wizard, QStringLiteral("fullName")));
        Type(QStringLiteral("Mary Otieno"));
        Key(QStringLiteral("Return")); // "Next"
        WaitFocus(Child<QLineEdit>(wizard, QStringLiteral("occupation")));
        ASSERT_TRUE(TabTo(Child<QLineEdit>(wizard, QStringLiteral("idNumber"))));
        Type(idNumber);
        ASSERT_TRUE(TabTo(Child<QAbstractButton>(wizard, QStringLiteral("selectPassport"))));
        dialogs::SetNextFileOpenAnswer(photo);
        Key(QStringLiteral("space"));
        Key(QStringLiteral("shift+Tab")); // back into the ID number, where Enter is "Next"
        WaitFocus(Child<QLineEdit>(wizard, QStringLiteral("idNumber")));
        Key(QStringLiteral("Return"));
        WaitFocus(Child<QLineEdit>(wizard, QStringLiteral("phone")));
        Type(phone);
        Key(QStringLiteral("Return"));
        auto* accountType = Child<QComboBox>(wizard, QStringLiteral("accountType"));
        WaitFocus(accountType);
        for (int presses = 0; presses < 6 && accountType->currentText() != QStringLiteral("Shares"); ++presses)
            Key(accountType->currentIndex() < accountType->findText(QStringLiteral("Shares")) ? QStringLiteral("Down")
                                                                                              : QStringLiteral("Up"));
        ASSERT_EQ(accountType->currentText(), QStringLiteral("Shares"));
        Key(QStringLiteral("Return"));
        WaitFocus(Child<QLineEdit>(wizard, QStringLiteral("kinFullName")));
        Key(QStringLiteral("Return")); // "Submit"
    };

    for (const auto& [idNumber, account] : {std::pair{"30000002", "000002"}, std::pair{"30000003", "000003"}}) {
        SCOPED_TRACE(idNumber);
        ASSERT_NO_FATAL_FAILURE(enter(QString::fromLatin1(idNumber), QStringLiteral("0712 345 678")));
        Acknowledge(QStringLiteral("Success"), QStringLiteral("Member Added"));
        // Back in the wizard, in the step's first field; Enter on the unchanged wizard does nothing.
        QDialog* wizard = FindDialog(QStringLiteral("Member Form"));
        ASSERT_NE(wizard, nullptr);
        WaitFocus(Child<QLineEdit>(wizard, QStringLiteral("kinFullName")));
        Key(QStringLiteral("Return"));
        WaitUntil([] { return false; }, 300);
        EXPECT_EQ(FindDialog(QStringLiteral("Success")), nullptr);
        EXPECT_EQ(FindDialog(QStringLiteral("Already Registered")), nullptr);
        const Member stored = MemberNumbered(account);
        EXPECT_EQ(stored.Personal.FullName, "Mary Otieno");
        EXPECT_EQ(stored.Personal.IdNumber, idNumber);
        EXPECT_EQ(stored.Contact.Phone, "0712 345 678");
        EXPECT_EQ(stored.Account.AccountType, "Shares");
        Key(QStringLiteral("Escape")); // nothing unsaved: closes
        ASSERT_TRUE(WaitUntil([] { return FindDialog(QStringLiteral("Member Form")) == nullptr; }, kPatience));
    }

    // The same ID number a third time: named, and "No" (the default) stores nothing.
    ASSERT_NO_FATAL_FAILURE(enter(QStringLiteral("30000003"), QStringLiteral("0722926212")));
    QDialog* asked = Active(QStringLiteral("Already Registered"));
    ASSERT_NE(asked, nullptr);
    EXPECT_TRUE(DialogText(asked).startsWith("Mary Otieno" + kDot + "000003" + kDot + "30000003 has the ID number"));
    Key(QStringLiteral("Return"));
    ASSERT_TRUE(WaitUntil([] { return FindDialog(QStringLiteral("Already Registered")) == nullptr; }, kPatience));
    EXPECT_EQ(GetAllMembers(nullptr).size(), 3u);
    ASSERT_NE(Active(QStringLiteral("Member Form")), nullptr);
    Key(QStringLiteral("Escape"));
    ASSERT_NE(Active(QStringLiteral("Unsaved Changes")), nullptr);
    Keys({"Tab", "Return"}); // "Yes": throw the entries away
    ASSERT_TRUE(WaitUntil([] { return FindDialog(QStringLiteral("Member Form")) == nullptr; }, kPatience));
}

void ClerksDay::RecordSharesByIdNumber()
{
    OpenScreen(QStringLiteral("Contributions"), QStringLiteral("Shares"));
    QDialog* form = Add(QStringLiteral("Shares Form"));
    ASSERT_NE(form, nullptr);
    auto* chooser = Child<QComboBox>(form, QStringLiteral("member"));
    WaitFocus(chooser);

    // The first Mary by her ID number, then the second typed straight over the chosen text.
    Type(QStringLiteral("30000002"));
    Keys({"Down", "Return"});
    ASSERT_EQ(form::ChosenKey(chooser).toStdString(), MemberNumbered("000002").ID.Hex());
    Key(QStringLiteral("Tab"));
    WaitFocus(Child<QLineEdit>(form, QStringLiteral("amount")));
    Type(QStringLiteral("250"));
    Keys({"Tab", "space", "Return"}); // "Today", then save
    Acknowledge(QStringLiteral("Shares Registration"));

    WaitFocus(chooser);
    Type(QStringLiteral("30000003"));
    Keys({"Down", "Return"});
    ASSERT_EQ(form::ChosenKey(chooser).toStdString(), MemberNumbered("000003").ID.Hex());
    Key(QStringLiteral("Tab"));
    WaitFocus(Child<QLineEdit>(form, QStringLiteral("amount")));
    Type(QStringLiteral("400"));
    Key(QStringLiteral("Return"));
    Acknowledge(QStringLiteral("Shares Registration"));

    std::vector<Share> shares = GetAllShares(nullptr);
    ASSERT_EQ(shares.size(), 2u);
    std::sort(shares.begin(), shares.end(), [](const Share& a, const Share& b) { return a.Amount < b.Amount; });
    EXPECT_EQ(shares[0].MemberId, MemberNumbered("000002").ID);
    EXPECT_EQ(shares[0].Amount, 250);
    EXPECT_EQ(shares[0].AccountNumber, "000002");
    EXPECT_EQ(shares[1].MemberId, MemberNumbered("000003").ID);
    EXPECT_EQ(shares[1].Amount, 400);
    EXPECT_EQ(shares[1].AccountNumber, "000003");
    Key(QStringLiteral("Escape"));
    ASSERT_TRUE(WaitUntil([] { return FindDialog(QStringLiteral("Shares Form")) == nullptr; }, kPatience));
}

void ClerksDay::ApplyForALoanWithTwoGuarantors()
{
    OpenScreen(QStringLiteral("Loans"), QStringLiteral("Applications"), QStringLiteral("Loan Applications"));
    QDialog* form = Add(QStringLiteral("Applications Form"));
    ASSERT_NE(form, nullptr);
    WaitFocus(Child<QComboBox>(form, QStringLiteral("member")));
    Type(QStringLiteral("peter"));
    Keys({"Down", "Return"});
    Keys({"Tab", "Down", "Down"}); // "Status": Pending, Active
    Key(QStringLiteral("Tab"));
    Type(QStringLiteral("School fees"));
    Key(QStringLiteral("Tab"));
    Type(QStringLiteral("20000"));
    Key(QStringLiteral("Tab"));
    Type(QStringLiteral("otieno"));
    Key(QStringLiteral("Tab"));
    WaitFocus(Child<QAbstractItemView>(form, QStringLiteral("guarantorList")));
    Keys({"space", "Down", "space"}); // both Marys
    ASSERT_TRUE(TabTo(Child<QAbstractButton>(form, QStringLiteral("submit")), false, 12));
    Key(QStringLiteral("Return"));
    Acknowledge(QStringLiteral("Applications Registration"));

    const std::vector<LoanApplication> loans = GetAllLoanApplication(nullptr);
    ASSERT_EQ(loans.size(), 1u);
    EXPECT_EQ(loans[0].MemberId, peter.ID);
    EXPECT_EQ(loans[0].Status, "Active");
    EXPECT_EQ(loans[0].Purpose, "School fees");
    EXPECT_EQ(loans[0].Amount, 20000);
    EXPECT_EQ(loans[0].Balance, 20000);
    ASSERT_EQ(loans[0].Guarantors.size(), 2u);
    std::set<ObjectId> guarantors{loans[0].Guarantors[0].MemberId, loans[0].Guarantors[1].MemberId};
    EXPECT_EQ(guarantors, (std::set<ObjectId>{MemberNumbered("000002").ID, MemberNumbered("000003").ID}));
    Key(QStringLiteral("Escape"));
    ASSERT_TRUE(WaitUntil([] { return FindDialog(QStringLiteral("Applications Form")) == nullptr; }, kPatience));
}

void ClerksDay::RecordRepaymentsAndAnOverpayment()
{
    OpenScreen(QStringLiteral("Loans"), QStringLiteral("Repayments"), QStringLiteral("Loan Repayments"));
    QDialog* form = Add(QStringLiteral("Repayments Form"));
    ASSERT_NE(form, nullptr);
    WaitFocus(Child<QComboBox>(form, QStringLiteral("member")));
    Type(QStringLiteral("peter"));
    Keys({"Down", "Return"});
    auto* amount = Child<QLineEdit>(form, QStringLiteral("amount"));
    ASSERT_TRUE(TabTo(amount));
    Type(QStringLiteral("17500"));
    Key(QStringLiteral("Return"));
    Acknowledge(QStringLiteral("Success"));
    EXPECT_EQ(Child<QLineEdit>(form, QStringLiteral("loanBalance"))->text(), QStringLiteral("2500"));

    // 9,000 on the 2,500 left: asked first; "No" (Enter) posts nothing.
    ASSERT_TRUE(TabTo(amount));
    Type(QStringLiteral("9000"));
    Key(QStringLiteral("Return"));
    ASSERT_NE(Active(QStringLiteral("Overpayment")), nullptr);
    Key(QStringLiteral("Return"));
    ASSERT_TRUE(WaitUntil([] { return FindDialog(QStringLiteral("Overpayment")) == nullptr; }, kPatience));
    EXPECT_EQ(GetAllLoanRepayment(nullptr).size(), 1u);
    const ObjectId loanId = GetAllLoanApplication(nullptr).at(0).ID;
    EXPECT_EQ(store::FindById<LoanApplication>(loanId, nullptr).Balance, 2500);

    // Asked again, and "Yes" posts it as before.
    ASSERT_NE(Active(QStringLiteral("Repayments Form")), nullptr);
    Key(QStringLiteral("Return"));
    ASSERT_NE(Active(QStringLiteral("Overpayment")), nullptr);
    Keys({"Tab", "Return"});
    Acknowledge(QStringLiteral("Success"));
    EXPECT_EQ(GetAllLoanRepayment(nullptr).size(), 2u);
    EXPECT_EQ(store::FindById<LoanApplication>(loanId, nullptr).Balance, -6500);
    EXPECT_EQ(Child<QLineEdit>(form, QStringLiteral("loanBalance"))->text(), QStringLiteral("-6500"));
    Key(QStringLiteral("Escape"));
    ASSERT_TRUE(WaitUntil([] { return FindDialog(QStringLiteral("Repayments Form")) == nullptr; }, kPatience));
}

void ClerksDay::PrintAndVerifyTheAccountStatement()
{
    OpenScreen(QStringLiteral("Details"), QStringLiteral("Members"));
    auto* list = Find<QAbstractItemView>(Content(), QStringLiteral("memberList"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return list->model()->rowCount() == 3; }, kPatience));
    ASSERT_TRUE(TabTo(list));
    Key(QStringLiteral("ctrl+End")); // Peter, the first registered, is the last line
    ASSERT_TRUE(list->model()->index(list->currentIndex().row(), 0).data().toString().contains("Peter Kamau"));
    Key(QStringLiteral("Return"));
    QDialog* details = Active(QStringLiteral("More Details"));
    ASSERT_NE(details, nullptr);
    ASSERT_TRUE(TabTo(Child<QAbstractButton>(details, QStringLiteral("memberAccountButton")), false, 20));
    Key(QStringLiteral("space"));
    QDialog* account = Active(QStringLiteral("Account"));
    ASSERT_NE(account, nullptr);
    auto* from = Find<QLineEdit>(account, QStringLiteral("statementFrom"));
    ASSERT_TRUE(TabTo(from, false, 40)) << Describe(FocusedWidget()).toStdString();
    Key(QStringLiteral("Return")); // makes the statement; never closes the window
    QDialog* made = Active(QStringLiteral("Account Statement"));
    ASSERT_NE(made, nullptr);
    const QString told = DialogText(made);
    const auto serialMatch = QRegularExpression(QStringLiteral("Serial No. ([0-9a-f]{24})")).match(told);
    ASSERT_TRUE(serialMatch.hasMatch()) << told.toStdString();
    const QString serial = serialMatch.captured(1);
    const auto pathMatch = QRegularExpression(QStringLiteral("Saved as (.*\\.pdf)")).match(told);
    ASSERT_TRUE(pathMatch.hasMatch()) << told.toStdString();
    const QString pdf = pathMatch.captured(1);
    EXPECT_TRUE(QFileInfo(pdf).isAbsolute());
    EXPECT_TRUE(QFileInfo::exists(pdf));
    Acknowledge(QStringLiteral("Account Statement"));
    EXPECT_NE(FindDialog(QStringLiteral("Account")), nullptr);

    ASSERT_NE(Active(QStringLiteral("Account")), nullptr);
    ASSERT_TRUE(TabTo(Child<QAbstractButton>(account, QStringLiteral("verifyStatement")), false, 40));
    Key(QStringLiteral("space"));
    QDialog* verify = Active(QStringLiteral("Verify a statement"));
    ASSERT_NE(verify, nullptr);
    ASSERT_TRUE(TabTo(Child<QLineEdit>(verify, QStringLiteral("statementSerial")), false, 20));
    Type(serial);
    Key(QStringLiteral("Return")); // looks it up; the dialog stays
    auto* outcome = Child<QLabel>(verify, QStringLiteral("verifyOutcome"));
    ASSERT_TRUE(WaitUntil([&] { return outcome->text().startsWith("Issued under this serial"); }, kPatience))
        << outcome->text().toStdString();
    ASSERT_TRUE(TabTo(Child<QAbstractButton>(verify, QStringLiteral("chooseStatementPdf")), false, 20));
    dialogs::SetNextFileOpenAnswer(pdf);
    Key(QStringLiteral("space"));
    ASSERT_TRUE(WaitUntil([&] { return outcome->text().contains("matches the statement"); }, kPatience))
        << outcome->text().toStdString();
    for (const char* title : {"Verify a statement", "Account", "More Details"}) {
        ASSERT_NE(Active(QString::fromLatin1(title)), nullptr);
        Key(QStringLiteral("Escape"));
        ASSERT_TRUE(WaitUntil([&] { return FindDialog(QString::fromLatin1(title)) == nullptr; }, kPatience)) << title;
    }
}

void ClerksDay::EditAChosenLine()
{
    OpenScreen(QStringLiteral("Contributions"), QStringLiteral("Shares"));
    auto* list = Find<QAbstractItemView>(Content(), QStringLiteral("shareList"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return list->model()->rowCount() == 2; }, kPatience));
    ASSERT_TRUE(TabTo(list));
    Key(QStringLiteral("ctrl+End"));
    const int row = list->currentIndex().row();
    ASSERT_GE(row, 0);
    const QString before = list->model()->index(row, 3).data().toString();
    Key(QStringLiteral("F2"));
    QDialog* form = Active(QStringLiteral("Shares Form"));
    ASSERT_NE(form, nullptr);
    auto* amount = Child<QLineEdit>(form, QStringLiteral("amount"));
    EXPECT_EQ(amount->text(), before);
    ASSERT_TRUE(TabTo(amount));
    Type(QStringLiteral("450"));
    Key(QStringLiteral("Return"));
    Acknowledge(QStringLiteral("Shares Update"));
    std::vector<double> amounts;
    for (const Share& s : GetAllShares(nullptr))
        amounts.push_back(s.Amount);
    std::sort(amounts.begin(), amounts.end());
    EXPECT_EQ(amounts, (before == "250" ? std::vector<double>{400, 450} : std::vector<double>{250, 450}));
    Key(QStringLiteral("Escape"));
    ASSERT_TRUE(WaitUntil([] { return FindDialog(QStringLiteral("Shares Form")) == nullptr; }, kPatience));
}

void ClerksDay::LogOutAndIn()
{
    auto* logout = Find<QAbstractButton>(Content(), QStringLiteral("Logout"));
    ASSERT_TRUE(TabTo(logout));
    Key(QStringLiteral("space"));
    auto* username = Find<QLineEdit>(Content(), QStringLiteral("username"));
    WaitFocus(username);
    EXPECT_TRUE(CurrentUserID.IsZero());
    Type(QStringLiteral("admin"));
    Key(QStringLiteral("Tab"));
    Type(QStringLiteral("wrong"));
    Key(QStringLiteral("Return"));
    Acknowledge(QStringLiteral("User Login"), QStringLiteral("Username/Password is incorrect"));
    auto* password = Child<QLineEdit>(Content(), QStringLiteral("password"));
    WaitFocus(password);
    Type(kAdminPassword); // over the selected wrong one
    Key(QStringLiteral("Return"));
    Acknowledge(QStringLiteral("Login Successful"), QStringLiteral("Welcome, admin"));
    WaitUntil([] { return false; }, 300);
    EXPECT_EQ(FindDialog(QStringLiteral("Backup")), nullptr) << "offered once a day";
    EXPECT_FALSE(CurrentUserID.IsZero());
}

TEST_F(ClerksDay, FromTheMorningLoginToTheLastLogin)
{
    ASSERT_NO_FATAL_FAILURE(LogInWithTheBackupOffer());
    ASSERT_NO_FATAL_FAILURE(RegisterTwoMembersOfOneName());
    ASSERT_NO_FATAL_FAILURE(RecordSharesByIdNumber());
    ASSERT_NO_FATAL_FAILURE(ApplyForALoanWithTwoGuarantors());
    ASSERT_NO_FATAL_FAILURE(RecordRepaymentsAndAnOverpayment());
    ASSERT_NO_FATAL_FAILURE(PrintAndVerifyTheAccountStatement());
    ASSERT_NO_FATAL_FAILURE(EditAChosenLine());
    ASSERT_NO_FATAL_FAILURE(LogOutAndIn());
}

} // namespace
} // namespace kivora::testing
