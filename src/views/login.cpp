#include "views/login.h"

#include "auth/auth.h"
#include "helpers/layout.h"
#include "helpers/session.h"
#include "utils/store.h"
#include "views/backup.h"
#include "views/dialogs.h"
#include "views/navigation.h"
#include "views/register.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivora {
namespace {

std::function<void(QWidget*)> afterAdministratorLogin;

// Once the message is closed, the keyboard is back in the Username field.
std::function<void()> FocusUsername(QWidget* window)
{
    return [window = QPointer<QWidget>(window)] {
        if (!window)
            return;
        if (auto* username = window->findChild<QLineEdit*>("username"))
            username->setFocus(Qt::OtherFocusReason);
    };
}

// After a refused password both entries keep their text and the keyboard is in the password, its text
// selected, so retyping replaces it (and is never typed in clear into Username).
std::function<void()> FocusPassword(QWidget* window)
{
    return [window = QPointer<QWidget>(window)] {
        if (!window)
            return;
        if (auto* password = window->findChild<QLineEdit*>("password")) {
            password->setFocus(Qt::OtherFocusReason);
            password->selectAll();
        }
    };
}

void LogIn(QWidget* window, const QString& username, const QString& password,
           const std::function<void()>& showDashboard, const std::function<void()>& showTest)
{
    if (username.isEmpty() || password.isEmpty()) {
        (void)AddLog("", "User Login", "All fields are required", "ERROR", window);
        dialogs::ShowInformation(window, "User Login", "All fields are required", FocusUsername(window));
        return;
    }

    const Result<User> user = Login(username.toStdString(), password.toStdString());
    if (!user) {
        if (user.error().IsNotFound()) {
            (void)AddLog("", "User Login", "Username/Password is incorrect", "ERROR", window);
            dialogs::ShowInformation(window, "User Login", "Username/Password is incorrect", FocusPassword(window));
        } else {
            // Not a refusal but a failure (no server, for one): say so rather than leave the user waiting.
            dialogs::ShowError(window, QString::fromStdString(user.error().message));
        }
        return;
    }

    CurrentUserID = user->ID;
    const bool admin = IsAdmin(CurrentUserID, window);
    if (admin) {
        if (showDashboard)
            showDashboard();
    } else if (showTest) {
        showTest();
    }
    const User loggedIn = GetUserByID(CurrentUserID, window);
    (void)AddLog(loggedIn.FullName, "User Login", "Login Successfull", "SUCCESS", window);
    dialogs::ShowInformation(window, "Login Successful", "Welcome, " + QString::fromStdString(user->Username));
    if (admin && afterAdministratorLogin)
        afterAdministratorLogin(window);
}

} // namespace

void SetAfterAdministratorLogin(std::function<void(QWidget* window)> action)
{
    afterAdministratorLogin = std::move(action);
}

QWidget* LoginView(QWidget* window, std::function<void()> showDashboard, std::function<void()> showTest)
{
    auto* username = new QLineEdit;
    username->setObjectName("username");
    username->setPlaceholderText("Username");
    auto* password = new QLineEdit;
    password->setObjectName("password");
    password->setPlaceholderText("Password");
    password->setEchoMode(QLineEdit::Password);
    auto* login = new QPushButton("Login");
    login->setObjectName("Login");
    auto* registerButton = new QPushButton("Register");
    registerButton->setObjectName("Register");

    auto* box = new QWidget;
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->addWidget(username);
    boxLayout->addWidget(password);
    boxLayout->addWidget(login);
    boxLayout->addWidget(registerButton);
    // A new installation can take its old books back from a backup instead of starting empty.
    if (auto users = store::TryCount<User>(); users && *users == 0) {
        auto* restoreButton = new QPushButton("Restore from a backup");
        restoreButton->setObjectName("restoreFromBackup");
        boxLayout->addWidget(restoreButton);
        QObject::connect(restoreButton, &QPushButton::clicked, box, [window] { RestoreFromLoginScreen(window); });
    }

    auto* screen = new QWidget;
    screen->setObjectName("loginView");
    auto* layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(NewFixedWidthCenter(box, 300));

    auto submit = [window, username, password, showDashboard, showTest] {
        LogIn(window, username->text(), password->text(), showDashboard, showTest);
    };
    QObject::connect(login, &QPushButton::clicked, screen, submit);
    // Enter in the password entry logs in; Enter in the username entry does nothing.
    QObject::connect(password, &QLineEdit::returnPressed, screen, submit);
    // A fresh login screen (at start, after logout or registration) waits in the Username field.
    QTimer::singleShot(0, username, [username] {
        username->setFocus(Qt::OtherFocusReason);
        if (QWidget* top = username->window(); top && !QApplication::activeModalWidget())
            top->activateWindow();
    });
    QObject::connect(registerButton, &QPushButton::clicked, screen, [window, showDashboard, showTest] {
        SetWindowContent(window, RegisterView(window, showDashboard, showTest));
    });
    return screen;
}

} // namespace kivora
