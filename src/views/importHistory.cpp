/*
 * Shows past payment imports together with payments received but not posted and repayments whose
 * balance is unconfirmed. One background read collects all three lists, and `Fill` rebuilds the
 * whole screen from them. Administrators also get row buttons, each of which asks first, then
 * acts, then reloads, so the screen is not patched by hand after a change. Undoing a batch runs in
 * the background, while dismissing a payment runs directly in the dialog's callback.
 */
#include "views/importHistory.h"

#include "auth/auth.h"
#include "helpers/session.h"
#include "utils/importPosting.h"
#include "utils/importUndo.h"
#include "utils/store.h"
#include "views/async.h"
#include "views/dialogs.h"
#include "views/frame.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kivora {
namespace {

using namespace imports;

// Passes the length along because a `string_view` need not end in a null character.
QString Q(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Tool tips detect rich text by themselves, so tags inside an imported file name or reason are
// escaped to be shown as typed. The flags leave out editing.
QTableWidgetItem* Cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setToolTip(text.toHtmlEscaped());
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

// The result of one read, handed as a unit from the background task to `Fill`.
struct History
{
    std::vector<BatchSummary> batches;
    std::vector<UnconfirmedKey> unconfirmed;
    std::vector<Unposted> unposted;
};

// The first list that fails ends the read with its error, so the screen is not filled from a
// partial result.
Result<History> ReadHistory()
{
    // A named object, so that it stays in force until the function returns and spans all three
    // reads.
    const WindowCalls bounded;
    auto batches = ListBatches();
    if (!batches)
        return std::unexpected(batches.error());
    auto unconfirmed = ListUnconfirmed();
    if (!unconfirmed)
        return std::unexpected(unconfirmed.error());
    auto unposted = ListReceivedNotPosted();
    if (!unposted)
        return std::unexpected(unposted.error());
    return History{std::move(*batches), std::move(*unconfirmed), std::move(*unposted)};
}

class ImportHistoryScreen : public QWidget
{
public:
    explicit ImportHistoryScreen(QWidget* window) : window_(window)
    {
        setObjectName(QStringLiteral("importHistoryView"));
        // Asked once while building; `Fill` uses the stored answer after each reload to decide
        // whether rows get buttons.
        admin_ = IsAdmin(CurrentUserID, window);
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(Header(window, QStringLiteral("Import History")));
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        summary_ = new QLabel(QStringLiteral("Reading the imports..."));
        summary_->setObjectName(QStringLiteral("historySummary"));
        // Error messages land in this label, and plain text keeps any markup in them from being
        // interpreted.
        summary_->setTextFormat(Qt::PlainText);
        summary_->setWordWrap(true);
        column->addWidget(summary_);
        // Eight columns of text and a ninth without a title for the Undo button. `Fill` addresses
        // them by number, so a new column means changing its loop and the button's index as well.
        table_ = new QTableWidget(0, 9);
        table_->setObjectName(QStringLiteral("importBatches"));
        table_->setHorizontalHeaderLabels({QStringLiteral("When"), QStringLiteral("File"), QStringLiteral("Kind"),
                                           QStringLiteral("By"), QStringLiteral("State"), QStringLiteral("Posted"),
                                           QStringLiteral("Amount"), QStringLiteral("Exceptions"), QString()});
        table_->verticalHeader()->hide();
        table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // This call sets the mode of all sections, so the stretch for the file name has to follow
        // it or it would be overwritten.
        table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
        column->addWidget(table_, 1);
        unpostedTitle_ = new QLabel;
        unpostedTitle_->setObjectName(QStringLiteral("unpostedTitle"));
        column->addWidget(unpostedTitle_);
        unposted_ = new QTableWidget(0, 6);
        unposted_->setObjectName(QStringLiteral("receivedNotPosted"));
        unposted_->setHorizontalHeaderLabels({QStringLiteral("File"), QStringLiteral("Line"), QStringLiteral("Receipt"),
                                              QStringLiteral("Amount"), QStringLiteral("Reason"), QString()});
        unposted_->verticalHeader()->hide();
        unposted_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        unposted_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        unposted_->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
        column->addWidget(unposted_, 1);
        unconfirmed_ = new QLabel;
        unconfirmed_->setObjectName(QStringLiteral("unconfirmedRepayments"));
        unconfirmed_->setTextFormat(Qt::PlainText);
        unconfirmed_->setWordWrap(true);
        column->addWidget(unconfirmed_);
        outer->addWidget(body, 1);
        outer->addWidget(Footer(window));
        // Comes last because the outcome is written into the labels and tables created above.
        Reload();
    }

private:
    void Reload()
    {
        RunThenCallback(this, &ReadHistory, [this](Result<History> history) {
            // A failed read changes only the summary line; rows from an earlier read stay in the
            // tables.
            if (!history) {
                summary_->setText(QStringLiteral("The imports could not be read: ") + Q(history.error().message));
                return;
            }
            Fill(*history);
        });
    }

    void Fill(const History& h)
    {
        // Dropping the rows also deletes their cells and buttons, so a reload starts empty instead
        // of adding the same batches again.
        table_->setRowCount(0);
        summary_->setText(h.batches.empty() ? QStringLiteral("No payments have been imported yet.")
                                            : QStringLiteral("%1 import(s), newest first.").arg(h.batches.size()));
        for (const BatchSummary& b : h.batches) {
            const int row = table_->rowCount();
            table_->insertRow(row);
            // Batches with an employer read as "kind (employer, period)". The three texts go into
            // one `arg` call, which replaces them together, so a "%2" inside an employer's name is
            // not taken for a placeholder.
            const QString kind = b.employer.empty()
                                     ? Q(b.kind)
                                     : QStringLiteral("%1 (%2, %3)").arg(Q(b.kind), Q(b.employer), Q(b.period));
            // The order must match the table's headers. A batch still stored as "posting" is shown
            // as "stopped", and one without a user is credited to the command line; the stored
            // values themselves are not changed.
            const QString values[] = {Q(FormatTimestamp(b.createdAt)),
                                      Q(b.fileName),
                                      kind,
                                      b.user.empty() ? QStringLiteral("(command line)") : Q(b.user),
                                      b.state == "posting" ? QStringLiteral("stopped") : Q(b.state),
                                      QString::number(b.posted),
                                      Q(FormatAmount2(b.postedAmount)),
                                      QString::number(b.exceptions)};
            for (int c = 0; c < 8; ++c)
                table_->setItem(row, c, Cell(values[c]));
            // Tests the stored state, not the displayed one, so a batch shown as "stopped" can be
            // undone too.
            if (admin_ && b.state != "undone") {
                auto* undo = new QPushButton(QStringLiteral("Undo"));
                undo->setObjectName(QStringLiteral("undoButton"));
                undo->setAutoDefault(false);
                // Captures a copy of the batch, since the history it comes from is gone once the
                // callback that called `Fill` returns.
                connect(undo, &QPushButton::clicked, this, [this, b] { AskUndo(b); });
                table_->setCellWidget(row, 8, undo);
            }
        }
        QStringList lines;
        for (const UnconfirmedKey& k : h.unconfirmed)
            lines << QStringLiteral("Balance unconfirmed: the repayment of %1 by %2 (%3): its loan %4 no longer "
                                    "exists.")
                         .arg(Q(FormatAmount2(k.amount)), Q(k.member), Q(k.key), Q(k.loanId.Hex()));
        unconfirmed_->setText(lines.join(QLatin1Char('\n')));
        // Hidden when there is nothing to report, so that an empty label takes no room under the
        // tables.
        unconfirmed_->setVisible(!lines.isEmpty());

        unposted_->setRowCount(0);
        // Adds up the amounts for the title: payments of 1500 and 250.50 give "Received, not
        // posted: 2 payment(s), 1750.50".
        double waiting = 0;
        for (const Unposted& u : h.unposted) {
            waiting += u.amount;
            const int row = unposted_->rowCount();
            unposted_->insertRow(row);
            const QString values[] = {Q(u.fileName), QString::number(u.line), Q(u.receipt), Q(FormatAmount2(u.amount)),
                                      Q(u.reason)};
            for (int c = 0; c < 5; ++c)
                unposted_->setItem(row, c, Cell(values[c]));
            if (admin_) {
                auto* dismiss = new QPushButton(QStringLiteral("Dismiss"));
                dismiss->setObjectName(QStringLiteral("dismissButton"));
                dismiss->setAutoDefault(false);
                connect(dismiss, &QPushButton::clicked, this, [this, u] { AskDismiss(u); });
                unposted_->setCellWidget(row, 5, dismiss);
            }
        }
        unpostedTitle_->setText(QStringLiteral("Received, not posted: %1 payment(s), %2")
                                    .arg(h.unposted.size())
                                    .arg(Q(FormatAmount2(waiting))));
    }

    // Puts the reason field inside the confirmation and passes the payment by value to the
    // callback, which may run after a reload has replaced the row.
    void AskDismiss(const Unposted& u)
    {
        auto* reason = new QLineEdit;
        reason->setObjectName(QStringLiteral("dismissReason"));
        reason->setPlaceholderText(QStringLiteral("Why it is not to be posted (refunded, paid twice, ...)"));
        dialogs::ShowCustomConfirm(
            window_, QStringLiteral("Dismiss Payment"), QStringLiteral("Dismiss"), QStringLiteral("Cancel"), reason,
            [screen = QPointer<ImportHistoryScreen>(this), reason = QPointer<QLineEdit>(reason), u](bool yes) {
                // Either the screen or the field may have been destroyed by the time the answer
                // comes; the weak pointers are then null and nothing is dismissed.
                if (!yes || !screen || !reason)
                    return;
                screen->Dismiss(u, reason->text().toStdString());
            });
    }

    // The reason is passed on as typed, even if empty; accepting or refusing it is left to
    // `DismissUnposted`. The list is read again after a refusal too, since the row on screen may
    // be out of date.
    void Dismiss(const Unposted& u, const std::string& reason)
    {
        if (auto dismissed = DismissUnposted(u, CurrentUserID, reason); !dismissed)
            dialogs::ShowInformation(window_, QStringLiteral("Dismiss Payment"), Q(dismissed.error().message));
        Reload();
    }

    void AskUndo(const BatchSummary& b)
    {
        // The count and amount in the question come from the last read. Only the id goes on to
        // `Undo`, so what is removed does not depend on these displayed figures.
        dialogs::ShowConfirm(
            window_, QStringLiteral("Undo Import"),
            QStringLiteral("Remove the %1 record(s) of %2 (%3) and give their repayments back to the loans? The "
                           "file can then be imported again.")
                .arg(b.posted)
                .arg(Q(b.fileName), Q(FormatAmount2(b.postedAmount))),
            [screen = QPointer<ImportHistoryScreen>(this), id = b.id](bool yes) {
                if (yes && screen)
                    screen->Undo(id);
            });
    }

    void Undo(const ObjectId& id)
    {
        RunThenCallback(
            this,
            [id, user = CurrentUserID] {
                const WindowCalls bounded;
                return UndoBatch(id, user);
            },
            [this](Result<UndoResult> undone) {
                if (!undone)
                    dialogs::ShowInformation(window_, QStringLiteral("Undo Import"), Q(undone.error().message));
                else
                    dialogs::ShowInformation(window_, QStringLiteral("Undo Import"),
                                             QStringLiteral("%1 record(s) removed (%2).")
                                                 .arg(undone->removed)
                                                 .arg(Q(FormatAmount2(undone->amount))));
                // Runs after success and failure alike, so the states and buttons match what is
                // stored now.
                Reload();
            });
    }

    QWidget* window_;
    // Stays false for other users, who then see the same lists without Undo and Dismiss.
    bool admin_ = false;
    QLabel* summary_ = nullptr;
    QLabel* unconfirmed_ = nullptr;
    QLabel* unpostedTitle_ = nullptr;
    QTableWidget* unposted_ = nullptr;
    QTableWidget* table_ = nullptr;
};

} // namespace

// The screen is created without a parent widget, so the caller has to place it in one or delete
// it.
QWidget* ImportHistoryView(QWidget* window)
{
    return new ImportHistoryScreen(window);
}

} // namespace kivora
