#pragma once

// Every dialog of the application: shown over the main window, never blocking, reporting
// through callbacks. Tests find them by window title and press their buttons.

#include <QString>

#include <functional>
#include <optional>

class QDialog;
class QWidget;

namespace kivora::dialogs {

// Title and text with one "OK" button.
QDialog* ShowInformation(QWidget* window, const QString& title, const QString& text,
                         std::function<void()> onClosed = {});
// The toolkit's error dialog: title "Error", the error's text, one "OK" button.
QDialog* ShowError(QWidget* window, const QString& text);
// Every dialog has a default button, the one Enter presses; the keyboard goes back to the newest open
// dialog when another one closes. Messages and questions come one at a time: one raised while another
// is open (and not over it) waits until that one closes, so two never compete for the keyboard.

// A question with "Yes" and "No"; onAnswer(true) for "Yes". "No" is the default.
QDialog* ShowConfirm(QWidget* window, const QString& title, const QString& question,
                     std::function<void(bool)> onAnswer);
// A message asking a question with its own two answers; onAnswer(true) for `confirm`, the default
// unless `confirmIsDefault` is false. Like every message it waits for an earlier one to close.
QDialog* ShowQuestion(QWidget* window, const QString& title, const QString& question, const QString& confirm,
                      const QString& dismiss, std::function<void(bool)> onAnswer, bool confirmIsDefault = true);
// `content` inside a frameless scroll area that opens at the content's own size and scrolls when the
// screen (or the user) makes the dialog smaller than that.
QWidget* ScrollWhenSmall(QWidget* content, const QString& objectName);
// A dialog around `content` with a single dismiss button (for instance "Cancel" or "Close").
QDialog* ShowCustom(QWidget* window, const QString& title, const QString& dismiss, QWidget* content,
                    std::function<void()> onClosed = {});
// A dialog around `content` with a confirm and a dismiss button; onAnswer(true) for confirm. The
// confirm button is the default unless `confirmIsDefault` is false.
QDialog* ShowCustomConfirm(QWidget* window, const QString& title, const QString& confirm, const QString& dismiss,
                           QWidget* content, std::function<void(bool)> onAnswer, bool confirmIsDefault = true);
// A progress dialog around `content` with a dismiss button. It never takes the keyboard from the
// dialog or window under it.
QDialog* ShowProgress(QWidget* window, const QString& title, const QString& dismiss, QWidget* content);

// Picks a file to open; `onChosen` gets the path, or is not called when the user cancels.
void ShowFileOpen(QWidget* window, std::function<void(const QString& path)> onChosen);
// The folder of the last file chosen; the next file-open dialog starts there.
QString LastFileOpenFolder();
// Tests answer the next file-open dialog here instead of a person (an empty optional cancels it).
void SetNextFileOpenAnswer(std::optional<QString> path);

// A message about a file just written: the text as given, a second line naming the file, and "Open"
// beside "OK" (the default). "Open" hands the file to the opener and closes the message.
QDialog* ShowFileWritten(QWidget* window, const QString& title, const QString& text, const QString& path);
// What "Open" does with a written file; by default the desktop's viewer for its type. Tests replace
// it (an empty function restores the default).
void SetFileOpener(std::function<void(const QString& path)> opener);

// Routes the core's error and information reports to these dialogs on the event thread.
void InstallReportSinks();

} // namespace kivora::dialogs
