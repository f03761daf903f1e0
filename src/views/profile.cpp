/*
 * Shows the logged-in user's account in a dialog and opens two more from it, one for name and
 * phone, one for the password. The profile holds one shared User record, and each button passes a
 * copy of it, so a dialog works on the record as it stood at the click. After an attempt to save
 * the details, the dialog calls back into the profile, which reads the record again and rebuilds
 * its grid. The password dialog takes no such callback and reports its outcome by message alone.
 */
#include "views/profile.h"

#include "auth/auth.h"
#include "helpers/layout.h"
#include "helpers/session.h"
#include "utils/store.h"
#include "views/dialogs.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <memory>

namespace kivora {
namespace {

// In pixels: both the smallest size of the label and the square the picture is scaled to fit.
constexpr int kPictureSize = 100;
// A relative path, so it is looked up from the working directory of the process.
const QString kDefaultPicture = QStringLiteral("assets/profile.jpg");

// The user's own picture when it decodes, otherwise the default one. Reading through QImageReader
// closes the file as soon as the image is in memory.
QImage LoadPicture(const std::string& path)
{
    if (!path.empty()) {
        QImage image = QImageReader(QString::fromStdString(path)).read();
        // A missing file and a file that is no picture both give a null image, so both fall
        // through to the default.
        if (!image.isNull())
            return image;
    }
    // This can be null as well; the caller has to test for it.
    return QImageReader(kDefaultPicture).read();
}

// The label has no parent yet; the layout it is added to gives it one.
QWidget* PictureLabel(const User& user)
{
    auto* picture = new QLabel;
    picture->setObjectName("picture");
    picture->setMinimumSize(kPictureSize, kPictureSize);
    picture->setAlignment(Qt::AlignCenter);
    if (const QImage image = LoadPicture(user.Image); !image.isNull()) {
        // Scaled to fit inside the square with its proportions kept: a 400 x 200 picture becomes
        // 100 x 50, and a 50 x 50 one is enlarged to 100 x 100.
        picture->setPixmap(QPixmap::fromImage(image).scaled(kPictureSize, kPictureSize, Qt::KeepAspectRatio,
                                                            Qt::SmoothTransformation));
    } else {
        // Not even the default picture is there: a broken-image mark keeps the space.
        picture->setPixmap(picture->style()->standardIcon(QStyle::SP_FileIcon).pixmap(48, 48));
    }
    return picture;
}

// The labels hold text made from `user` at this moment. A later change to the record shows only
// once a new grid is built, which is why the profile's refresh replaces the whole grid.
QWidget* DetailsGrid(const User& user)
{
    auto* grid = new QWidget;
    grid->setObjectName("detailsGrid");
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    auto add = [layout](const char* name, const QString& text, int row, int column) {
        auto* label = new QLabel(text);
        // Left to itself QLabel guesses the format, and a name containing something like <b> would
        // be rendered as markup instead of shown as typed.
        label->setTextFormat(Qt::PlainText);
        label->setObjectName(name);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label, row, column);
    };
    add("username", "Username: " + QString::fromStdString(user.Username), 0, 0);
    add("fullname", "Fullname: " + QString::fromStdString(user.FullName), 0, 1);
    add("phone", "Phone: " + QString::fromStdString(user.Phone), 1, 0);
    add("role", "Role: " + QString::fromStdString(user.Role), 1, 1);
    return grid;
}

QLineEdit* Field(const QString& name, const QString& placeholder, const QString& text = {},
                 QLineEdit::EchoMode echo = QLineEdit::Normal)
{
    auto* field = new QLineEdit(text);
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    field->setEchoMode(echo);
    return field;
}

// addRow makes `form` the parent of each field, so callers may keep plain pointers to their fields
// for as long as the form exists.
QWidget* Form(const QList<std::pair<QString, QWidget*>>& rows, float width)
{
    auto* form = new QWidget;
    auto* formLayout = new QFormLayout(form);
    formLayout->setContentsMargins(0, 0, 0, 0);
    for (const auto& [label, field] : rows)
        formLayout->addRow(label, field);
    auto* box = new QWidget;
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->addWidget(form);
    return NewFixedWidthCenter(box, width);
}

} // namespace

void showUserProfile(QWidget* window)
{
    // The profile's record: re-read by the refresh action, copied when a button is pressed.
    auto user = std::make_shared<User>(GetUserByID(CurrentUserID, window));

    auto* content = new QWidget;
    content->setObjectName("profile");
    auto* layout = new QHBoxLayout(content);
    layout->addWidget(PictureLabel(*user), 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    // The grid sits in a container of its own so that a refresh can swap it without touching the
    // picture or the buttons.
    auto* details = new QWidget;
    details->setObjectName("details");
    auto* detailsLayout = new QVBoxLayout(details);
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    detailsLayout->addWidget(DetailsGrid(*user));
    column->addWidget(details);

    auto* buttons = new QGridLayout;
    auto* update = new QPushButton(QStringLiteral("Update Details"));
    auto* change = new QPushButton(QStringLiteral("Change Password"));
    buttons->addWidget(update, 0, 0);
    buttons->addWidget(change, 0, 1);
    column->addLayout(buttons);
    column->addStretch(1);
    layout->addLayout(column, 1);

    // Assigning through the shared pointer updates the record the button handlers read, so the
    // next dialog opens with the fresh values. The picture is not rebuilt. `detailsLayout` is a
    // plain pointer, so the profile must still exist when this runs.
    auto refresh = [window, user, detailsLayout] {
        *user = GetUserByID(CurrentUserID, window);
        // takeAt hands over the layout item but does not delete the widget in it, so both are
        // deleted here. It returns null once the layout is empty, which ends the loop.
        while (QLayoutItem* item = detailsLayout->takeAt(0)) {
            delete item->widget(); // not inside the grid's own handlers: safe to go at once
            delete item;
        }
        detailsLayout->addWidget(DetailsGrid(*user));
    };
    // With `content` as the context object, the connection ends when the profile's content is
    // destroyed.
    QObject::connect(update, &QPushButton::clicked, content,
                     [window, user, refresh] { showUpdateUserDetailsDialog(window, *user, refresh); });
    QObject::connect(change, &QPushButton::clicked, content,
                     [window, user] { showChangePasswordDialog(window, *user); });

    dialogs::ShowCustom(window, QStringLiteral("Settings"), QStringLiteral("Close"), content);
}

void showUpdateUserDetailsDialog(QWidget* window, User user, std::function<void()> updateUserDetailsInView)
{
    // The fields are filled before `user` is moved into the handler below; after that move its
    // strings can no longer be relied on.
    QLineEdit* fullname = Field("fullname", "Enter Fullname", QString::fromStdString(user.FullName));
    QLineEdit* phone = Field("phone", "Enter Phone", QString::fromStdString(user.Phone));
    QWidget* content = Form({{"Fullname", fullname}, {"Phone", phone}}, 300);

    dialogs::ShowCustomConfirm(
        window, QStringLiteral("Update User Details"), QStringLiteral("Save"), QStringLiteral("Cancel"), content,
        [window, user = std::move(user), fullname, phone,
         refresh = std::move(updateUserDetailsInView)](bool save) mutable {
            if (!save)
                return;
            // Only the two fields this dialog shows are written: the password or role stored meanwhile
            // stays as it is, never put back from the copy taken when the profile opened.
            User edited = user;
            edited.FullName = fullname->text().toStdString();
            edited.Phone = phone->text().toStdString();
            const Status status = UpdateUser(user, edited);
            // `user` is what the next save is measured against. It moves on only after a success;
            // after a failure it keeps the old values, so another save still counts the same edits
            // as changes. This assignment is why the lambda is mutable.
            if (status)
                user = edited;
            // Runs after a failure too, so the profile shows the record as read back and not what
            // was typed. Calling an empty std::function would throw, hence the test.
            if (refresh)
                refresh();
            if (!status)
                dialogs::ShowError(window, QString::fromStdString(status.error().message));
            else
                dialogs::ShowInformation(window, "Success", "User details updated successfully.");
        });
}

// The checks run in order and the first to fail ends the attempt with its message: a wrong current
// password together with a mismatched confirmation reports only the wrong password.
void showChangePasswordDialog(QWidget* window, User user)
{
    QLineEdit* current = Field("currentPassword", "Enter Current Password", {}, QLineEdit::Password);
    QLineEdit* next = Field("newPassword", "Enter New Password", {}, QLineEdit::Password);
    QLineEdit* confirm = Field("confirmPassword", "Confirm New Password", {}, QLineEdit::Password);
    QWidget* content =
        Form({{"Current Password", current}, {"New Password", next}, {"Confirm Password", confirm}}, 400);

    dialogs::ShowCustomConfirm(
        window, QStringLiteral("Change Password"), QStringLiteral("Save"), QStringLiteral("Cancel"), content,
        [window, user = std::move(user), current, next, confirm](bool save) {
            if (!save)
                return;
            const std::string newPassword = next->text().toStdString();
            if (!CheckPasswordHash(current->text().toStdString(), user.Password)) {
                dialogs::ShowError(window, "old password is incorrect");
                return;
            }
            // The old password is known only as a hash, so reuse is found by checking the new text
            // against that hash: a match means it is the same password.
            if (CheckPasswordHash(newPassword, user.Password)) {
                dialogs::ShowError(window, "new password cannot be the same as the old password");
                return;
            }
            if (next->text() != confirm->text()) {
                dialogs::ShowError(window, "new password and confirm password do not match");
                return;
            }
            // Passes the ID and not the record copy, so no other value from that copy can be
            // written back.
            if (const Status status = UpdateUserPassword(user.ID, newPassword, window); !status) {
                dialogs::ShowError(window, QString::fromStdString(status.error().message));
                return;
            }
            dialogs::ShowInformation(window, "Success", "Password changed successfully. Please log in again.");
        });
}

} // namespace kivora
