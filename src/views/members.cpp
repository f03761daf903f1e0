/*
 * Drives the step-by-step wizard that registers or edits a member, plus a read-only details sheet.
 * Both entry forms go through ShowMemberWizard, which builds one panel per step and keeps the
 * widgets, the working record and the current step in a shared MemberForm held by the button
 * connections. Submit copies the widgets into the record, checks what is required, and asks about
 * members with the same identity numbers. It then copies the photograph, stores the record and
 * runs the caller's callback. The photograph is copied before the record is written, so a refused
 * write has to remove that copy again.
 */
#include "views/members.h"

#include "helpers/accountSequence.h"
#include "helpers/layout.h"
#include "helpers/passportPhoto.h"
#include "helpers/session.h"
#include "models/options.h"
#include "utils/store.h"
#include "views/account.h"
#include "views/dialogs.h"
#include "views/formParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace kivora {
namespace {

using form::BoldLabel;
using form::ChosenText;
using form::TextOf;

const QString kFallbackPicture = QStringLiteral("assets/logo.png");

// The registration wizard is the edit wizard plus the account step; everything else that differs
// between the two is here.
struct WizardKind
{
    // Decides whether the account step and its widgets exist, how choosers are laid out, and which
    // submit path runs.
    bool registration;
    // Must equal the number of panels ShowMemberWizard pushes: four shared ones, plus the account
    // step for registration, which makes 5. ShowStep indexes the panels by step number, so a
    // larger value would read past the end and a smaller one would leave the last panel out of
    // reach.
    int steps;
    float width;
};
constexpr WizardKind kRegistration{true, 5, 300};
constexpr WizardKind kEditing{false, 4, 250};

// One open wizard: its working record, its widgets and where it stands.
struct MemberForm
{
    // The widget pointers in this struct are borrowed: Qt's parent tree owns the widgets. The
    // struct itself lives as long as some callback holds its shared_ptr, which can be longer than
    // the widgets exist.
    QWidget* window = nullptr;
    WizardKind kind{};
    // Starts as a copy of what the caller passed and is overwritten by CollectFields at each
    // submit. Values without an entry in the steps, such as the ID and the stored photograph's
    // path, survive from that copy until a submit or store function sets them.
    Member record;
    Member original; // what an update is measured against: the copy opened, then what was saved last
    std::function<void()> onSubmit;
    // Empty until a file is chosen, and both submit paths refuse to go on while it is empty. The
    // file is copied only when the record is about to be stored.
    std::string selectedImagePath;
    // Counts from 1, so step 3 is panels[2]. The "Next" and "Back" handlers keep it between 1 and
    // kind.steps.
    int currentStep = 1;

    QLabel* stepLabel = nullptr;
    std::vector<QWidget*> panels;
    QVBoxLayout* imageContainer = nullptr;
    QPushButton *back = nullptr, *next = nullptr, *submit = nullptr;

    QLineEdit *fullName = nullptr, *dateOfBirth = nullptr, *kraPin = nullptr;
    QComboBox *gender = nullptr, *maritalStatus = nullptr;
    QLineEdit *occupation = nullptr, *employer = nullptr, *idNumber = nullptr;
    QComboBox* employmentType = nullptr;
    QLineEdit *phone = nullptr, *email = nullptr, *postal = nullptr, *citizenship = nullptr;
    // These two and the three on the next line stay null while editing, because the account step
    // and the hidden number field are made for registration only. Code that reads them must check
    // kind.registration first.
    QComboBox *accountType = nullptr, *accountStatus = nullptr;
    QLineEdit *dateOfRegistration = nullptr, *branch = nullptr, *accountNumber = nullptr;
    QLineEdit *kinFullName = nullptr, *kinPhone = nullptr, *kinDateOfBirth = nullptr;
    QComboBox *kinGender = nullptr, *kinRelationship = nullptr;
};

QComboBox* Chooser(std::span<const std::string_view> options, const QString& name, const std::string& stored)
{
    QComboBox* box = form::NewOptionChooser(options, name);
    form::SelectIfOffered(box, stored);
    return box;
}

QCheckBox* TodayBox(QLineEdit* dateField, const QString& name)
{
    QCheckBox* box = form::NewTodayBox(dateField);
    box->setObjectName(name);
    return box;
}

// A step's panel: a vertical box of headings, labels and fields, top to bottom.
struct Panel
{
    // Made without a parent, and it outlives this short-lived helper: the step function returns it
    // and the wizard's step container adopts it. It must stay declared before `box`, whose
    // initializer uses it.
    QWidget* widget = new QWidget;
    QVBoxLayout* box = new QVBoxLayout(widget);

    Panel(const QString& name, const QString& heading)
    {
        widget->setObjectName(name);
        box->setContentsMargins(0, 0, 0, 0);
        add(heading);
    }
    void add(const QString& label) { box->addWidget(new QLabel(label)); }
    void add(QWidget* field) { box->addWidget(field); }
    void add(const QString& label, QWidget* field)
    {
        add(label);
        add(field);
    }
};

// Registration puts a chooser beside its label, editing below it.
QWidget* ChooserRow(const QString& label, QComboBox* box)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(label));
    layout->addWidget(box);
    return row;
}

void AddChooser(const MemberForm& f, Panel& panel, const QString& label, QComboBox* box)
{
    if (f.kind.registration)
        panel.add(ChooserRow(label, box));
    else
        panel.add(label, box);
}

void ShowPreview(MemberForm& f, const QImage& image)
{
    // takeAt hands the layout item to the caller, and deleting an item does not delete its widget,
    // so both are deleted here. The loop ends when the layout is empty and takeAt returns null. On
    // the first preview this removes the grey placeholder, later on the previous picture.
    while (QLayoutItem* item = f.imageContainer->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget* picture = form::NewFittedPicture(image, QSize(100, 100), QStringLiteral("passportPreview"));
    f.imageContainer->addWidget(picture);
}

// Each step function fills its entries from `shown` and leaves the widget pointers in the form,
// where CollectFields reads them at submit. An entry added to a step also needs a pointer in
// MemberForm and a line in CollectFields, or what is typed there is never saved.
QWidget* PersonalStep(MemberForm& f, const Member& shown)
{
    const Personal& p = shown.Personal;
    Panel panel(QStringLiteral("personalStep"), QStringLiteral("Personal Information"));
    f.fullName = form::NewTextField(QStringLiteral("fullName"), QStringLiteral("Fname Lname"), p.FullName);
    panel.add(QStringLiteral("Fullname"), f.fullName);
    f.gender = Chooser(options::Gender, QStringLiteral("gender"), p.Gender);
    AddChooser(f, panel, QStringLiteral("Gender"), f.gender);
    // An empty label serves as a blank row between the chooser and the date entry.
    panel.add(QString());
    // Created before it is placed, because the "today" box sits above the entry in the panel but
    // needs the entry to work on. The other date entries follow the same order.
    f.dateOfBirth = form::NewTextField(QStringLiteral("dateOfBirth"), QStringLiteral("dd-mm-yyy"), p.DateOfBirth);
    panel.add(TodayBox(f.dateOfBirth, QStringLiteral("dateOfBirthToday")));
    panel.add(QStringLiteral("Date Of Birth"), f.dateOfBirth);
    f.maritalStatus = Chooser(options::MaritalStatus, QStringLiteral("maritalStatus"), p.MaritalStatus);
    AddChooser(f, panel, QStringLiteral("Marital Status"), f.maritalStatus);
    f.kraPin = form::NewTextField(QStringLiteral("kraPin"), QStringLiteral("A0000000000"), p.KraPin);
    form::AddEntryHint(f.kraPin, hints::EntryKind::KraPin);
    panel.add(QStringLiteral("KRA PIN"), f.kraPin);
    return panel.widget;
}

// Takes the shared pointer rather than a plain reference like the other steps, because the
// photograph button's callbacks run long after this function returns and need a weak handle on the
// form.
QWidget* EmploymentStep(const std::shared_ptr<MemberForm>& form, const Member& shown)
{
    MemberForm& f = *form;
    const Personal& p = shown.Personal;
    Panel panel(QStringLiteral("employmentStep"), QStringLiteral("Employment Details"));
    f.occupation = form::NewTextField(QStringLiteral("occupation"), QStringLiteral("Teacher"), p.Occupation);
    panel.add(QStringLiteral("Occupation"), f.occupation);
    f.employmentType = Chooser(options::EmploymentType, QStringLiteral("employmentType"), p.EmploymentType);
    AddChooser(f, panel, QStringLiteral("Employment Type"), f.employmentType);
    f.employer = form::NewTextField(QStringLiteral("employer"), QStringLiteral("kcb"), p.Employer);
    panel.add(QStringLiteral("Employer"), f.employer);
    f.idNumber = form::NewTextField(QStringLiteral("idNumber"), QStringLiteral("123456789"), p.IdNumber);
    form::AddEntryHint(f.idNumber, hints::EntryKind::IdNumber);
    panel.add(QStringLiteral("ID Number"), f.idNumber);

    auto* select = new QPushButton(QStringLiteral("Select Passport"));
    select->setObjectName(QStringLiteral("selectPassport"));
    panel.add(QStringLiteral("Profile"), select);

    // The stored photograph is not shown: the preview is only ever of the newly chosen file.
    auto* area = new QWidget;
    area->setObjectName(QStringLiteral("imageContainer"));
    f.imageContainer = new QVBoxLayout(area);
    f.imageContainer->setContentsMargins(0, 0, 0, 0);
    auto* placeholder = new QWidget;
    placeholder->setObjectName(QStringLiteral("previewPlaceholder"));
    // A plain widget paints its palette's window colour only with this switched on; without it the
    // grey set below would not show.
    placeholder->setAutoFillBackground(true);
    QPalette grey = placeholder->palette();
    grey.setColor(QPalette::Window, QColor(180, 180, 180));
    placeholder->setPalette(grey);
    f.imageContainer->addWidget(placeholder);
    panel.add(QStringLiteral("Preview"), area);

    // The file dialog's answer can arrive after the wizard has closed, so two things are checked
    // then. The weak pointer tells whether the form still exists without keeping it alive, and the
    // QPointer turns null once the preview area is destroyed. The second check matters because
    // another callback may still hold the form when its widgets are gone.
    QPointer<QWidget> alive(area);
    std::weak_ptr<MemberForm> weak = form;
    QObject::connect(select, &QPushButton::clicked, select, [weak, alive] {
        auto f = weak.lock();
        if (!f)
            return;
        dialogs::ShowFileOpen(f->window, [weak, alive](const QString& path) {
            auto f = weak.lock();
            // An empty path changes nothing: an earlier choice and its preview both stay.
            if (!f || !alive || path.isEmpty())
                return;
            // The path counts as chosen even when it does not decode; the submit then reports why.
            f->selectedImagePath = path.toStdString();
            if (auto image = DecodePicture(path))
                ShowPreview(*f, *image);
        });
    });
    return panel.widget;
}

QWidget* ContactStep(MemberForm& f, const Member& shown)
{
    const Contact& c = shown.Contact;
    Panel panel(QStringLiteral("contactStep"), QStringLiteral("Contact Details"));
    f.phone = form::NewTextField(QStringLiteral("phone"), QStringLiteral("0700-000-000"), c.Phone);
    form::AddEntryHint(f.phone, hints::EntryKind::Phone);
    panel.add(QStringLiteral("Phone"), f.phone);
    f.email = form::NewTextField(QStringLiteral("email"), QStringLiteral("johndoe@example.com"), c.Email);
    form::AddEntryHint(f.email, hints::EntryKind::Email);
    panel.add(QStringLiteral("Email"), f.email);
    f.postal = form::NewTextField(QStringLiteral("postal"), QStringLiteral("1100-80300 Voi"), c.Postal);
    panel.add(QStringLiteral("Postal"), f.postal);
    f.citizenship = form::NewTextField(QStringLiteral("citizenship"), QStringLiteral("Kenyan"), c.Citizenship);
    panel.add(QStringLiteral("Citizenship"), f.citizenship);
    return panel.widget;
}

// Built for registration only, where it becomes step 4 and pushes the next of kin to step 5. When
// editing, the account is left as stored and these widgets do not exist.
QWidget* AccountStep(MemberForm& f, const Member& shown)
{
    const Account& a = shown.Account;
    Panel panel(QStringLiteral("accountStep"), QStringLiteral("Account Details"));
    f.accountType = Chooser(options::AccountType, QStringLiteral("accountType"), a.AccountType);
    AddChooser(f, panel, QStringLiteral("Account Type"), f.accountType);
    panel.add(QString());
    f.dateOfRegistration =
        form::NewTextField(QStringLiteral("dateOfRegistration"), QStringLiteral("dd-mm-yyy"), a.DateOfRegistration);
    panel.add(TodayBox(f.dateOfRegistration, QStringLiteral("dateOfRegistrationToday")));
    panel.add(QStringLiteral("Date Of Reg"), f.dateOfRegistration);
    f.branch = form::NewTextField(QStringLiteral("branch"), QStringLiteral("Voi"), a.Branch);
    panel.add(QStringLiteral("branch"), f.branch);
    f.accountStatus = Chooser(options::AccountStatus, QStringLiteral("accountStatus"), a.Status);
    AddChooser(f, panel, QStringLiteral("Status"), f.accountStatus);
    return panel.widget;
}

// The last panel in both kinds of wizard, step 4 when editing and step 5 when registering, so
// "Submit" appears here.
QWidget* NextOfKinStep(MemberForm& f, const Member& shown)
{
    const NextOfKin& k = shown.NextOfKin;
    Panel panel(QStringLiteral("nextOfKinStep"), QStringLiteral("Next Of Kin Details"));
    f.kinFullName = form::NewTextField(QStringLiteral("kinFullName"), QStringLiteral("Fname Lname"), k.FullName);
    panel.add(QStringLiteral("Fullname"), f.kinFullName);
    f.kinGender = Chooser(options::Gender, QStringLiteral("kinGender"), k.Gender);
    AddChooser(f, panel, QStringLiteral("Gender"), f.kinGender);
    f.kinPhone = form::NewTextField(QStringLiteral("kinPhone"), QStringLiteral("0700-000-000"), k.Phone);
    form::AddEntryHint(f.kinPhone, hints::EntryKind::Phone);
    panel.add(QStringLiteral("Phone"), f.kinPhone);
    f.kinRelationship = Chooser(options::NextOfKinRelationship, QStringLiteral("kinRelationship"), k.Relationship);
    if (f.kind.registration) {
        auto* holder = new QWidget;
        auto* layout = new QHBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(ChooserRow(QStringLiteral("Relationship"), f.kinRelationship));
        panel.add(holder);
    } else {
        panel.add(QStringLiteral("Relationship"), f.kinRelationship);
    }
    panel.add(QString());
    f.kinDateOfBirth = form::NewTextField(QStringLiteral("kinDateOfBirth"), QStringLiteral("dd-mm-yy"), k.DateOfBirth);
    panel.add(TodayBox(f.kinDateOfBirth, QStringLiteral("kinDateOfBirthToday")));
    panel.add(QStringLiteral("Date Of Birth"), f.kinDateOfBirth);
    return panel.widget;
}

// Derives the step caption and the buttons from currentStep alone. In a registration, step 1 gives
// "Step 1 of 5" with "Back" disabled and "Next" shown; step 5 hides "Next" and shows "Submit". It
// touches the label and all three buttons, so they must exist before the first call.
void UpdateButtons(MemberForm& f)
{
    f.stepLabel->setText(QStringLiteral("Step %1 of %2").arg(f.currentStep).arg(f.kind.steps));
    f.back->setEnabled(f.currentStep > 1);
    f.next->setVisible(f.currentStep < f.kind.steps);
    f.submit->setVisible(f.currentStep == f.kind.steps);
    // Enter presses the button that moves on: "Next", and "Submit" on the last step.
    (f.currentStep < f.kind.steps ? f.next : f.submit)->setDefault(true);
}

// The step area holds the current step's panel only; the keyboard goes to the step's first field.
void ShowStep(MemberForm& f)
{
    // Panels count from 0 and steps from 1: at step 3 only panels[2] is visible. The others are
    // hidden rather than destroyed, so their entries keep what was typed and CollectFields can
    // read every step at submit.
    for (std::size_t i = 0; i < f.panels.size(); ++i)
        f.panels[i]->setVisible(static_cast<int>(i) + 1 == f.currentStep);
    UpdateButtons(f);
    if (QWidget* field = form::FirstField(f.panels[static_cast<std::size_t>(f.currentStep - 1)]))
        field->setFocus(Qt::TabFocusReason);
}

// "Mary Otieno · 000002 · 23456789 has the ID number 23456789."
QString SharedIdentityLine(const Member& mine, const Member& other)
{
    // Takes copies, so trimming leaves the records alone. Spaces and tabs around the value are
    // ignored, and an empty value never matches, so two members without a KRA PIN do not count as
    // sharing one. With ignoreCase, " a001" equals "A001"; the ID number is compared with case.
    const auto same = [](std::string a, std::string b, bool ignoreCase) {
        const auto trim = [](std::string& t) {
            // For a value of blanks only, find_first_not_of returns npos and the whole string is
            // erased. The next line then adds 1 to npos, which wraps to 0, and erasing from 0 on
            // an empty string is allowed.
            t.erase(0, t.find_first_not_of(" \t"));
            t.erase(t.find_last_not_of(" \t") + 1);
        };
        trim(a);
        trim(b);
        return !a.empty() && QString::fromStdString(a).compare(QString::fromStdString(b),
                                                                ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
    };
    QStringList what;
    if (same(mine.Personal.IdNumber, other.Personal.IdNumber, false))
        what << QStringLiteral("the ID number %1").arg(QString::fromStdString(other.Personal.IdNumber).trimmed());
    if (same(mine.Personal.KraPin, other.Personal.KraPin, true))
        what << QStringLiteral("the KRA PIN %1").arg(QString::fromStdString(other.Personal.KraPin).trimmed());
    return QStringLiteral("%1 has %2.")
        .arg(form::MemberChoiceText(other.Personal.FullName, other.Account.AccountNumber, other.Personal.IdNumber),
             what.join(QStringLiteral(" and ")));
}

// The last check before a member is stored: another member with the same ID number or KRA PIN is
// named and the clerk asked, "No" being the default. `store` runs when nobody shares them or on "Yes".
void ConfirmIdentityUnique(const std::shared_ptr<MemberForm>& form, std::function<void()> store)
{
    MemberForm& f = *form;
    // The lookup goes by the working record, so CollectFields must have run. If it fails, nothing
    // is stored: an unanswered question is not taken as "nobody shares them".
    auto others = FindMembersSharingIdentity(f.record);
    if (!others) {
        form::Fail(f.window, others.error().message);
        return;
    }
    if (others->empty()) {
        store();
        return;
    }
    // The message is one sentence per matching member, then a blank line from the empty string,
    // then the question.
    QStringList lines;
    for (const Member& other : *others)
        lines << SharedIdentityLine(f.record, other);
    lines << QString();
    lines << (f.kind.registration ? QStringLiteral("Register this member anyway?")
                                  : QStringLiteral("Save this member anyway?"));
    // The answer comes through a callback, so `store` is moved into it. The `store` passed by the
    // submit functions holds the shared form, which keeps the record alive until the question is
    // answered.
    dialogs::ShowConfirm(f.window, QStringLiteral("Already Registered"), lines.join(QChar('\n')),
                         [store = std::move(store)](bool yes) {
                             if (yes)
                                 store();
                         });
}

// Everything the steps hold, copied into the working record. Editing never touches the account.
void CollectFields(MemberForm& f)
{
    // Passport is not copied here because it has no entry; StoreRegistration and StoreEdit set it
    // once the photograph has been copied.
    Personal& p = f.record.Personal;
    p.FullName = TextOf(f.fullName);
    p.Gender = ChosenText(f.gender);
    p.DateOfBirth = TextOf(f.dateOfBirth);
    p.MaritalStatus = ChosenText(f.maritalStatus);
    p.KraPin = TextOf(f.kraPin);
    p.IdNumber = TextOf(f.idNumber);
    p.Occupation = TextOf(f.occupation);
    p.EmploymentType = ChosenText(f.employmentType);
    p.Employer = TextOf(f.employer);

    Contact& c = f.record.Contact;
    c.Phone = TextOf(f.phone);
    c.Email = TextOf(f.email);
    c.Postal = TextOf(f.postal);
    c.Citizenship = TextOf(f.citizenship);

    NextOfKin& k = f.record.NextOfKin;
    k.FullName = TextOf(f.kinFullName);
    k.Gender = ChosenText(f.kinGender);
    k.Phone = TextOf(f.kinPhone);
    k.Relationship = ChosenText(f.kinRelationship);
    k.DateOfBirth = TextOf(f.kinDateOfBirth);

    // The account widgets are null when editing, so this check also keeps null pointers away from
    // the readers below. The account number is not read from its field; SubmitRegistration puts it
    // in the record.
    if (f.kind.registration) {
        Account& a = f.record.Account;
        a.AccountType = ChosenText(f.accountType);
        a.DateOfRegistration = TextOf(f.dateOfRegistration);
        a.Branch = TextOf(f.branch);
        a.Status = ChosenText(f.accountStatus);
    }
}

// Entries name the logged-in user; nobody logged in is an empty name rather than a lookup error.
void LogMemberEntry(QWidget* window, const std::string& title, const std::string& action, const std::string& status)
{
    const std::string user = CurrentUserID.IsZero() ? std::string() : GetUserByID(CurrentUserID, window).FullName;
    (void)AddLog(user, title, action, status, window);
}

// Copies the photograph first because the record has to name the copy. If the copy fails, nothing
// is stored and the callback does not run. If the insert fails, the copy is removed so that no
// file is left without a member, and the callback still runs.
void StoreRegistration(MemberForm& f)
{
    auto copy = saveImageToUploads(f.selectedImagePath, TextOf(f.kraPin));
    if (!copy) {
        form::Fail(f.window, copy.error().message);
        return;
    }
    f.record.Personal.Passport = *copy;

    // A number another desk stored meanwhile is skipped: the member takes the next one.
    const Status added = AddMemberWithAccountNumber(f.record, AccountSequenceFile);
    // Read back from the record after the call, since the number stored may not be the one
    // SubmitRegistration issued. This happens before the outcome is looked at, so the field
    // follows the record after a failure too.
    f.accountNumber->setText(QString::fromStdString(f.record.Account.AccountNumber));
    if (!added) {
        RemoveUploadedPhoto(*copy);
        form::Fail(f.window, added.error().message);
    } else {
        LogMemberEntry(f.window, "Member Adding", "Member Added Successfylly", "SUCCESS");
        form::Inform(f.window, QStringLiteral("Success"), "Member Added");
        form::MarkSaved(f.submit);
    }
    if (f.onSubmit)
        f.onSubmit();
}

void SubmitRegistration(const std::shared_ptr<MemberForm>& form)
{
    MemberForm& f = *form;
    form::RefreshHints(f.submit->window());
    // Comes before the checks because they and the identity lookup read the record, not the
    // widgets.
    CollectFields(f);

    // The number is used up by every press, even one the checks below turn away. A sequence file
    // we cannot use is reported; the wizard stays open with everything still entered.
    auto number = NextAccountNumber(AccountSequenceFile);
    if (!number) {
        form::Fail(f.window, number.error().message);
        return;
    }
    f.accountNumber->setText(QString::fromStdString(*number));
    f.record.Account.AccountNumber = *number;

    // Checks just the full name and the account type; the photograph has its own check further
    // down. Other entries pass this point even when blank.
    if (f.record.Personal.FullName.empty() || f.record.Account.AccountType.empty()) {
        form::Inform(f.window, QStringLiteral("Member"), "All fields are required");
        return;
    }

    // Each press that gets this far makes a new ID, so a retry after a failure does not reuse the
    // earlier one.
    f.record.ID = ObjectId::New();
    f.record.CreatedAt = NowStamp();
    // Copied rather than stamped again, so a new member's two times are identical.
    f.record.UpdatedAt = f.record.CreatedAt;

    if (f.selectedImagePath.empty()) {
        LogMemberEntry(f.window, "Member Adding", "Passport image is required", "ERROR");
        form::Inform(f.window, QStringLiteral("Member Register"), "Passport image is required");
        return;
    }

    // The callback holds the shared pointer, not the local reference, because it may run after
    // this function has returned.
    ConfirmIdentityUnique(form, [form] { StoreRegistration(*form); });
}

void StoreEdit(MemberForm& f)
{
    auto copy = saveImageToUploads(f.selectedImagePath, TextOf(f.fullName));
    if (!copy) {
        form::Fail(f.window, copy.error().message);
        return;
    }
    // Kept for both outcomes: after a failed update the record gets it back, and after a
    // successful one it names the old file to delete. The old photograph is removed only once the
    // update has gone through, because until then the stored member still refers to it.
    const std::string previous = f.record.Personal.Passport;
    f.record.Personal.Passport = *copy;

    if (auto updated = UpdateMember(f.original, f.record); !updated) {
        // The stored record still names the previous photograph, and so does the working copy again.
        RemoveUploadedPhoto(*copy);
        f.record.Personal.Passport = previous;
        form::Fail(f.window, updated.error().message);
    } else {
        f.original = f.record;
        // A member may have had no photograph, or the new copy may have received the same path as
        // the old one. In the second case, removing the previous path would delete the picture
        // just saved.
        if (!previous.empty() && previous != *copy)
            RemoveUploadedPhoto(previous);
        LogMemberEntry(f.window, "Member Update", "Member updated successfully", "SUCCESS");
        form::Inform(f.window, QStringLiteral("Success"), "Member updated successfully!");
        form::MarkSaved(f.submit);
    }
    if (f.onSubmit)
        f.onSubmit();
}

void SubmitEdit(const std::shared_ptr<MemberForm>& form)
{
    MemberForm& f = *form;
    form::RefreshHints(f.submit->window());
    CollectFields(f);
    // Only the update time moves. The ID, the creation time and the account come unchanged from
    // the record that was opened.
    f.record.UpdatedAt = NowStamp();

    // An edit is saved only together with a newly chosen photograph.
    if (f.selectedImagePath.empty()) {
        LogMemberEntry(f.window, "Member Register", "Passport image is required", "ERROR");
        form::Inform(f.window, QStringLiteral("Member Register"), "Passport image is required");
        return;
    }

    ConfirmIdentityUnique(form, [form] { StoreEdit(*form); });
}

// `record` becomes the form's working copy, while `shown` is read just to fill the widgets as the
// panels are built, so it need not outlive this call. They differ for a registration, where the
// record is blank but some choosers have a starting value.
void ShowMemberWizard(QWidget* window, WizardKind kind, Member record, const Member& shown,
                      std::function<void()> onSubmit)
{
    auto form = std::make_shared<MemberForm>();
    MemberForm& f = *form;
    f.window = window;
    f.kind = kind;
    f.record = std::move(record);
    f.original = f.record;
    f.onSubmit = std::move(onSubmit);

    EnsureUploadsDir();

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("memberForm"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);

    f.stepLabel = BoldLabel(QString());
    f.stepLabel->setObjectName(QStringLiteral("stepLabel"));
    layout->addWidget(f.stepLabel);

    auto* stepContainer = new QWidget;
    stepContainer->setObjectName(QStringLiteral("stepContainer"));
    auto* steps = new QVBoxLayout(stepContainer);
    steps->setContentsMargins(0, 0, 0, 0);
    f.panels.push_back(PersonalStep(f, shown));
    f.panels.push_back(EmploymentStep(form, shown));
    f.panels.push_back(ContactStep(f, shown));
    if (kind.registration)
        f.panels.push_back(AccountStep(f, shown));
    f.panels.push_back(NextOfKinStep(f, shown));
    // Adding a panel gives it the container as parent. This must come before ShowStep, since
    // making a widget without a parent visible opens it as a window of its own.
    for (QWidget* panel : f.panels)
        steps->addWidget(panel);
    layout->addWidget(stepContainer);

    if (kind.registration) {
        // Kept by the form, placed in no step: the number the last submit issued.
        f.accountNumber = form::NewReadOnlyField(QStringLiteral("accountNumber"));
        // No layout adopts this field, so the parent is set by hand and the field is destroyed
        // together with the form.
        f.accountNumber->setParent(content);
        f.accountNumber->hide();
    }

    auto* buttons = new QHBoxLayout;
    f.back = new QPushButton(QStringLiteral("Back"));
    f.next = new QPushButton(QStringLiteral("Next"));
    f.submit = new QPushButton(QStringLiteral("Submit"));
    for (QPushButton* button : {f.back, f.next, f.submit}) {
        // Inside a dialog, push buttons are auto-default, and one with the focus takes over Enter.
        // Switching that off leaves the choice to UpdateButtons.
        button->setAutoDefault(false);
        // A hidden button keeps its place, so "Back", "Next" and "Submit" stay put from step to step.
        QSizePolicy policy = button->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        button->setSizePolicy(policy);
        buttons->addWidget(button);
    }
    // The buttons had no parent until now; joining the content's layout gives them one. ShowStep
    // below changes their visibility, so it has to come after this.
    layout->addLayout(buttons);

    // The buttons belong to the dialog, so the connections (and with them the form) go with it.
    QObject::connect(f.next, &QPushButton::clicked, f.next, [form] {
        // Keeps currentStep from passing the last panel, which ShowStep would otherwise index out
        // of range. "Back" has the matching guard at step 1.
        if (form->currentStep >= form->kind.steps)
            return;
        ++form->currentStep;
        ShowStep(*form);
    });
    QObject::connect(f.back, &QPushButton::clicked, f.back, [form] {
        if (form->currentStep <= 1)
            return;
        --form->currentStep;
        ShowStep(*form);
    });
    QObject::connect(f.submit, &QPushButton::clicked, f.submit, [form] {
        if (form->kind.registration)
            SubmitRegistration(form);
        else
            SubmitEdit(form);
    });

    ShowStep(f);
    QDialog* dialog = dialogs::ShowCustom(window, QStringLiteral("Member Form"), QStringLiteral("Cancel"),
                                          NewFixedWidthCenter(content, kind.width));
    UpdateButtons(f); // the default button is the dialog's only once the buttons are in it
    // The action presses the real button with click(), so it goes through the same handlers and
    // guards as the mouse, and does nothing while that button is disabled.
    form::KeyboardForm(dialog, f.fullName, [form] {
        if (form->currentStep < form->kind.steps)
            form->next->click();
        else
            form->submit->click();
    });
}

// The passport from memory if it decodes, otherwise the application's logo; null when neither does.
QImage MemberPicture(const std::string& passport)
{
    if (!passport.empty())
        if (auto image = DecodePicture(QString::fromStdString(passport)))
            return *image;
    auto fallback = DecodePicture(kFallbackPicture);
    return fallback ? *fallback : QImage();
}

} // namespace

void showAddMemberForm(QWidget* window, std::function<void()> onSubmit)
{
    // What the choosers start with; the entries all start empty.
    Member initial;
    // These values fill the choosers but are not in the record, which starts as a blank Member.
    // They reach it through CollectFields, so a chooser the user never touches is still stored
    // with its starting value. Gender, marital status and employment type in the member's own
    // steps get no preset.
    initial.NextOfKin.Gender = "Male";
    initial.NextOfKin.Relationship = "Father";
    initial.Account.AccountType = "Savings";
    initial.Account.Status = "Active";
    ShowMemberWizard(window, kRegistration, Member{}, initial, std::move(onSubmit));
}

void showEditMemberForm(QWidget* window, const Member& existing, std::function<void()> onSubmit)
{
    // The same member serves as working copy and as what the entries show, so anything without an
    // entry is written back as it was opened.
    ShowMemberWizard(window, kEditing, existing, existing, std::move(onSubmit));
}

void showMoreMemberDetails(QWidget* window, const Member& existing)
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("memberDetails"));
    auto* row = new QHBoxLayout(content);

    QWidget* picture = form::NewFittedPicture(MemberPicture(existing.Personal.Passport), QSize(200, 200),
                                              QStringLiteral("memberPicture"));
    row->addWidget(picture);

    // Holds pointers into `existing`, good only during this call. That is enough because each
    // label receives its own converted copy of the text in the loop below.
    const std::pair<QString, const std::string*> cells[] = {
        {QStringLiteral("Gender:"), &existing.Personal.Gender},
        {QStringLiteral("Date Of Birth:"), &existing.Personal.DateOfBirth},
        {QStringLiteral("Date Of Registration:"), &existing.Account.DateOfRegistration},
        {QStringLiteral("ID Number:"), &existing.Personal.IdNumber},
        {QStringLiteral("Employment Type:"), &existing.Personal.EmploymentType},
        {QStringLiteral("Employer:"), &existing.Personal.Employer},
        {QStringLiteral("Email:"), &existing.Contact.Email},
        {QStringLiteral("Account Type:"), &existing.Account.AccountType},
        {QStringLiteral("Next Of Kin:"), &existing.NextOfKin.FullName},
    };
    auto* grid = new QGridLayout;
    int index = 0;
    for (const auto& [caption, text] : cells) {
        auto* cell = new QWidget;
        cell->setObjectName(QStringLiteral("detailCell"));
        auto* box = new QHBoxLayout(cell);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(BoldLabel(caption));
        auto* value = new QLabel(QString::fromStdString(*text));
        value->setObjectName(QStringLiteral("detailValue"));
        value->setTextFormat(Qt::PlainText); // shown exactly as stored, never as markup
        box->addWidget(value);
        // Fills two columns row by row: index 5 goes to row 2, column 1. The nine cells end at
        // index 8, in row 4, column 0.
        grid->addWidget(cell, index / 2, index % 2);
        ++index;
    }
    // Beyond the sheet: the member's whole account, with money, on a window of its own.
    auto* account = new QPushButton(QStringLiteral("Account"));
    account->setObjectName(QStringLiteral("memberAccountButton"));
    // Otherwise Enter in the dialog could press this button and open the account window.
    account->setAutoDefault(false);
    // Captures a copy of the member, because the reference passed in may be gone by the time the
    // button is clicked.
    QObject::connect(account, &QPushButton::clicked, account,
                     [window, existing] { showMemberAccount(window, existing); });
    // Rounds up to the first row below the cells: with nine of them index is 9 here, and (9 + 1) /
    // 2 gives row 5. An even count works too, as ten cells fill rows 0 to 4 and 11 / 2 is again 5.
    grid->addWidget(account, (index + 1) / 2, 1, Qt::AlignRight);
    row->addLayout(grid);

    // Wider than a small screen with a long e-mail address: the sheet scrolls there.
    dialogs::ShowCustom(window, QStringLiteral("More Details"), QStringLiteral("Cancel"),
                        dialogs::ScrollWhenSmall(content, QStringLiteral("memberDetailsScroll")));
}

} // namespace kivora
