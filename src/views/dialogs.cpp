#include "views/dialogs.h"

#include "utils/report.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>

namespace kivora::dialogs {
namespace {

std::mutex fileAnswerMutex;
std::optional<std::optional<QString>> nextFileOpenAnswer; // outer: is there an answer; inner: path or cancel

// Reports without a window of their own go to the main window: the active one if it is a main window,
// otherwise the first visible main window.
QWidget* Resolve(QWidget* window)
{
    if (window)
        return window;
    if (auto* active = qobject_cast<QMainWindow*>(QApplication::activeWindow()))
        return active;
    QWidget* hidden = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* main = qobject_cast<QMainWindow*>(w)) {
            if (main->isVisible())
                return main;
            if (!hidden)
                hidden = main;
        }
    }
    return hidden;
}

// A dialog over a window that is not shown yet (a report during start-up) opens once the event loop
// runs, so that it stands over the window rather than under it.
void Open(QDialog* dialog)
{
    QWidget* parent = dialog->parentWidget();
    if (parent && !parent->isVisible())
        QTimer::singleShot(0, dialog, [dialog] { dialog->open(); });
    else
        dialog->open();
}

QDialog* NewDialog(QWidget* window, const QString& title)
{
    auto* dialog = new QDialog(Resolve(window));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    return dialog;
}

QLabel* MessageLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText); // messages carry stored text, never shown as markup
    label->setObjectName("dialogText");
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setMinimumWidth(260);
    return label;
}

// Lays out `content` above a row of buttons; the buttons keep the order they are given in.
void Arrange(QDialog* dialog, QWidget* content, const QList<QPushButton*>& buttons)
{
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(content, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (QPushButton* button : buttons) {
        button->setAutoDefault(false);
        row->addWidget(button);
    }
    layout->addLayout(row);
}

QWidget* IconAndText(QStyle::StandardPixmap icon, const QString& text)
{
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* iconLabel = new QLabel;
    iconLabel->setObjectName("dialogIcon");
    iconLabel->setPixmap(box->style()->standardIcon(icon).pixmap(32, 32));
    iconLabel->setAlignment(Qt::AlignTop);
    layout->addWidget(iconLabel);
    layout->addWidget(MessageLabel(text), 1);
    return box;
}

QDialog* ShowMessage(QWidget* window, const QString& title, QWidget* content, std::function<void()> onClosed)
{
    QDialog* dialog = NewDialog(window, title);
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setDefault(true);
    Arrange(dialog, content, {ok});
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    if (onClosed)
        QObject::connect(dialog, &QDialog::finished, dialog, [onClosed = std::move(onClosed)](int) { onClosed(); });
    Open(dialog);
    return dialog;
}

// Runs `fn` on the event thread: at once when already there, otherwise queued.
void OnEventThread(std::function<void()> fn)
{
    if (!qApp)
        return;
    if (QThread::currentThread() == qApp->thread())
        fn();
    else
        QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
}

} // namespace

QDialog* ShowInformation(QWidget* window, const QString& title, const QString& text, std::function<void()> onClosed)
{
    auto* label = MessageLabel(text);
    return ShowMessage(window, title, label, std::move(onClosed));
}

QDialog* ShowError(QWidget* window, const QString& text)
{
    return ShowMessage(window, QStringLiteral("Error"), IconAndText(QStyle::SP_MessageBoxCritical, text), {});
}

QDialog* ShowConfirm(QWidget* window, const QString& title, const QString& question, std::function<void(bool)> onAnswer)
{
    return ShowCustomConfirm(window, title, QStringLiteral("Yes"), QStringLiteral("No"),
                             IconAndText(QStyle::SP_MessageBoxQuestion, question), std::move(onAnswer));
}

QDialog* ShowCustom(QWidget* window, const QString& title, const QString& dismiss, QWidget* content,
                    std::function<void()> onClosed)
{
    QDialog* dialog = NewDialog(window, title);
    auto* close = new QPushButton(dismiss);
    Arrange(dialog, content, {close});
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    if (onClosed)
        QObject::connect(dialog, &QDialog::finished, dialog, [onClosed = std::move(onClosed)](int) { onClosed(); });
    Open(dialog);
    return dialog;
}

QDialog* ShowCustomConfirm(QWidget* window, const QString& title, const QString& confirm, const QString& dismiss,
                           QWidget* content, std::function<void(bool)> onAnswer)
{
    QDialog* dialog = NewDialog(window, title);
    auto* yes = new QPushButton(confirm);
    auto* no = new QPushButton(dismiss);
    Arrange(dialog, content, {no, yes});
    QObject::connect(yes, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
    if (onAnswer)
        QObject::connect(dialog, &QDialog::finished, dialog,
                         [onAnswer = std::move(onAnswer)](int result) { onAnswer(result == QDialog::Accepted); });
    Open(dialog);
    return dialog;
}

void ShowFileOpen(QWidget* window, std::function<void(const QString& path)> onChosen)
{
    std::optional<std::optional<QString>> answer;
    {
        std::lock_guard lock(fileAnswerMutex);
        answer = std::exchange(nextFileOpenAnswer, std::nullopt);
    }
    if (answer) {
        if (*answer && onChosen)
            onChosen(**answer);
        return;
    }

    auto* picker = new QFileDialog(Resolve(window), QStringLiteral("Open File"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setOption(QFileDialog::DontUseNativeDialog);
    picker->setFileMode(QFileDialog::ExistingFile);
    picker->setAcceptMode(QFileDialog::AcceptOpen);
    QObject::connect(picker, &QFileDialog::fileSelected, picker, [onChosen = std::move(onChosen)](const QString& path) {
        if (onChosen && !path.isEmpty())
            onChosen(path);
    });
    picker->open();
}

void SetNextFileOpenAnswer(std::optional<QString> path)
{
    std::lock_guard lock(fileAnswerMutex);
    nextFileOpenAnswer.emplace(std::move(path));
}

void InstallReportSinks()
{
    SetReportSinks({
        [](Window window, const std::string& message) {
            QPointer<QWidget> target(window);
            const bool hadWindow = window != nullptr;
            OnEventThread([target, hadWindow, text = QString::fromStdString(message)] {
                // A window that went away in the meantime: show it on the main window rather than lose it.
                QWidget* parent = hadWindow && target ? target.data() : nullptr;
                ShowError(parent, text);
            });
        },
        [](Window window, const std::string& title, const std::string& text) {
            QPointer<QWidget> target(window);
            const bool hadWindow = window != nullptr;
            OnEventThread(
                [target, hadWindow, title = QString::fromStdString(title), text = QString::fromStdString(text)] {
                    QWidget* parent = hadWindow && target ? target.data() : nullptr;
                    ShowInformation(parent, title, text);
                });
        },
    });
}

} // namespace kivora::dialogs
