// The keyboard's rules that hold on every screen: a chooser holds a member only while its text names
// exactly one, a save leaves the chooser's text selected for the next entry, messages come one at a
// time, Enter does the one obvious thing, and more than a loan owes is asked about first.

#include "auth/auth.h"
#include "gui/gui_support.h"
#include "helpers/session.h"
#include "utils/store.h"
#include "views/account.h"
#include "views/dialogs.h"
#include "views/formParts.h"
#include "views/loanRepayment.h"
#include "views/members.h"
#include "views/register.h"
#include "views/registers.h"
#include "views/shares.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace kivora {
namespace {
using testing::FindDialog;
using testing::FocusedWidget;
using testing::PressButton;
using testing::PressKey;
using testing::TypeKeys;
using testing::WaitForActiveDialog;
using testing::WaitForFocusIn;
using testing::WaitUntil;

const QString kDot = QStringLiteral(" \u00b7 ");

Member SeedMember(const std::string& name, const std::string& account, const std::string& idNumber,
                  const std::string& accountType = "Shares")
{
    Member m;
    m.ID = ObjectId::New();
    m.Personal.FullName = name;
    m.Personal.IdNumber = idNumber;
    m.Contact.Phone = "0712" + account;
    m.Account.AccountNumber = account;
    m.Account.AccountType = accountType;
    EXPECT_TRUE(AddMember(m));
    return m;
}

QString FocusName()
{
    QWidget* focus = FocusedWidget();
    return focus ? focus->objectName() + " (" + focus->metaObject()->className() + ")" : "nothing";
}

class KeyboardRules : public testing::GuiDbTest
{
protected:
    // Closes the message with this title by Enter, once it has the keyboard.
    void Acknowledge(const QString& title)
    {
        // The list reloads behind the message; the offscreen platform activates every window it shows, the
        // list's progress dialog included, until the keyboard is handed back: wait for the reload first.
        testing::WaitForLoads();
        QDialog* message = WaitForActiveDialog(title);
        ASSERT_NE(message, nullptr) << title.toStdString() << " does not have the keyboard; " << FocusName().toStdString();
        PressKey(Qt::Key_Return);
        ASSERT_TRUE(WaitUntil([&] { return FindDialog(title) == nullptr; }));
    }

    // Types an amount and ticks "Today" in an open contribution form, from the chooser on.
    void AmountAndToday(QDialog* form, const char* amount)
    {
        auto* field = testing::Child<QLineEdit>(form, "amount");
        field->setFocus();
        ASSERT_TRUE(WaitForFocusIn(field));
        field->selectAll();
        TypeKeys(amount);
        PressKey(Qt::Key_Tab);
        PressKey(Qt::Key_Space); // "Today"
    }
};

// The clerk posts a share for one member, then types the next member's account number without
// noticing that the old text is still in the chooser: nothing may go to the previous member.
TEST_F(KeyboardRules, AChooserTextThatNamesNobodyLeavesNobodyChosen)
{
    const Member john = SeedMember("John Kamau", "000004", "30000004");
    const Member mary = SeedMember("Mary Otieno", "000002", "30000002");
    showSharesForm(window, std::nullopt, {});
    QDialog* form = WaitForActiveDialog("Shares Form");
    ASSERT_NE(form, nullptr);
    auto* chooser = testing::Child<QComboBox>(form, "member");
    ASSERT_TRUE(WaitForFocusIn(chooser));

    TypeKeys("000004");
    PressKey(Qt::Key_Down);
    PressKey(Qt::Key_Return);
    ASSERT_EQ(form::ChosenKey(chooser).toStdString(), john.ID.Hex());
    AmountAndToday(form, "100");
    PressKey(Qt::Key_Return);
    Acknowledge("Shares Registration");

    // After the save the keyboard is in the chooser with its whole text selected: typing replaces it.
    ASSERT_TRUE(WaitForFocusIn(chooser)) << FocusName().toStdString();
    EXPECT_EQ(chooser->lineEdit()->selectedText(), chooser->currentText());
    EXPECT_FALSE(chooser->currentText().isEmpty());

    // Typed after the old text instead: it names nobody, and Enter leaves nobody chosen rather than
    // bringing the previous member back.
    chooser->lineEdit()->deselect();
    chooser->lineEdit()->end(false);
    TypeKeys("000002");
    PressKey(Qt::Key_Return);
    EXPECT_EQ(chooser->currentIndex(), -1);
    EXPECT_TRUE(testing::Child<QLineEdit>(form, "memberId")->text().isEmpty());
    EXPECT_TRUE(testing::Child<QLineEdit>(form, "phone")->text().isEmpty());
    AmountAndToday(form, "250");
    PressKey(Qt::Key_Return);
    QDialog* refused = WaitForActiveDialog("Shares Register");
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(testing::DialogText(refused), "All details required");
    Acknowledge("Shares Register");
    std::vector<Share> shares = GetAllShares(nullptr);
    ASSERT_EQ(shares.size(), 1u) << "nothing posted while no member is chosen";
    EXPECT_EQ(shares[0].MemberId, john.ID);

    // Typed over the selection, as the keyboard leaves it after a save: Mary gets her share.
    chooser->setFocus();
    ASSERT_TRUE(WaitForFocusIn(chooser));
    chooser->lineEdit()->selectAll();
    TypeKeys("000002");
    PressKey(Qt::Key_Down);
    PressKey(Qt::Key_Return);
    ASSERT_EQ(form::ChosenKey(chooser).toStdString(), mary.ID.Hex());
    AmountAndToday(form, "250"); // "Today" again, after the refusal unticked it
    PressKey(Qt::Key_Return);
    Acknowledge("Shares Registration");
    shares = GetAllShares(nullptr);
    ASSERT_EQ(shares.size(), 2u);
    EXPECT_TRUE(shares[0].MemberId == mary.ID || shares[1].MemberId == mary.ID);
}

TEST_F(KeyboardRules, AChooserMatchesEveryTypedWordInAnyOrder)
{
    const std::vector<form::ChoiceEntry> entries = {
        {"Mary Otieno" + kDot + "000001" + kDot + "111", "a"},
        {"Mary Otieno" + kDot + "000002" + kDot + "222", "b"},
        {"John Mary" + kDot + "000003" + kDot + "333", "c"},
    };
    struct Case
    {
        const char* typed;
        QString chosen; // empty: nobody
    };
    const Case cases[] = {
        {"mary 000002", "b"}, {"000002 MARY", "b"}, {"otieno 1", "a"}, {"  john   mary ", "c"},
        {"mary", ""},         {"mary 000004", ""},  {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        QComboBox* box = form::NewSearchChooser("member", entries);
        box->setCurrentIndex(0); // an earlier choice never survives a text that does not name it
        box->setEditText(QString::fromUtf8(c.typed));
        EXPECT_EQ(form::SettleTyping(box), !c.chosen.isEmpty());
        EXPECT_EQ(form::ChosenKey(box), c.chosen);
        delete box;
    }

    // The list offered while typing holds the same entries.
    SeedMember("Mary Otieno", "000001", "111");
    SeedMember("Mary Otieno", "000002", "222");
    showSharesForm(window, std::nullopt, {});
    QDialog* form = WaitForActiveDialog("Shares Form");
    ASSERT_NE(form, nullptr);
    auto* chooser = testing::Child<QComboBox>(form, "member");
    ASSERT_TRUE(WaitForFocusIn(chooser));
    TypeKeys("mary 000002");
    ASSERT_TRUE(WaitUntil([&] { return chooser->completer()->popup()->isVisible(); }));
    EXPECT_EQ(chooser->completer()->popup()->model()->rowCount(), 1);
    PressKey(Qt::Key_Down);
    PressKey(Qt::Key_Return);
    EXPECT_EQ(chooser->currentText(), "Mary Otieno" + kDot + "000002" + kDot + "222");

    // The list closed while typing (another window opened): Down shows the entries that fit the typed
    // text again, rather than moving to the entry next to the previous choice, and Enter picks one;
    // it neither saves nor chooses the neighbour.
    chooser->lineEdit()->selectAll();
    TypeKeys("000001");
    chooser->completer()->popup()->hide();
    PressKey(Qt::Key_Down);
    ASSERT_TRUE(chooser->completer()->popup()->isVisible());
    EXPECT_EQ(chooser->completer()->popup()->model()->rowCount(), 1);
    PressKey(Qt::Key_Return);
    EXPECT_EQ(chooser->currentText(), "Mary Otieno" + kDot + "000001" + kDot + "111");
    EXPECT_EQ(FindDialog("Shares Registration"), nullptr);
    EXPECT_EQ(FindDialog("Shares Register"), nullptr);

    // Wherever the keyboard went meanwhile, back in the chooser the chosen text is selected whole:
    // the next entry typed replaces it.
    chooser->lineEdit()->deselect();
    auto* amount = testing::Child<QLineEdit>(form, "amount");
    amount->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(WaitForFocusIn(amount));
    chooser->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(WaitForFocusIn(chooser));
    EXPECT_TRUE(WaitUntil([&] { return chooser->lineEdit()->selectedText() == chooser->currentText(); }));
    TypeKeys("000002");
    EXPECT_EQ(chooser->currentText(), "000002");
}

// "Login Successful" and the day's backup offer are raised together: the second waits for the first.
TEST_F(KeyboardRules, MessagesComeOneAtATime)
{
    dialogs::ShowInformation(window, "First", "one");
    bool answered = false, yes = true;
    dialogs::ShowConfirm(window, "Second", "two?", [&](bool y) {
        answered = true;
        yes = y;
    });
    testing::ProcessEvents();
    EXPECT_NE(FindDialog("First"), nullptr);
    EXPECT_EQ(FindDialog("Second"), nullptr) << "waits while the first is open";
    Acknowledge("First");
    ASSERT_NE(WaitForActiveDialog("Second"), nullptr) << FocusName().toStdString();
    PressKey(Qt::Key_Return); // "No", the default
    ASSERT_TRUE(WaitUntil([&] { return answered; }));
    EXPECT_FALSE(yes);

    // A message over a form does not wait for the form, and gives the keyboard back to it.
    showSharesForm(window, std::nullopt, {});
    QDialog* form = WaitForActiveDialog("Shares Form");
    ASSERT_NE(form, nullptr);
    dialogs::ShowInformation(form, "Over the form", "three");
    Acknowledge("Over the form");
    EXPECT_NE(WaitForActiveDialog("Shares Form"), nullptr);
}

TEST_F(KeyboardRules, AnOverpaymentIsAskedFirstAndTheBalanceShownIsTheStoredOne)
{
    const Member m = SeedMember("Peter Kamau", "000300", "40000300");
    LoanApplication loan;
    loan.ID = ObjectId::New();
    loan.MemberId = m.ID;
    loan.Member = m.Personal.FullName;
    loan.AccountNumber = m.Account.AccountNumber;
    loan.IdNumber = m.Personal.IdNumber;
    loan.Status = "Active";
    loan.Amount = 20000;
    loan.Balance = 20000;
    loan.CreatedAt = NowStamp();
    ASSERT_TRUE(AddLoanApplication(loan));

    showLoanRepaymentsForm(window, std::nullopt, {});
    QDialog* form = WaitForActiveDialog("Repayments Form");
    ASSERT_NE(form, nullptr);
    auto* chooser = testing::Child<QComboBox>(form, "member");
    auto* balance = testing::Child<QLineEdit>(form, "loanBalance");
    auto* amount = testing::Child<QLineEdit>(form, "amount");
    ASSERT_TRUE(WaitForFocusIn(chooser));
    TypeKeys("peter");
    PressKey(Qt::Key_Down);
    PressKey(Qt::Key_Return);
    ASSERT_EQ(balance->text(), "20000");

    const auto pay = [&](const char* figure) {
        amount->setFocus();
        ASSERT_TRUE(WaitForFocusIn(amount));
        amount->selectAll();
        TypeKeys(figure);
        PressKey(Qt::Key_Return);
    };
    pay("17500");
    Acknowledge("Success");
    // Read back after the save: the field and the chooser show what the loan owes now.
    EXPECT_EQ(balance->text(), "2500");
    EXPECT_TRUE(chooser->currentText().endsWith(kDot + "2500")) << chooser->currentText().toStdString();

    // More than the 2,500 left: asked first, "No" (the default) stores nothing.
    pay("9000");
    QDialog* asked = WaitForActiveDialog("Overpayment");
    ASSERT_NE(asked, nullptr);
    EXPECT_TRUE(testing::DialogText(asked).contains("balance of 2500")) << testing::DialogText(asked).toStdString();
    EXPECT_TRUE(testing::DialogText(asked).contains("-6500"));
    PressKey(Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([] { return FindDialog("Overpayment") == nullptr; }));
    EXPECT_EQ(GetAllLoanRepayment(nullptr).size(), 1u);
    EXPECT_EQ(store::FindById<LoanApplication>(loan.ID, nullptr).Balance, 2500);

    // "Yes" posts exactly as before.
    ASSERT_TRUE(PressButton(form, "Submit"));
    asked = WaitForActiveDialog("Overpayment");
    ASSERT_NE(asked, nullptr);
    ASSERT_TRUE(PressButton(asked, "Yes"));
    Acknowledge("Success");
    EXPECT_EQ(GetAllLoanRepayment(nullptr).size(), 2u);
    EXPECT_EQ(store::FindById<LoanApplication>(loan.ID, nullptr).Balance, -6500);
    EXPECT_EQ(balance->text(), "-6500");
}

TEST_F(KeyboardRules, EnterInTheVerifySerialLooksItUpAndKeepsTheDialog)
{
    showVerifyStatement(window);
    QDialog* verify = WaitForActiveDialog("Verify a statement");
    ASSERT_NE(verify, nullptr);
    auto* serial = testing::Child<QLineEdit>(verify, "statementSerial");
    serial->setFocus();
    ASSERT_TRUE(WaitForFocusIn(serial));
    TypeKeys(QString::fromStdString(ObjectId::New().Hex()));
    PressKey(Qt::Key_Return);
    auto* outcome = testing::Child<QLabel>(verify, "verifyOutcome");
    ASSERT_TRUE(WaitUntil([&] { return !outcome->text().isEmpty(); })) << "Enter looked nothing up";
    EXPECT_EQ(outcome->text(), "No statement was issued under this serial.");
    EXPECT_EQ(FindDialog("Verify a statement"), verify) << "Enter closed the dialog";
    EXPECT_EQ(serial->text().size(), 24);
}

TEST_F(KeyboardRules, F2EditsTheCurrentLine)
{
    const Member m = SeedMember("Jane Wanjiru", "000400", "50000400");
    Share share;
    share.ID = ObjectId::New();
    share.MemberId = m.ID;
    share.Member = m.Personal.FullName;
    share.Amount = 10;
    share.CreatedAt = NowStamp();
    ASSERT_TRUE(AddShare(share));
    QWidget* screen = SharesView(window);
    SetWindowContent(window, screen);
    auto* list = testing::Child<QAbstractItemView>(screen, "shareList");
    ASSERT_TRUE(WaitUntil([&] { return list->model()->rowCount() == 1; }));
    ASSERT_TRUE(WaitUntil([] { return QApplication::activeModalWidget() == nullptr; }));
    window->activateWindow();
    list->setFocus();
    ASSERT_TRUE(WaitForFocusIn(list));
    list->setCurrentIndex(list->model()->index(0, 0));
    PressKey(Qt::Key_F2);
    QDialog* form = WaitForActiveDialog("Shares Form");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(testing::Child<QLineEdit>(form, "amount")->text(), "10");

    // The line's own buttons are for the mouse: Tab never stops on them.
    for (QWidget* button : screen->findChildren<QWidget*>("editButton"))
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
}

TEST_F(KeyboardRules, EnterOnTheRegisterScreenRegisters)
{
    SetWindowContent(window, RegisterView(window, {}, {}));
    auto* fullname = testing::Child<QLineEdit>(Content(), "fullname");
    ASSERT_NE(fullname, nullptr);
    window->activateWindow();
    ASSERT_TRUE(WaitUntil([this] { return QApplication::activeWindow() == window; }));
    fullname->setFocus();
    ASSERT_TRUE(WaitForFocusIn(fullname));
    PressKey(Qt::Key_Return);
    Acknowledge("User Register"); // "All fields are required": Enter did what "Register" does
}

} // namespace
} // namespace kivora
