/*
 * Builds two dialogs: a member's account with its statement button, and a check of a statement
 * file against the log of issued ones. Each dialog keeps pointers to its widgets in a shared page
 * struct that the button handlers and callbacks capture, so it outlives the function that built
 * it. The account dialog shows the member's details at once, then reads the rest through
 * RunThenCallback and hands it to Fill. In the other dialog LookUp must succeed first, because
 * Compare checks the file's hash against the entry that LookUp stored.
 */
#include "views/account.h"

#include "helpers/accountStatement.h"
#include "helpers/session.h"
#include "utils/account.h"
#include "utils/collection.h"
#include "views/async.h"
#include "views/dialogs.h"
#include "views/formParts.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QScreen>
#include <QScrollArea>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace kivora {
namespace {

using form::BoldLabel;

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

QString Money(double amount)
{
    return Q(FormatAmount2(amount));
}

// A stored text shown exactly as it is, never read as markup.
QLabel* PlainLabel(const QString& text, const QString& objectName = {})
{
    auto* label = new QLabel(text);
    // QLabel otherwise guesses the format and would render a text that looks like HTML.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

// The layout gives both labels to the cell as their parent, so `value` is owned by the returned
// widget. The value takes the spare width and the caption keeps its own.
QWidget* CaptionCell(const QString& caption, QLabel* value)
{
    auto* cell = new QWidget;
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(BoldLabel(caption));
    row->addWidget(value, 1);
    return cell;
}

// Makes an empty, read-only table whose column count comes from the headers; AddRow appends the
// rows. It has no parent until the caller puts it in a layout.
QTableWidget* NewTable(const QString& objectName, const QStringList& headers)
{
    auto* table = new QTableWidget(0, static_cast<int>(headers.size()));
    table->setObjectName(objectName);
    table->setHorizontalHeaderLabels(headers);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setMinimumHeight(110);
    table->setTabKeyNavigation(false); // Tab goes on to the next table and the statement's dates
    return table;
}

// `rightAligned` holds column numbers counted from 0, so {1, 2} aligns the second and third cells.
// Sorting must stay off, as it is by default: a sorted table could move the new row between two
// setItem calls, and `row` would then point at another one.
void AddRow(QTableWidget* table, const QStringList& cells, const QList<int>& rightAligned = {})
{
    const int row = table->rowCount();
    table->insertRow(row);
    for (int c = 0; c < cells.size(); ++c) {
        auto* item = new QTableWidgetItem(cells[c]);
        if (rightAligned.contains(c))
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(row, c, item);
    }
}

// The widgets a finished read fills in.
struct AccountPage
{
    // These pointers own nothing. The widgets belong to the dialog's widget tree, while the struct
    // is kept alive by the handlers that share it.
    QWidget* window = nullptr;
    ObjectId memberId;
    std::string memberName;
    QLabel* status = nullptr;
    QTableWidget* totals = nullptr;
    QTreeWidget* loans = nullptr;
    QTableWidget* guarantors = nullptr;
    QTableWidget* guarantees = nullptr;
    QLineEdit* from = nullptr;
    QLineEdit* to = nullptr;
    QPushButton* statement = nullptr;
};

// Appends to the tables and the tree without clearing them, so it expects them empty and is meant
// to run once for each page. Guarantors are gathered loan by loan, in the same pass that adds the
// loans.
void Fill(AccountPage& page, const MemberAccount& account)
{
    // The order here is the order of the rows. Pointing at the totals avoids copying them, and
    // `account` outlives the array.
    const std::pair<QString, const KindTotal*> kinds[] = {{QStringLiteral("Shares"), &account.shares},
                                                          {QStringLiteral("Savings"), &account.savings},
                                                          {QStringLiteral("Salary"), &account.salary},
                                                          {QStringLiteral("Business"), &account.business}};
    for (const auto& [kind, total] : kinds)
        AddRow(page.totals, {kind, QString::number(total->count), Money(total->total)}, {1, 2});

    for (const LoanLine& line : account.loans) {
        const LoanApplication& l = line.loan;
        auto* item = new QTreeWidgetItem(page.loans, {Q(FormatDate(l.CreatedAt)), Q(l.Status), Q(l.Purpose),
                                                      Money(l.Amount), Money(line.repaid), Money(l.Balance)});
        // Passing `item` as the parent hangs each repayment under its loan. The empty strings keep
        // the columns in step: the sum lands under Repaid, with Amount and Balance blank.
        for (const LoanRepayment& r : line.repayments)
            new QTreeWidgetItem(item, {Q(FormatDate(r.CreatedAt)), QStringLiteral("Repayment"), Q(r.FormOfPayment),
                                       QString(), Money(r.Amount), QString()});
        // One row for each pair of loan and guarantor, so somebody who backs two loans appears
        // twice, told apart by the loan's date and purpose.
        for (const GuarantorOfLoan& g : line.guarantors)
            AddRow(page.guarantors, {Q(FormatDate(l.CreatedAt)) + " " + Q(l.Purpose),
                                     g.onRecord ? Q(g.name) : Q(g.name) + " (no longer a member)",
                                     Q(g.accountNumber)});
    }
    // These have no loan item to hang under, so they become top-level rows of their own.
    for (const LoanRepayment& r : account.otherRepayments)
        new QTreeWidgetItem(page.loans, {Q(FormatDate(r.CreatedAt)), QStringLiteral("Repayment"),
                                         QStringLiteral("of a loan no longer on record"), QString(), Money(r.Amount),
                                         QString()});
    // Comes after the rows are added, because it expands the items present at the time of the
    // call.
    page.loans->expandAll();
    // The amounts stand right, under their right-aligned titles.
    const auto alignAmounts = [](QTreeWidgetItem* item) {
        // Columns 3 to 5 are Amount, Repaid and Balance; change these bounds together with the
        // header labels.
        for (int c = 3; c < 6; ++c)
            item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    };
    alignAmounts(page.loans->headerItem());
    // The iterator also visits child items, so repayments are aligned along with their loans.
    for (QTreeWidgetItemIterator it(page.loans); *it; ++it)
        alignAmounts(*it);

    for (const GuaranteeGiven& g : account.guarantees)
        AddRow(page.guarantees, {Q(g.borrower), Q(g.accountNumber), Q(g.status), Money(g.balance)}, {3});
    // Picks the singular for exactly 1, so one loan and no guarantees read "1 loan, 0 loans
    // guaranteed". The result replaces the "Reading the account..." text.
    const auto count = [](std::size_t n, const QString& one, const QString& many) {
        return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? one : many);
    };
    page.status->setText(count(account.loans.size(), QStringLiteral("loan"), QStringLiteral("loans")) +
                         QStringLiteral(", ") +
                         count(account.guarantees.size(), QStringLiteral("loan guaranteed"),
                               QStringLiteral("loans guaranteed")));
}

// The name the log entry carries; nobody logged in (or a user since deleted) is an empty name.
std::string UserName(const ObjectId& userId)
{
    // A zero id stands for no user here, so the database is not asked at all.
    if (userId.IsZero())
        return {};
    auto user = store::TryFindById<User>(userId);
    return user ? user->FullName : std::string();
}

// Checks the dates, then issues the statement as a task and reports the serial and the file's
// path. A date that does not parse stops it before anything is issued; two equal dates pass.
void RequestStatement(const std::shared_ptr<AccountPage>& page)
{
    const auto from = ParsePaymentDate(form::TextOf(page->from));
    const auto to = ParsePaymentDate(form::TextOf(page->to));
    if (!from || !to || *to < *from) {
        dialogs::ShowInformation(page->window, QStringLiteral("Account Statement"),
                                 QStringLiteral("Write both dates as dd-mm-yyyy, the first not after the last"));
        return;
    }
    const DateRange range{*from, *to};
    // Stays off until the callback runs, so a second click cannot issue another statement
    // meanwhile.
    page->statement->setEnabled(false);
    // The task works on copies and touches no widget. CurrentUserID is copied at the click, so the
    // log names the user of that moment even if the session changes before the task runs.
    RunThenCallback(
        page->statement,
        [id = page->memberId, range, userId = CurrentUserID] {
            return IssueAccountStatement(id, range, UserName(userId));
        },
        [page](const Result<IssueOutcome>& issued) {
            // Done before the result is examined, so that the user can try again after an error as
            // well.
            page->statement->setEnabled(true);
            if (!issued) {
                dialogs::ShowError(page->window, Q(issued.error().message));
                return;
            }
            dialogs::ShowFileWritten(page->window, QStringLiteral("Account Statement"),
                                     QStringLiteral("Account Statement Generated!\nSerial No. %1")
                                         .arg(Q(issued->serial.Hex())),
                                     Q(issued->path));
        });
}

// ---- verification ---------------------------------------------------------------------------------

// A label that takes a dropped file.
class DropArea : public QLabel
{
public:
    // `onDropped` is called from inside dropEvent with the local path of the file, and it must not
    // be empty.
    DropArea(const QString& text, std::function<void(const QString&)> onDropped)
        : QLabel(text), onDropped_(std::move(onDropped))
    {
        setAcceptDrops(true);
        setAlignment(Qt::AlignCenter);
        setMinimumHeight(60);
        setFrameShape(QFrame::StyledPanel);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        // hasUrls comes first because first() must not be called on an empty list. A web link is
        // not accepted, so the drag shows as refused.
        if (event->mimeData()->hasUrls() && event->mimeData()->urls().first().isLocalFile())
            event->acceptProposedAction();
    }
    void dropEvent(QDropEvent* event) override
    {
        const QList<QUrl> urls = event->mimeData()->urls();
        if (urls.isEmpty() || !urls.first().isLocalFile())
            return;
        event->acceptProposedAction();
        // When several files are dropped together, only the first one is passed on.
        onDropped_(urls.first().toLocalFile());
    }

private:
    std::function<void(const QString&)> onDropped_;
};

// The state of one verification dialog. `entry` holds a value only after a look-up that found a
// statement, and Compare relies on that to know whether there is a hash to compare with.
struct VerifyPage
{
    QWidget* window = nullptr;
    QLineEdit* serial = nullptr;
    QLabel *member = nullptr, *account = nullptr, *period = nullptr, *issued = nullptr, *issuedBy = nullptr,
           *hash = nullptr, *outcome = nullptr;
    std::optional<StatementLogEntry> entry;
};

// Changes the text colour through a copy of the label's palette, leaving its other colours alone.
// Callers use black for neutral news, red for a refusal and green for a match.
void ShowOutcome(VerifyPage& page, const QString& text, const QColor& colour)
{
    page.outcome->setText(text);
    QPalette palette = page.outcome->palette();
    palette.setColor(QPalette::WindowText, colour);
    page.outcome->setPalette(palette);
}

// Writes all six fields on each call, blanking them when there is no entry, so details of an
// earlier statement never stay beside a failed look-up.
void ShowEntry(VerifyPage& page)
{
    const bool known = page.entry.has_value();
    // The empty statement only gives `s` a value when nothing is known; the tests below keep its
    // contents off the screen.
    const IssuedStatement s = known ? page.entry->Statement : IssuedStatement{};
    page.member->setText(known ? Q(s.Member) : QString());
    page.account->setText(known ? Q(s.AccountNumber) : QString());
    page.period->setText(known ? Q(FormatDate(s.From) + " to " + FormatDate(s.To)) : QString());
    page.issued->setText(known ? Q(FormatTimestamp(page.entry->CreatedAt)) : QString());
    page.issuedBy->setText(known ? Q(page.entry->User) : QString());
    page.hash->setText(known ? Q(s.Sha256) : QString());
}

// Takes the serial as typed at the click and searches for it as a task. What is found, or not
// found, decides both the message and whether a file can be compared afterwards.
void LookUp(const std::shared_ptr<VerifyPage>& page)
{
    RunThenCallback(
        page->serial, [text = form::TextOf(page->serial)] { return FindIssuedStatement(text); },
        [page](const Result<StatementLogEntry>& found) {
            // Cleared before the result is examined, so each failing branch leaves no entry behind
            // for Compare.
            page->entry.reset();
            if (found) {
                page->entry = *found;
                ShowOutcome(*page, QStringLiteral("Issued under this serial. Choose or drop the PDF to compare it."),
                            QColor(0, 0, 0));
            } else if (found.error().IsNotFound()) {
                ShowOutcome(*page, QStringLiteral("No statement was issued under this serial."), QColor(180, 0, 0));
            } else if (found.error().code == Error::kInvalid) {
                // A serial that is refused as invalid is explained in the page itself, without an
                // error dialog.
                ShowOutcome(*page, Q(found.error().message), QColor(180, 0, 0));
            } else {
                // Other errors say nothing about the serial, so the outcome line is emptied and
                // the error goes to a dialog.
                ShowOutcome(*page, QString(), QColor(0, 0, 0));
                dialogs::ShowError(page->window, Q(found.error().message));
            }
            // Runs after all four branches, to show the new entry or blank the fields.
            ShowEntry(*page);
        });
}

// Hashes the chosen file as a task and compares the digest with the one logged for the serial. The
// file's name is kept only for the message.
void Compare(const std::shared_ptr<VerifyPage>& page, const QString& path)
{
    if (!page->entry) {
        ShowOutcome(*page, QStringLiteral("Look up the serial first."), QColor(180, 0, 0));
        return;
    }
    RunThenCallback(
        page->serial, [file = path.toStdString()] { return Sha256OfFile(file); },
        [page, name = QFileInfo(path).fileName()](const Result<std::string>& hash) {
            // An unreadable file is reported as an error and leaves the outcome line as it was,
            // since no comparison took place.
            if (!hash) {
                dialogs::ShowError(page->window, Q(hash.error().message));
                return;
            }
            // The entry is tested again before it is read, since a look-up may have cleared it
            // while the file was being hashed. The two digests must be equal as text.
            if (page->entry && *hash == page->entry->Statement.Sha256)
                ShowOutcome(*page, QStringLiteral("%1 matches the statement issued under this serial.").arg(name),
                            QColor(0, 120, 0));
            else
                ShowOutcome(*page,
                            QStringLiteral("%1 does NOT match the statement issued under this serial.").arg(name),
                            QColor(180, 0, 0));
        });
}

} // namespace

// Lays out the whole page first, with empty tables, then starts the read that fills them and shows
// the dialog. `member` is used only during this call; what is needed later is copied into the page
// or the handlers.
void showMemberAccount(QWidget* window, const Member& member)
{
    auto page = std::make_shared<AccountPage>();
    page->window = window;
    page->memberId = member.ID;
    page->memberName = member.Personal.FullName;

    auto* inner = new QWidget;
    inner->setObjectName(QStringLiteral("memberAccount"));
    auto* box = new QVBoxLayout(inner);

    // The details as the register holds them, shown the moment the window opens.
    auto* details = new QGridLayout;
    // The pointers refer into `member` and are used only by the loop below; the labels hold their
    // own copies of the text.
    const std::pair<QString, const std::string*> cells[] = {
        {QStringLiteral("Member:"), &member.Personal.FullName},
        {QStringLiteral("Account No:"), &member.Account.AccountNumber},
        {QStringLiteral("Phone:"), &member.Contact.Phone},
        {QStringLiteral("Status:"), &member.Account.Status},
        {QStringLiteral("Gender:"), &member.Personal.Gender},
        {QStringLiteral("Date Of Birth:"), &member.Personal.DateOfBirth},
        {QStringLiteral("Date Of Registration:"), &member.Account.DateOfRegistration},
        {QStringLiteral("ID Number:"), &member.Personal.IdNumber},
        {QStringLiteral("Employment Type:"), &member.Personal.EmploymentType},
        {QStringLiteral("Employer:"), &member.Personal.Employer},
        {QStringLiteral("Email:"), &member.Contact.Email},
        {QStringLiteral("Account Type:"), &member.Account.AccountType},
        {QStringLiteral("Next Of Kin:"), &member.NextOfKin.FullName},
        {QStringLiteral("Branch:"), &member.Account.Branch},
    };
    // Fills the grid two cells to a row: index 0 goes to row 0, column 0, index 1 to row 0, column
    // 1, and the last of the 14, index 13, to row 6, column 1.
    int index = 0;
    for (const auto& [caption, text] : cells) {
        details->addWidget(CaptionCell(caption, PlainLabel(Q(*text), QStringLiteral("accountDetail"))), index / 2,
                           index % 2);
        ++index;
    }
    box->addLayout(details);

    // A placeholder until the read ends; then Fill writes the counts here, or the callback says
    // that the read failed.
    page->status = PlainLabel(QStringLiteral("Reading the account..."), QStringLiteral("accountStatus"));
    box->addWidget(page->status);

    box->addWidget(BoldLabel(QStringLiteral("Contributions")));
    page->totals = NewTable(QStringLiteral("accountTotals"), {"Kind", "Records", "Total (KES)"});
    // Raises the minimum of 110 set by NewTable, as Fill adds four rows here.
    page->totals->setMinimumHeight(150);
    box->addWidget(page->totals);

    box->addWidget(BoldLabel(QStringLiteral("Loans and repayments")));
    page->loans = new QTreeWidget;
    page->loans->setObjectName(QStringLiteral("accountLoans"));
    // Fill writes its cells by position, so these six titles must keep the same order as the texts
    // there.
    page->loans->setHeaderLabels({"Recorded", "Status", "Purpose", "Amount", "Repaid", "Balance"});
    page->loans->setMinimumHeight(150);
    page->loans->setColumnWidth(0, 130);
    page->loans->setTabKeyNavigation(false);
    box->addWidget(page->loans);

    box->addWidget(BoldLabel(QStringLiteral("Guarantors of the member's loans")));
    page->guarantors = NewTable(QStringLiteral("accountGuarantors"), {"Loan", "Guarantor", "Account No"});
    box->addWidget(page->guarantors);

    box->addWidget(BoldLabel(QStringLiteral("Loans the member guarantees")));
    page->guarantees = NewTable(QStringLiteral("accountGuarantees"), {"Borrower", "Account No", "Status", "Balance"});
    box->addWidget(page->guarantees);

    // The consolidated statement, for the current year unless other dates are written.
    const DateRange year = CurrentYear();
    auto* statementRow = new QHBoxLayout;
    page->from = form::NewTextField(QStringLiteral("statementFrom"), QStringLiteral("dd-mm-yyyy"), FormatDate(year.from));
    page->to = form::NewTextField(QStringLiteral("statementTo"), QStringLiteral("dd-mm-yyyy"), FormatDate(year.to));
    page->statement = new QPushButton(QStringLiteral("Statement"));
    page->statement->setObjectName(QStringLiteral("accountStatement"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter pressed
    // elsewhere could then click this one.
    page->statement->setAutoDefault(false);
    auto* verify = new QPushButton(QStringLiteral("Verify a statement"));
    verify->setObjectName(QStringLiteral("verifyStatement"));
    verify->setAutoDefault(false);
    statementRow->addWidget(BoldLabel(QStringLiteral("From")));
    statementRow->addWidget(page->from);
    statementRow->addWidget(BoldLabel(QStringLiteral("To")));
    statementRow->addWidget(page->to);
    statementRow->addWidget(page->statement);
    statementRow->addStretch(1);
    statementRow->addWidget(verify);
    box->addLayout(statementRow);

    // The handler's copy of `page` keeps the struct alive as long as the button. There is no
    // ownership cycle, because the page holds only a plain pointer to the button.
    QObject::connect(page->statement, &QPushButton::clicked, page->statement, [page] { RequestStatement(page); });
    // Enter in the dates makes the statement; it never closes the window.
    form::EnterClicks(page->from, page->statement);
    form::EnterClicks(page->to, page->statement);
    QObject::connect(verify, &QPushButton::clicked, verify, [window] { showVerifyStatement(window); });

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("accountScroll"));
    // Lets the content follow the width of the window; otherwise it would stay at its own size.
    // The scroll area takes ownership of `inner` on the next line.
    scroll->setWidgetResizable(true);
    scroll->setWidget(inner);
    // 760 x 560 where the screen has room; a smaller screen scrolls the window's content.
    scroll->setMinimumSize(420, 300);

    // Copies the id because `member` is a reference that may be gone when the task runs. On
    // failure the tables stay empty and the details above remain visible.
    RunThenCallback(
        inner, [id = member.ID] { return ReadMemberAccount(id); },
        [page](const Result<MemberAccount>& account) {
            if (!account) {
                page->status->setText(QStringLiteral("The account could not be read."));
                dialogs::ShowError(page->window, Q(account.error().message));
                return;
            }
            Fill(*page, *account);
        });

    QDialog* dialog = dialogs::ShowCustom(window, QStringLiteral("Account"), QStringLiteral("Close"), scroll);
    // A dialog without a screen falls back to 800 x 640. On a screen with 1366 x 600 available,
    // the dialog becomes 800 x 600.
    const QRect room = dialog->screen() ? dialog->screen()->availableGeometry() : QRect(0, 0, 800, 640);
    dialog->resize(std::min(800, room.width()), std::min(640, room.height()));
}

// Builds the page around one VerifyPage: the serial field feeds LookUp, while the drop area and
// the file chooser both feed Compare. The fields start empty and no look-up runs until the user
// asks for one.
void showVerifyStatement(QWidget* window)
{
    auto page = std::make_shared<VerifyPage>();
    page->window = window;

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("verifyStatementPage"));
    content->setMinimumWidth(560);
    auto* box = new QVBoxLayout(content);

    auto* serialRow = new QHBoxLayout;
    page->serial = form::NewTextField(QStringLiteral("statementSerial"), QStringLiteral("Serial No. (24 characters)"), "");
    auto* lookUp = new QPushButton(QStringLiteral("Look up"));
    lookUp->setObjectName(QStringLiteral("lookUpSerial"));
    lookUp->setAutoDefault(false);
    serialRow->addWidget(BoldLabel(QStringLiteral("Serial No.")));
    serialRow->addWidget(page->serial, 1);
    serialRow->addWidget(lookUp);
    box->addLayout(serialRow);

    auto* grid = new QGridLayout;
    // Each row carries the address of a pointer in the page, so the loop can create the label and
    // store it there in one step.
    const std::pair<QString, QLabel**> rows[] = {
        {QStringLiteral("Member:"), &page->member},   {QStringLiteral("Account No:"), &page->account},
        {QStringLiteral("Period:"), &page->period},   {QStringLiteral("Issued:"), &page->issued},
        {QStringLiteral("Issued by:"), &page->issuedBy}, {QStringLiteral("SHA-256:"), &page->hash},
    };
    // Matched to `rows` by position, so a row added above needs its name at the same place here.
    const QString names[] = {"verifyMember", "verifyAccount", "verifyPeriod", "verifyIssued", "verifyIssuedBy",
                             "verifyHash"};
    int r = 0;
    for (const auto& [caption, label] : rows) {
        *label = PlainLabel(QString(), names[r]);
        grid->addWidget(BoldLabel(caption), r, 0);
        grid->addWidget(*label, r, 1);
        ++r;
    }
    box->addLayout(grid);
    // The 64 digits of the hash whole, in the fixed-pitch font, a little smaller: never cut off.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A 10 point font becomes 9 points and a 7.5 point one stops at 7. A font sized in pixels
    // reports -1, which also ends at 7.
    fixed.setPointSizeF(std::max(7.0, page->hash->font().pointSizeF() * 0.9));
    page->hash->setFont(fixed);
    // In a fixed-pitch font each digit is as wide as a zero, so 64 zeros measure any digest; 4
    // pixels are added as margin.
    page->hash->setMinimumWidth(QFontMetrics(fixed).horizontalAdvance(QString(64, QChar('0'))) + 4);

    // The drop area does not keep the page alive by itself; a drop that finds the page gone does
    // nothing.
    std::weak_ptr<VerifyPage> weak = page;
    auto* drop = new DropArea(QStringLiteral("Drop the statement's PDF here"), [weak](const QString& path) {
        if (auto p = weak.lock())
            Compare(p, path);
    });
    drop->setObjectName(QStringLiteral("statementDrop"));
    box->addWidget(drop);
    auto* choose = new QPushButton(QStringLiteral("Choose PDF"));
    choose->setObjectName(QStringLiteral("chooseStatementPdf"));
    choose->setAutoDefault(false);
    box->addWidget(choose, 0, Qt::AlignLeft);

    page->outcome = PlainLabel(QString(), QStringLiteral("verifyOutcome"));
    // The outcome can contain a long file name, which wraps instead of widening the dialog.
    page->outcome->setWordWrap(true);
    box->addWidget(page->outcome);

    // This handler and the one for `choose` hold the page strongly, which keeps it alive after
    // this function returns.
    QObject::connect(lookUp, &QPushButton::clicked, lookUp, [page] { LookUp(page); });
    // Enter in the serial looks it up; the dialog stays open with the serial typed.
    form::EnterClicks(page->serial, lookUp);
    QObject::connect(choose, &QPushButton::clicked, choose, [page] {
        // Hands the file chooser a weak pointer, so a chooser still open does not hold on to the
        // page, and a file chosen after the page is gone is ignored.
        std::weak_ptr<VerifyPage> weak = page;
        dialogs::ShowFileOpen(page->window, [weak](const QString& path) {
            if (auto p = weak.lock())
                Compare(p, path);
        });
    });

    dialogs::ShowCustom(window, QStringLiteral("Verify a statement"), QStringLiteral("Close"), content);
}

} // namespace kivora
