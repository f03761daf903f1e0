#include "views/users.h"

#include "auth/auth.h"
#include "helpers/layout.h"
#include "models/options.h"
#include "utils/user.h"
#include "views/dialogs.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace kivora {

namespace {

constexpr float kFormWidth = 400;

QLineEdit* newEntry(const char* objectName, const QString& placeholder, const std::string& text = {})
{
    auto* entry = new QLineEdit(QString::fromStdString(text));
    entry->setObjectName(QString::fromLatin1(objectName));
    entry->setPlaceholderText(placeholder);
    return entry;
}

QComboBox* newRoleChooser()
{
    auto* chooser = new QComboBox;
    chooser->setObjectName(QStringLiteral("role"));
    chooser->setPlaceholderText(QStringLiteral("(Select one)"));
    for (std::string_view role : options::Roles)
        chooser->addItem(QString::fromUtf8(role.data(), static_cast<qsizetype>(role.size())));
    chooser->setCurrentIndex(-1);
    return chooser;
}

// Selects `role` when it is one of the options, otherwise leaves nothing chosen.
void chooseRole(QComboBox* chooser, const std::string& role)
{
    chooser->setCurrentIndex(chooser->findText(QString::fromStdString(role), Qt::MatchExactly));
}

std::string chosenRole(const QComboBox* chooser)
{
    return chooser->currentIndex() < 0 ? std::string() : chooser->currentText().toStdString();
}

std::string text(const QLineEdit* entry)
{
    return entry->text().toStdString();
}

// A form of bold, right-aligned captions beside their fields, with its own "Submit" below; centred at 400.
QWidget* newCentredForm(const std::vector<std::pair<QString, QWidget*>>& rows, const std::function<void()>& onSubmit)
{
    auto* form = new QWidget;
    auto* formLayout = new QFormLayout(form);
    formLayout->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    formLayout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    for (const auto& [caption, field] : rows) {
        auto* label = new QLabel(caption);
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        formLayout->addRow(label, field);
    }
    auto* submit = new QPushButton(QStringLiteral("Submit"));
    submit->setObjectName(QStringLiteral("submit"));
    submit->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(submit);
    formLayout->addRow(buttons);
    QObject::connect(submit, &QPushButton::clicked, form, onSubmit);

    auto* box = new QWidget;
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->addWidget(form);
    return NewFixedWidthCenter(box, kFormWidth);
}

} // namespace

void showAddUserForm(QWidget* window, std::function<void()> onSubmit)
{
    auto* fullName = newEntry("fullName", QStringLiteral("Full Name"));
    auto* username = newEntry("username", QStringLiteral("Username"));
    auto* phone = newEntry("phone", QStringLiteral("070000000"));
    auto* role = newRoleChooser();
    chooseRole(role, "User");
    auto* password = newEntry("password", QStringLiteral("Password"));
    password->setEchoMode(QLineEdit::Password);

    auto submit = [=, onSubmit = std::move(onSubmit)] {
        // Texts go in exactly as typed: a password of spaces is a password.
        const std::string fullNameText = text(fullName), usernameText = text(username), phoneText = text(phone),
                          roleText = chosenRole(role), passwordText = text(password);
        if (phoneText.empty() || fullNameText.empty() || usernameText.empty() || passwordText.empty() ||
            role->currentIndex() < 0) {
            dialogs::ShowInformation(window, QStringLiteral("User Register"),
                                     QStringLiteral("All fields are required"));
            return;
        }
        const Status registered = Register(usernameText, fullNameText, roleText, phoneText, passwordText);
        if (!registered) {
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
    };

    QWidget* content = newCentredForm({{QStringLiteral("FullName"), fullName},
                                       {QStringLiteral("Username"), username},
                                       {QStringLiteral("Phone"), phone},
                                       {QStringLiteral("Role"), role},
                                       {QStringLiteral("Password"), password}},
                                      submit);
    dialogs::ShowCustom(window, QStringLiteral("User Form"), QStringLiteral("Cancel"), content);
}

void showEditUserForm(QWidget* window, const User& existing, std::function<void()> onSubmit)
{
    // The working copy lasts as long as the dialog; only name, role and phone ever change in it.
    auto user = std::make_shared<User>(existing);

    auto* fullName = newEntry("fullName", QStringLiteral("FullName"), user->FullName);
    auto* role = newRoleChooser();
    chooseRole(role, user->Role);
    auto* phone = newEntry("phone", QStringLiteral("0700000000"), user->Phone);

    auto submit = [=, onSubmit = std::move(onSubmit)] {
        user->FullName = text(fullName);
        user->Role = chosenRole(role); // not checked: nothing chosen stores an empty role
        user->Phone = text(phone);
        if (!user->FullName.empty() && !user->Phone.empty() && !user->Username.empty()) {
            if (const Status updated = UpdateUser(*user); !updated)
                dialogs::ShowError(window, QString::fromStdString(updated.error().message));
            else
                dialogs::ShowInformation(window, QStringLiteral("Success"),
                                         QStringLiteral("User updated successfully!"));
        } else {
            dialogs::ShowInformation(window, QStringLiteral("User Edit"), QStringLiteral("All fields are required"));
        }
        // The list reloads whatever happened.
        if (onSubmit)
            onSubmit();
    };

    QWidget* content = newCentredForm(
        {{QStringLiteral("FullName"), fullName}, {QStringLiteral("Role"), role}, {QStringLiteral("Phone"), phone}},
        submit);
    dialogs::ShowCustom(window, QStringLiteral("User Update Form"), QStringLiteral("Cancel"), content);
}

} // namespace kivora
