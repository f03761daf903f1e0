#include "views/loanRepayment.h"

#include "models/datetime.h"
#include "models/options.h"
#include "utils/repaymentPosting.h"
#include "utils/store.h"
#include "views/dialogs.h"
#include "views/formParts.h"
#include "views/postings.h"

#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

#include <memory>
#include <string_view>
#include <vector>

namespace kivora {
namespace {

// Everything one open form works on; it lives as long as the form's widgets.
struct RepaymentForm
{
    QWidget* window = nullptr;
    QWidget* formWidget = nullptr; // blocked while a repayment is being recorded
    bool editing = false;
    LoanRepayment record;
    LoanRepayment original; // what an update is measured against: the copy opened, then what was saved last
    bool loanChosen = false; // the clerk picked an entry in the loan chooser after the form opened
    std::function<void()> onSubmit;

    std::vector<LoanApplication> activeMembers; // the active loans, one chooser option each

    QComboBox* loan = nullptr;
    QLineEdit* memberId = nullptr; // never placed: the chosen loan's member
    QLineEdit* loanId = nullptr;   // never placed: the chosen loan
    QLineEdit* loanBalance = nullptr;
    QLineEdit* idNumber = nullptr;
    QLineEdit* accountNumber = nullptr;
    QComboBox* fop = nullptr;
    QLineEdit* amount = nullptr;
};

QLineEdit* HiddenField(QWidget* parent, const QString& objectName)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->hide();
    return field;
}

// Each option is one active loan, bound to the loan's id: a member with two active loans has two
// options, each reaching its own loan.
void ChooseLoan(RepaymentForm& f, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= f.activeMembers.size()) {
        // Nobody chosen: nothing can be posted to anybody's loan.
        for (QLineEdit* field : {f.memberId, f.idNumber, f.loanId, f.accountNumber, f.loanBalance})
            field->clear();
        return;
    }
    const LoanApplication& loan = f.activeMembers[static_cast<std::size_t>(index)];
    f.memberId->setText(QString::fromStdString(loan.MemberId.Hex()));
    f.idNumber->setText(QString::fromStdString(loan.IdNumber));
    f.loanId->setText(QString::fromStdString(loan.ID.Hex()));
    f.accountNumber->setText(QString::fromStdString(loan.AccountNumber));
    f.loanBalance->setText(QString::fromStdString(FormatAmount(loan.Balance)));
}

QString LoanChoiceText(const LoanApplication& loan)
{
    return form::MemberChoiceText(loan.Member, loan.AccountNumber, loan.IdNumber) + QStringLiteral(" \u00b7 ") +
           QString::fromStdString(FormatAmount(loan.Balance));
}

// Reads the loan's balance back after a save, so the form and its chooser show what is stored now.
void RefreshLoan(RepaymentForm& f, const ObjectId& loanId)
{
    auto stored = store::TryFindById<LoanApplication>(loanId);
    if (!stored)
        return;
    for (std::size_t i = 0; i < f.activeMembers.size(); ++i) {
        if (f.activeMembers[i].ID != loanId)
            continue;
        f.activeMembers[i].Balance = stored->Balance;
        const int index = static_cast<int>(i);
        const bool shown = f.loan->currentIndex() == index;
        f.loan->setItemText(index, LoanChoiceText(f.activeMembers[i]));
        if (shown) {
            f.loan->setEditText(f.loan->itemText(index));
            f.loanBalance->setText(QString::fromStdString(FormatAmount(stored->Balance)));
        }
    }
}

// The borrower's name as stored on the chosen loan; empty while nothing is chosen.
std::string ChosenBorrower(const RepaymentForm& f)
{
    const QString key = form::ChosenKey(f.loan);
    for (const LoanApplication& loan : f.activeMembers)
        if (!key.isEmpty() && QString::fromStdString(loan.ID.Hex()) == key)
            return loan.Member;
    return {};
}

// The id in a hidden field, or the zero id after the parse error has been shown.
ObjectId ReadId(QWidget* window, const QLineEdit* field)
{
    auto id = form::ReadMemberId(field);
    if (id)
        return *id;
    form::Fail(window, id.error());
    return ObjectId{};
}

void Submit(const std::shared_ptr<RepaymentForm>& state)
{
    RepaymentForm& f = *state;
    LoanRepayment& r = f.record;
    r.FormOfPayment = form::ChosenText(f.fop);
    // An edit keeps the repayment's stored loan (even one no longer active) unless the clerk picks another
    // entry in the loan chooser.
    if (!f.editing || f.loanChosen) {
        r.Member = ChosenBorrower(f);
        r.IdNumber = form::TextOf(f.idNumber);
        r.AccountNumber = form::TextOf(f.accountNumber);
        r.MemberId = ReadId(f.window, f.memberId);
        r.LoanId = ReadId(f.window, f.loanId);
    }
    const std::string amountText = form::TextOf(f.amount);
    r.Amount = ParseAmount(amountText);
    const DateTime now = NowStamp();

    if (r.Member.empty() || amountText.empty()) {
        form::Inform(f.window, "Repayments Register", "All details required");
        return;
    }

    const std::optional<double> checked = form::CheckedAmount(f.window, "Repayments Register", amountText);
    if (!checked)
        return;
    r.Amount = *checked;

    if (f.editing) {
        // Only what this form changed is written; the core moves the loans' balances by what changed in the
        // amount or the loan, so the books stay right.
        if (auto updated = UpdateLoanRepayment(f.original, r); !updated) {
            form::Inform(f.window, "Repayments Update", "Cannot Update Repayment: " + updated.error().message);
            return;
        }
        f.original = r;
        form::Inform(f.window, "Repayments Update", "Repayment is updated");
        RefreshLoan(f, r.LoanId); // before the form counts as saved: the balance shown is part of it
        form::MarkSaved(f.loan);
        if (f.onSubmit)
            f.onSubmit();
        return;
    }

    // More than the loan still owes is allowed, but asked first, against the balance the form shows.
    auto post = [state, now] {
        RepaymentForm& f = *state;
        LoanRepayment& r = f.record;
        r.ID = ObjectId::New();
        r.CreatedAt = now;
        r.UpdatedAt = now;
        // Recorded off the event thread while the form waits; AddLoanRepayment tells the outcome itself, and
        // only a stored repayment counts as saved for the keyboard.
        form::BeginWork(f.formWidget);
        RunThenCallback(
            f.formWidget,
            [payment = r, window = f.window] {
                const WindowCalls bounded;
                return AddLoanRepayment(payment, window);
            },
            [state](const Status& added) {
                RepaymentForm& f = *state;
                form::FinishWork(f.formWidget);
                if (added) {
                    RefreshLoan(f, f.record.LoanId); // before the form counts as saved: the balance shown is part of it
                    form::MarkSaved(f.loan);
                } else if (AwaitingRepayments()) {
                    SettleRepayments(f.window); // finished, or told to be entered again, when the server answers
                }
                if (f.onSubmit)
                    f.onSubmit();
            });
    };
    // The balance as read when the loan was chosen or after the last save here (no extra wait on the
    // server before a post).
    const LoanApplication* loan = nullptr;
    for (const LoanApplication& active : f.activeMembers)
        if (active.ID == r.LoanId)
            loan = &active;
    if (loan && r.Amount > loan->Balance) {
        const QString question =
            QStringLiteral("The repayment of %1 is more than the balance of %2 on this loan; the balance would "
                           "become %3.\n\nPost it anyway?")
                .arg(QString::fromStdString(FormatAmount(r.Amount)), QString::fromStdString(FormatAmount(loan->Balance)),
                     QString::fromStdString(FormatAmount(loan->Balance - r.Amount)));
        dialogs::ShowConfirm(f.window, QStringLiteral("Overpayment"), question, [post](bool yes) {
            if (yes)
                post();
        });
        return;
    }
    post();
}

} // namespace

void showLoanRepaymentsForm(QWidget* window, std::optional<LoanRepayment> existing, std::function<void()> onSubmit)
{
    auto state = std::make_shared<RepaymentForm>();
    RepaymentForm& f = *state;
    f.window = window;
    f.editing = existing.has_value();
    f.record = existing.value_or(LoanRepayment{});
    f.original = f.record;
    f.onSubmit = std::move(onSubmit);
    f.activeMembers = GetActiveLoanApplications(window);

    const form::Form shell = form::NewForm();
    f.formWidget = shell.widget;
    f.memberId = HiddenField(shell.widget, "memberId");
    f.loanBalance = form::NewReadOnlyField("loanBalance");
    f.loanId = HiddenField(shell.widget, "loanId");
    f.idNumber = form::NewReadOnlyField("idNumber");
    f.accountNumber = form::NewReadOnlyField("accountNumber");

    // The borrower as on the loan, told apart by account and ID number, and the loan by its balance.
    std::vector<form::ChoiceEntry> loans;
    loans.reserve(f.activeMembers.size());
    for (const LoanApplication& loan : f.activeMembers)
        loans.push_back({LoanChoiceText(loan), QString::fromStdString(loan.ID.Hex())});
    f.loan = form::NewSearchChooser("member", loans);
    QObject::connect(f.loan, &QComboBox::currentIndexChanged, f.loan,
                     [state](int index) { ChooseLoan(*state, index); });
    // An edited repayment shows its own loan while that loan is active; it stays bound to it in any case.
    if (!f.record.LoanId.IsZero())
        form::SelectKey(f.loan, QString::fromStdString(f.record.LoanId.Hex()));
    if (f.editing) {
        f.loanId->setText(QString::fromStdString(f.record.LoanId.Hex()));
        f.memberId->setText(QString::fromStdString(f.record.MemberId.Hex()));
        f.idNumber->setText(QString::fromStdString(f.record.IdNumber));
        f.accountNumber->setText(QString::fromStdString(f.record.AccountNumber));
        f.loanBalance->clear();
        for (const LoanApplication& loan : f.activeMembers)
            if (loan.ID == f.record.LoanId)
                f.loanBalance->setText(QString::fromStdString(FormatAmount(loan.Balance)));
    }
    // Any choice after this point is the clerk's.
    QObject::connect(f.loan, &QComboBox::currentIndexChanged, f.loan, [state](int) { state->loanChosen = true; });

    f.fop = form::NewOptionChooser(options::FOP, "fop");
    form::SelectIfOffered(f.fop, f.record.FormOfPayment);
    f.amount = form::NewTextField("amount", "20000", FormatAmount(f.record.Amount));

    form::AddRow(shell, "Member", f.loan);
    form::AddRow(shell, "ID No.", f.idNumber);
    form::AddRow(shell, "A/c", f.accountNumber);
    form::AddRow(shell, "Loan Balance", f.loanBalance);
    form::AddRow(shell, "FOP", f.fop);
    form::AddRow(shell, "Amount", f.amount);
    form::SetSubmit(shell, [state] { Submit(state); });
    form::KeyboardForm(form::ShowFormDialog(window, "Repayments Form", shell), f.loan, [state] { Submit(state); });
}

void showMoreLoanRepaymentDetails(QWidget* window, const LoanRepayment& existing)
{
    form::ShowDetails(window, {
                                  {QStringLiteral("Account Number:"), QString::fromStdString(existing.AccountNumber)},
                                  {QStringLiteral("Identification No:"), QString::fromStdString(existing.IdNumber)},
                              });
}

} // namespace kivora
