#pragma once

// The pieces every entry form is built from, so that the contribution and loan forms look and
// behave alike:
//
//   Form, NewForm, AddRow, SetSubmit   the form: bold right-aligned labels, fields, a "Submit" button
//   ShowFormDialog                     the form in a vertical box, centred 400 wide, in a dialog with "Cancel"
//   NewSearchChooser, ChosenKey        a drop-down bound to keys (object ids), filtered by typing
//   MemberChoiceText                   "Name · account number · ID number", how a chooser tells members apart
//   MemberChooser, NewMemberChooser    members bound by id, with the hidden member-id field
//   MemberBlock, AddMemberBlock        the member row and the read-only member rows of a contribution form
//   SelectIfOffered                    programmatic choice of a stored text (runs the chooser's action)
//   KeyboardForm                       Enter submits, a save moves to the chooser, Esc asks before dropping changes
//   NewOptionChooser                   drop-down over a fixed option list (options.h), "(Select one)"
//   NewReadOnlyField, NewTextField, NewAmountField, NewDateField, NewTodayBox
//   TextOf, ChosenText, ReadMemberId   readers used by the submit actions
//   ShowDetails                        the "More Details" dialog: bold label / value pairs, two per row
//   NewFittedPicture                   a picture scaled to its area with its aspect ratio kept
//   BoldLabel                          a caption in the bold variant of the label font
//   SaveTexts, Save                    the last step of a submit: add or update, say so, call onSubmit
//
// Every widget gets an objectName so tests can find it.

#include "views/async.h"
#include "helpers/entryHints.h"
#include "models/records.h"
#include "utils/db.h"
#include "utils/error.h"

#include <QSize>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDialog;
class QFormLayout;
class QImage;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

namespace kivora::form {

struct Form
{
    QWidget* widget = nullptr;
    QFormLayout* rows = nullptr;
};

Form NewForm();
// One row: a bold, right-aligned label (may be empty) and its field.
void AddRow(const Form& form, const QString& label, QWidget* field);
// The form's own "Submit" button, below the rows at the right.
void SetSubmit(const Form& form, std::function<void()> onSubmit);
// Shows the form as a dialog on `window` whose only own button is "Cancel". The form's "Submit" is
// the dialog's default button; see KeyboardForm for what the keys do.
QDialog* ShowFormDialog(QWidget* window, const QString& title, const Form& form);

// The keyboard habits of an entry form (or wizard) in its dialog:
//  - Enter in a single-line field submits, as "Submit" would, but not when nothing changed since the
//    last save (Enter, Enter, Enter posts once);
//  - after a save the focus goes to `first` (the member chooser) with its text selected, so typing the
//    next member replaces the last one;
//  - Esc with changes since the last save asks before closing.
// `submit` is what Enter does; null leaves Enter alone (a wizard). The form's content is compared
// through a snapshot of its fields.
void KeyboardForm(QDialog* dialog, QWidget* first, std::function<void()> submit);
// Enter in `field` presses `button` and nothing else (a dialog's default button stays unpressed).
void EnterClicks(QWidget* field, QAbstractButton* button);
// The first field under `root` in tab order that is shown and takes the keyboard (never a button).
QWidget* FirstField(QWidget* root);
// Tells the form's dialog that what it shows now is saved.
void MarkSaved(QWidget* formWidget);
// `onSubmit` preceded by MarkSaved: what a form hands to Save.
std::function<void()> AfterSave(QWidget* formWidget, std::function<void()> onSubmit);
// What the fields of `root` hold now, for telling whether anything changed.
QString Snapshot(QWidget* root);

// One option of a chooser: the text shown and the key it stands for (an object id in hex). The text
// only helps the clerk find the entry; what is chosen is the key.
struct ChoiceEntry
{
    QString text;
    QString key;
};

// A drop-down over `entries`, in the order given, placeholder "(Select one)", nothing chosen. Typing
// filters the options to those holding every typed word, anywhere, in any order and ignoring case
// ("mary 000002"); a typed text that fits exactly one option chooses it when the field is left or
// Enter is pressed.
QComboBox* NewSearchChooser(const QString& objectName, const std::vector<ChoiceEntry>& entries);
// The key of the chosen option; empty while nothing is chosen.
QString ChosenKey(const QComboBox* box);
// Chooses the option with this key (running the chooser's action); false when none has it.
bool SelectKey(QComboBox* box, const QString& key);
// Settles what was typed: the one option it fits is chosen; a text that fits none or several leaves
// nothing chosen (the typed text stays to be finished). True when the field then shows a chosen option.
bool SettleTyping(QComboBox* box);

// "Mary Otieno · 000211 · 23456789": the name and what tells two members of that name apart.
QString MemberChoiceText(const std::string& name, const std::string& accountNumber, const std::string& idNumber);

struct MemberChooser
{
    QComboBox* box = nullptr;     // objectName "member"
    QLineEdit* idField = nullptr; // never placed: the chosen member's id as 24 hex digits, empty until chosen
    std::shared_ptr<const std::vector<Member>> candidates;

    // The chosen member's full name as stored in the member record; empty while nothing is chosen.
    std::string ChosenName() const;
    // Chooses the candidate with this id, which fills the read-only fields; false when none has it.
    bool Select(const ObjectId& id) const;
};

// One option per candidate, in the order given, each bound to the candidate's id: two members of one
// name are two options that fill in two different members. Choosing writes the id into idField and
// hands the member to `onChosen` to fill the read-only fields.
MemberChooser NewMemberChooser(const Form& form, std::vector<Member> candidates,
                               std::function<void(const Member&)> onChosen);

// The read-only member details a contribution form shows below its chooser.
enum class MemberDetail { Phone, IdNumber, AccountNumber, AccountType, EmploymentType, Employer, Occupation };

struct MemberDetailRow
{
    QString label;
    MemberDetail detail;
};

struct MemberBlock
{
    MemberChooser chooser;
    std::vector<std::pair<MemberDetail, QLineEdit*>> fields;
    QLineEdit* Field(MemberDetail detail) const;
};

// Adds the row "Member" with the chooser and one read-only row per entry of `rows`, in that order;
// choosing a member fills them from the member's current record.
MemberBlock AddMemberBlock(const Form& form, std::vector<Member> candidates, const std::vector<MemberDetailRow>& rows);

// Chooses `text` when it is one of the options, which runs the chooser's action; otherwise nothing.
void SelectIfOffered(QComboBox* box, const std::string& text);

// A drop-down over fixed options with the placeholder "(Select one)", nothing chosen.
QComboBox* NewOptionChooser(std::span<const std::string_view> options, const QString& objectName);

// A quiet hint inside the right end of `field` while its text does not look like an entry of this
// kind (a label named objectName + "Hint", its text also the field's tool tip). It never stops a
// submit, and what is stored is what was typed.
void AddEntryHint(QLineEdit* field, hints::EntryKind kind);
// Checks every hinted field under `root` again (a submit does, whatever changed the texts).
void RefreshHints(QWidget* root);

QLineEdit* NewReadOnlyField(const QString& objectName);
QLineEdit* NewTextField(const QString& objectName, const QString& placeholder, const std::string& text);
QPlainTextEdit* NewMultiLineField(const QString& objectName, const QString& placeholder, const std::string& text);
// "Amount": placeholder "100.00", the amount in its shortest plain form (0 for a new record).
QLineEdit* NewAmountField(double amount);
// "Date Of Payment": placeholder "dd-mm-yy", the date as 05-03-2024 (01-01-0001 for a new record).
QLineEdit* NewDateField(DateTime date);
// "Today": ticking writes today's date into `dateField`, unticking empties it.
QCheckBox* NewTodayBox(QLineEdit* dateField);

std::string TextOf(const QLineEdit* field);
std::string TextOf(const QPlainTextEdit* field);
std::string ChosenText(const QComboBox* box); // empty while nothing is chosen

// A date field's text as a submit reads it: the zero date a new form starts with ("01-01-0001") reads as
// empty, so the date reader refuses it with its own message for an empty date.
std::string DateTextOf(const QLineEdit* field);

// The last check before a save: the amount as a clerk types it ("1,000", " 500"), or nothing after an
// information dialog titled `title` that names the field, for text that is not a number and for zero.
std::optional<double> CheckedAmount(QWidget* window, const QString& title, const std::string& text);

// The hidden member-id field read as an object id; the message when it holds none.
std::expected<ObjectId, std::string> ReadMemberId(const QLineEdit* idField);

// "More Details" with "Cancel": each pair is a bold label and a plain value, two pairs per row.
QDialog* ShowDetails(QWidget* window, const std::vector<std::pair<QString, QString>>& pairs);

// A label in the bold variant of its font, for captions.
QLabel* BoldLabel(const QString& text);

// A picture drawn from memory, scaled to fit its area with its aspect ratio kept and centred; at least
// `minimum` large. The image is also its "picture" property, for tests.
QWidget* NewFittedPicture(const QImage& image, QSize minimum, const QString& objectName);

// The stock dialogs of the forms, with std::string texts.
void Inform(QWidget* window, const QString& title, const std::string& text);
void Fail(QWidget* window, const std::string& message);

// What a form says after saving, and where it saves.
template <class R> struct SaveTexts
{
    QString addFailedTitle;
    std::string addFailed; // followed by the error's text
    QString addedTitle;
    std::string added;
    QString updateTitle; // update failed and updated
    std::string updateFailed;
    std::string updated;
    Status (*add)(const R&);
    Status (*update)(const R& before, const R& after);
};

// A form waiting for the database: disabled, with "Working…" showing in it, until FinishWork. The window
// around it goes on (repaints, the clock ticks); only this form is blocked.
void BeginWork(QWidget* formWidget);
void FinishWork(QWidget* formWidget);
// How many forms are waiting for the database now (tests wait for none).
int FormsAtWork();

// Updates the record, or adds it with a fresh id and `now` as its creation time (a form in adding
// mode makes a new record on every submission); tells the outcome and calls onSubmit after a success.
// An update writes only what differs from `original`, the copy the form started from (or saved last).
// The write runs off the event thread while the form waits; `original` and `onSubmit` belong to the form
// and are used only while `formWidget` lives.
template <class R>
void Save(QWidget* window, QWidget* formWidget, R& record, R& original, bool editing, DateTime now,
          const SaveTexts<R>& texts, const std::function<void()>& onSubmit)
{
    if (!editing) {
        record.ID = ObjectId::New();
        record.CreatedAt = now;
    }
    const R before = original;
    const R after = record;
    BeginWork(formWidget);
    RunThenCallback(
        formWidget,
        [before, after, editing, add = texts.add, update = texts.update]() -> Status {
            const WindowCalls bounded;
            return editing ? update(before, after) : add(after);
        },
        [window, formWidget, after, originalPtr = &original, editing, texts, onSubmit](const Status& saved) {
            FinishWork(formWidget);
            if (!saved) {
                Inform(window, editing ? texts.updateTitle : texts.addFailedTitle,
                       (editing ? texts.updateFailed : texts.addFailed) + saved.error().message);
                return;
            }
            if (editing)
                *originalPtr = after;
            Inform(window, editing ? texts.updateTitle : texts.addedTitle, editing ? texts.updated : texts.added);
            if (onSubmit)
                onSubmit();
        });
}

} // namespace kivora::form
