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

void showSalariesForm(QWidget* window, std::optional<Salary> existing, std::function<void()> onSubmit)
{
    const bool editing = existing.has_value();
    auto record = std::make_shared<Salary>(existing.value_or(Salary{}));
    // What an update is measured against: the copy the form started from, then what it saved last.
    auto original = std::make_shared<Salary>(*record);

    const form::Form form = form::NewForm();
    QLineEdit* phone = form::NewReadOnlyField(QStringLiteral("phone"));
    QLineEdit* idNumber = form::NewReadOnlyField(QStringLiteral("idNumber"));
    QLineEdit* accountNumber = form::NewReadOnlyField(QStringLiteral("accountNumber"));
    QLineEdit* accountType = form::NewReadOnlyField(QStringLiteral("accountType"));
    QLineEdit* employmentType = form::NewReadOnlyField(QStringLiteral("employmentType"));
    QLineEdit* employer = form::NewReadOnlyField(QStringLiteral("employer"));
    QLineEdit* occupation = form::NewReadOnlyField(QStringLiteral("occupation"));

    const form::MemberChooser member =
        form::NewMemberChooser(form, GetMembersByAccountType(window, "Salary"), [=](const Member& chosen) {
            phone->setText(Q(chosen.Contact.Phone));
            idNumber->setText(Q(chosen.Personal.IdNumber));
            accountNumber->setText(Q(chosen.Account.AccountNumber));
            accountType->setText(Q(chosen.Account.AccountType));
            employer->setText(Q(chosen.Personal.Employer));
            employmentType->setText(Q(chosen.Personal.EmploymentType));
            occupation->setText(Q(chosen.Personal.Occupation));
        });
    if (editing)
        form::SelectIfOffered(member.box, record->Member);

    QComboBox* month = form::NewOptionChooser(options::Months, QStringLiteral("month"));
    month->setCurrentIndex(0);
    if (editing)
        form::SelectIfOffered(month, record->Month);

    QLineEdit* date = form::NewDateField(record->DateOfPayment);
    QCheckBox* today = form::NewTodayBox(date);
    QLineEdit* amount = form::NewAmountField(record->Amount);

    form::AddRow(form, QStringLiteral("Member"), member.box);
    form::AddRow(form, QStringLiteral("Phone"), phone);
    form::AddRow(form, QStringLiteral("ID No."), idNumber);
    form::AddRow(form, QStringLiteral("A/c"), accountNumber);
    form::AddRow(form, QStringLiteral("A/c Type"), accountType);
    form::AddRow(form, QStringLiteral("Employment Type"), employmentType);
    form::AddRow(form, QStringLiteral("Employer"), employer);
    form::AddRow(form, QStringLiteral("Occupation"), occupation);
    form::AddRow(form, QStringLiteral("Amount"), amount);
    form::AddRow(form, QString(), today);
    form::AddRow(form, QStringLiteral("Date Of Payment"), date);
    form::AddRow(form, QStringLiteral("Month Paying For"), month);

    form::SetSubmit(form, [=] {
        Salary& r = *record;
        r.Member = form::ChosenText(member.box);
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
            r.MemberId = ObjectId{};
        }

        const std::string amountText = form::TextOf(amount);
        r.Amount = ParseAmount(amountText);
        const DateTime now = NowStamp();

        const std::string dateText = form::DateTextOf(date);
        const auto paid = ParsePaymentDate(dateText);
        if (!paid) {
            form::Fail(window, paid.error());
            return;
        }
        r.DateOfPayment = *paid;

        if (r.Member.empty() || amountText.empty() || dateText.empty()) {
            form::Inform(window, kRegister, "All details required");
            return;
        }

        const std::optional<double> checked = form::CheckedAmount(window, kRegister, amountText);
        if (!checked)
            return;
        r.Amount = *checked;

        form::Save(window, r, *original, editing, now, kSave, onSubmit);
    });

    form::ShowFormDialog(window, QStringLiteral("Salaries Form"), form);
}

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
