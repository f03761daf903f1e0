// The statement dialogs: who is offered, what "Generate" does, and the refusals.

#include "gui/gui_support.h"
#include "utils/store.h"
#include "views/dialogs.h"
#include "views/registers.h"
#include "views/statements.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>


namespace kivora {
namespace {
using testing::DialogText;
using testing::FindDialog;
using testing::FindDialogs;
using testing::PressButton;
using testing::WaitUntil;

using testing::PdfText;

using testing::Options;

// One kind of statement as the dialogs see it: how to open its dialog and how to give a member a record.
struct KindCase
{
    // Only labels failures, through SCOPED_TRACE; no lookup depends on it.
    const char* name;
    void (*open)(QWidget*);
    // "title" is what FindDialog is given for the chooser dialog, while "noRecordsTitle" belongs
    // to the separate refusal message. "directory" is relative, so it means a folder under
    // whatever the current folder is when it is used.
    QString title, directory, success, noRecordsTitle, noRecordsText;
    // Stores one record and returns its ID for removeRecord. The name is passed apart from the
    // member, so a record can carry a name the member no longer has.
    std::function<ObjectId(const Member&, const std::string& storedName)> addRecord;
    std::function<void(const ObjectId& id)> removeRecord;
};

// The storing function is a template argument, not a parameter, so every instantiation has the
// same signature and fits KindCase::addRecord. R must have the fields set here: ID, MemberId,
// Member, Amount and CreatedAt.
template <class R, Status (*Add)(const R&)> ObjectId AddRecordOf(const Member& m, const std::string& storedName)
{
    R record;
    record.ID = ObjectId::New();
    record.MemberId = m.ID;
    record.Member = storedName;
    record.Amount = 100;
    record.CreatedAt = NowStamp();
    // EXPECT and not ASSERT: googletest's ASSERT macros return without a value, which does not
    // compile in a function that returns an ID.
    EXPECT_TRUE(Add(record));
    return record.ID;
}

// The order is part of the contract: tests take shares as front() or [0] and savings as [1], so a
// new kind belongs at the end. Tests that loop over the table cover a new row without further
// change.
const std::vector<KindCase>& Kinds()
{
    // Built on the first call and kept for the whole run, so the references that tests hold to
    // single rows stay valid.
    static const std::vector<KindCase> kinds = {
        {"shares", &showStatementDialog, "Generate Shares Statement", "reports/shares", "Shares Statement Generated!",
         "Shares Statement", "No shares found for this member", &AddRecordOf<Share, &AddShare>,
         [](const ObjectId& id) { (void)DeleteShare(id, nullptr); }},
        {"savings", &showSavingsStatementDialog, "Generate Savings Statement", "reports/savings",
         "Savings Statement Generated!", "Savings Statement", "No savings found for this member",
         &AddRecordOf<Saving, &AddSaving>, [](const ObjectId& id) { (void)DeleteSaving(id, nullptr); }},
        {"salary", &showSalaryStatementDialog, "Generate Salary Statement", "reports/salary",
         "Salary Statement Generated!", "Salary Statement", "No salaries found for this member",
         &AddRecordOf<Salary, &AddSalary>, [](const ObjectId& id) { (void)DeleteSalary(id, nullptr); }},
        {"business", &showBusinessStatementDialog, "Generate Business Statement", "reports/business",
         "Business Statement Generated!", "Business Statement", "No records found for this member",
         &AddRecordOf<Business, &AddBusiness>, [](const ObjectId& id) { (void)DeleteBusiness(id, nullptr); }},
    };
    return kinds;
}

class StatementDialogTest : public testing::GuiDbTest
{
protected:
    void SetUp() override
    {
        GuiDbTest::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so the failure has to be
        // checked here before going on.
        if (HasFatalFailure())
            return;
        // The tests look for "reports/..." relative to the current folder and some require that
        // "reports" does not exist at all, so this has to come before any dialog is opened.
        ASSERT_TRUE(EnterWorkingFolder());
    }

    // Stores the member and returns it with its ID, which addRecord uses to tie records to it. The
    // default ID number is the same for everyone, so tests that must tell members of one name
    // apart pass their own.
    Member NewMember(const std::string& name, const std::string& idNumber = "11111111")
    {
        Member m;
        m.ID = ObjectId::New();
        m.Personal.FullName = name;
        m.Personal.IdNumber = idNumber;
        EXPECT_TRUE(AddMember(m));
        return m;
    }

    // Opens the kind's dialog and hands back its member chooser.
    QComboBox* Open(const KindCase& kind)
    {
        kind.open(window);
        // The records behind the chooser are read in the background first.
        EXPECT_TRUE(WaitUntil([&] { return FindDialog(kind.title) != nullptr; }, 10000));
        QDialog* dialog = FindDialog(kind.title);
        EXPECT_NE(dialog, nullptr);
        // A failure above does not stop the test, because this function returns a value; callers
        // therefore check the chooser for null before using it.
        return testing::Child<QComboBox>(dialog, "member");
    }

};

TEST_F(StatementDialogTest, StatementButtonsOfTheContributionScreensOpenTheirDialogs)
{
    const std::pair<QWidget* (*)(QWidget*), QString> screens[] = {
        {&SharesView, "Generate Shares Statement"},
        {&SavingsView, "Generate Savings Statement"},
        {&SalaryView, "Generate Salary Statement"},
        {&BusinessView, "Generate Business Statement"},
    };
    for (const auto& [view, title] : screens) {
        SCOPED_TRACE(title.toStdString());
        QWidget* screen = view(window);
        SetWindowContent(window, screen);
        auto* button = testing::Child<QPushButton>(screen, "statementButton");
        ASSERT_NE(button, nullptr);
        // A disabled button ignores clicks. Checked here, that shows up as its own failure and not
        // as a dialog that never came.
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return FindDialog(title) != nullptr; }));
        testing::CloseAllDialogs();
    }
}

// Sixteen records of four members must give four entries. In byte order capitals come before small
// letters ("Z" is 0x5A, "a" is 0x61), so "amina" comes last, after "Zawadi"; an order that ignores
// case would put her first.
TEST_F(StatementDialogTest, OffersEachMemberOnceUnderTheFirstRecordsNameInByteOrder)
{
    const Member amina = NewMember("amina Odhiambo");
    const Member zawadi = NewMember("Zawadi Mwangi");
    const Member brian = NewMember("Brian Otieno");
    const Member renamed = NewMember("Grace Njeri");
    const auto& shares = Kinds().front();
    shares.addRecord(amina, "amina Odhiambo");
    for (int i = 0; i < 12; ++i)
        shares.addRecord(brian, "Brian Otieno");
    shares.addRecord(renamed, "Grace Wambui"); // her name at the first record
    shares.addRecord(zawadi, "Zawadi Mwangi");
    // Her later record carries her present name, yet the entry must still say "Grace Wambui", and
    // she must not be listed a second time.
    shares.addRecord(renamed, "Grace Njeri");

    QComboBox* chooser = Open(shares);
    ASSERT_NE(chooser, nullptr);
    // Each told apart by the member's ID number (these members have no account number).
    EXPECT_EQ(Options(chooser), (QStringList{"Brian Otieno \u00b7 11111111", "Grace Wambui \u00b7 11111111",
                                             "Zawadi Mwangi \u00b7 11111111", "amina Odhiambo \u00b7 11111111"}));
    // Index -1 means nothing is chosen, which is also when a combo box shows its placeholder text.
    EXPECT_EQ(chooser->currentIndex(), -1);
    EXPECT_EQ(chooser->placeholderText(), "(Select one)");
    QDialog* dialog = FindDialog(shares.title);
    EXPECT_TRUE(DialogText(dialog).contains("Member"));

    // Choosing does nothing until "Generate"; "Cancel" then closes without a statement.
    chooser->setCurrentIndex(0);
    // Gives anything that the choice might have queued a chance to run, so that the check for the
    // missing folder means something.
    testing::ProcessEvents();
    EXPECT_FALSE(QDir("reports").exists());
    ASSERT_TRUE(PressButton(dialog, "Cancel"));
    testing::ProcessEvents();
    EXPECT_TRUE(FindDialogs(shares.title).isEmpty());
    EXPECT_EQ(FindDialog("Success"), nullptr);
    EXPECT_FALSE(QDir("reports").exists());
}

// One member gets one record of each kind in turn. Each kind writes to its own folder, so exactly
// one file is expected there in every round although the earlier rounds' files remain.
TEST_F(StatementDialogTest, GenerateWritesTheChosenMembersStatementInTheBackground)
{
    const Member member = NewMember("Test Member", "12345678");
    for (const KindCase& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        kind.addRecord(member, "Test Member");
        QComboBox* chooser = Open(kind);
        ASSERT_NE(chooser, nullptr);
        ASSERT_EQ(Options(chooser), QStringList{"Test Member \u00b7 12345678"});
        chooser->setCurrentIndex(0);
        ASSERT_TRUE(PressButton(FindDialog(kind.title), "Generate"));

        // The test counts on the message coming after the file is written: the folder is listed
        // below without a further wait.
        ASSERT_TRUE(WaitUntil([] { return FindDialog("Success") != nullptr; }));
        QDialog* success = FindDialog("Success");
        EXPECT_TRUE(DialogText(success).contains(kind.success));
        PressButton(success, "OK");
        const QStringList files = QDir(kind.directory).entryList(QDir::Files);
        ASSERT_EQ(files.size(), 1);
        // The file's name is not assumed; the count of one just before makes first() the statement
        // of this round.
        EXPECT_TRUE(PdfText(kind.directory + "/" + files.first()).contains("Member Name: Test Member"));
        EXPECT_EQ(FindDialog("Error"), nullptr);
        testing::CloseAllDialogs();
    }
}

// The name alone cannot show whose statement was printed, so the PDF is checked for the ID number:
// choice 0 must give 10000001 and choice 1 must give 20000002.
TEST_F(StatementDialogTest, TwoMembersOfOneNameAreListedApartAndEachIsPrinted)
{
    const Member first = NewMember("John Kamau", "10000001");
    const Member second = NewMember("John Kamau", "20000002");
    const auto& savings = Kinds()[1];
    savings.addRecord(first, "John Kamau");
    savings.addRecord(second, "John Kamau");

    for (const auto& [choice, idNumber] : {std::pair{0, "10000001"}, std::pair{1, "20000002"}}) {
        SCOPED_TRACE(choice);
        // Clears the previous round's PDF, which would otherwise spoil the count of one or be the
        // file that first() picks.
        QDir("reports").removeRecursively();
        QComboBox* chooser = Open(savings);
        ASSERT_EQ(Options(chooser), (QStringList{"John Kamau \u00b7 10000001", "John Kamau \u00b7 20000002"}));
        chooser->setCurrentIndex(choice);
        ASSERT_TRUE(PressButton(FindDialog(savings.title), "Generate"));
        ASSERT_TRUE(WaitUntil([] { return FindDialog("Success") != nullptr; }));
        const QStringList files = QDir(savings.directory).entryList(QDir::Files);
        ASSERT_EQ(files.size(), 1);
        EXPECT_TRUE(PdfText(savings.directory + "/" + files.first()).contains(QString("Member ID: ") + idNumber));
        // The "Success" message is still open here. Left standing, it would satisfy the next
        // round's wait before that round's statement exists.
        testing::CloseAllDialogs();
    }
}

TEST_F(StatementDialogTest, TheMessageNamesTheFileAndOpensItWithTheDesktopViewer)
{
    QStringList opened;
    dialogs::SetFileOpener([&opened](const QString& path) { opened << path; });
    // The opener holds a reference to the local list, so it must be taken out on every way out of
    // the test, a failed ASSERT included. Declared after the list, the guard runs before the list
    // is destroyed.
    const auto restore = qScopeGuard([] { dialogs::SetFileOpener({}); });
    const Member member = NewMember("Test Member", "12345678");
    for (const KindCase& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        opened.clear();
        kind.addRecord(member, "Test Member");
        QComboBox* chooser = Open(kind);
        ASSERT_NE(chooser, nullptr);
        chooser->setCurrentIndex(0);
        ASSERT_TRUE(PressButton(FindDialog(kind.title), "Generate"));
        ASSERT_TRUE(WaitUntil([] { return FindDialog("Success") != nullptr; }));
        QDialog* success = FindDialog("Success");
        // The message keeps its text exactly; the file is named on a line of its own.
        auto* message = success->findChild<QLabel*>("dialogText");
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text(), kind.success);
        const QStringList files = QDir(kind.directory).entryList(QDir::Files);
        ASSERT_EQ(files.size(), 1);
        const QString path = kind.directory + "/" + files.first();
        auto* file = success->findChild<QLabel*>("dialogFile");
        ASSERT_NE(file, nullptr);
        // The whole path, so the clerk can find the file whatever folder the program runs in.
        EXPECT_EQ(file->text(), "Saved as " + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));

        ASSERT_TRUE(PressButton(success, "Open"));
        // The opener gets the relative path, such as "reports/shares/" and the file's name,
        // whereas the label shows the absolute one. Comparing the whole list also proves that it
        // was called just once.
        EXPECT_EQ(opened, QStringList{path});
        EXPECT_TRUE(WaitUntil([] { return FindDialog("Success") == nullptr; }));
        testing::CloseAllDialogs();
    }
}

// Covers both ways of having no choice: shares has one member to offer and none chosen, while the
// other three choosers are empty. The refusal must be the same.
TEST_F(StatementDialogTest, GenerateWithoutChoiceAsksForASelection)
{
    const Member member = NewMember("Test Member");
    Kinds()[0].addRecord(member, "Test Member"); // other kinds stay empty
    for (const KindCase& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        QComboBox* chooser = Open(kind);
        ASSERT_NE(chooser, nullptr);
        EXPECT_EQ(chooser->count(), kind.directory == "reports/shares" ? 1 : 0);
        ASSERT_TRUE(PressButton(FindDialog(kind.title), "Generate"));
        // Looked up without waiting: the refusal has to be up by the time the button press
        // returns, unlike the no-records message, which is waited for.
        QDialog* missing = FindDialog("Missing Selection");
        ASSERT_NE(missing, nullptr);
        EXPECT_TRUE(DialogText(missing).contains("Please select a member"));
        testing::ProcessEvents();
        EXPECT_TRUE(FindDialogs(kind.title).isEmpty()); // not reopened
        testing::CloseAllDialogs();
    }
    EXPECT_FALSE(QDir("reports").exists());
}

// The record is deleted between opening and "Generate", so the chooser still offers the member.
// Only a fresh read of the records at "Generate" can find that nothing is left.
TEST_F(StatementDialogTest, RecordsDeletedAfterOpeningGiveTheNoRecordsDialog)
{
    const Member member = NewMember("Test Member");
    for (const KindCase& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        const ObjectId id = kind.addRecord(member, "Test Member");
        QComboBox* chooser = Open(kind);
        ASSERT_NE(chooser, nullptr);
        chooser->setCurrentIndex(0);
        kind.removeRecord(id);
        ASSERT_TRUE(PressButton(FindDialog(kind.title), "Generate"));
        // Waited for, since the answer depends on records that are read after the press.
        ASSERT_TRUE(WaitUntil([&] { return FindDialog(kind.noRecordsTitle) != nullptr; }));
        QDialog* none = FindDialog(kind.noRecordsTitle);
        ASSERT_NE(none, nullptr);
        EXPECT_TRUE(DialogText(none).contains(kind.noRecordsText));
        testing::CloseAllDialogs();
    }
    EXPECT_FALSE(QDir("reports").exists());
}

TEST_F(StatementDialogTest, SeveralStatementsMayBeWrittenAtOnce)
{
    const auto& shares = Kinds().front();
    const Member a = NewMember("Achieng Ouma");
    const Member b = NewMember("Baraka Kiprop");
    for (int i = 0; i < 30; ++i) {
        shares.addRecord(a, "Achieng Ouma");
        shares.addRecord(b, "Baraka Kiprop");
    }
    // The second dialog is opened without waiting for the first statement's message, so the first
    // may still be in the making. By name order, choice 0 is Achieng and choice 1 is Baraka.
    for (int choice : {0, 1}) {
        QComboBox* chooser = Open(shares);
        ASSERT_NE(chooser, nullptr);
        chooser->setCurrentIndex(choice);
        ASSERT_TRUE(PressButton(FindDialog(shares.title), "Generate"));
    }
    // Both are written; their messages come one after the other.
    ASSERT_TRUE(WaitUntil([&] { return QDir(shares.directory).entryList(QDir::Files).size() == 2; }));
    for (int message = 0; message < 2; ++message) {
        // Exactly one, not at least one: two messages open together would keep this from being
        // met.
        ASSERT_TRUE(WaitUntil([] { return FindDialogs("Success").size() == 1; })) << message;
        ASSERT_TRUE(PressButton(FindDialog("Success"), "OK"));
        // Lets the closed message go before the next round counts again.
        testing::ProcessEvents();
    }
    EXPECT_TRUE(WaitUntil([] { return FindDialogs("Success").empty(); }));
}

} // namespace
} // namespace kivora
