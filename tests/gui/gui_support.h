#pragma once

// Helpers for driving the real widgets: finding the open dialogs, pressing their buttons, and a
// fixture with a main window, the application's dialogs and navigation on a fresh database.

#include "support/db_fixture.h"
#include "views/navigation.h"

#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QDialog;

namespace kivora::testing {

// Visible top-level dialogs with this window title, oldest first.
// Drops the offscreen platform's notes on window calls it does not implement (hundreds a run), so a
// failing test's own messages stand out in the log; everything else is printed as before.
void QuietPlatformNotes();

// The text of a PDF (pdftotext -layout) in one line, runs of white space made single spaces.
QString PdfText(const QString& path);
// The entries of a drop-down, in order.
QStringList Options(QComboBox* box);

QList<QDialog*> FindDialogs(const QString& title);
// The most recently opened visible dialog with this title, or null.
QDialog* FindDialog(const QString& title);
// Clicks the visible button with exactly this text inside `dialog`; false when there is none.
bool PressButton(QWidget* dialog, const QString& text);
// Closes every open dialog (without answering them) and lets their deletion run.
void CloseAllDialogs();
// The texts of all labels in `dialog`, joined by newlines.
QString DialogText(QDialog* dialog);
// Runs the event loop until `condition` holds or `ms` have passed.
bool WaitUntil(std::function<bool()> condition, int ms = 5000);
// Lets queued events (deleteLater, queued reports) run.
void ProcessEvents();

// The keyboard as a person uses it: keys go to the window that has the focus, which hands them to its
// focused widget, or to an open pop-up list. A test that types here also proves where the focus is.
QWidget* FocusedWidget();
void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void TypeKeys(const QString& text);
// Waits until the focus is in `widget` (or in a child of it, like a chooser's line edit).
bool WaitForFocusIn(QWidget* widget, int ms = 5000);
// Waits until no list's "Loading ..." progress dialog is open; false when one still is after `ms`.
bool WaitForLoads(int ms = 5000);
// Waits until the dialog with this title is the active window and holds the focus.
QDialog* WaitForActiveDialog(const QString& title, int ms = 5000);

// A chooser option for the member of this name: the name alone, or the name followed by " · " and
// the account and ID numbers that tell members of one name apart.
bool OptionIsNamed(const QString& option, const QString& name);

// `root` itself or one of its children, by objectName and type; null when there is none.
template <class T> T* Child(QWidget* root, const QString& name)
{
    if (!root)
        return nullptr;
    if (auto* self = qobject_cast<T*>(root); self && root->objectName() == name)
        return self;
    return root->findChild<T*>(name);
}

class GuiDbTest : public DbTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The central widget currently shown by the main window.
    QWidget* Content() const;
    // Makes a fresh temporary folder the working directory until the test ends (the program reads and
    // writes its files relative to it); false when that fails.
    bool EnterWorkingFolder();

    QMainWindow* window = nullptr;
    Navigation navigation;

private:
    std::optional<QTemporaryDir> workFolder;
    QString previousFolder;
};

} // namespace kivora::testing
