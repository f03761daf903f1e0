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
// A question with "Yes" and "No"; onAnswer(true) for "Yes".
QDialog* ShowConfirm(QWidget* window, const QString& title, const QString& question,
                     std::function<void(bool)> onAnswer);
// A dialog around `content` with a single dismiss button (for instance "Cancel" or "Close").
QDialog* ShowCustom(QWidget* window, const QString& title, const QString& dismiss, QWidget* content,
                    std::function<void()> onClosed = {});
// A dialog around `content` with a confirm and a dismiss button; onAnswer(true) for confirm.
QDialog* ShowCustomConfirm(QWidget* window, const QString& title, const QString& confirm, const QString& dismiss,
                           QWidget* content, std::function<void(bool)> onAnswer);

// Picks a file to open; `onChosen` gets the path, or is not called when the user cancels.
void ShowFileOpen(QWidget* window, std::function<void(const QString& path)> onChosen);
// Tests answer the next file-open dialog here instead of a person (an empty optional cancels it).
void SetNextFileOpenAnswer(std::optional<QString> path);

// Routes the core's error and information reports to these dialogs on the event thread.
void InstallReportSinks();

} // namespace kivora::dialogs
