/*
 * Finds, reads and drives the program's real widgets for the GUI tests. Lookups scan the open
 * top-level widgets afresh on each call, and the waiting helpers repeat such lookups through
 * WaitUntil, which keeps the event loop running meanwhile. Typing and closing dialogs end in
 * ProcessEvents, so their queued effects have run before the test looks. GuiDbTest puts a main
 * window and navigation on top of DbTest's database, and takes them down again before the database
 * goes.
 */
#include "gui/gui_support.h"

#include "views/formParts.h"

#include "helpers/session.h"
#include "views/app.h"
#include "views/dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace kivora::testing {

namespace {
// Null until QuietPlatformNotes runs; DropPlatformNotes hands on to it whatever it does not drop.
QtMessageHandler previousHandler = nullptr;

void DropPlatformNotes(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support")))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}
} // namespace

QString PdfText(const QString& path)
{
    QProcess pdftotext;
    // The final "-" sends the text to standard output. A missing tool or a run longer than 30
    // seconds gives an empty string, so the caller's own text check is what fails.
    pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!pdftotext.waitForFinished(30'000))
        return {};
    return QString::fromUtf8(pdftotext.readAllStandardOutput()).simplified();
}

QStringList Options(QComboBox* box)
{
    QStringList options;
    for (int i = 0; box && i < box->count(); ++i)
        options << box->itemText(i);
    return options;
}

void QuietPlatformNotes()
{
    // Meant to run once per process: a second call would make DropPlatformNotes its own
    // predecessor, and forwarding a message would then recurse.
    previousHandler = qInstallMessageHandler(DropPlatformNotes);
}

QList<QDialog*> FindDialogs(const QString& title)
{
    QList<QDialog*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && dialog->isVisible() && dialog->windowTitle() == title)
            found.append(dialog);
    }
    // Children of the main window come in creation order; keep that as "oldest first".
    std::stable_sort(found.begin(), found.end(), [](QDialog* a, QDialog* b) {
        const QObject* parent = a->parent();
        if (!parent || parent != b->parent())
            return false;
        return parent->children().indexOf(a) < parent->children().indexOf(b);
    });
    return found;
}

QDialog* FindDialog(const QString& title)
{
    const QList<QDialog*> dialogs = FindDialogs(title);
    return dialogs.isEmpty() ? nullptr : dialogs.last();
}

bool PressButton(QWidget* dialog, const QString& text)
{
    if (!dialog)
        return false;
    // A button on a hidden page is not visible and so is passed over. What the click queues is
    // left to the caller, who follows with ProcessEvents or a wait.
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        if (button->text() == text && button->isVisible() && button->isEnabled()) {
            QTest::mouseClick(button, Qt::LeftButton);
            return true;
        }
    }
    return false;
}

void CloseAllDialogs()
{
    // Running the events after a pass can bring up another dialog, so passes repeat until one
    // finds nothing open. The limit of ten keeps a dialog that will not close from hanging the
    // test.
    for (int round = 0; round < 10; ++round) {
        bool any = false;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) {
                // Reject without answering: callbacks run with "cancel", which opens nothing new.
                const QSignalBlocker block(dialog);
                dialog->close();
                any = true;
            }
        }
        ProcessEvents();
        if (!any)
            break;
    }
}

QString DialogText(QDialog* dialog)
{
    QStringList texts;
    if (dialog) {
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            if (!label->text().isEmpty())
                texts.append(label->text());
        }
    }
    return texts.join('\n');
}

bool OptionIsNamed(const QString& option, const QString& name)
{
    return option == name || option.startsWith(name + QStringLiteral(" \u00b7 "));
}

QWidget* FocusedWidget()
{
    return QApplication::focusWidget();
}

// The window the keyboard is in: an open pop-up list, else the window of the focused widget.
QWindow* KeyboardWindow()
{
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup->windowHandle();
    if (QWidget* focus = QApplication::focusWidget())
        return focus->window()->windowHandle();
    return QGuiApplication::focusWindow();
}

void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QWindow* target = KeyboardWindow();
    // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
    ASSERT_NE(target, nullptr) << "no window has the keyboard";
    QTest::keyClick(target, key, modifiers);
    ProcessEvents();
}

void TypeKeys(const QString& text)
{
    for (QChar c : text) {
        // Looked up again for each character, since a key may open a pop-up list or move the focus
        // to another window.
        QWindow* target = KeyboardWindow();
        ASSERT_NE(target, nullptr) << "no window has the keyboard";
        const char ascii = c.toLatin1();
        QTest::keyClick(target, ascii, c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier);
    }
    ProcessEvents();
}

bool WaitForFocusIn(QWidget* widget, int ms)
{
    return WaitUntil(
        [widget] {
            // A proxy counts in both directions, because a compound widget may hand its focus to
            // an inner one or stand in for it. A null widget never matches and runs out the time.
            QWidget* focus = QApplication::focusWidget();
            return widget && focus && (focus == widget || widget->isAncestorOf(focus) ||
                                       focus->focusProxy() == widget || widget->focusProxy() == focus);
        },
        ms);
}

bool WaitForLoads(int ms)
{
    return WaitUntil(
        [] {
            // Holds at once when no progress dialog is open, so call it after the step that starts
            // the load.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w);
                    d && d->isVisible() && d->windowTitle().startsWith(QStringLiteral("Loading ")))
                    return false;
            return true;
        },
        ms);
}

QDialog* WaitForActiveDialog(const QString& title, int ms)
{
    QDialog* found = nullptr;
    WaitUntil(
        [&] {
            found = FindDialog(title);
            return found && QApplication::activeWindow() == found && QGuiApplication::focusWindow() &&
                   QGuiApplication::focusWindow() == found->windowHandle();
        },
        ms);
    // After a timeout the dialog is still returned if it is the active window, even when the focus
    // window never agreed.
    return found && QApplication::activeWindow() == found ? found : nullptr;
}

bool WaitUntil(std::function<bool()> condition, int ms)
{
    // The condition is tried before any event is processed, so one that already holds returns
    // without running the loop.
    return QTest::qWaitFor(condition, ms);
}

void ProcessEvents()
{
    // processEvents alone leaves deleteLater requests pending when called outside an event loop,
    // so they are sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    // A form that saves waits for the database off the event thread; what it then says is part of the step.
    if (form::FormsAtWork() > 0)
        WaitUntil([] { return form::FormsAtWork() == 0; }, 30'000);
    // Deletes what the events and any finished save have just released.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void GuiDbTest::SetUp()
{
    DbTest::SetUp();
    // A fatal failure in the base SetUp returns only from that call, so it is checked before any
    // window is built.
    if (HasFatalFailure())
        return;
    CurrentUserID = ObjectId{};
    window = NewMainWindow();
    window->resize(600, 500);
    dialogs::InstallReportSinks();
    navigation = MakeNavigation(window);
    SetAppNavigation(navigation);
    window->show();
    QApplication::setActiveWindow(window);
}

void GuiDbTest::TearDown()
{
    // Dialogs go first, while the main window that may own them still exists.
    CloseAllDialogs();
    delete window;
    window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isWindow())
            w->deleteLater();
    }
    ProcessEvents();
    SetAppNavigation({});
    CurrentUserID = ObjectId{};
    RecordReports();
    if (workFolder) {
        // The working directory moves back first, because resetting the QTemporaryDir deletes the
        // folder.
        QDir::setCurrent(previousFolder);
        workFolder.reset();
    }
    DbTest::TearDown();
}

bool GuiDbTest::EnterWorkingFolder()
{
    workFolder.emplace();
    // Saved before the change so TearDown can return there. Call this once per test, or the
    // temporary folder itself would be remembered.
    previousFolder = QDir::currentPath();
    return workFolder->isValid() && QDir::setCurrent(workFolder->path());
}

QWidget* GuiDbTest::Content() const
{
    return window ? window->centralWidget() : nullptr;
}

} // namespace kivora::testing
