/*
 * Builds the dialog that enters or edits one business payment, and a second dialog that lists the
 * details of a saved one. The fields start from a shared working record; a submit reads them back
 * into it, checks them one after another and hands the result to form::Save together with the copy
 * it is compared with. A failed check returns before the save, so the entry can be put right and
 * submitted again. Adding and editing share this path and differ in the starting values, the
 * preselected choices and the flag given to form::Save.
 */
#include "views/business.h"

#include "models/options.h"
#include "utils/store.h"
#include "views/formParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <memory>

namespace kivora {
namespace {

// Ties the shared save routine to this record type: the titles and texts of a failed or finished
// add and update, and the two functions that do the writing. The spaces at the start or end of the
// texts matter where other text is joined to them. Designated initialisers must keep the order in
// which SaveTexts declares its members.
const form::SaveTexts<Business> kSave{
    .addFailedTitle = QStringLiteral("Records Register"),
    .addFailed = "Cannot Add Business: ",
    .addedTitle = QStringLiteral("Records Registration"),
    .added = " Business is added",
    .updateTitle = QStringLiteral("Records Update"),
    .updateFailed = "Cannot Update record: ",
    .updated = " Business is updated",
    .add = &AddBusiness,
    .update = &UpdateBusiness,
};

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

// The submit handler can run after this function has returned, so the record and its comparison
// copy are held by shared pointers that the handler copies.
void showBusinessRecordsForm(QWidget* window, std::optional<Business> existing, std::function<void()> onSubmit)
{
    const bool editing = existing.has_value();
    // Without an existing record a default Business supplies the starting values, so one
    // construction path serves both cases. The copy made next must be a separate object: submit
    // writes into this one, and a shared object would never show a difference.
    auto record = std::make_shared<Business>(existing.value_or(Business{}));
    // What an update is measured against: the copy the form started from, then what it saved last.
    auto original = std::make_shared<Business>(*record);

    const form::Form form = form::NewForm();
    // The business details are typed for each transaction; nothing comes from the member record.
    QLineEdit* businessName =
        form::NewTextField(QStringLiteral("businessName"), QStringLiteral("Kivora Crafts"), record->BusinessName);
    QLineEdit* kraPin = form::NewTextField(QStringLiteral("kraPin"), QStringLiteral("P051234567Q"), record->KraPin);
    QLineEdit* location =
        form::NewTextField(QStringLiteral("businessLocation"), QStringLiteral("Voi"), record->BusinessLocation);
    QLineEdit* businessPhone =
        form::NewTextField(QStringLiteral("businessPhone"), QStringLiteral("0700000000"), record->BusinessPhone);
    QLineEdit* businessEmail = form::NewTextField(QStringLiteral("businessEmail"),
                                                  QStringLiteral("info@kivoracrafts.co.ke"), record->BusinessEmail);
    form::AddEntryHint(kraPin, hints::EntryKind::KraPin);
    form::AddEntryHint(businessPhone, hints::EntryKind::Phone);
    form::AddEntryHint(businessEmail, hints::EntryKind::Email);
    QPlainTextEdit* description = form::NewMultiLineField(QStringLiteral("description"),
                                                          QStringLiteral("Payment for Lunch"), record->Description);

    QComboBox* formOfPayment = form::NewOptionChooser(options::FOP, QStringLiteral("formOfPayment"));
    if (editing)
        form::SelectIfOffered(formOfPayment, record->FormOfPayment);

    using form::MemberDetail;
    const form::MemberBlock block = form::AddMemberBlock(form, GetMembersByAccountType(window, "Business"),
                                                         {{QStringLiteral("A/c Type"), MemberDetail::AccountType},
                                                          {QStringLiteral("Account No."), MemberDetail::AccountNumber}});
    // This refers into the local block, but the [=] capture below copies the chooser itself, so
    // submit does not depend on block once the function ends.
    const form::MemberChooser& member = block.chooser;
    QLineEdit* accountType = block.Field(MemberDetail::AccountType);
    QLineEdit* accountNumber = block.Field(MemberDetail::AccountNumber);
    if (editing)
        member.Select(record->MemberId);

    QLineEdit* date = form::NewDateField(record->DateOfPayment);
    QCheckBox* today = form::NewTodayBox(date);
    QLineEdit* amount = form::NewAmountField(record->Amount);

    form::AddRow(form, QStringLiteral("Business Name"), businessName);
    form::AddRow(form, QStringLiteral("KRA Pin"), kraPin);
    form::AddRow(form, QStringLiteral("Business Location"), location);
    form::AddRow(form, QStringLiteral("Business Contact"), businessPhone);
    form::AddRow(form, QStringLiteral("Business Email"), businessEmail);
    form::AddRow(form, QStringLiteral("Amount"), amount);
    form::AddRow(form, QStringLiteral("Description"), description);
    form::AddRow(form, QStringLiteral("FOP"), formOfPayment);
    form::AddRow(form, QString(), today);
    form::AddRow(form, QStringLiteral("Date Of Payment"), date);

    // Values go straight into the shared record, so a submit that stops at a later check has
    // already changed the earlier fields there. That does no harm to the next attempt, which reads
    // every field again, and original is left alone until the save.
    const auto submit = [=] {
        Business& r = *record;
        form::RefreshHints(form.widget);
        r.Member = member.ChosenName();
        r.AccountNumber = form::TextOf(accountNumber);
        r.AccountType = form::TextOf(accountType);
        r.BusinessName = form::TextOf(businessName);
        r.KraPin = form::TextOf(kraPin);
        r.BusinessLocation = form::TextOf(location);
        r.BusinessPhone = form::TextOf(businessPhone);
        r.BusinessEmail = form::TextOf(businessEmail);
        r.FormOfPayment = form::ChosenText(formOfPayment);
        r.Description = form::TextOf(description);

        // This form reads the date before the member, so a form missing both reports the date.
        const std::string dateText = form::DateTextOf(date);
        const auto paid = ParsePaymentDate(dateText);
        if (!paid) {
            form::Fail(window, paid.error());
            return;
        }
        r.DateOfPayment = *paid;

        // The id is read from the chooser's own field, not looked up by the name taken above.
        const auto memberId = form::ReadMemberId(member.idField);
        if (!memberId) {
            form::Inform(window, QStringLiteral("Business Register"), "All details required");
            return;
        }
        r.MemberId = *memberId;

        const std::string amountText = form::TextOf(amount);
        // Provisional: the checked amount replaces it before the save.
        r.Amount = ParseAmount(amountText);
        const DateTime now = NowStamp();

        // The amount is tested as text and ahead of CheckedAmount, so a blank one gets this
        // message.
        if (r.Member.empty() || amountText.empty() || dateText.empty()) {
            form::Inform(window, QStringLiteral("Business Register"), "All details required");
            return;
        }

        // The test below is on the optional, not on the number: an empty result ends the submit,
        // while a checked amount of 0 would go on to the save.
        const std::optional<double> checked = form::CheckedAmount(window, QStringLiteral("Business Register"), amountText);
        if (!checked)
            return;
        r.Amount = *checked;

        form::Save(window, form.widget, r, *original, editing, now, kSave, form::AfterSave(form.widget, onSubmit));
    };
    form::SetSubmit(form, submit);
    // KeyboardForm works on the dialog that ShowFormDialog returns, so the dialog comes first. It
    // gets the same submit as SetSubmit, which keeps the checks identical however the form is
    // sent.
    form::KeyboardForm(form::ShowFormDialog(window, QStringLiteral("Records Form"), form), member.box, submit);
}

void showMoreBusinessDetails(QWidget* window, const Business& existing)
{
    form::ShowDetails(window, {
                                  {QStringLiteral("KRA Pin:"), Q(existing.KraPin)},
                                  {QStringLiteral("Business Location:"), Q(existing.BusinessLocation)},
                                  {QStringLiteral("Business Email:"), Q(existing.BusinessEmail)},
                                  {QStringLiteral("Business Contact:"), Q(existing.BusinessPhone)},
                                  {QStringLiteral("Transaction Description:"), Q(existing.Description)},
                              });
}

} // namespace kivora
