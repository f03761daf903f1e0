/*
 * Shows the dialogs in which a share or a saving is entered, edited or looked at. One template
 * builds the entry form for both record types; a constant for each supplies the account type whose
 * members are offered, the texts, and the store functions that add and update. On submit the
 * fields are copied into a working record held by a shared pointer, checked one after another, and
 * passed to form::Save together with the copy that an update is measured against. The details
 * dialogs bypass the form and show just the payment date.
 */
#include "views/shares.h"

#include "utils/store.h"
#include "views/formParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <memory>

namespace kivora {
namespace {

// Everything that tells the share form from the saving form.
template <class R> struct ContributionKind
{
    const char* accountType;
    QString formTitle;
    QString registerTitle; // missing value
    form::SaveTexts<R> save;
};

// Has static storage, which the submit handler relies on: it keeps a reference to this constant
// and may run after showSharesForm has returned.
const ContributionKind<Share> kShares{
    .accountType = "Shares",
    .formTitle = QStringLiteral("Shares Form"),
    .registerTitle = QStringLiteral("Shares Register"),
    .save =
        {
            .addFailedTitle = QStringLiteral("Shares Register"),
            .addFailed = "Cannot Add Share: ",
            .addedTitle = QStringLiteral("Shares Registration"),
            .added = " Share is added",
            .updateTitle = QStringLiteral("Shares Update"),
            .updateFailed = "Cannot Update Share: ",
            .updated = " Share is updated",
            .add = &AddShare,
            .update = &UpdateShare,
        },
};

const ContributionKind<Saving> kSavings{
    .accountType = "Savings",
    .formTitle = QStringLiteral("Savings Form"),
    .registerTitle = QStringLiteral("Savings Register"),
    .save =
        {
            .addFailedTitle = QStringLiteral("Savings Register"),
            .addFailed = "Cannot Add Saving: ",
            .addedTitle = QStringLiteral("Savings Registration"),
            .added = " Saving is added",
            .updateTitle = QStringLiteral("Savings Update"),
            .updateFailed = "Cannot Update Saving: ",
            .updated = " Saving is updated",
            .add = &AddSaving,
            .update = &UpdateSaving,
        },
};

template <class R>
void showContributionForm(const ContributionKind<R>& kind, QWidget* window, std::optional<R> existing,
                          std::function<void()> onSubmit)
{
    const bool editing = existing.has_value();
    // Shared, because the submit handler is copied and may outlive this call, and its copies must
    // write to the same record. Without an existing record it starts as a default R, whose values
    // also go to the date and amount fields.
    auto record = std::make_shared<R>(existing.value_or(R{}));
    // What an update is measured against: the copy the form started from, then what it saved last.
    auto original = std::make_shared<R>(*record);

    const form::Form form = form::NewForm();
    using form::MemberDetail;
    const form::MemberBlock block = form::AddMemberBlock(form, GetMembersByAccountType(window, kind.accountType),
                                                         {{QStringLiteral("Phone"), MemberDetail::Phone},
                                                          {QStringLiteral("ID No."), MemberDetail::IdNumber},
                                                          {QStringLiteral("A/c"), MemberDetail::AccountNumber},
                                                          {QStringLiteral("A/c Type"), MemberDetail::AccountType}});
    const form::MemberChooser& member = block.chooser;
    QLineEdit* phone = block.Field(MemberDetail::Phone);
    QLineEdit* idNumber = block.Field(MemberDetail::IdNumber);
    QLineEdit* accountNumber = block.Field(MemberDetail::AccountNumber);
    QLineEdit* accountType = block.Field(MemberDetail::AccountType);
    // The read-only fields show the member's current details, not those stored with the contribution.
    if (editing)
        member.Select(record->MemberId);

    QLineEdit* date = form::NewDateField(record->DateOfPayment);
    QCheckBox* today = form::NewTodayBox(date);
    QLineEdit* amount = form::NewAmountField(record->Amount);

    form::AddRow(form, QStringLiteral("Amount"), amount);
    form::AddRow(form, QString(), today);
    form::AddRow(form, QStringLiteral("Date Of Payment"), date);

    // Takes the widget pointers and the chooser by value, since block and the other locals end
    // with this function. The checks run in the order member, date, empty texts, amount. A failed
    // check returns with the record partly overwritten; original is untouched, and the next submit
    // reads the fields again.
    const auto submit = [=, &kind] {
        R& r = *record;
        r.Member = member.ChosenName();
        r.Phone = form::TextOf(phone);
        r.IdNumber = form::TextOf(idNumber);
        r.AccountNumber = form::TextOf(accountNumber);
        r.AccountType = form::TextOf(accountType);

        // A name alone is not enough: the record is tied to its member by MemberId.
        const auto memberId = form::ReadMemberId(member.idField);
        if (!memberId) {
            form::Inform(window, kind.registerTitle, "All details required");
            return;
        }
        r.MemberId = *memberId;

        const std::string amountText = form::TextOf(amount);
        r.Amount = ParseAmount(amountText);
        const DateTime now = NowStamp();

        const std::string dateText = form::DateTextOf(date);
        const auto paid = ParsePaymentDate(dateText);
        // A date that does not parse is reported with the parser's own error, ahead of the check
        // for empty texts.
        if (!paid) {
            form::Fail(window, paid.error());
            return;
        }
        r.DateOfPayment = *paid;

        if (r.Member.empty() || amountText.empty() || dateText.empty()) {
            form::Inform(window, kind.registerTitle, "All details required");
            return;
        }

        // The amount that is saved comes from here; the ParseAmount result above stands only until
        // this check passes.
        const std::optional<double> checked = form::CheckedAmount(window, kind.registerTitle, amountText);
        if (!checked)
            return;
        r.Amount = *checked;

        form::Save(window, form.widget, r, *original, editing, now, kind.save, form::AfterSave(form.widget, onSubmit));
    };
    form::SetSubmit(form, submit);
    // The same handler is registered twice, with the form and for the keyboard; both copies work
    // on one record through the shared pointers. The dialog must be shown first, as KeyboardForm
    // takes what ShowFormDialog returns.
    form::KeyboardForm(form::ShowFormDialog(window, kind.formTitle, form), member.box, submit);
}

void showPaymentDate(QWidget* window, DateTime dateOfPayment)
{
    form::ShowDetails(window,
                      {{QStringLiteral("Date Of Payment:"), QString::fromStdString(FormatDate(dateOfPayment))}});
}

} // namespace

void showSharesForm(QWidget* window, std::optional<Share> existing, std::function<void()> onSubmit)
{
    showContributionForm(kShares, window, std::move(existing), std::move(onSubmit));
}

void showSavingsForm(QWidget* window, std::optional<Saving> existing, std::function<void()> onSubmit)
{
    showContributionForm(kSavings, window, std::move(existing), std::move(onSubmit));
}

void showMoreShareDetails(QWidget* window, const Share& existing)
{
    showPaymentDate(window, existing.DateOfPayment);
}

void showMoreSavingDetails(QWidget* window, const Saving& existing)
{
    showPaymentDate(window, existing.DateOfPayment);
}

} // namespace kivora
