/*
 * Shows the forms that create an operator account and change an existing one. Both build their
 * fields, attach a submit handler and then open the dialog; the handler reads the fields afresh on
 * each submission. The add form passes its texts straight to Register, while the edit form writes
 * them into a shared working copy and sends that to UpdateUser with the copy it is measured
 * against. Results are reported in message dialogs, and onSubmit lets the caller react.
 */
#include "views/users.h"

#include "auth/auth.h"
#include "models/options.h"
#include "utils/user.h"
#include "views/dialogs.h"
#include "views/formParts.h"

#include <QComboBox>
#include <QLineEdit>

#include <memory>
#include <utility>

namespace kivora {

void showAddUserForm(QWidget* window, std::function<void()> onSubmit)
{
    const form::Form form = form::NewForm();
    auto* fullName = form::NewTextField(QStringLiteral("fullName"), QStringLiteral("Full Name"), {});
    auto* username = form::NewTextField(QStringLiteral("username"), QStringLiteral("Username"), {});
    auto* phone = form::NewTextField(QStringLiteral("phone"), QStringLiteral("070000000"), {});
    form::AddEntryHint(phone, hints::EntryKind::Phone);
    auto* role = form::NewOptionChooser(options::Roles, QStringLiteral("role"));
    // Starts with a role chosen, so the index check on submit normally passes without the operator
    // touching this field.
    form::SelectIfOffered(role, "User");
    auto* password = form::NewTextField(QStringLiteral("password"), QStringLiteral("Password"), {});
    password->setEchoMode(QLineEdit::Password);
    form::AddRow(form, QStringLiteral("FullName"), fullName);
    form::AddRow(form, QStringLiteral("Username"), username);
    form::AddRow(form, QStringLiteral("Phone"), phone);
    form::AddRow(form, QStringLiteral("Role"), role);
    form::AddRow(form, QStringLiteral("Password"), password);

    // onSubmit is moved into the handler and the widget pointers are copied, because the locals
    // are gone once this function returns.
    form::SetSubmit(form, [=, onSubmit = std::move(onSubmit)] {
        // Texts go in exactly as typed: a password of spaces is a password.
        const std::string fullNameText = form::TextOf(fullName), usernameText = form::TextOf(username),
                          phoneText = form::TextOf(phone), roleText = form::ChosenText(role),
                          passwordText = form::TextOf(password);
        // The role is judged by the chooser's index, the others by their text.
        if (phoneText.empty() || fullNameText.empty() || usernameText.empty() || passwordText.empty() ||
            role->currentIndex() < 0) {
            dialogs::ShowInformation(window, QStringLiteral("User Register"),
                                     QStringLiteral("All fields are required"));
            return;
        }
        const Status registered = Register(usernameText, fullNameText, roleText, phoneText, passwordText);
        if (!registered) {
            // A taken username gets its own message, which names it; any other failure shows the
            // error's text. Either way the handler returns before onSubmit, and nothing here
            // clears the fields.
            if (registered.error().IsDuplicateKey())
                dialogs::ShowInformation(window, QStringLiteral("Duplicate Error"),
                                         QStringLiteral("Username: %1 already exists").arg(username->text()));
            else
                dialogs::ShowInformation(window, QStringLiteral("User Register"),
                                         QStringLiteral("Cannot Register account: ") +
                                             QString::fromStdString(registered.error().message));
            return;
        }
        dialogs::ShowInformation(window, QStringLiteral("Registration Successful"),
                                 username->text() + QStringLiteral(" is added"));
        if (onSubmit)
            onSubmit();
    });
    form::ShowFormDialog(window, QStringLiteral("User Form"), form);
}

// The record is copied, so the handler does not depend on the caller's object after this returns.
void showEditUserForm(QWidget* window, const User& existing, std::function<void()> onSubmit)
{
    // The working copy lasts as long as the dialog; only name, role and phone ever change in it.
    auto user = std::make_shared<User>(existing);
    // What an update is measured against: the copy opened, then what was saved last.
    auto original = std::make_shared<User>(existing);

    const form::Form form = form::NewForm();
    auto* fullName = form::NewTextField(QStringLiteral("fullName"), QStringLiteral("FullName"), user->FullName);
    auto* role = form::NewOptionChooser(options::Roles, QStringLiteral("role"));
    form::SelectIfOffered(role, user->Role); // a role outside the options leaves nothing chosen
    auto* phone = form::NewTextField(QStringLiteral("phone"), QStringLiteral("0700000000"), user->Phone);
    form::AddEntryHint(phone, hints::EntryKind::Phone);
    form::AddRow(form, QStringLiteral("FullName"), fullName);
    form::AddRow(form, QStringLiteral("Role"), role);
    form::AddRow(form, QStringLiteral("Phone"), phone);

    form::SetSubmit(form, [=, onSubmit = std::move(onSubmit)] {
        user->FullName = form::TextOf(fullName);
        user->Role = form::ChosenText(role); // not checked: nothing chosen stores an empty role
        user->Phone = form::TextOf(phone);
        // The username has no field in this form, but an account opened without one cannot be
        // saved and gets the same message as an empty name or phone.
        if (!user->FullName.empty() && !user->Phone.empty() && !user->Username.empty()) {
            // original moves forward only on success. After a failed update the working copy keeps
            // the new texts, but the next attempt is still compared with what was last stored;
            // after a successful one, a second save in the same dialog is compared with the first.
            if (const Status updated = UpdateUser(*original, *user); !updated) {
                dialogs::ShowError(window, QString::fromStdString(updated.error().message));
            } else {
                *original = *user;
                dialogs::ShowInformation(window, QStringLiteral("Success"),
                                         QStringLiteral("User updated successfully!"));
            }
        } else {
            dialogs::ShowInformation(window, QStringLiteral("User Edit"), QStringLiteral("All fields are required"));
        }
        // The list reloads whatever happened.
        if (onSubmit)
            onSubmit();
    });
    form::ShowFormDialog(window, QStringLiteral("User Update Form"), form);
}

} // namespace kivora
