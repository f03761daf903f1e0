/*
 * Keeps two process-wide callbacks, one for after a restore and one that lets tests fail a stage,
 * and gives the backup parts their shared ways of building errors, progress steps, hashes and
 * clock readings. Both callbacks start empty, and setting one replaces the one before.
 */
#include "utils/backup/common.h"

#include "utils/logs.h"

#include <QCoreApplication>

#include <chrono>
#include <ctime>
#include <utility>

namespace kivora::backup {
namespace {

std::function<Status(const std::string&)> faultForTesting;
AfterRestoreHook afterRestore;

} // namespace

void SetAfterRestoreHook(AfterRestoreHook hook)
{
    afterRestore = std::move(hook);
}

// Empty until a hook is set, and calling an empty std::function throws, so test it before the
// call.
const AfterRestoreHook& AfterRestore()
{
    return afterRestore;
}

void SetFaultForTesting(std::function<Status(const std::string& stage)> fault)
{
    faultForTesting = std::move(fault);
}

namespace detail {

Status Fault(const std::string& stage)
{
    return faultForTesting ? faultForTesting(stage) : Ok();
}

Error Fail(int code, std::string text)
{
    return {code, std::move(text)};
}

Error Cancelled()
{
    return Fail(archive::kCancelled, "Cancelled.");
}

// Without a callback the work goes on, as nobody is there to cancel it.
bool Report(const Progress& progress, const std::string& what, std::int64_t done, std::int64_t total)
{
    return !progress || progress(Step{what, done, total});
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string Quote(const std::string& s)
{
    return "\"" + s + "\"";
}

std::string Sha256Of(std::string_view bytes)
{
    archive::Sha256 sha;
    sha.Add(bytes);
    return sha.HexDigest();
}

std::int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The result of `format` must fit in 63 characters plus the terminator, or strftime leaves the
// buffer's contents unspecified.
std::string LocalTime(std::int64_t seconds, const char* format)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char text[64];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

std::string UtcTime(std::int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &t);
#else
    gmtime_r(&t, &utc);
#endif
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Never empty: 0.0.1 stands in when Qt has no version to give.
std::string ProgramVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? "0.0.1" : version.toStdString();
}

// The outcome of AddLog is dropped, so a log entry that cannot be written does not fail the work
// it describes.
void Log(const std::string& user, const std::string& title, const std::string& action, bool ok)
{
    (void)AddLog(user, title, action, ok ? "SUCCESS" : "ERROR", nullptr);
}

} // namespace detail
} // namespace kivora::backup
