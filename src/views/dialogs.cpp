#include "views/dialogs.h"

#include "utils/report.h"
#include "views/databaseRecovery.h"
#include "views/systemFocus.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

namespace kivora::dialogs {
namespace {

std::mutex fileAnswerMutex;
std::optional<std::optional<QString>> nextFileOpenAnswer; // outer: is there an answer; inner: path or cancel
QString lastPictureFolder;                                  // where the last chosen file came from

constexpr char kQuiet[] = "kivoraQuiet";     // a progress dialog: never given the keyboard back
constexpr char kMessage[] = "kivoraMessage"; // a message or question: one at a time holds the keyboard

QWidget* Resolve(QWidget* window);

// Our dialogs in the order they opened (event thread only).
std::vector<QPointer<QDialog>>& OpenDialogs()
{
    static std::vector<QPointer<QDialog>> dialogs;
    return dialogs;
}

// The keyboard goes back to the newest dialog still open, so that a message or a form keeps it when
// another dialog (a list's loading dialog, a message over a form) closes.
void ReturnFocus()
{
    auto& dialogs = OpenDialogs();
    std::erase_if(dialogs, [](const QPointer<QDialog>& d) { return d.isNull() || !d->isVisible(); });
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
        QDialog* dialog = *it;
        if (dialog->property(kQuiet).toBool())
            continue;
        if (QApplication::activeWindow() != dialog) {
            dialog->raise();
            dialog->activateWindow();
            QApplication::setActiveWindow(dialog);
        }
        // The window manager may not obey at once, or at all, while its focus stays on a window the
        // dialog blocks.
        TakeKeyboardFromOurOtherWindows(dialog);
        return;
    }
    // No dialog left: the main window has the keyboard again.
    QWidget* active = QApplication::activeWindow();
    if (!active || !active->isVisible()) {
        if (QWidget* main = Resolve(nullptr); main && main->isVisible()) {
            main->activateWindow();
            QApplication::setActiveWindow(main);
        }
    }
}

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

// Messages waiting for the one on screen to close, in the order they were raised.
std::vector<QPointer<QDialog>>& WaitingMessages()
{
    static std::vector<QPointer<QDialog>> waiting;
    return waiting;
}

bool StandsOver(const QWidget* dialog, const QWidget* below)
{
    for (const QWidget* w = dialog->parentWidget(); w; w = w->parentWidget())
        if (w == below)
            return true;
    return false;
}

// Two messages never compete for the keyboard: a message waits while another one that it does not
// stand over is open (say "Login Successful" and the day's backup offer, raised together).
bool MustWait(const QDialog* dialog)
{
    if (!dialog->property(kMessage).toBool())
        return false;
    for (const QPointer<QDialog>& open : OpenDialogs())
        if (open && open != dialog && open->isVisible() && open->property(kMessage).toBool() &&
            !StandsOver(dialog, open))
            return true;
    return false;
}

void Open(QDialog* dialog);

void ShowWaitingMessages()
{
    auto& waiting = WaitingMessages();
    std::erase_if(waiting, [](const QPointer<QDialog>& d) { return d.isNull(); });
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        QDialog* next = waiting[i];
        if (MustWait(next))
            continue;
        waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
        Open(next);
        return; // the rest wait for this one
    }
}

void AfterClose()
{
    QTimer::singleShot(0, qApp, [] {
        ShowWaitingMessages();
        ReturnFocus();
    });
}

// The newest of our dialogs that takes the keyboard, or null.
QDialog* NewestDialog()
{
    const auto& dialogs = OpenDialogs();
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it)
        if (QDialog* d = *it; d && d->isVisible() && !d->property(kQuiet).toBool())
            return d;
    return nullptr;
}

// A window manager may hand the focus to a window that an open dialog blocks: the main window or an
// older dialog (typically when a progress dialog closes while a message opens). The keys would then go
// nowhere, so the keyboard is given back to the newest dialog. Other windows (a file picker) are left be.
class KeepTheKeyboardOnTop : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::WindowActivate || !watched->isWidgetType())
            return false;
        auto* activated = static_cast<QWidget*>(watched);
        if (!activated->isWindow())
            return false;
        QDialog* newest = NewestDialog();
        if (!newest || activated == newest)
            return false;
        const auto& dialogs = OpenDialogs();
        const bool blocked = qobject_cast<QMainWindow*>(activated) ||
                             std::find(dialogs.begin(), dialogs.end(), QPointer<QDialog>(qobject_cast<QDialog*>(activated))) !=
                                 dialogs.end();
        if (blocked && !pending_) {
            pending_ = true;
            QTimer::singleShot(0, this, [this] {
                pending_ = false;
                ReturnFocus();
            });
        }
        return false;
    }

private:
    bool pending_ = false;
};

// A dialog over a window that is not shown yet (a report during start-up) opens once the event loop
// runs, so that it stands over the window rather than under it.
void Open(QDialog* dialog)
{
    static const bool guarded = [] {
        qApp->installEventFilter(new KeepTheKeyboardOnTop(qApp));
        return true;
    }();
    (void)guarded;
    if (MustWait(dialog)) {
        WaitingMessages().emplace_back(dialog);
        return;
    }
    // A progress report that opens while a message or form is open over the window stays out of the
    // way: that dialog already blocks the window, and a modal report would block the dialog too, so a
    // key typed into it (Enter on "Success" while the list reloads) would be lost.
    QDialog* newest = NewestDialog();
    const bool outOfTheWay = dialog->property(kQuiet).toBool() && newest && dialog->parentWidget() &&
                             StandsOver(newest, dialog->parentWidget());
    OpenDialogs().emplace_back(dialog);
    QObject::connect(dialog, &QDialog::finished, qApp, AfterClose);
    QObject::connect(dialog, &QObject::destroyed, qApp, AfterClose);
    if (outOfTheWay) {
        dialog->show();
        return;
    }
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
    // Wide enough for its whole title beside the window buttons of the frame.
    dialog->setMinimumWidth(dialog->fontMetrics().horizontalAdvance(title) + 140);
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
    // A button with the focus is the one Enter presses; the default one when the focus is elsewhere.
    for (QPushButton* button : buttons) {
        button->setAutoDefault(true);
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
    dialog->setProperty(kMessage, true);
    auto* ok = new QPushButton(QStringLiteral("OK"));
    Arrange(dialog, content, {ok});
    // Enter, Space (the focused button) and Esc all close it.
    ok->setDefault(true);
    ok->setFocus();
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
    // A question defaults to the answer that changes nothing.
    return ShowQuestion(window, title, question, QStringLiteral("Yes"), QStringLiteral("No"), std::move(onAnswer),
                        false);
}

QWidget* ScrollWhenSmall(QWidget* content, const QString& objectName)
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(objectName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    scroll->setWidget(content);
    return scroll;
}

QDialog* ShowCustom(QWidget* window, const QString& title, const QString& dismiss, QWidget* content,
                    std::function<void()> onClosed)
{
    QDialog* dialog = NewDialog(window, title);
    auto* close = new QPushButton(dismiss);
    Arrange(dialog, content, {close});
    close->setDefault(true);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    if (onClosed)
        QObject::connect(dialog, &QDialog::finished, dialog, [onClosed = std::move(onClosed)](int) { onClosed(); });
    Open(dialog);
    return dialog;
}

namespace {
QDialog* NewConfirm(QWidget* window, const QString& title, const QString& confirm, const QString& dismiss,
                    QWidget* content, std::function<void(bool)> onAnswer, bool confirmIsDefault)
{
    QDialog* dialog = NewDialog(window, title);
    auto* yes = new QPushButton(confirm);
    auto* no = new QPushButton(dismiss);
    Arrange(dialog, content, {no, yes});
    QPushButton* preferred = confirmIsDefault ? yes : no;
    preferred->setDefault(true);
    // The content's first field has the focus when it has one; otherwise the default button.
    QWidget* field = nullptr;
    for (QWidget* w : content->findChildren<QWidget*>()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && !w->isHidden()) {
            field = w;
            break;
        }
    }
    (field ? field : static_cast<QWidget*>(preferred))->setFocus();
    QObject::connect(yes, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
    if (onAnswer)
        QObject::connect(dialog, &QDialog::finished, dialog,
                         [onAnswer = std::move(onAnswer)](int result) { onAnswer(result == QDialog::Accepted); });
    return dialog;
}
} // namespace

QDialog* ShowCustomConfirm(QWidget* window, const QString& title, const QString& confirm, const QString& dismiss,
                           QWidget* content, std::function<void(bool)> onAnswer, bool confirmIsDefault)
{
    QDialog* dialog = NewConfirm(window, title, confirm, dismiss, content, std::move(onAnswer), confirmIsDefault);
    Open(dialog);
    return dialog;
}

QDialog* ShowQuestion(QWidget* window, const QString& title, const QString& question, const QString& confirm,
                      const QString& dismiss, std::function<void(bool)> onAnswer, bool confirmIsDefault)
{
    QDialog* dialog = NewConfirm(window, title, confirm, dismiss, IconAndText(QStyle::SP_MessageBoxQuestion, question),
                                 std::move(onAnswer), confirmIsDefault);
    dialog->setProperty(kMessage, true);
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
        if (*answer) {
            lastPictureFolder = QFileInfo(**answer).absolutePath();
            if (onChosen)
                onChosen(**answer);
        }
        return;
    }

    auto* picker = new QFileDialog(Resolve(window), QStringLiteral("Open File"));
    if (!lastPictureFolder.isEmpty())
        picker->setDirectory(lastPictureFolder);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setOption(QFileDialog::DontUseNativeDialog);
    picker->setFileMode(QFileDialog::ExistingFile);
    picker->setAcceptMode(QFileDialog::AcceptOpen);
    QObject::connect(picker, &QFileDialog::fileSelected, picker, [onChosen = std::move(onChosen)](const QString& path) {
        if (path.isEmpty())
            return;
        lastPictureFolder = QFileInfo(path).absolutePath(); // the next picker starts there
        if (onChosen)
            onChosen(path);
    });
    picker->open();
}

QString LastFileOpenFolder()
{
    return lastPictureFolder;
}

QDialog* ShowProgress(QWidget* window, const QString& title, const QString& dismiss, QWidget* content)
{
    QDialog* dialog = NewDialog(window, title);
    // It reports progress and takes no keys: a message or form under it keeps the keyboard.
    dialog->setProperty(kQuiet, true);
    dialog->setAttribute(Qt::WA_ShowWithoutActivating);
    dialog->setFocusPolicy(Qt::NoFocus);
    auto* close = new QPushButton(dismiss);
    close->setFocusPolicy(Qt::NoFocus);
    Arrange(dialog, content, {close});
    close->setAutoDefault(false);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    Open(dialog);
    return dialog;
}

void SetNextFileOpenAnswer(std::optional<QString> path)
{
    std::lock_guard lock(fileAnswerMutex);
    nextFileOpenAnswer.emplace(std::move(path));
}

namespace {
std::function<void(const QString&)> fileOpener;

// The desktop's viewer for the file; without one, the clerk is told where the file is and its folder
// is opened instead.
void OpenWithDesktop(QWidget* window, const QString& path)
{
    const QFileInfo file(path);
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(file.absoluteFilePath())))
        return;
    ShowInformation(window, QStringLiteral("Open"),
                    QStringLiteral("No program to show this file was found. It is saved as %1")
                        .arg(QDir::toNativeSeparators(file.absoluteFilePath())));
    QDesktopServices::openUrl(QUrl::fromLocalFile(file.absolutePath()));
}
} // namespace

void SetFileOpener(std::function<void(const QString& path)> opener)
{
    fileOpener = std::move(opener);
}

QDialog* ShowFileWritten(QWidget* window, const QString& title, const QString& text, const QString& path)
{
    QDialog* dialog = NewDialog(window, title);
    dialog->setProperty(kMessage, true);
    auto* content = new QWidget;
    auto* lines = new QVBoxLayout(content);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->addWidget(MessageLabel(text));
    const QString where = QFileInfo(path).absoluteFilePath(); // the whole path: a clerk can find it anywhere
    auto* file = new QLabel(QStringLiteral("Saved as %1").arg(QDir::toNativeSeparators(where)));
    file->setObjectName("dialogFile");
    file->setTextFormat(Qt::PlainText);
    file->setWordWrap(true);
    file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    file->setToolTip(QFileInfo(path).absoluteFilePath().toHtmlEscaped());
    lines->addWidget(file);
    auto* open = new QPushButton(QStringLiteral("Open"));
    auto* ok = new QPushButton(QStringLiteral("OK"));
    Arrange(dialog, content, {open, ok});
    ok->setDefault(true);
    ok->setFocus();
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(open, &QPushButton::clicked, dialog, [dialog, path, parent = QPointer<QWidget>(dialog->parentWidget())] {
        dialog->accept();
        if (fileOpener)
            fileOpener(path);
        else
            OpenWithDesktop(parent, path);
    });
    Open(dialog);
    return dialog;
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
        [](Window window, const std::string& title, const std::string& text, const std::string& path) {
            QPointer<QWidget> target(window);
            const bool hadWindow = window != nullptr;
            OnEventThread([target, hadWindow, title = QString::fromStdString(title),
                           text = QString::fromStdString(text), path = QString::fromStdString(path)] {
                QWidget* parent = hadWindow && target ? target.data() : nullptr;
                ShowFileWritten(parent, title, text, path);
            });
        },
        [](Window window, const std::string& text) {
            QPointer<QWidget> target(window);
            const bool hadWindow = window != nullptr;
            OnEventThread([target, hadWindow, text = QString::fromStdString(text)] {
                QWidget* parent = hadWindow && target ? target.data() : nullptr;
                kivora::ShowDatabaseDamaged(parent, text);
            });
        },
    });
}

} // namespace kivora::dialogs
