// A clerk's day at the keyboard: whole journeys made with key presses alone, sent to whatever has the
// focus (so each step also proves where the focus went), and the default button of every dialog.

#include "auth/auth.h"
#include "gui/gui_support.h"
#include "helpers/session.h"
#include "utils/store.h"
#include "views/dialogs.h"
#include "views/registers.h"
#include "views/shares.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace kivora {
namespace {
using testing::FindDialog;
using testing::FocusedWidget;
using testing::PressKey;
using testing::TypeKeys;
using testing::WaitForActiveDialog;
using testing::WaitForFocusIn;
using testing::WaitUntil;

Member SeedMember(const std::string& name, const std::string& account, const std::string& accountType)
{
    Member m;
    m.ID = ObjectId::New();
    m.Personal.FullName = name;
    m.Personal.IdNumber = "2" + account + "0";
    m.Account.AccountNumber = account;
    m.Account.AccountType = accountType;
    EXPECT_TRUE(AddMember(m));
    return m;
}

void GiveShares(const Member& m, double amount)
{
    Share share;
    share.ID = ObjectId::New();
    share.MemberId = m.ID;
    share.Member = m.Personal.FullName;
    share.Amount = amount;
    share.CreatedAt = NowStamp();
    EXPECT_TRUE(AddShare(share));
}

// Presses Tab until `target` has the focus; false when it never comes.
bool TabTo(QWidget* target, int presses = 80)
{
    for (int i = 0; i < presses; ++i) {
        if (FocusedWidget() == target)
            return true;
        PressKey(Qt::Key_Tab);
    }
    return FocusedWidget() == target;
}

QString FocusName()
{
    QWidget* focus = FocusedWidget();
    return focus ? focus->objectName() + " (" + focus->metaObject()->className() + ")" : "nothing";
}

class KeyboardJourney : public testing::GuiDbTest
{
protected:
    // A register screen, shown once its first page is in and the main window has the keyboard.
    QWidget* ShowRegister(QWidget* (*view)(QWidget*))
    {
        QWidget* screen = view(window);
        SetWindowContent(window, screen);
        EXPECT_TRUE(WaitUntil([] { return QApplication::activeModalWidget() == nullptr; }));
        window->activateWindow();
        EXPECT_TRUE(WaitUntil([this] { return QApplication::activeWindow() == window; }));
        return screen;
    }

    // Closes the message with this title by Enter, once it has the keyboard.
    void Acknowledge(const QString& title)
    {
        // The list reloads behind the message; the offscreen platform activates every window it shows, the
        // list's progress dialog included, until the keyboard is handed back: wait for the reload first.
        testing::WaitForLoads();
        QDialog* message = WaitForActiveDialog(title);
        ASSERT_NE(message, nullptr) << title.toStdString() << " does not have the keyboard";
        PressKey(Qt::Key_Return);
        ASSERT_TRUE(WaitUntil([&] { return FindDialog(title) == nullptr; }));
    }
};

TEST_F(KeyboardJourney, RecordAShareFromTheKeyboardAlone)
{
    SeedMember("Mary Otieno", "000210", "Shares");
    const Member mary = SeedMember("Mary Otieno", "000211", "Shares");
    QWidget* screen = ShowRegister(&SharesView);

    ASSERT_TRUE(TabTo(testing::Child<QPushButton>(screen, "addButton"))) << FocusName().toStdString();
    PressKey(Qt::Key_Space);
    QDialog* form = WaitForActiveDialog("Shares Form");
    ASSERT_NE(form, nullptr);
    auto* chooser = testing::Child<QComboBox>(form, "member");
    ASSERT_TRUE(WaitForFocusIn(chooser)) << FocusName().toStdString();

    TypeKeys("211");
    PressKey(Qt::Key_Down);
    PressKey(Qt::Key_Return);
    ASSERT_EQ(chooser->currentIndex(), 1);
    PressKey(Qt::Key_Tab); // past the read-only details, into "Amount"
    ASSERT_EQ(FocusedWidget(), testing::Child<QLineEdit>(form, "amount")) << FocusName().toStdString();
    TypeKeys("250"); // Tab selected the 0 that was there
    PressKey(Qt::Key_Tab);
    PressKey(Qt::Key_Space); // "Today"
    PressKey(Qt::Key_Return);

    // The message keeps the keyboard while the list reloads behind it.
    Acknowledge("Shares Registration");
    ASSERT_TRUE(WaitForFocusIn(chooser)) << "after a save: " << FocusName().toStdString();
    PressKey(Qt::Key_Return); // unchanged since the save: not posted twice
    PressKey(Qt::Key_Return);
    testing::ProcessEvents();
    EXPECT_EQ(FindDialog("Shares Registration"), nullptr);
    const std::vector<Share> shares = GetAllShares(nullptr);
    ASSERT_EQ(shares.size(), 1u);
    EXPECT_EQ(shares[0].MemberId, mary.ID);
    EXPECT_EQ(shares[0].Amount, 250);
    EXPECT_EQ(FormatDate(shares[0].DateOfPayment), TodayText());

    PressKey(Qt::Key_Escape); // nothing unsaved: closes at once
    EXPECT_TRUE(WaitUntil([] { return FindDialog("Shares Form") == nullptr; }));
}

TEST_F(KeyboardJourney, LoanApplicationWithTwoGuarantorsFromTheKeyboardAlone)
{
    const Member applicant = SeedMember("Peter Kamau", "000300", "Savings");
    const Member anna = SeedMember("Anna Maina", "000301", "Shares");
    SeedMember("Anna Maina", "000302", "Shares");
    const Member third = SeedMember("Anna Maina", "000303", "Shares");
    for (const char* account : {"000301", "000302", "000303"})
        for (const Member& m : GetAllMembers(nullptr))
            if (m.Account.AccountNumber == account)
                GiveShares(m, 500);
    QWidget* screen = ShowRegister(&LoanApplicationsView);

    ASSERT_TRUE(TabTo(testing::Child<QPushButton>(screen, "addButton"))) << FocusName().toStdString();
    PressKey(Qt::Key_Space);
    QDialog* form = WaitForActiveDialog("Applications Form");
    ASSERT_NE(form, nullptr);
    auto* chooser = testing::Child<QComboBox>(form, "member");
    ASSERT_TRUE(WaitForFocusIn(chooser));
    TypeKeys("peter");
    PressKey(Qt::Key_Down);
    PressKey(Qt::Key_Return);
    ASSERT_EQ(chooser->currentIndex(), 0);

    PressKey(Qt::Key_Tab); // "Status"
    PressKey(Qt::Key_Down);
    PressKey(Qt::Key_Tab); // "Purpose"
    TypeKeys("School fees");
    PressKey(Qt::Key_Tab); // "Amount"
    TypeKeys("20000");
    PressKey(Qt::Key_Tab); // the guarantor search
    TypeKeys("anna");
    PressKey(Qt::Key_Tab); // the list
    auto* list = testing::Child<QAbstractItemView>(form, "guarantorList");
    ASSERT_EQ(FocusedWidget(), list) << FocusName().toStdString();
    PressKey(Qt::Key_Space); // the first Anna
    PressKey(Qt::Key_Down);
    PressKey(Qt::Key_Down);
    PressKey(Qt::Key_Return); // the third Anna
    PressKey(Qt::Key_Up);
    PressKey(Qt::Key_Space); // the second Anna, marked...
    PressKey(Qt::Key_Space); // ...and unmarked again
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), "\u2714 Anna Maina");
    EXPECT_EQ(list->model()->index(1, 0).data().toString(), "Anna Maina");
    EXPECT_EQ(list->model()->index(2, 0).data().toString(), "\u2714 Anna Maina");

    ASSERT_TRUE(TabTo(testing::Child<QPushButton>(form, "submit"), 10)) << FocusName().toStdString();
    PressKey(Qt::Key_Return);
    Acknowledge("Applications Registration");

    const std::vector<LoanApplication> loans = GetAllLoanApplication(nullptr);
    ASSERT_EQ(loans.size(), 1u);
    EXPECT_EQ(loans[0].MemberId, applicant.ID);
    EXPECT_EQ(loans[0].Status, "Pending");
    EXPECT_EQ(loans[0].Purpose, "School fees");
    EXPECT_EQ(loans[0].Amount, 20000);
    ASSERT_EQ(loans[0].Guarantors.size(), 2u);
    std::set<ObjectId> guarantors{loans[0].Guarantors[0].MemberId, loans[0].Guarantors[1].MemberId};
    EXPECT_EQ(guarantors, (std::set<ObjectId>{anna.ID, third.ID}));

    // A change since the save, then Esc: the form asks first, and "No" (the default) keeps it open.
    auto* purpose = testing::Child<QLineEdit>(form, "purpose");
    purpose->setFocus();
    ASSERT_TRUE(WaitForFocusIn(purpose));
    TypeKeys(" and books");
    PressKey(Qt::Key_Escape);
    ASSERT_NE(WaitForActiveDialog("Unsaved Changes"), nullptr);
    PressKey(Qt::Key_Return);
    EXPECT_NE(FindDialog("Applications Form"), nullptr);
    ASSERT_TRUE(WaitForActiveDialog("Applications Form"));
    PressKey(Qt::Key_Escape);
    ASSERT_NE(WaitForActiveDialog("Unsaved Changes"), nullptr);
    PressKey(Qt::Key_Tab); // to "Yes"
    PressKey(Qt::Key_Return);
    EXPECT_TRUE(WaitUntil([] { return FindDialog("Applications Form") == nullptr; }));
}

TEST_F(KeyboardJourney, DeleteFromTheKeyboard)
{
    const Member m = SeedMember("Jane Wanjiru", "000400", "Shares");
    GiveShares(m, 10);
    GiveShares(m, 20);
    QWidget* screen = ShowRegister(&SharesView);
    auto* list = testing::Child<QAbstractItemView>(screen, "shareList");
    ASSERT_TRUE(WaitUntil([&] { return list->model()->rowCount() == 2; }));

    ASSERT_TRUE(TabTo(list)) << FocusName().toStdString();
    PressKey(Qt::Key_Down);
    const QString amount = list->model()->index(list->currentIndex().row(), 3).data().toString();
    PressKey(Qt::Key_Delete);
    ASSERT_NE(WaitForActiveDialog("Delete Share"), nullptr);
    PressKey(Qt::Key_Return); // "No" is the default: nothing is deleted
    ASSERT_TRUE(WaitUntil([] { return FindDialog("Delete Share") == nullptr; }));
    EXPECT_EQ(GetAllShares(nullptr).size(), 2u);

    ASSERT_TRUE(WaitForFocusIn(list));
    PressKey(Qt::Key_Delete);
    ASSERT_NE(WaitForActiveDialog("Delete Share"), nullptr);
    PressKey(Qt::Key_Tab); // to "Yes"
    PressKey(Qt::Key_Space);
    Acknowledge("Success");
    const std::vector<Share> left = GetAllShares(nullptr);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(QString::fromStdString(FormatAmount(left[0].Amount)), amount);

    // Enter on a line opens its details, once the list has reloaded without the deleted line.
    ASSERT_TRUE(WaitUntil([&] { return list->model()->rowCount() == 1; }));
    ASSERT_TRUE(WaitForFocusIn(list)) << FocusName().toStdString();
    PressKey(Qt::Key_Return);
    ASSERT_NE(WaitForActiveDialog("More Details"), nullptr);
    PressKey(Qt::Key_Escape);
    EXPECT_TRUE(WaitUntil([] { return FindDialog("More Details") == nullptr; }));
}

TEST_F(KeyboardJourney, LogOutAndIn)
{
    ASSERT_TRUE(Register("wanjiku", "Wanjiku Clerk", "User", "0712345678", "s3cret-pass"));
    navigation.showLogin();
    auto* username = testing::Child<QLineEdit>(Content(), "username");
    ASSERT_TRUE(WaitForFocusIn(username)) << FocusName().toStdString();

    // A wrong password: the refusal has the keyboard, then both entries keep their text and the
    // password has the keyboard with its text selected, so retyping replaces it.
    TypeKeys("wanjiku");
    PressKey(Qt::Key_Tab);
    TypeKeys("wrong");
    PressKey(Qt::Key_Return);
    Acknowledge("User Login");
    auto* password = testing::Child<QLineEdit>(Content(), "password");
    ASSERT_TRUE(WaitForFocusIn(password)) << FocusName().toStdString();
    EXPECT_EQ(username->text(), "wanjiku");
    EXPECT_EQ(password->selectedText(), "wrong");
    TypeKeys("s3cret-pass");
    PressKey(Qt::Key_Return);
    // The welcome keeps the keyboard while the members list loads under it.
    Acknowledge("Login Successful");
    ASSERT_FALSE(CurrentUserID.IsZero());

    ASSERT_TRUE(TabTo(testing::Child<QPushButton>(Content(), "Logout"), 120)) << FocusName().toStdString();
    PressKey(Qt::Key_Space);
    ASSERT_TRUE(CurrentUserID.IsZero());
    username = testing::Child<QLineEdit>(Content(), "username");
    ASSERT_NE(username, nullptr);
    ASSERT_TRUE(WaitForFocusIn(username)) << "after logout: " << FocusName().toStdString();
}

// A list's progress dialog that opens while a message is open (the list reloading behind "Success")
// never holds the message's keys: Enter still closes the message, and the reload goes on.
TEST_F(KeyboardJourney, AMessageKeepsItsKeysWhileAProgressDialogOpensOverTheWindow)
{
    window->activateWindow();
    ASSERT_TRUE(WaitUntil([this] { return QApplication::activeWindow() == window; }));
    dialogs::ShowInformation(window, "Saved", "The record was saved.");
    ASSERT_NE(WaitForActiveDialog("Saved"), nullptr);
    const QPointer<QDialog> progress = dialogs::ShowProgress(window, "Loading", "Cancel", new QProgressBar);
    ASSERT_TRUE(WaitUntil([&] { return progress && progress->isVisible(); }));
    ASSERT_NE(WaitForActiveDialog("Saved"), nullptr) << FocusName().toStdString();
    PressKey(Qt::Key_Return);
    EXPECT_TRUE(WaitUntil([] { return FindDialog("Saved") == nullptr; })) << "Enter was lost";
    ASSERT_TRUE(progress && progress->isVisible());
    progress->accept();
    EXPECT_TRUE(WaitUntil([this] { return QApplication::activeWindow() == window; }));
}

TEST_F(KeyboardJourney, SearchFieldSearchesOnEnter)
{
    const Member m = SeedMember("Jane Wanjiru", "000400", "Shares");
    GiveShares(m, 10);
    const Member other = SeedMember("Otieno Ouma", "000401", "Shares");
    GiveShares(other, 20);
    QWidget* screen = ShowRegister(&SharesView);
    auto* list = testing::Child<QAbstractItemView>(screen, "shareList");
    ASSERT_TRUE(WaitUntil([&] { return list->model()->rowCount() == 2; }));
    auto* search = testing::Child<QLineEdit>(screen, "searchEntry");
    ASSERT_TRUE(TabTo(search));
    TypeKeys("Otieno");
    PressKey(Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return list->model()->rowCount() == 1; }));
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), "Otieno Ouma");
}

// When the screen changes, the widget that had the keyboard goes with the old screen. Some platforms
// (Windows) then leave no widget focused at all; the new screen must take the keyboard itself.
TEST_F(KeyboardJourney, TheKeyboardGoesWithEveryScreenChange)
{
    QWidget* shares = ShowRegister(&SharesView);
    ASSERT_TRUE(TabTo(testing::Child<QLineEdit>(shares, "searchEntry")));
    auto dropTheKeyboard = [] {
        if (QWidget* focus = FocusedWidget())
            focus->clearFocus();
        return FocusedWidget() == nullptr;
    };

    // A register: its first stop in tab order (here, with no sidebar, the header's profile button).
    ASSERT_TRUE(dropTheKeyboard());
    QWidget* members = MembersView(window);
    SetWindowContent(window, members);
    ASSERT_TRUE(WaitForFocusIn(members)) << FocusName().toStdString();
    EXPECT_EQ(FocusedWidget(), testing::Child<QToolButton>(members, "profileButton")) << FocusName().toStdString();
    PressKey(Qt::Key_Tab); // and the tab order goes on from there
    EXPECT_EQ(FocusedWidget(), testing::Child<QLineEdit>(members, "searchEntry")) << FocusName().toStdString();

    // A screen that chose its own field keeps it.
    ASSERT_TRUE(dropTheKeyboard());
    navigation.showLogin();
    auto* username = testing::Child<QLineEdit>(Content(), "username");
    ASSERT_TRUE(WaitForFocusIn(username)) << FocusName().toStdString();
}

// ---- default buttons ----------------------------------------------------------------------------

struct DefaultCase
{
    const char* name;
    QString title;
    std::function<void(QWidget* window)> show;
    QString defaultButton;
};

class DialogDefaults : public testing::GuiDbTest, public ::testing::WithParamInterface<DefaultCase>
{
};

TEST_P(DialogDefaults, EveryDialogHasADefaultButtonAndTheKeyboard)
{
    const DefaultCase& c = GetParam();
    c.show(window);
    QDialog* dialog = WaitForActiveDialog(c.title);
    ASSERT_NE(dialog, nullptr);
    QPushButton* preferred = nullptr;
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->isDefault())
            preferred = button;
    ASSERT_NE(preferred, nullptr);
    EXPECT_EQ(preferred->text(), c.defaultButton);
}

const DefaultCase kDefaults[] = {
    {"Information", "Saved", [](QWidget* w) { dialogs::ShowInformation(w, "Saved", "Done"); }, "OK"},
    {"Error", "Error", [](QWidget* w) { dialogs::ShowError(w, "Broken"); }, "OK"},
    {"DeleteConfirmation", "Delete Share",
     [](QWidget* w) { dialogs::ShowConfirm(w, "Delete Share", "Are you sure you want to delete this share?", {}); },
     "No"},
    {"Custom", "More Details",
     [](QWidget* w) { dialogs::ShowCustom(w, "More Details", "Cancel", new QWidget); }, "Cancel"},
    {"EntryForm", "Shares Form", [](QWidget* w) { showSharesForm(w, std::nullopt, {}); }, "Submit"},
};

INSTANTIATE_TEST_SUITE_P(Dialogs, DialogDefaults, ::testing::ValuesIn(kDefaults),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kivora
