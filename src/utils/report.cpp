/*
 * Passes each message to the sink installed for its kind. Without one, errors and information go
 * to stderr, while the two special messages fall back to ShowInformation and so still reach an
 * information sink.
 */
#include "utils/report.h"

#include <cstdio>
#include <mutex>

namespace kivora {
namespace {
std::mutex sinksMutex;
ReportSinks sinks;

// Returns a copy so that the sink runs after the mutex is released; a sink that itself reports or
// installs sinks would otherwise deadlock.
ReportSinks Current()
{
    std::lock_guard lock(sinksMutex);
    return sinks;
}
} // namespace

void SetReportSinks(ReportSinks newSinks)
{
    std::lock_guard lock(sinksMutex);
    sinks = std::move(newSinks);
}

void ShowError(Window window, const std::string& message)
{
    if (const auto s = Current(); s.error)
        s.error(window, message);
    else
        std::fprintf(stderr, "Error: %s\n", message.c_str());
}

void ShowInformation(Window window, const std::string& title, const std::string& text)
{
    if (const auto s = Current(); s.information)
        s.information(window, title, text);
    else
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}

void ShowFileWritten(Window window, const std::string& title, const std::string& text, const std::string& path)
{
    // The fallback drops `path`, so the user sees it only if `text` mentions it.
    if (const auto s = Current(); s.fileWritten)
        s.fileWritten(window, title, text, path);
    else
        ShowInformation(window, title, text);
}

void ShowDatabaseDamaged(Window window, const std::string& text)
{
    if (const auto s = Current(); s.databaseDamaged)
        s.databaseDamaged(window, text);
    else
        ShowInformation(window, "Database Damaged", text);
}

} // namespace kivora
