#pragma once

// The pieces every entry form is built from, so that the contribution and loan forms look and
// behave alike:
//
//   Form, NewForm, AddRow, SetSubmit   the form: bold right-aligned labels, fields, a "Submit" button
//   ShowFormDialog                     the form in a vertical box, centred 400 wide, in a dialog with "Cancel"
//   MemberChooser, NewMemberChooser    drop-down of members' full names with the hidden member-id field;
//                                      choosing a name takes the FIRST member of that name
//   SelectIfOffered                    programmatic choice of a stored text (runs the chooser's action)
//   NewOptionChooser                   drop-down over a fixed option list (options.h), "(Select one)"
//   NewReadOnlyField, NewTextField, NewAmountField, NewDateField, NewTodayBox
//   TextOf, ChosenText, ReadMemberId   readers used by the submit actions
//   ShowDetails                        the "More Details" dialog: bold label / value pairs, two per row
//   NewFittedPicture                   a picture scaled to its area with its aspect ratio kept
//   BoldLabel                          a caption in the bold variant of the label font
//   SaveTexts, Save                    the last step of a submit: add or update, say so, call onSubmit
//
// Every widget gets an objectName so tests can find it.

#include "models/records.h"
#include "utils/error.h"

#include <QSize>
#include <QString>

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
// Shows the form as a dialog on `window` whose only own button is "Cancel".
QDialog* ShowFormDialog(QWidget* window, const QString& title, const Form& form);

struct MemberChooser
{
    QComboBox* box = nullptr;     // objectName "member"
    QLineEdit* idField = nullptr; // never placed: the chosen member's id as 24 hex digits, empty until chosen
};

// Options are the candidates' full names in the order given, duplicates kept. Choosing a name
// looks up the first candidate of that name (so duplicates all fill in the first one), writes its
// id into idField and hands it to `onChosen` to fill the read-only fields. No match: nothing changes.
MemberChooser NewMemberChooser(const Form& form, std::vector<Member> candidates,
                               std::function<void(const Member&)> onChosen);

// Chooses `text` when it is one of the options, which runs the chooser's action; otherwise nothing.
void SelectIfOffered(QComboBox* box, const std::string& text);

// A drop-down over fixed options with the placeholder "(Select one)", nothing chosen.
QComboBox* NewOptionChooser(std::span<const std::string_view> options, const QString& objectName);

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

// Updates the record, or adds it with a fresh id and `now` as its creation time (a form in adding
// mode makes a new record on every submission); tells the outcome and calls onSubmit after a success.
// An update writes only what differs from `original`, the copy the form started from (or saved last).
template <class R>
void Save(QWidget* window, R& record, R& original, bool editing, DateTime now, const SaveTexts<R>& texts,
          const std::function<void()>& onSubmit)
{
    if (editing) {
        if (auto saved = texts.update(original, record); !saved) {
            Inform(window, texts.updateTitle, texts.updateFailed + saved.error().message);
            return;
        }
        original = record;
        Inform(window, texts.updateTitle, texts.updated);
    } else {
        record.ID = ObjectId::New();
        record.CreatedAt = now;
        if (auto saved = texts.add(record); !saved) {
            Inform(window, texts.addFailedTitle, texts.addFailed + saved.error().message);
            return;
        }
        Inform(window, texts.addedTitle, texts.added);
    }
    if (onSubmit)
        onSubmit();
}

} // namespace kivora::form
