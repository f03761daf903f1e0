/*
 * Shows the form that adds or edits a salary, and a read-only list of a stored salary's details.
 * The form works on one shared Salary: submit copies the fields into it, checks member, date and
 * amount in turn, and passes it to form::Save with the copy an update is compared against. A check
 * that fails tells the user and, except for the member check, returns before the save.
 */
#include "views/salary.h"

#include "models/options.h"
#include "utils/store.h"
#include "views/formParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <memory>

namespace kivora {
namespace {

const QString kRegister = QStringLiteral("Salaries Register");
// Holds both the add and the update function; form::Save is told which case applies by the editing
// flag.
const form::SaveTexts<Salary> kSave{
    .addFailedTitle = kRegister,
    .addFailed = "Cannot Add Salary: ",
    .addedTitle = QStringLiteral("Salaries Registration"),
    .added = " Salary is added",
    .updateTitle = QStringLiteral("Salaries Update"),
    .updateFailed = "Cannot Update Salary: ",
    .updated = " Salary is updated",
    .add = &AddSalary,
    .update = &UpdateSalary,
};

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

// With no existing salary the form starts from an empty record and adds; otherwise it starts from
// a copy, so the caller's record is not changed by typing.
void showSalariesForm(QWidget* window, std::optional<Salary> existing, std::function<void()> onSubmit)
{
    const bool editing = existing.has_value();
    // Shared because submit is copied into the form's handlers: all copies must work on the same
    // record, and it must live as long as they do.
    auto record = std::make_shared<Salary>(existing.value_or(Salary{}));
    // What an update is measured against: the copy the form started from, then what it saved last.
    auto original = std::make_shared<Salary>(*record);

    const form::Form form = form::NewForm();
    using form::MemberDetail;
    // Offers the members asked for by the account type "Salary". The detail fields are fetched by
    // MemberDetail below, so their order here affects only the layout.
    const form::MemberBlock block =
        form::AddMemberBlock(form, GetMembersByAccountType(window, "Salary"),
                             {{QStringLiteral("Phone"), MemberDetail::Phone},
                              {QStringLiteral("ID No."), MemberDetail::IdNumber},
                              {QStringLiteral("A/c"), MemberDetail::AccountNumber},
                              {QStringLiteral("A/c Type"), MemberDetail::AccountType},
                              {QStringLiteral("Employment Type"), MemberDetail::EmploymentType},
                              {QStringLiteral("Employer"), MemberDetail::Employer},
                              {QStringLiteral("Occupation"), MemberDetail::Occupation}});
    const form::MemberChooser& member = block.chooser;
    QLineEdit* phone = block.Field(MemberDetail::Phone);
    QLineEdit* idNumber = block.Field(MemberDetail::IdNumber);
    QLineEdit* accountNumber = block.Field(MemberDetail::AccountNumber);
    QLineEdit* accountType = block.Field(MemberDetail::AccountType);
    QLineEdit* employmentType = block.Field(MemberDetail::EmploymentType);
    QLineEdit* employer = block.Field(MemberDetail::Employer);
    QLineEdit* occupation = block.Field(MemberDetail::Occupation);
    // Selects by the stored ID, not by name, so two members with the same name are not confused.
    if (editing)
        member.Select(record->MemberId);

    // A new salary starts on the first month listed; an edited one moves to its stored month.
    QComboBox* month = form::NewOptionChooser(options::Months, QStringLiteral("month"));
    month->setCurrentIndex(0);
    if (editing)
        form::SelectIfOffered(month, record->Month);

    QLineEdit* date = form::NewDateField(record->DateOfPayment);
    // Tied to the date field, so it has to be created after it.
    QCheckBox* today = form::NewTodayBox(date);
    QLineEdit* amount = form::NewAmountField(record->Amount);

    form::AddRow(form, QStringLiteral("Amount"), amount);
    form::AddRow(form, QString(), today);
    form::AddRow(form, QStringLiteral("Date Of Payment"), date);
    form::AddRow(form, QStringLiteral("Month Paying For"), month);

    // The record is filled before the checks, so a stopped attempt leaves it partly changed. That
    // does no harm to a retry, which reads the fields again. The form's pointers are captured by
    // value because this function's locals may be gone by then.
    const auto submit = [=] {
        Salary& r = *record;
        r.Member = member.ChosenName();
        r.Phone = form::TextOf(phone);
        r.IdNumber = form::TextOf(idNumber);
        r.AccountNumber = form::TextOf(accountNumber);
        r.AccountType = form::TextOf(accountType);
        r.Employer = form::TextOf(employer);
        r.EmploymentType = form::TextOf(employmentType);
        r.Occupation = form::TextOf(occupation);
        r.Month = form::ChosenText(month);

        // Unlike the other forms, a missing member is reported and the checks go on: the empty
        // member name stops the save below with "All details required".
        if (const auto memberId = form::ReadMemberId(member.idField)) {
            r.MemberId = *memberId;
        } else {
            form::Fail(window, memberId.error());
            // Clears the ID so that an edited record does not keep its former member's ID beside
            // an empty name.
            r.MemberId = ObjectId{};
        }

        const std::string amountText = form::TextOf(amount);
        // Provisional: the checked figure replaces it before the save.
        r.Amount = ParseAmount(amountText);
        const DateTime now = NowStamp();

        const std::string dateText = form::DateTextOf(date);
        const auto paid = ParsePaymentDate(dateText);
        // An unreadable date stops here, ahead of the check for required details.
        if (!paid) {
            form::Fail(window, paid.error());
            return;
        }
        r.DateOfPayment = *paid;

        // Tests the amount's text, not its number, so a typed "0" counts as filled in and is left
        // to CheckedAmount to judge.
        if (r.Member.empty() || amountText.empty() || dateText.empty()) {
            form::Inform(window, kRegister, "All details required");
            return;
        }

        // An empty result ends the attempt with no further message from here.
        const std::optional<double> checked = form::CheckedAmount(window, kRegister, amountText);
        if (!checked)
            return;
        r.Amount = *checked;

        // By now r holds the new values, so the earlier state has to come from *original.
        form::Save(window, form.widget, r, *original, editing, now, kSave, form::AfterSave(form.widget, onSubmit));
    };
    form::SetSubmit(form, submit);
    // Gives the keyboard handling the same submit as the form, so both ways of submitting run the
    // same checks.
    form::KeyboardForm(form::ShowFormDialog(window, QStringLiteral("Salaries Form"), form), member.box, submit);
}

// Displays the given record as it is, with no lookup of the member.
void showMoreSalaryDetails(QWidget* window, const Salary& existing)
{
    // The values stored with the salary, not the member's current ones.
    form::ShowDetails(window, {
                                  {QStringLiteral("Phone:"), Q(existing.Phone)},
                                  {QStringLiteral("Identification No:"), Q(existing.IdNumber)},
                                  {QStringLiteral("Account Type:"), Q(existing.AccountType)},
                                  {QStringLiteral("Occupation:"), Q(existing.Occupation)},
                                  {QStringLiteral("Employment Type:"), Q(existing.EmploymentType)},
                                  {QStringLiteral("Month Paying for:"), Q(existing.Month)},
                              });
}

} // namespace kivora
