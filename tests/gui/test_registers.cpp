// The register screens on the real widgets: paging and search, the per-register differences,
// the delete flows, the list model, and the CSV exports as the operator starts them.

#include "gui/gui_support.h"
#include "helpers/session.h"
#include "views/exports.h"
#include "views/registers.h"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <cctype>

using namespace kivora;
using namespace kivora::testing;

namespace {

// ---- seeding ------------------------------------------------------------------------------------

Share NewShare(const std::string& member, int i)
{
    // The number i runs through the record so that a line can be recognised by its cells: i = 4
    // gives ID number 10000004, account 1004, amount 104 and a creation time of 08:00:04.
    Share s;
    s.ID = ObjectId::New();
    s.Member = member;
    s.IdNumber = std::to_string(10'000'000 + i);
    s.AccountNumber = std::to_string(1000 + i);
    s.AccountType = "Shares";
    s.Phone = "+254700000000";
    s.Amount = 100 + i;
    s.DateOfPayment = DateTime::FromCivil(2024, 3, 5);
    s.CreatedAt = DateTime::FromCivil(2024, 3, 5, 8, 0, 0);
    s.CreatedAt.ms += i * 1000; // newest first: the highest i on top
    return s;
}

// Adds n shares numbered from `from`. A second batch that continues the numbering is newer than
// the first: after 250 shares, SeedShares(5, "Brian Mwangi", 250) makes numbers 250 to 254, which
// sort above all the others.
void SeedShares(int n, const std::string& member = "Wanjiku Kamau", int from = 0)
{
    for (int i = from; i < from + n; ++i)
        ASSERT_TRUE(AddShare(NewShare(member, i)).has_value());
}

// Stores n records of type R that are blank except for a fresh ID. That is enough for tests of
// counts, layout and deletion, and one template serves the record types without a seeding function
// of their own.
template <class R> void SeedPlain(int n)
{
    for (int i = 0; i < n; ++i) {
        R r{};
        r.ID = ObjectId::New();
        ASSERT_TRUE(store::Insert(r).has_value());
    }
}

void SeedMembers(int n)
{
    for (int i = 0; i < n; ++i) {
        Member m;
        m.ID = ObjectId::New();
        m.Personal.FullName = "Member " + std::to_string(i);
        ASSERT_TRUE(AddMember(m).has_value());
    }
}

// Declared ahead of SeedUsers, which calls it. The default role is given here because C++ does not
// allow it to be repeated in the definition below.
User SeedUser(const std::string& fullName, const std::string& role = "Admin");

void SeedUsers(int n)
{
    for (int i = 0; i < n; ++i)
        SeedUser("User " + std::to_string(i), "User");
}

User SeedUser(const std::string& fullName, const std::string& role)
{
    User u;
    u.ID = ObjectId::New();
    // The user name is the full name in lower case without spaces, so "Jane Wairimu" becomes
    // "janewairimu". Two full names that differ only in case or spaces would therefore collide.
    // The cast to unsigned char is needed because tolower is undefined for negative values.
    for (char c : fullName) // usernames are unique
        if (c != ' ')
            u.Username.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    u.FullName = fullName;
    u.Role = role;
    u.Phone = "+254711000000";
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(store::Insert(u).has_value());
    return u;
}

// ---- driving the screen -------------------------------------------------------------------------

// Records the title of every dialog as it is shown, in order.
class DialogLog : public QObject
{
public:
    // A filter on the application object sees the events of every widget, so the dialogs need not
    // be known beforehand. Recording starts at construction, which is why tests create the log
    // after the first load when they don't want its loading dialog listed.
    DialogLog() { qApp->installEventFilter(this); }
    // The filter is taken off before `titles` is destroyed, so no event can reach a log that is
    // half gone.
    ~DialogLog() override { qApp->removeEventFilter(this); }
    QStringList titles;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The title is read at the moment of showing. A dialog that is hidden and shown again is
        // listed twice.
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QDialog*>(watched))
                titles << dialog->windowTitle();
        // Returning true would swallow the event and keep it from the dialog.
        return false;
    }
};

// Drives a register screen as an operator would. Show installs the screen and waits for its first
// load; Search, Press and Click then work its controls by object name, and the small readers look
// at the list model, the pager and the labels. Each action that starts a load has to be followed
// by WaitLoaded before the results are read.
class RegistersTest : public GuiDbTest
{
protected:
    void SetUp() override
    {
        GuiDbTest::SetUp();
        // The base SetUp may have failed before there was a window, and then there is nothing to
        // resize.
        if (window)
            window->resize(1000, 700);
    }

    // Puts `screen` in the window and waits for the load it started.
    QWidget* Show(QWidget* screen, const QString& loadingTitle)
    {
        SetWindowContent(window, screen);
        EXPECT_TRUE(WaitLoaded(loadingTitle));
        return screen;
    }

    // A load counts as finished when no dialog with its title is open. This relies on the loading
    // dialog being up before control gets here, since a load that had not yet opened its dialog
    // would look finished.
    static bool WaitLoaded(const QString& loadingTitle)
    {
        return WaitUntil([&] { return FindDialogs(loadingTitle).isEmpty(); });
    }

    // Takes the first table found below the screen, which is enough as long as a screen has one
    // list.
    static QTableView* List(QWidget* screen) { return screen->findChild<QTableView*>(); }
    static int Rows(QWidget* screen) { return List(screen)->model()->rowCount(); }
    // Asks the model for the display text rather than looking at the view, so it also works for
    // lines scrolled out of sight.
    static QString Cell(QWidget* screen, int row, int column)
    {
        const QAbstractItemModel* model = List(screen)->model();
        return model->data(model->index(row, column)).toString();
    }
    static QString PageText(QWidget* screen) { return Child<QLabel>(screen, "pageLabel")->text(); }
    static bool Enabled(QWidget* screen, const char* name) { return Child<QAbstractButton>(screen, name)->isEnabled(); }
    // isHidden reports the label's own state. isVisible would also be false whenever a parent is
    // not shown.
    static bool EmptyTextShown(QWidget* screen) { return !Child<QLabel>(screen, "noResultsLabel")->isHidden(); }
    static void Click(QWidget* screen, const char* name)
    {
        auto* button = Child<QAbstractButton>(screen, name);
        // A failed ASSERT leaves Click but not the test that called it, so later checks still run.
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The action button `name` of line `row` (only lines in view have buttons).
    static QAbstractButton* LineButton(QWidget* screen, int row, const char* name)
    {
        // The action buttons sit in a widget that the view holds for the last column. Until that
        // widget exists the result is null, so callers poll with WaitUntil before they click.
        QTableView* list = List(screen);
        QWidget* line = list->indexWidget(list->model()->index(row, list->model()->columnCount() - 1));
        return line ? line->findChild<QAbstractButton*>(name) : nullptr;
    }
    static void Search(QWidget* screen, const QString& text, const QString& loadingTitle)
    {
        // Replaces whatever the field held. With empty text nothing is typed, and the button then
        // asks for the whole register again.
        auto* entry = Child<QLineEdit>(screen, "searchEntry");
        entry->clear();
        if (!text.isEmpty())
            QTest::keyClicks(entry, text);
        Click(screen, "searchButton");
        WaitLoaded(loadingTitle);
    }
    static void Press(QWidget* screen, const char* name, const QString& loadingTitle)
    {
        Click(screen, name);
        WaitLoaded(loadingTitle);
    }
    // Reads the labels of the separate header row, not the model's header data, in the order in
    // which they are children of that row.
    static QStringList HeaderTitles(QWidget* screen)
    {
        QStringList titles;
        for (QLabel* label : Child<QWidget>(screen, "headerRow")->findChildren<QLabel*>())
            titles << label->text();
        return titles;
    }
};

// ---- paging and search --------------------------------------------------------------------------

TEST_F(RegistersTest, PagerFollowsTheCount)
{
    struct Case
    {
        int records;
        int rows;
        const char* page;
        bool prev, next;
    };
    // A page holds 100 lines and the page count is rounded up: 101 records make 2 pages, with 100
    // lines on the first and "Next" enabled. With no records the page number stays at 1 while the
    // count is 0.
    const Case cases[] = {
        {0, 0, "Page 1 of 0", false, false},
        {100, 100, "Page 1 of 1", false, false},
        {101, 100, "Page 1 of 2", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records);
        // The fixture prepares the database once per test, so each round clears what the round
        // before it stored.
        EmptyTestDatabase();
        SeedShares(c.records);
        QWidget* screen = Show(SharesView(window), "Loading Shares");
        EXPECT_EQ(Rows(screen), c.rows);
        EXPECT_EQ(PageText(screen), c.page);
        EXPECT_EQ(Enabled(screen, "prevButton"), c.prev);
        EXPECT_EQ(Enabled(screen, "nextButton"), c.next);
        EXPECT_EQ(EmptyTextShown(screen), c.rows == 0);
        // The text is set even while the label is hidden.
        EXPECT_EQ(Child<QLabel>(screen, "noResultsLabel")->text(), "No shares found");
    }
}

TEST_F(RegistersTest, BeforeTheFirstLoadThePagerIsEmpty)
{
    // Doesn't use Show, which would wait for the load and so skip the state under test.
    QWidget* screen = SharesView(window);
    SetWindowContent(window, screen);
    EXPECT_EQ(PageText(screen), "Page 1 of 0");
    EXPECT_TRUE(EmptyTextShown(screen));
    // Both pager buttons start enabled and are set by the first load; with no records "Next" is
    // then disabled.
    EXPECT_TRUE(Enabled(screen, "prevButton"));
    EXPECT_TRUE(Enabled(screen, "nextButton"));
    // The loading dialog is already open when SetWindowContent returns, which is what WaitLoaded
    // depends on.
    ASSERT_NE(FindDialog("Loading Shares"), nullptr);
    EXPECT_TRUE(WaitLoaded("Loading Shares"));
    EXPECT_FALSE(Enabled(screen, "nextButton"));
}

TEST_F(RegistersTest, DeletingTheOnlyLineOfTheLastPageKeepsThePage)
{
    // 101 shares leave one line for page 2. Newest come first, so it is number 0, the oldest, with
    // ID number 10000000.
    SeedShares(101);
    QWidget* screen = Show(SharesView(window), "Loading Shares");
    Press(screen, "nextButton", "Loading Shares");
    ASSERT_EQ(Rows(screen), 1);
    EXPECT_EQ(PageText(screen), "Page 2 of 2");
    EXPECT_TRUE(Enabled(screen, "prevButton"));
    EXPECT_FALSE(Enabled(screen, "nextButton"));
    EXPECT_EQ(Cell(screen, 0, 0), "Wanjiku Kamau");
    EXPECT_EQ(Cell(screen, 0, 1), "10000000"); // the oldest

    // The line's buttons are added by a zero-delay timer after the page is shown: wait for them.
    ASSERT_TRUE(WaitUntil([&] { return LineButton(screen, 0, "deleteButton") != nullptr; }, 5000));
    QAbstractButton* remove = LineButton(screen, 0, "deleteButton");
    QTest::mouseClick(remove, Qt::LeftButton);
    QDialog* confirm = FindDialog("Delete Share");
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(DialogText(confirm).contains("Are you sure you want to delete this share?"));
    ASSERT_TRUE(PressButton(confirm, "Yes"));
    WaitLoaded("Loading Shares");
    ASSERT_NE(FindDialog("Success"), nullptr);
    EXPECT_TRUE(DialogText(FindDialog("Success")).contains("Share deleted successfully!"));

    EXPECT_EQ(Rows(screen), 0);
    // The 100 shares left fill one page, but the page number is not moved back, hence "Page 2 of
    // 1" with no lines. "Prev" has to stay enabled as the way back to the lines.
    EXPECT_EQ(PageText(screen), "Page 2 of 1");
    EXPECT_TRUE(Enabled(screen, "prevButton"));
    EXPECT_FALSE(Enabled(screen, "nextButton"));
    EXPECT_TRUE(EmptyTextShown(screen));
    EXPECT_EQ(CountShares(nullptr), 100);
}

TEST_F(RegistersTest, SearchHoldsAllMatchesOnOnePage)
{
    // The 250 Otieno shares are numbers 0 to 249 and the 5 Mwangi shares are 250 to 254. The 255
    // records and the 250 matches both round up to 3 pages, so the row count, not the page label,
    // tells the two states apart.
    SeedShares(250, "Achieng Otieno");
    SeedShares(5, "Brian Mwangi", 250);
    QWidget* screen = Show(SharesView(window), "Loading Shares");
    EXPECT_EQ(PageText(screen), "Page 1 of 3");

    // Lower case and only part of the name: the search has to ignore case and match inside the
    // text.
    Search(screen, "otieno", "Loading Shares");
    EXPECT_EQ(Rows(screen), 250);
    EXPECT_EQ(PageText(screen), "Page 1 of 3");
    EXPECT_TRUE(Enabled(screen, "nextButton"));

    // Paging through held results moves the page number only.
    Press(screen, "nextButton", "Loading Shares");
    EXPECT_EQ(Rows(screen), 250);
    EXPECT_EQ(PageText(screen), "Page 2 of 3");
    EXPECT_TRUE(Enabled(screen, "prevButton"));

    Search(screen, "nobody by this name", "Loading Shares");
    // A search without matches also takes the page number back to 1, from the page 2 reached
    // above.
    EXPECT_EQ(Rows(screen), 0);
    EXPECT_EQ(PageText(screen), "Page 1 of 0");
    EXPECT_TRUE(EmptyTextShown(screen));

    // An empty field and the button: page 1 of everything again.
    Search(screen, "", "Loading Shares");
    // The full register is read in pages again: 100 lines rather than all 255, with number 254, a
    // Mwangi share, on top.
    EXPECT_EQ(Rows(screen), 100);
    EXPECT_EQ(PageText(screen), "Page 1 of 3");
    EXPECT_EQ(Cell(screen, 0, 0), "Brian Mwangi");
    EXPECT_FALSE(EmptyTextShown(screen));
}

TEST_F(RegistersTest, TypedTextWithoutSearchShowsTheHeldResults)
{
    // One share more than a page, so that "Next" is enabled and can start a load while text stands
    // in the field.
    SeedShares(101);
    QWidget* screen = Show(SharesView(window), "Loading Shares");
    auto* entry = Child<QLineEdit>(screen, "searchEntry");
    EXPECT_EQ(entry->placeholderText(), "Search by IdNo/Member...");

    // Typing alone starts nothing (Enter would search, as the button does).
    DialogLog log;
    QTest::keyClicks(entry, "Kamau");
    ProcessEvents();
    // A search would have opened the loading dialog, so an empty log means that typing started
    // none.
    EXPECT_TRUE(log.titles.isEmpty());
    EXPECT_EQ(Rows(screen), 100);

    // No search was run on this screen yet: the next load shows no lines.
    Press(screen, "nextButton", "Loading Shares");
    // With text in the field a load takes its lines and its count from the held search results,
    // not from the register. None are held yet, so there are 0 lines and 0 pages, while the page
    // number has already moved to 2.
    EXPECT_EQ(Rows(screen), 0);
    EXPECT_EQ(PageText(screen), "Page 2 of 0");

    // The results of the last search stay held while the field's text changes.
    Search(screen, "kamau", "Loading Shares");
    EXPECT_EQ(Rows(screen), 101);
    EXPECT_EQ(PageText(screen), "Page 1 of 2");
    // The field now reads "kamauzzz", which matches nobody. The 101 lines must stay, because
    // paging does not run the search again.
    QTest::keyClicks(entry, "zzz");
    Press(screen, "nextButton", "Loading Shares");
    EXPECT_EQ(Rows(screen), 101);
    EXPECT_EQ(PageText(screen), "Page 2 of 2");
    Press(screen, "prevButton", "Loading Shares");
    EXPECT_EQ(PageText(screen), "Page 1 of 2");

    // "Prev" on page 1 does nothing.
    log.titles.clear();
    Click(screen, "prevButton");
    ProcessEvents();
    EXPECT_TRUE(log.titles.isEmpty());
}

// ---- one table for the ten registers ------------------------------------------------------------

struct RegisterCase
{
    // Labels the failure trace, so a failed check names the register it belongs to.
    const char* name;
    // Builds the screen under the given parent, here the test window. The load starts once the
    // screen is put in the window.
    QWidget* (*build)(QWidget*);
    QString listName, title, loadingTitle, emptyText, placeholder;
    int pageSize; // 0: the reduced screen without a pager
    QStringList columns;
    QStringList buttonRow;   // texts, left to right
    QStringList lineButtons; // objectNames, left to right
    bool wraps;              // texts that are not cut
    // A plain function pointer, so instances of SeedPlain fit here as well as the named seeding
    // functions.
    void (*seed)(int n);
};

// Walks through the registers with one set of checks, so a difference between screens shows up as
// a value in the table. A new register needs one more row giving its texts, columns, page size and
// buttons as they appear on screen.
TEST_F(RegistersTest, EachRegisterHasItsShape)
{
    const QStringList editDeleteMore{"editButton", "deleteButton", "moreButton"};
    const QStringList contributions{"Member", "Id Number", "A/c", "Amount", "Date", "Actions"};
    const RegisterCase cases[] = {
        {"members", MembersView, "memberList", "Members", "Loading Members", "No members found", "Search by name/ID No",
         100, QStringList{"Member", "A/c", "Occupation", "Total Savings", "Total Shares", "Actions"},
         QStringList{"Add Member", "export to csv"}, editDeleteMore, false, SeedMembers},
        {"shares", SharesView, "shareList", "Shares", "Loading Shares", "No shares found", "Search by IdNo/Member...",
         100, contributions, QStringList{"Add Share", "export to csv", "Statement"}, editDeleteMore, false,
         SeedPlain<Share>},
        {"savings", SavingsView, "savingList", "Savings", "Loading Savings", "No savings found",
         "Search by IdNo/Member...", 100, contributions, QStringList{"Add Saving", "export to csv", "Statement"},
         editDeleteMore, false, SeedPlain<Saving>},
        {"salary", SalaryView, "salaryList", "Salary", "Loading Salaries", "No salaries found",
         "Search by IdNo/Member...", 100, QStringList{"Member", "A/c", "Employer", "Amount", "Date", "Actions"},
         QStringList{"Add Salary", "export to csv", "Statement"}, editDeleteMore, false, SeedPlain<Salary>},
        {"business", BusinessView, "businessList", "Business", "Loading Records", "No Records found",
         "Search by business name/AC", 100, QStringList{"Member", "Business", "Amount", "Fop", "Date", "Actions"},
         QStringList{"Add Record", "export to csv", "Statement"}, editDeleteMore, false, SeedPlain<Business>},
        {"applications", LoanApplicationsView, "loanApplicationsList", "Loan Applications", "Loading Applications",
         "No items found", "Search by Member/ac no/ID no", 100,
         QStringList{"Member", "Amount", "Purpose", "Status", "Balance", "Actions"},
         QStringList{"Add Application", "export to csv"}, editDeleteMore, false, SeedPlain<LoanApplication>},
        {"repayments", LoanRepaymentsView, "loanRepaymentsList", "Loan Repayments", "Loading Repayments",
         "No items found", "Search by Member/ac no/ID no", 100,
         QStringList{"Member", "FOP", "Amount", "Date Of Payment", "Actions"},
         QStringList{"Add Repayment", "export to csv"}, editDeleteMore, false, SeedPlain<LoanRepayment>},
        {"logs", LogsView, "logList", "Logs", "Loading Logs", "No results found", "Search By user/status", 30,
         QStringList{"Title", "Status", "User", "Action", "Timestamp"}, QStringList{"export to csv"}, QStringList{},
         true, SeedPlain<Log>},
        {"users", UsersView, "userList", "Users", "Loading Users", "No results found", "Search By name...", 5,
         QStringList{"Name", "Username", "Role", "Phone", "Actions"}, QStringList{"Add User", "export to csv"},
         QStringList{"editButton", "deleteButton"}, true, SeedUsers},
        {"parameters", Parameters, "parametersList", "Parameters", "Loading Details", "No Bank details found", "", 0,
         QStringList{"Name", "Email", "Phone", "Motto", "Address", "Actions"}, QStringList{"Add Parameter"},
         QStringList{"editButton", "deleteButton", "logoButton"}, false, SeedPlain<ParametersRecord>},
    };
    for (const RegisterCase& c : cases) {
        SCOPED_TRACE(c.name);
        EmptyTestDatabase();
        // One record more than a page brings up a second page: 6 for users with a page of 5, 31
        // for logs with a page of 30. The screen without a pager gets 2 and has to show both.
        const int seeded = c.pageSize > 0 ? c.pageSize + 1 : 2;
        c.seed(seeded);
        QWidget* screen = Show(c.build(window), c.loadingTitle);

        QTableView* list = Child<QTableView>(screen, c.listName);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(HeaderTitles(screen), c.columns);
        // The header labels and the model are separate, so their column counts are compared to
        // catch a change made to just one of them. "Actions" counts as a column.
        EXPECT_EQ(list->model()->columnCount(), c.columns.size());
        EXPECT_EQ(list->wordWrap(), c.wraps);
        EXPECT_EQ(Child<QLabel>(screen, "noResultsLabel")->text(), c.emptyText);
        QStringList headerTexts; // the frame's header, at the top of the screen
        for (QLabel* label : screen->layout()->itemAt(0)->widget()->findChildren<QLabel*>())
            headerTexts << label->text();
        // The header may hold other labels besides the title, so the title only has to be among
        // them.
        EXPECT_TRUE(headerTexts.contains(c.title)) << headerTexts.join('|').toStdString();

        QStringList buttonRow;
        // Buttons a screen lacks are skipped, so the list shows which of the three exist. Its
        // order is that of the names here.
        for (const char* name : {"addButton", "exportButton", "statementButton"})
            if (auto* button = Child<QPushButton>(screen, name))
                buttonRow << button->text();
        EXPECT_EQ(buttonRow, c.buttonRow);
        if (auto* exportButton = Child<QPushButton>(screen, "exportButton"))
            EXPECT_TRUE(exportButton->isEnabled());

        if (c.pageSize > 0) {
            EXPECT_EQ(Rows(screen), c.pageSize);
            EXPECT_EQ(PageText(screen), "Page 1 of 2");
            EXPECT_EQ(Child<QLineEdit>(screen, "searchEntry")->placeholderText(), c.placeholder);
        } else {
            EXPECT_EQ(Rows(screen), seeded);
            // The reduced screen must not build these widgets at all; a hidden one would still be
            // found.
            EXPECT_EQ(Child<QLabel>(screen, "pageLabel"), nullptr);
            EXPECT_EQ(Child<QLineEdit>(screen, "searchEntry"), nullptr);
        }

        QStringList lineButtons;
        // The line's buttons appear once the view has laid the line out.
        const QModelIndex actions = list->model()->index(0, list->model()->columnCount() - 1);
        WaitUntil([&] { return c.lineButtons.isEmpty() || list->indexWidget(actions) != nullptr; }, 5000);
        // The index is made again because a QModelIndex should not be relied on after events have
        // been processed, as these can change the model.
        if (QWidget* line = list->indexWidget(list->model()->index(0, list->model()->columnCount() - 1)))
            for (QAbstractButton* button : line->findChildren<QAbstractButton*>())
                lineButtons << button->objectName();
        EXPECT_EQ(lineButtons, c.lineButtons);
    }
}

// ---- members ------------------------------------------------------------------------------------

TEST_F(RegistersTest, MemberTotalsComeWithThePage)
{
    // Two members, one with money and one with no records, show that totals are summed from shares
    // and savings, and that a member with none gets "0" rather than an empty cell.
    Member withMoney, without;
    withMoney.ID = ObjectId::New();
    withMoney.Personal.FullName = "Achieng";
    withMoney.Personal.Occupation = "Farmer";
    withMoney.CreatedAt = DateTime::FromCivil(2024, 1, 2);
    withMoney.TotalShares = 999; // stored totals are not what the line shows
    without.ID = ObjectId::New();
    without.Personal.FullName = "Baraka";
    without.CreatedAt = DateTime::FromCivil(2024, 1, 1);
    ASSERT_TRUE(AddMember(withMoney).has_value());
    ASSERT_TRUE(AddMember(without).has_value());
    // 12.5 and 287.5 add up to 300, which also checks that a whole sum is shown without decimals.
    for (double amount : {12.5, 287.5}) {
        Share s = NewShare("Achieng", 1);
        s.MemberId = withMoney.ID;
        s.Amount = amount;
        ASSERT_TRUE(AddShare(s).has_value());
    }
    Saving saving;
    saving.ID = ObjectId::New();
    // The saving carries no member name, so its amount can reach the total through the member's ID
    // alone.
    saving.MemberId = withMoney.ID;
    saving.Amount = 12.5;
    ASSERT_TRUE(AddSaving(saving).has_value());

    QWidget* screen = Show(MembersView(window), "Loading Members");
    ASSERT_EQ(Rows(screen), 2);
    EXPECT_EQ(Cell(screen, 0, 0), "Achieng");
    EXPECT_EQ(Cell(screen, 0, 2), "Farmer"); // after the account number
    EXPECT_EQ(Cell(screen, 0, 3), "12.5");
    EXPECT_EQ(Cell(screen, 0, 4), "300");
    EXPECT_EQ(Cell(screen, 1, 3), "0");
    EXPECT_EQ(Cell(screen, 1, 4), "0");

    // Search results get their totals the same way.
    Search(screen, "achieng", "Loading Members");
    // One line is left, and its total has to be worked out for the search result too, not just for
    // pages read from the register.
    ASSERT_EQ(Rows(screen), 1);
    EXPECT_EQ(Cell(screen, 0, 4), "300");
}

// Errors of the extra per-page work are shown once per load, and the lines still show.
TEST_F(RegistersTest, FailedPageWorkShowsOneErrorAndTheLines)
{
    SeedShares(3);
    RegisterTable<Share> table = SharesTable();
    // `complete` gets the lines of a page and returns error texts. Returning the same text twice
    // checks that repeats end up in one dialog. The lines are left as they are, so all three must
    // still show.
    table.complete = [](std::vector<Share>&) {
        return std::vector<std::string>{"totals unavailable", "totals unavailable"};
    };
    QWidget* screen = Show(ListScreen(window, std::move(table)), "Loading Shares");
    EXPECT_EQ(Rows(screen), 3);
    ASSERT_EQ(FindDialogs("Error").size(), 1);
    EXPECT_TRUE(DialogText(FindDialog("Error")).contains("totals unavailable"));
}

// A page read that fails on the background task is shown on the event thread; the screen shows
// what it did get, and pages by the count it received.
TEST_F(RegistersTest, FailedPageReadShowsItsErrorAndNoLines)
{
    SeedShares(3);
    RegisterTable<Share> table = SharesTable();
    // Only the page read is replaced, so counting still works: 3 shares give "Page 1 of 1" above
    // an empty list.
    table.fetchPage = [](std::int64_t, std::int64_t) -> Result<std::vector<Share>> {
        return std::unexpected(Error{Error::kNotConnected, "page read failed"});
    };
    QWidget* screen = Show(ListScreen(window, std::move(table)), "Loading Shares");
    EXPECT_EQ(Rows(screen), 0);
    EXPECT_TRUE(EmptyTextShown(screen));
    EXPECT_EQ(PageText(screen), "Page 1 of 1");
    // The failure is reported once, although the load also had a successful count to show.
    ASSERT_EQ(FindDialogs("Error").size(), 1);
    EXPECT_TRUE(DialogText(FindDialog("Error")).contains("page read failed"));
}

TEST_F(RegistersTest, DeletingAMemberRemovesThePassportAndLogsIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The path is stored with the member below, and deleting the member has to delete the file
    // behind it. Its content doesn't matter, only whether it exists.
    const QString passport = dir.filePath("passport.png");
    {
        // The inner block closes the file before the deletion, since some systems refuse to remove
        // an open file.
        QFile file(passport);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("png");
    }
    const User jane = SeedUser("Jane Wairimu");
    // The log entry is written in the name of the current user, so the session has to point to a
    // stored user whose full name can be looked up.
    CurrentUserID = jane.ID;
    Member member;
    member.ID = ObjectId::New();
    member.Personal.FullName = "Otieno";
    member.Personal.Passport = passport.toStdString();
    ASSERT_TRUE(AddMember(member).has_value());

    QWidget* screen = Show(MembersView(window), "Loading Members");
    ASSERT_EQ(Rows(screen), 1);
    DialogLog log;
    ASSERT_TRUE(WaitUntil([&] { return LineButton(screen, 0, "deleteButton") != nullptr; }, 5000));
    QTest::mouseClick(LineButton(screen, 0, "deleteButton"), Qt::LeftButton);
    ASSERT_TRUE(PressButton(FindDialog("Delete Member"), "Yes"));
    WaitLoaded("Loading Members");

    // For members the list is read again before success is reported.
    EXPECT_EQ(log.titles, (QStringList{"Delete Member", "Loading Members", "Success"}));
    EXPECT_TRUE(DialogText(FindDialog("Success")).contains("Member deleted successfully!"));
    EXPECT_FALSE(QFile::exists(passport));
    EXPECT_EQ(Rows(screen), 0);
    const std::vector<Log> entries = GetAllLogs(nullptr);
    // One deletion writes exactly one entry, carrying the user's full name rather than the user
    // name.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Title, "Member Delete");
    EXPECT_EQ(entries[0].User, "Jane Wairimu");
    EXPECT_EQ(entries[0].Action, "Member Deleted Successfully");
    EXPECT_EQ(entries[0].Status, "SUCCESS");
}

// ---- delete flows -------------------------------------------------------------------------------

TEST_F(RegistersTest, DeclinedDeleteKeepsTheRecord)
{
    SeedShares(1);
    QWidget* screen = Show(SharesView(window), "Loading Shares");
    ASSERT_TRUE(WaitUntil([&] { return LineButton(screen, 0, "deleteButton") != nullptr; }, 5000));
    QTest::mouseClick(LineButton(screen, 0, "deleteButton"), Qt::LeftButton);
    ASSERT_TRUE(PressButton(FindDialog("Delete Share"), "No"));
    ProcessEvents();
    EXPECT_EQ(CountShares(nullptr), 1);
    // Declining must not start another read of the list.
    EXPECT_EQ(FindDialog("Loading Shares"), nullptr);
}

TEST_F(RegistersTest, DeletingARecordAlreadyGoneShowsOneError)
{
    SeedShares(1);
    QWidget* screen = Show(SharesView(window), "Loading Shares");
    // Removes the share directly from the store while the screen still shows its line, so the
    // screen's own delete finds nothing to remove.
    const ObjectId id = GetAllShares(nullptr).front().ID;
    ASSERT_TRUE(store::RemoveById<Share>(id).has_value()); // someone else was quicker

    DialogLog log;
    ASSERT_TRUE(WaitUntil([&] { return LineButton(screen, 0, "deleteButton") != nullptr; }, 5000));
    QTest::mouseClick(LineButton(screen, 0, "deleteButton"), Qt::LeftButton);
    ASSERT_TRUE(PressButton(FindDialog("Delete Share"), "Yes"));
    ProcessEvents();
    ASSERT_GE(log.titles.size(), 2);
    // Only the first two titles are compared, because the list is read again afterwards and its
    // loading dialog may already be in the log. The count then makes sure that no second error
    // followed.
    EXPECT_EQ(log.titles.mid(0, 2), (QStringList{"Delete Share", "Error"}));
    EXPECT_EQ(log.titles.count("Error"), 1);
    // The list is read again and shows what is stored: the line is gone.
    EXPECT_TRUE(WaitUntil([&] { return Rows(screen) == 0; }, 5000));
}

// Who reloads first and who tells first, screen by screen.
TEST_F(RegistersTest, DeleteStepsInEachScreensOrder)
{
    struct Case
    {
        const char* name;
        // Runs after the database has been emptied, and must leave exactly one record in the
        // register under test.
        std::function<void()> seed;
        QWidget* (*build)(QWidget*);
        QString loading, confirm;
        // Titles in the order of showing, from the confirmation to the last dialog. This order is
        // what the test is about.
        QStringList shown;
        QString successText;
    };
    // Two orders occur. Users and repayments report success first and then read the list again;
    // the other screens in the table read the list first and report afterwards.
    const Case cases[] = {
        {"shares", [] { SeedShares(1); }, SharesView, "Loading Shares", "Delete Share",
         QStringList{"Delete Share", "Loading Shares", "Success"}, "Share deleted successfully!"},
        {"savings", [] { SeedPlain<Saving>(1); }, SavingsView, "Loading Savings", "Delete Saving",
         QStringList{"Delete Saving", "Loading Savings", "Success"}, "Saving deleted successfully!"},
        {"salary", [] { SeedPlain<Salary>(1); }, SalaryView, "Loading Salaries", "Delete Salary",
         QStringList{"Delete Salary", "Loading Salaries", "Success"}, "Salary deleted successfully!"},
        {"business", [] { SeedPlain<Business>(1); }, BusinessView, "Loading Records", "Delete Business",
         QStringList{"Delete Business", "Loading Records", "Success"}, "Record deleted successfully!"},
        {"applications", [] { SeedPlain<LoanApplication>(1); }, LoanApplicationsView, "Loading Applications",
         "Delete Application", QStringList{"Delete Application", "Loading Applications", "Success"},
         "Application deleted successfully!"},
        {"users", [] { SeedUser("Peter Kariuki", "User"); }, UsersView, "Loading Users", "Delete User",
         QStringList{"Delete User", "Success", "Loading Users"}, "User deleted successfully!"},
        {"repayments",
         [] {
             LoanApplication loan;
             loan.ID = ObjectId::New();
             // The balance is set as if the payment of 300 had already been taken off. Deleting
             // the payment must add it back: 700 + 300 = 1000, checked after the loop.
             loan.Balance = 700;
             ASSERT_TRUE(AddLoanApplication(loan).has_value());
             LoanRepayment payment;
             payment.ID = ObjectId::New();
             // The link to the loan is what lets the deletion find the balance it has to correct.
             payment.LoanId = loan.ID;
             payment.Amount = 300;
             ASSERT_TRUE(store::Insert(payment).has_value());
         },
         LoanRepaymentsView, "Loading Repayments", "Delete Repayment",
         QStringList{"Delete Repayment", "Success", "Loading Repayments"}, "Payment deleted successfully!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmptyTestDatabase();
        // The success dialog of the round before is still open and would otherwise be found in
        // place of this round's.
        CloseAllDialogs();
        c.seed();
        QWidget* screen = Show(c.build(window), c.loading);
        ASSERT_EQ(Rows(screen), 1);
        DialogLog log;
        // The line's buttons are made when the view lays the line out, after the load is installed.
        ASSERT_TRUE(WaitUntil([&] { return LineButton(screen, 0, "deleteButton") != nullptr; }, 5000));
        ASSERT_TRUE(WaitUntil([&] { return LineButton(screen, 0, "deleteButton") != nullptr; }, 5000));
        QTest::mouseClick(LineButton(screen, 0, "deleteButton"), Qt::LeftButton);
        ASSERT_TRUE(PressButton(FindDialog(c.confirm), "Yes"));
        WaitLoaded(c.loading);
        EXPECT_EQ(log.titles, c.shown);
        EXPECT_TRUE(DialogText(FindDialog("Success")).contains(c.successText));
        EXPECT_EQ(Rows(screen), 0);
        EXPECT_TRUE(EmptyTextShown(screen));
    }
    // The repayment's amount went back to its loan.
    EXPECT_EQ(GetAllLoanApplication(nullptr).front().Balance, 1000);
}

TEST_F(RegistersTest, ParametersAllowOneRecordAndDropTheLogoWithIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString logo = dir.filePath("logo.png");
    {
        // Opening for writing creates an empty file, which is enough because only its removal is
        // checked.
        QFile file(logo);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ParametersRecord details;
    details.ID = ObjectId::New();
    details.Name = "Kivora Sacco";
    details.Logo = logo.toStdString();
    ASSERT_TRUE(AddParameters(details).has_value());

    int added = 0;
    RegisterTable<ParametersRecord> table = ParametersTable();
    // Replaces the form behind the add button with a counter, so the click at the end can be
    // checked without opening a dialog.
    table.add = [&added](QWidget*, Reload) { ++added; };
    QWidget* screen = ListScreen(window, std::move(table));
    SetWindowContent(window, screen);
    // Until the load has told whether a record exists, the button stays enabled. One stored record
    // then disables it, and deleting that record enables it again.
    EXPECT_TRUE(Enabled(screen, "addButton")); // while the first load runs
    WaitLoaded("Loading Details");
    EXPECT_EQ(Cell(screen, 0, 0), "Kivora Sacco");
    EXPECT_FALSE(Enabled(screen, "addButton"));
    EXPECT_FALSE(EmptyTextShown(screen));

    DialogLog log;
    ASSERT_TRUE(WaitUntil([&] { return LineButton(screen, 0, "deleteButton") != nullptr; }, 5000));
    QTest::mouseClick(LineButton(screen, 0, "deleteButton"), Qt::LeftButton);
    QDialog* confirm = FindDialog("Delete Parameter");
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(DialogText(confirm).contains("Are you sure you want to delete?"));
    ASSERT_TRUE(PressButton(confirm, "Yes"));
    WaitLoaded("Loading Details");
    EXPECT_EQ(log.titles, (QStringList{"Delete Parameter", "Loading Details", "Success"}));
    EXPECT_TRUE(DialogText(FindDialog("Success")).contains("Details deleted successfully!"));
    EXPECT_FALSE(QFile::exists(logo));
    EXPECT_TRUE(EmptyTextShown(screen));
    ASSERT_TRUE(Enabled(screen, "addButton"));
    // Shows that the enabled button really reaches the table's `add` function.
    Click(screen, "addButton");
    EXPECT_EQ(added, 1);
}

// ---- the list model -----------------------------------------------------------------------------

TEST_F(RegistersTest, ListModelPassesTheModelTester)
{
    QStringList complaints;
    // A Qt message handler is a plain function pointer and cannot capture, so it reaches the local
    // list through this static pointer.
    static QStringList* sink = nullptr;
    sink = &complaints;
    // The replaced handler is kept so that it can be put back at the end of the test.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            // In Warning mode the tester reports through qWarning, so debug and info messages are
            // left out. While this handler is installed, the messages go to the list and are not
            // printed.
            if (type != QtDebugMsg && type != QtInfoMsg)
                sink->append(text);
        });
    // Numbers 0 to 2 are Kamau and 3 to 4 are Otieno. The top line is therefore number 4, an
    // Otieno share with amount 100 + 4 = 104.
    SeedShares(3, "Kamau");
    SeedShares(2, "Otieno", 3);
    QWidget* screen = SharesView(window);
    // The model is taken and the tester attached before the screen is installed, so that the first
    // load and both searches below happen under its checks.
    QAbstractItemModel* model = List(screen)->model();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Warning);
    SetWindowContent(window, screen);
    WaitLoaded("Loading Shares");
    EXPECT_EQ(model->rowCount(), 5);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Member");
    EXPECT_EQ(model->headerData(5, Qt::Horizontal).toString(), "Actions");
    EXPECT_TRUE(model->headerData(0, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(model->data(model->index(0, 0)).toString(), "Otieno"); // newest first
    EXPECT_EQ(model->data(model->index(0, 3)).toString(), "104");    // amounts in the shortest form
    EXPECT_EQ(model->data(model->index(0, 4)).toString(), "05-03-2024");
    Search(screen, "kamau", "Loading Shares");
    EXPECT_EQ(model->rowCount(), 3);
    Search(screen, "", "Loading Shares");
    EXPECT_EQ(model->rowCount(), 5);
    // Must come before the test returns, because the handler writes to a list that is destroyed
    // then.
    qInstallMessageHandler(previous);
    // The tester marks broken rules with "FAIL". Other warnings that Qt may print don't count
    // against the model.
    EXPECT_TRUE(complaints.filter("FAIL").isEmpty()) << complaints.join('\n').toStdString();
}

// ---- exports ------------------------------------------------------------------------------------

// Runs the test inside a directory of its own: the exports write to the working directory.
class ExportsTest : public RegistersTest
{
protected:
    void SetUp() override
    {
        RegistersTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        // Saved before the change, so that TearDown can go back to it.
        previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
    }
    void TearDown() override
    {
        // The directory is left before `dir` is destroyed and removes it.
        QDir::setCurrent(previous);
        RegistersTest::TearDown();
    }

    static QByteArray Read(const QString& name)
    {
        QFile file(name);
        // An absent file gives a marker text, which keeps it apart from a file that exists but is
        // empty.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    static bool WaitFor(const QString& title)
    {
        // An export goes on after its function has returned, so its outcome is awaited through the
        // dialog it opens at the end.
        return WaitUntil([&] { return FindDialog(title) != nullptr; });
    }

    QTemporaryDir dir;
    QString previous;
};

TEST_F(ExportsTest, EveryRegisterWritesItsFile)
{
    struct Case
    {
        void (*exportCsv)(QWidget*);
        std::function<void()> seed;
        // `header` is the whole first line with its line feed, compared byte for byte, including
        // the comma that ends some of the headers.
        const char *file, *progress, *success, *header;
    };
    // Each row pairs an export function with its own file name, dialog titles and message. Their
    // wording and capitals differ between registers and are compared as they stand.
    const Case cases[] = {
        {ExportToCSV, [] { SeedMembers(2); }, "members.csv", "Exporting Members",
         "Members have been exported to members.csv",
         "Full Name,Gender,Status,Date Of Birth,Phone,Account Number,Date Of Registration\n"},
        {ExportSharesToCSV, [] { SeedShares(2); }, "shares.csv", "Exporting Shares",
         "Shares have been exported to shares.csv", "Member,A/C No.,A/C Type,Phone,ID No,\n"},
        {ExportSavingsToCSV, [] { SeedPlain<Saving>(2); }, "savings.csv", "Exporting Savings",
         "Savings have been exported to savings.csv", "Member,A/C No.,A/C Type,Phone,ID No,\n"},
        {ExportSalariesToCSV, [] { SeedPlain<Salary>(2); }, "salaries.csv", "Exporting Salaries",
         "Salaries have been exported to salaries.csv", "Member,A/C No.,A/C Type,Phone,ID No,Occupation\n"},
        {ExportBusinessRecordsToCSV, [] { SeedPlain<Business>(2); }, "business_account_records.csv",
         "Exporting Records", "Records have been exported to business_account_records.csv",
         "Member,A/C No.,A/C Type,Business Name,Business Contact,Business Email,Amount,FOP,Description,"
         "Date Of Payment\n"},
        {ExportLoanApplicationsToCSV, [] { SeedPlain<LoanApplication>(2); }, "loanApplications.csv",
         "Exporting Loan Applications", "Applications have been exported to loanApplications.csv",
         "Member,Account No.,ID Number,Status,Purpose\n"},
        {ExportLoanRepaymentsToCSV, [] { SeedPlain<LoanRepayment>(2); }, "loanRepayments.csv",
         "Exporting Loan Repayments", "Repayments have been exported to loanRepayments.csv",
         "Member,Account No.,ID Number,Amount,FOP,Date Of Payment\n"},
        {ExportLogsToCSV, [] { SeedPlain<Log>(2); }, "logs.csv", "Exporting logs",
         "logs have been exported to logs.csv", "Status,User,Action,Timestamp\n"},
        {ExportUsersToCSV, [] { SeedUsers(2); }, "users.csv", "Exporting users",
         "users have been exported to users.csv", "fullname,username,phone,Role\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EmptyTestDatabase();
        CloseAllDialogs();
        c.seed();
        // Created after the seeding and anew in each round, so it holds this export's dialogs
        // alone.
        DialogLog log;
        c.exportCsv(window);
        ASSERT_TRUE(WaitFor("Export Successful"));
        EXPECT_EQ(log.titles, (QStringList{c.progress, "Export Successful"}));
        // On success the progress dialog closes by itself.
        EXPECT_EQ(FindDialog(c.progress), nullptr);
        EXPECT_TRUE(DialogText(FindDialog("Export Successful")).contains(c.success));
        // Cutting at line feeds works because the seeded records have none inside their fields;
        // such a field would add lines to the count.
        const QList<QByteArray> lines = Read(c.file).split('\n');
        ASSERT_EQ(lines.size(), 4); // header, two rows, and nothing after the last line feed
        // split has removed the line feed, so it is put back for the comparison.
        EXPECT_EQ(lines[0] + "\n", c.header);
        EXPECT_TRUE(lines[3].isEmpty());
    }
}

TEST_F(ExportsTest, AnIndependentReaderGetsTheFieldsBack)
{
    // Each text field holds something that makes CSV harder to write: a comma, double quotes, a
    // line feed and a leading space. The fields left unset must come back as empty strings in
    // their own columns.
    Business b;
    b.ID = ObjectId::New();
    b.Member = "Otieno, Brian";
    b.BusinessName = "\"Best\" Hardware";
    b.Description = "Cement\nand nails";
    b.BusinessEmail = " padded";
    b.Amount = 250.25;
    b.DateOfPayment = DateTime::FromCivil(2024, 3, 5);
    ASSERT_TRUE(AddBusiness(b).has_value());

    QWidget* screen = Show(BusinessView(window), "Loading Records");
    Click(screen, "exportButton");
    ASSERT_TRUE(WaitFor("Export Successful"));

    // Python's csv module does the reading, so an error in the quoting cannot be hidden by a
    // reader that makes the same mistake.
    QProcess python;
    // The script starts in the test's directory, so the bare file name is enough. It opens the
    // file with newline='' to leave line breaks inside quoted fields to the csv reader, and prints
    // the rows as JSON.
    python.start("python3", {"-c",
                             "import csv,json,sys; print(json.dumps(list(csv.reader(open(sys.argv[1], "
                             "newline='', encoding='utf-8')))))",
                             "business_account_records.csv"});
    ASSERT_TRUE(python.waitForFinished(20000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const auto rows = nlohmann::json::parse(python.readAllStandardOutput().toStdString())
                          .get<std::vector<std::vector<std::string>>>();
    // The header and one record, even though the record's description runs over two lines in the
    // file.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], (std::vector<std::string>{"Otieno, Brian", "", "", "\"Best\" Hardware", "", " padded", "250.25",
                                                 "", "Cement\nand nails", "05-03-2024"}));
}

TEST_F(ExportsTest, EmptyRegisterWithCheckLeavesTheOldFile)
{
    {
        // The inner block closes the file, so the old content is on disk before the export starts.
        QFile old("members.csv");
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("earlier export\n");
    }
    DialogLog log;
    ExportToCSV(window);
    ASSERT_TRUE(WaitFor("Export Failed"));
    // Gives a further dialog the chance to appear before the log is compared.
    ProcessEvents();
    // No progress dialog is listed: with no members the export stops before it starts writing.
    EXPECT_EQ(log.titles, QStringList{"Export Failed"});
    EXPECT_TRUE(DialogText(FindDialog("Export Failed")).contains("No data to export"));
    EXPECT_EQ(Read("members.csv"), "earlier export\n");
}

// Unlike members, the logs export does not stop when there is nothing to write; it reports success
// and leaves a file with just the header line.
TEST_F(ExportsTest, EmptyLogsGiveTheHeaderAlone)
{
    QWidget* screen = Show(LogsView(window), "Loading Logs");
    Click(screen, "exportButton");
    ASSERT_TRUE(WaitFor("Export Successful"));
    EXPECT_TRUE(DialogText(FindDialog("Export Successful")).contains("logs have been exported to logs.csv"));
    EXPECT_EQ(Read("logs.csv"), "Status,User,Action,Timestamp\n");
}

TEST_F(ExportsTest, CancelOnlyClosesTheProgressDialog)
{
    // Cancelling must not shorten the file: 150 shares and the header make 151 line feeds.
    SeedShares(150);
    ExportSharesToCSV(window);
    ASSERT_TRUE(WaitFor("Exporting Shares")); // once the register has been read
    QDialog* progress = FindDialog("Exporting Shares");
    ASSERT_NE(progress, nullptr);
    ASSERT_NE(progress->findChild<QProgressBar*>(), nullptr);
    ASSERT_TRUE(PressButton(progress, "Cancel"));
    // The success message still comes after "Cancel", because the writing goes on without its
    // dialog.
    ASSERT_TRUE(WaitFor("Export Successful"));
    EXPECT_EQ(Read("shares.csv").count('\n'), 151);
}

TEST_F(ExportsTest, ATargetThatCannotBeWrittenIsReported)
{
    // With no members the export would stop at its check for data and not reach the file at all.
    SeedMembers(1);
    // A directory with the target's name makes the write fail, whatever rights the test runs with.
    ASSERT_TRUE(QDir().mkdir("members.csv"));
    DialogLog log;
    ExportToCSV(window);
    ASSERT_TRUE(WaitFor("Error"));
    ProcessEvents();
    EXPECT_EQ(log.titles, (QStringList{"Exporting Members", "Error"}));
    EXPECT_EQ(FindDialog("Export Successful"), nullptr);
    EXPECT_NE(FindDialog("Exporting Members"), nullptr); // left for the operator to dismiss
    // The failed export must leave what stood at the target in place.
    EXPECT_TRUE(QFileInfo("members.csv").isDir());
    EXPECT_EQ(QDir().entryList(QDir::Files), QStringList{}); // no temporary file left behind
}

// ---- picture for the docs -----------------------------------------------------------------------

// Saves the shares screen with data when KIVORA_SCREENSHOT_DIR names a directory.
TEST_F(RegistersTest, ScreenshotOfTheSharesScreen)
{
    const QString target = qEnvironmentVariable("KIVORA_SCREENSHOT_DIR");
    // Skipped rather than passed when no directory is given, so a normal run shows that no picture
    // was made.
    if (target.isEmpty())
        GTEST_SKIP() << "KIVORA_SCREENSHOT_DIR not set";
    // The screen is shown for a logged-in user, as it would be in use.
    CurrentUserID = SeedUser("Jane Wairimu").ID;
    const char* names[] = {"Wanjiku Kamau",  "Brian Otieno",  "Achieng Odhiambo", "Kiprono Langat",
                           "Mwangi Njoroge", "Fatuma Hassan", "Grace Chebet",     "Daniel Mutua"};
    for (int i = 0; i < 24; ++i) {
        Share s = NewShare(names[i % 8], i);
        // Spreads the amounts between 500 and 2375.5, with half a unit on every third share. For i
        // = 15 it is 500 + 1875 + 0.5 = 2375.5; for i = 16 the remainder is back at 0, which gives
        // 500.
        s.Amount = 500 + (i * 125) % 2000 + (i % 3 == 0 ? 0.5 : 0);
        // The 24 shares fall on 1 to 24 March, so the day stays within the month; raising the
        // count above 31 would need another rule.
        s.DateOfPayment = DateTime::FromCivil(2024, 3, 1 + i);
        ASSERT_TRUE(AddShare(s).has_value());
    }
    window->resize(1100, 720);
    // Opens the screen through the application's navigation instead of Show, so the wait for the
    // load has to be made here.
    navigation.showShares();
    WaitLoaded("Loading Shares");
    ProcessEvents();
    // Line buttons appear after the load, once the view has laid out its lines, so a short pause
    // lets them be drawn before the picture is taken.
    QTest::qWait(100);
    // save returns false when the directory doesn't exist or can't be written to, and that fails
    // the test.
    ASSERT_TRUE(window->grab().save(QDir(target).filePath("registers-shares.png")));
}

} // namespace
