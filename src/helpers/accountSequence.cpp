/*
 * Issues account numbers in sequence, with the last one kept in a small JSON file.
 * NextAccountNumberFromJSON takes a lock on the folder, reads the file, steps past the higher of
 * the stored number and the caller's, writes the result back and only then returns it. The lock
 * spans the whole read and write, so two programs sharing the folder cannot both take the same
 * number from the file. LastIssuedAccountNumber only reads and takes no lock; writers replace the
 * file by a rename.
 */
#include "helpers/accountSequence.h"


#include <nlohmann/json.hpp>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>

namespace kivora {
namespace {

namespace fs = std::filesystem;

long CurrentProcessId()
{
#ifdef _WIN32
    return ::_getpid();
#else
    return ::getpid();
#endif
}

// Takes the error code as an argument because later calls, such as removing a temporary file, can
// change errno.
Error FileError(const std::string& what, const std::string& path, int err)
{
    return {Error::kInvalid, what + " " + path + ": " + std::strerror(err)};
}

Error InvalidNumber()
{
    return {Error::kInvalid, "invalid account number in json"};
}

// A file that does not exist yet counts as "000000", so with nothing higher to stay above the
// first number issued is 000001. An unreadable or malformed file is an error and does not restart
// the count.
Result<AccountSequence> ReadSequence(const std::string& path)
{
    std::error_code ec;
    // Only a definite "not found" starts afresh. If the status cannot be read for another reason,
    // the open below is tried and reports its own failure.
    if (fs::status(path, ec).type() == fs::file_type::not_found)
        return AccountSequence{"000000"};

    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected(FileError("open", path, errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return std::unexpected(FileError("read", path, errno));

    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text.str());
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(Error{Error::kDecode, e.what()});
    }
    if (!doc.is_object())
        return std::unexpected(Error{Error::kDecode, "account sequence: the file does not hold a JSON object"});

    AccountSequence sequence; // a missing key leaves the number empty, which does not convert below
    if (auto it = doc.find("last_account_number"); it != doc.end()) {
        // The number must be stored as text; a bare JSON number such as 42 is refused.
        if (!it->is_string())
            return std::unexpected(InvalidNumber());
        sequence.LastAccountNumber = it->get<std::string>();
    }
    return sequence;
}

// An optional sign followed by decimal digits, nothing else.
std::optional<std::int64_t> ParseInteger(std::string_view text)
{
    // std::from_chars accepts a leading minus but no plus, so the plus is removed first. "000042"
    // and "+42" both give 42, and a lone "+" is left empty and refused below.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return std::nullopt; // "+-5": one sign only
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters, as in "12a", and the error code covers a value
    // too large for 64 bits.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Replaces the file whole: write a sibling, then rename it over the old one, so a failed write
// never leaves a truncated sequence behind.
Status WriteSequence(const std::string& path, const AccountSequence& sequence)
{
    const nlohmann::json doc = {{"last_account_number", sequence.LastAccountNumber}};
    const std::string text = doc.dump(2);
    // A name of this process's own: two programs in one folder never write into each other's file.
    static std::atomic<unsigned> counter{0};
    // The process id keeps programs apart, and the counter keeps threads and repeated calls within
    // one program apart.
    const std::string temp = path + ".tmp." + std::to_string(CurrentProcessId()) + "." + std::to_string(++counter);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return std::unexpected(FileError("open", temp, errno));
        out << text;
        out.flush();
        // Buffered output can fail at the flush or at the close, so both results are checked
        // before the file may replace the old one.
        const bool written = static_cast<bool>(out);
        out.close();
        if (!written || !out) {
            // Saved before the removal below, which may overwrite errno.
            const int err = errno;
            std::error_code ignored;
            fs::remove(temp, ignored);
            return std::unexpected(FileError("write", temp, err));
        }
    }
    std::error_code ec;
    using fs::perms;
    // The mode is set while the file still has its temporary name, so the sequence file appears
    // with its final permissions. If this fails the rename is skipped, and both failures share the
    // cleanup below with the old file left in place.
    fs::permissions(temp, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read, ec);
    if (!ec)
        fs::rename(temp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return std::unexpected(Error{Error::kInvalid, "write " + path + ": " + ec.message()});
    }
    return Ok();
}

#ifdef _WIN32
// Windows locks ranges of files, not folders: the lock is held on "account_seq.lock" in the folder of the
// sequence file, a file that is never replaced, for as long as this lives.
class SequenceLock
{
public:
    // The sharing flags let other programs open the same lock file, so they wait in LockFileEx
    // instead of failing to open it. A failure is kept for Failed() to report, and the handle is
    // valid afterwards only if the lock is held.
    explicit SequenceLock(const std::string& path)
    {
        const fs::path folder = fs::path(path).parent_path();
        name_ = ((folder.empty() ? fs::path(".") : folder) / "account_seq.lock").string();
        handle_ = ::CreateFileW(fs::path(name_).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) {
            error_ = ::GetLastError();
            return;
        }
        OVERLAPPED whole{};
        // Without the fail-immediately flag this call waits for its turn. The zeroed OVERLAPPED
        // means offset 0, and the destructor has to name the same range to release it.
        if (!::LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
            error_ = ::GetLastError();
            ::CloseHandle(handle_);
            handle_ = INVALID_HANDLE_VALUE;
        }
    }
    ~SequenceLock()
    {
        if (handle_ != INVALID_HANDLE_VALUE) {
            OVERLAPPED whole{};
            ::UnlockFileEx(handle_, 0, MAXDWORD, MAXDWORD, &whole);
            ::CloseHandle(handle_);
        }
    }
    // A copy would unlock and close the same handle a second time.
    SequenceLock(const SequenceLock&) = delete;
    SequenceLock& operator=(const SequenceLock&) = delete;

    std::optional<Error> Failed() const
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            return std::nullopt;
        return Error{Error::kInvalid, "lock " + name_ + ": " + std::system_category().message(static_cast<int>(error_))};
    }

private:
    std::string name_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    DWORD error_ = 0;
};
#else
// Holds an exclusive lock on the folder of the sequence file for as long as it lives. The folder, not the
// file: the file is replaced by a rename on every write, and a lock on it would stay with the old one.
class SequenceLock
{
public:
    // Waits until the lock is free. Each object opens the folder for itself, and flock belongs to
    // that opening, so two threads of one program also exclude each other. As on Windows, failure
    // is only recorded, so callers must ask Failed() before relying on the lock.
    explicit SequenceLock(const std::string& path)
    {
        // A bare file name has no parent path, so the current folder is locked.
        const fs::path folder = fs::path(path).parent_path();
        name_ = folder.empty() ? std::string(".") : folder.string();
        fd_ = ::open(name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            // A signal can interrupt the wait without anything being wrong, so only other errors
            // end the loop.
            if (errno != EINTR) {
                error_ = errno;
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~SequenceLock()
    {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    SequenceLock(const SequenceLock&) = delete;
    SequenceLock& operator=(const SequenceLock&) = delete;

    std::optional<Error> Failed() const
    {
        if (fd_ >= 0)
            return std::nullopt;
        return FileError("lock", name_, error_);
    }

private:
    std::string name_;
    int fd_ = -1;
    int error_ = 0;
};
#endif

} // namespace

Result<std::string> NextAccountNumberFromJSON(const std::string& path)
{
    // Nothing stored to stay above: the file alone decides.
    return NextAccountNumberFromJSON(path, std::numeric_limits<std::int64_t>::min());
}

// The result is strictly above both the file's number and atLeast. With "000041" in the file,
// atLeast 57 gives "000058" and atLeast 12 gives "000042".
Result<std::string> NextAccountNumberFromJSON(const std::string& path, std::int64_t atLeast)
{
    // Held until the function returns; releasing it before the write would let another program
    // read the same last number.
    const SequenceLock lock(path);
    if (auto failed = lock.Failed())
        return std::unexpected(*failed);

    auto sequence = ReadSequence(path);
    if (!sequence)
        return std::unexpected(sequence.error());

    const auto last = ParseInteger(sequence->LastAccountNumber);
    if (!last || *last == std::numeric_limits<std::int64_t>::max())
        return std::unexpected(InvalidNumber());
    const std::int64_t from = std::max(*last, atLeast);
    // atLeast may also be the largest 64-bit value, and adding 1 to that would overflow.
    if (from == std::numeric_limits<std::int64_t>::max())
        return std::unexpected(InvalidNumber());

    char next[32];
    // Six digits is a minimum width, not a limit: 999999 is followed by 1000000.
    std::snprintf(next, sizeof next, "%06" PRId64, from + 1);
    // The number is handed out only once it is recorded. A caller that then drops it leaves a gap,
    // not a number that is issued twice.
    if (auto written = WriteSequence(path, AccountSequence{next}); !written)
        return std::unexpected(written.error());
    return std::string(next);
}

// Returns the text exactly as stored, leading zeros included, or an empty string when the file
// cannot be read or holds no valid number. NextAccountNumber passes it on as a lower bound, where
// empty means that all stored numbers are read.
std::string LastIssuedAccountNumber(const std::string& path)
{
    if (auto sequence = ReadSequence(path); sequence && ParseInteger(sequence->LastAccountNumber))
        return sequence->LastAccountNumber;
    return {};
}

} // namespace kivora
