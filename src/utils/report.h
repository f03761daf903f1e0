#pragma once

// How the core shows an error or a message on a window without knowing about widgets.
// The application installs sinks that open the toolkit's dialogs (on the event thread,
// whatever thread reports); tests install sinks that record what would have been shown.

#include <functional>
#include <string>

class QWidget;

namespace kivora {

using Window = QWidget*;

struct ReportSinks
{
    std::function<void(Window, const std::string& message)> error;
    std::function<void(Window, const std::string& title, const std::string& text)> information;
    // A message about a file just written, which the user may want to open; without this sink it is
    // shown as an information.
    std::function<void(Window, const std::string& title, const std::string& text, const std::string& path)>
        fileWritten{};
    // The local database server refused to start on its damaged data folder: `text` says what is damaged
    // and how to recover. Without this sink it is shown as the information "Database Damaged".
    std::function<void(Window, const std::string& text)> databaseDamaged{};
};

void SetReportSinks(ReportSinks sinks);
void ShowError(Window window, const std::string& message);
void ShowInformation(Window window, const std::string& title, const std::string& text);
void ShowFileWritten(Window window, const std::string& title, const std::string& text, const std::string& path);
void ShowDatabaseDamaged(Window window, const std::string& text);

} // namespace kivora
