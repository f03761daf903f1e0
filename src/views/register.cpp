/*
 * Builds the registration screen and creates an account from what is typed there. The choice of
 * roles is settled while the screen is being built; pressing Register then checks the entries,
 * tries to store the account and, on success, replaces this screen with the login screen. A failed
 * attempt shows a message and leaves the entries as they are. The two callbacks are not called
 * here, only passed on to the login screen.
 */
#include "views/register.h"

#include "auth/auth.h"
#include "helpers/layout.h"
#include "models/options.h"
#include "utils/store.h"
#include "views/dialogs.h"
#include "views/formParts.h"
#include "views/login.h"
#include "views/navigation.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivora {
namespace {

QLineEdit* Entry(const char* name, const QString& placeholder, QLineEdit::EchoMode echo = QLineEdit::Normal)
{
    auto* entry = new QLineEdit;
    entry->setObjectName(name);
    entry->setPlaceholderText(placeholder);
    entry->setEchoMode(echo);
    return entry;
}

// "Admin" is on offer only until the first administrator exists; later ones are made by an administrator.
QComboBox* RoleSelect()
{
    auto* role = new QComboBox;
    role->setObjectName("role");
    role->setPlaceholderText("(Select one)");
    const Result<std::int64_t> admins = CountAdmins();
    // The result is tested before it is read, since a failed count holds no value. With a count of
    // 1 the loop below skips "Admin"; with 0 it keeps it.
    const bool adminExists = admins && *admins > 0;
    for (std::string_view option : options::Roles) {
        if (option == "Admin" && adminExists)
            continue;
        // A string_view need not end in a null character, so its length is passed along.
        role->addItem(QString::fromUtf8(option.data(), static_cast<qsizetype>(option.size())));
    }
    // The list is not editable, so this selects the entry with that text instead of writing it in.
    role->setCurrentText("User");
    return role;
}

} // namespace

QWidget* RegisterView(QWidget* window, std::function<void()> showDashboard, std::function<void()> showTest)
{
    auto* fullname = Entry("fullname", "Fullname");
    auto* username = Entry("username", "Username");
    auto* phone = Entry("phone", "+254700000000");
    form::AddEntryHint(phone, hints::EntryKind::Phone); // advice only: the phone is stored as typed
    auto* password = Entry("password", "Password", QLineEdit::Password);
    QComboBox* role = RoleSelect();
    auto* registerButton = new QPushButton("Register");
    registerButton->setObjectName("Register");
    auto* login = new QPushButton("Login");
    login->setObjectName("Login");

    auto* box = new QWidget;
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : std::initializer_list<QWidget*>{fullname, username, phone, password, role, registerButton, login})
        boxLayout->addWidget(w);

    auto* screen = new QWidget;
    screen->setObjectName("registerView");
    auto* layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(NewFixedWidthCenter(box, 300));

    // The handler copies the widget pointers and both callbacks. `screen` is the context object,
    // so the connection ends with the screen.
    QObject::connect(registerButton, &QPushButton::clicked, screen, [=] {
        const QString name = username->text();
        // With no role selected the current text is empty, so that case is caught along with the
        // blank entries.
        if (fullname->text().isEmpty() || name.isEmpty() || phone->text().isEmpty() || password->text().isEmpty() ||
            role->currentText().isEmpty()) {
            dialogs::ShowInformation(window, "User Register", "All fields are required");
            return;
        }
        const Status status =
            Register(name.toStdString(), fullname->text().toStdString(), role->currentText().toStdString(),
                     phone->text().toStdString(), password->text().toStdString());
        // Tested before the general failure below, which would otherwise catch this case and show
        // the store's own message instead of naming the username.
        if (!status && status.error().IsDuplicateKey()) {
            dialogs::ShowInformation(window, "Duplicate Error", QString("Username: %1 already exists").arg(name));
            return;
        }
        if (!status) {
            dialogs::ShowInformation(window, "User Register",
                                     "Cannot Register account: " + QString::fromStdString(status.error().message));
            return;
        }
        dialogs::ShowInformation(window, "Registration Successful", "Please login, " + name);
        // This replaces the screen from inside a handler of its own button. That works because
        // SetWindowContent hides the old content and deletes it later, once control is back in the
        // event loop.
        SetWindowContent(window, LoginView(window, showDashboard, showTest));
    });
    QObject::connect(login, &QPushButton::clicked, screen, [window, showDashboard, showTest] {
        SetWindowContent(window, LoginView(window, showDashboard, showTest));
    });
    // Enter in any entry registers, as the button does.
    for (QLineEdit* entry : {fullname, username, phone, password})
        QObject::connect(entry, &QLineEdit::returnPressed, registerButton, &QPushButton::click);
    // Returned without a parent; placing it in a window gives it one.
    return screen;
}

} // namespace kivora
