/*
 * Runs the book check in the background and lists its findings in a table, with a button to
 * correct each wrong loan balance. Start launches the check, Show takes its result, and Fill turns
 * the stored report into rows; a confirmed correction removes its finding from that report and
 * calls Fill again, without a new check. The screen and the background task share one atomic flag,
 * through which "Stop" reaches the check. Progress travels the other way, as queued calls that set
 * the bar on the application's thread.
 */
#include "views/checkBooks.h"

#include "models/datetime.h"
#include "utils/books.h"
#include "views/async.h"
#include "views/dialogs.h"
#include "views/frame.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <atomic>
#include <memory>

namespace kivora {
namespace {

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

QString Amount(double value)
{
    return Q(FormatAmount(value));
}

// The tool tip repeats the text for cells too narrow to show it whole. Qt may read a tool tip as
// rich text, so a name holding "<b>" has to be escaped there. The flags leave out editing.
QTableWidgetItem* Cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text); // item text is plain; tool tips are escaped
    item->setToolTip(text.toHtmlEscaped());
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

// One check at a time: running_ is set by Start and cleared by Show, and the two buttons are
// enabled in opposition to match it.
class CheckBooksScreen : public QWidget
{
public:
    explicit CheckBooksScreen(QWidget* window) : window_(window)
    {
        setObjectName(QStringLiteral("checkBooksView"));
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(Header(window, QStringLiteral("Check the books")));

        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        auto* row = new QHBoxLayout;
        checkButton_ = new QPushButton(QStringLiteral("Check again"));
        checkButton_->setObjectName(QStringLiteral("checkButton"));
        checkButton_->setAutoDefault(false);
        cancelButton_ = new QPushButton(QStringLiteral("Stop"));
        cancelButton_->setObjectName(QStringLiteral("cancelButton"));
        cancelButton_->setAutoDefault(false);
        progress_ = new QProgressBar;
        progress_->setObjectName(QStringLiteral("checkProgress"));
        // The same scale as the percentages the check reports, so they go to the bar unconverted.
        progress_->setRange(0, 100);
        row->addWidget(progress_, 1);
        row->addWidget(cancelButton_);
        row->addWidget(checkButton_);
        column->addLayout(row);

        summary_ = new QLabel;
        summary_->setObjectName(QStringLiteral("checkSummary"));
        summary_->setTextFormat(Qt::PlainText);
        summary_->setWordWrap(true);
        column->addWidget(summary_);

        table_ = new QTableWidget(0, 4);
        table_->setObjectName(QStringLiteral("findings"));
        table_->setHorizontalHeaderLabels(
            {QStringLiteral("Finding"), QStringLiteral("Member"), QStringLiteral("Figures"), QString()});
        table_->verticalHeader()->hide();
        table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table_->setSelectionMode(QAbstractItemView::NoSelection);
        table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
        table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
        table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
        table_->horizontalHeader()->setSectionResizeMode(3, QHeaderView::ResizeToContents);
        column->addWidget(table_, 1);
        outer->addWidget(body, 1);
        outer->addWidget(Footer(window));

        connect(checkButton_, &QPushButton::clicked, this, [this] { Start(); });
        // This only raises the flag. The running check learns of it at its next progress report,
        // so the screen stays in its running state until Show is called.
        connect(cancelButton_, &QPushButton::clicked, this, [this] {
            if (cancel_)
                cancel_->store(true);
        });
        // Last in the constructor, because Start uses the buttons, the bar, the summary and the
        // table created above.
        Start();
    }

private:
    // Puts the screen into its running state and launches the check; a call during a run does
    // nothing. The old rows go at once, so findings of an earlier check are not shown beside a new
    // one in progress.
    void Start()
    {
        if (running_)
            return;
        running_ = true;
        // Each run gets a fresh flag. Reusing the old one would leave it true after a stop, and
        // the next check would be told to end at its first report.
        cancel_ = std::make_shared<std::atomic<bool>>(false);
        checkButton_->setEnabled(false);
        cancelButton_->setEnabled(true);
        progress_->setValue(0);
        summary_->setText(QStringLiteral("Checking the books..."));
        table_->setRowCount(0);

        const QPointer<QProgressBar> bar(progress_);
        // The task holds its own reference to the flag and a guarded pointer to the bar, not the
        // screen itself, so it can go on while the screen is being closed.
        auto task = [cancel = cancel_, bar] {
            return books::Check([&](int percent) {
                // Widgets may be touched only on the GUI thread, so the update is queued to qApp's
                // thread. The bar is tested there, when the call runs, since it may have been
                // deleted after the call was queued.
                QMetaObject::invokeMethod(
                    qApp,
                    [bar, percent] {
                        if (bar)
                            bar->setValue(percent);
                    },
                    Qt::QueuedConnection);
                // The return value tells the check whether to go on: true until "Stop" has been
                // pressed, false from then on.
                return !cancel->load();
            });
        };
        RunThenCallback(this, std::move(task), [this](Result<books::Report> report) { Show(std::move(report)); });
    }

    // Ends the running state first, so that "Check again" works after a failure or a stop as well
    // as after a finished check.
    void Show(Result<books::Report> report)
    {
        running_ = false;
        checkButton_->setEnabled(true);
        cancelButton_->setEnabled(false);
        if (!report) {
            // A stop arrives as an error like any other and is told apart by its message alone. It
            // changes the summary but opens no error dialog, since the user asked for it.
            const bool cancelled = report.error().message == books::kCancelled;
            summary_->setText(cancelled ? QStringLiteral("The check was stopped before the end; nothing is listed.")
                                        : QStringLiteral("The books could not be checked: ") +
                                              Q(report.error().message));
            if (!cancelled)
                dialogs::ShowError(window_, Q(report.error().message));
            return;
        }
        progress_->setValue(100);
        // Kept in a member because AskCorrect later removes corrected loans from it and draws the
        // table anew.
        report_ = std::move(*report);
        Fill();
    }

    // Returns the index of the new row so that the caller can put a button into the fourth column,
    // which is left empty here.
    int AddRow(const QString& finding, const QString& member, const QString& figures)
    {
        const int row = table_->rowCount();
        table_->insertRow(row);
        table_->setItem(row, 0, Cell(finding));
        table_->setItem(row, 1, Cell(member));
        table_->setItem(row, 2, Cell(figures));
        return row;
    }

    // Rebuilds the summary and every row from report_, so it can be called again after any change
    // to the report. Clearing the rows also deletes the "Correct" buttons, which the table owns
    // once they are set as cell widgets.
    void Fill()
    {
        table_->setRowCount(0);
        const books::Report& r = report_;
        const std::size_t count = r.count();
        summary_->setText(r.clean() ? QStringLiteral("The books are in order: every balance matches its repayments, "
                                                     "every record has its loan or member, every account number is "
                                                     "held once.")
                                    : QStringLiteral("%1 finding(s) to look at.").arg(count));

        // For an amount of 1000 with 300 repaid and a stored balance of 800, the row shows 700 as
        // the balance that should stand.
        for (std::size_t i = 0; i < r.loans.size(); ++i) {
            const books::LoanMismatch& loan = r.loans[i];
            const int row = AddRow(QStringLiteral("Loan balance differs"), Q(loan.member),
                                   QStringLiteral("Amount %1, repaid %2, balance %3, should be %4")
                                       .arg(Amount(loan.amount), Amount(loan.repaid), Amount(loan.balance),
                                            Amount(loan.expected)));
            auto* correct = new QPushButton(QStringLiteral("Correct"));
            correct->setObjectName(QStringLiteral("correctButton"));
            correct->setAutoDefault(false);
            // The finding is captured by value: a correction erases entries from report_.loans,
            // which would leave a reference or an index pointing at the wrong entry.
            connect(correct, &QPushButton::clicked, this, [this, loan] { AskCorrect(loan); });
            table_->setCellWidget(row, 3, correct);
        }
        for (const books::OrphanLoan& loan : r.orphanLoans)
            AddRow(QStringLiteral("Loan of a deleted member"), Q(loan.member),
                   QStringLiteral("Amount %1, balance %2, member %3")
                       .arg(Amount(loan.amount), Amount(loan.balance), Q(loan.memberId.Hex())));
        for (const books::MemberGoneRepayment& payment : r.memberGoneRepayments)
            AddRow(QStringLiteral("Repayment of a deleted member"), Q(payment.member),
                   QStringLiteral("Amount %1, loan %2, member %3")
                       .arg(Amount(payment.amount), Q(payment.loanId.Hex()), Q(payment.memberId.Hex())));
        for (const books::GoneGuarantor& g : r.goneGuarantors)
            AddRow(QStringLiteral("Guarantor no longer a member"), Q(g.borrower),
                   QStringLiteral("Guarantor %1 (%2) of the loan %3, balance %4")
                       .arg(Q(g.guarantor), Q(g.guarantorId.Hex()), Q(g.loanId.Hex()), Amount(g.balance)));
        for (const books::OrphanRepayment& payment : r.orphanRepayments)
            AddRow(QStringLiteral("Repayment of a deleted loan"), Q(payment.member),
                   QStringLiteral("Amount %1, loan %2").arg(Amount(payment.amount), Q(payment.loanId.Hex())));
        for (const books::OrphanContribution& record : r.orphanContributions)
            AddRow(QStringLiteral("Record of a deleted member (%1)").arg(Q(record.collection)), Q(record.member),
                   QStringLiteral("Amount %1, member %2").arg(Amount(record.amount), Q(record.memberId.Hex())));
        // The first arg call takes the three texts for %1 to %3; the line number is no string and
        // fills the remaining %4 in a second call.
        for (const books::ImportFinding& k : r.imports)
            AddRow(QStringLiteral("Imported payment: %1").arg(Q(k.what)), Q(k.member),
                   QStringLiteral("Amount %1, %2, batch %3 line %4")
                       .arg(Amount(k.amount), Q(k.key), Q(k.batchId.Hex()))
                       .arg(k.line));
        // One row stands for one account number, however many members hold it; their names are
        // joined in the member column.
        for (const books::DuplicateAccount& account : r.duplicateAccounts) {
            QStringList names;
            for (const std::string& name : account.names)
                names << Q(name);
            AddRow(QStringLiteral("Account number held twice"), names.join(QStringLiteral(", ")),
                   QStringLiteral("Account number %1, held by %2 members")
                       .arg(Q(account.accountNumber))
                       .arg(account.memberIds.size()));
        }
    }

    // Asks before writing. The answer comes through the callback, which has its own copy of the
    // finding because the button that started this may be gone by then.
    void AskCorrect(const books::LoanMismatch& loan)
    {
        QDialog* confirm = dialogs::ShowConfirm(
            window_, QStringLiteral("Correct Balance"),
            QStringLiteral("Set the balance of the loan of %1 from %2 to %3 (amount %4 less repayments %5)?")
                .arg(Q(loan.member), Amount(loan.balance), Amount(loan.expected), Amount(loan.amount),
                     Amount(loan.repaid)),
            [this, screen = QPointer<CheckBooksScreen>(this), loan](bool yes) {
                // The screen may have been closed while the question was open, so the guarded
                // pointer is tested before any member is used.
                if (!yes || !screen)
                    return;
                // On failure the finding stays in the report and in the table, so the correction
                // can be tried again.
                if (const Status corrected = books::CorrectBalance(loan); !corrected) {
                    dialogs::ShowError(window_, Q(corrected.error().message));
                    return;
                }
                dialogs::ShowInformation(window_, QStringLiteral("Success"), QStringLiteral("Balance corrected"));
                // Loans are matched by id, not by position, because the list may have changed
                // since the button was made.
                std::erase_if(report_.loans, [&](const books::LoanMismatch& l) { return l.loanId == loan.loanId; });
                Fill();
            });
        // The button Enter presses changes nothing.
        for (auto* button : confirm->findChildren<QPushButton*>()) {
            // The button is recognised by its text, so this depends on the confirm dialog
            // labelling it "No". The other buttons lose their default state in the same pass.
            const bool no = button->text() == QStringLiteral("No");
            button->setAutoDefault(no);
            button->setDefault(no);
            if (no)
                button->setFocus();
        }
    }

    // Used for the header, the footer and the dialogs; it is not made the Qt parent of this
    // screen.
    QWidget* window_;
    QPushButton* checkButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* summary_ = nullptr;
    QTableWidget* table_ = nullptr;
    books::Report report_;
    bool running_ = false;
    // Shared with the running task, so the flag stays valid for it even if the screen is destroyed
    // first.
    std::shared_ptr<std::atomic<bool>> cancel_;
};

} // namespace

// The screen is returned without a parent, so the caller has to place it in a layout or otherwise
// own it. The first check is already under way.
QWidget* CheckBooksView(QWidget* window)
{
    return new CheckBooksScreen(window);
}

} // namespace kivora
